// The engine's lists: one head per (queue, adapter), singly linked through
// the elements' first word.
#pragma once

#include "raiddriver/engine/pool_element.h"

namespace kalvport {

struct Engine;

POOL_HDR*& queueHead(Engine& e, unsigned queue, unsigned adapter);
// Appends at the tail unless the item is on the list already; its link must be null.
void PutToQ_Bottom(Engine& e, POOL_HDR* item, unsigned queue, unsigned adapter);
void PutToQ_Top(Engine& e, POOL_HDR* item, unsigned queue, unsigned adapter);
// Pops the head and clears its link; null when the list is empty.
POOL_HDR* p_GetFromQ_Top(Engine& e, unsigned queue, unsigned adapter);
unsigned queueLength(Engine& e, unsigned queue, unsigned adapter);

}  // namespace kalvport
