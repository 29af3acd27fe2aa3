/*
 * The lists are intrusive: the link lives in the element itself, so an element can be on one list
 * at a time and no call allocates.
 */
#include "raiddriver/engine/queues.h"

#include <stdexcept>

#include "raiddriver/engine/engine.h"

namespace kalvport {

POOL_HDR*& queueHead(Engine& e, unsigned queue, unsigned adapter) {
  if (queue >= kQueueCount || adapter >= kAdapters) throw std::out_of_range("no engine queue " + std::to_string(queue));
  // Row by queue, column by adapter: with two adapters, queue 12 of adapter 1 is head 25.
  return e.p_QueueHead[queue * kAdapters + adapter];
}

void PutToQ_Bottom(Engine& e, POOL_HDR* item, unsigned queue, unsigned adapter) {
  POOL_HDR** at = &queueHead(e, queue, adapter);
  // Walking the links' addresses lets an empty list and a tail append share the same store, and
  // finds an item already queued, whose second linking would cut off or loop the list.
  while (*at) {
    if (*at == item) return;
    at = &(*at)->link;
  }
  item->link = nullptr;
  *at = item;
}

void PutToQ_Top(Engine& e, POOL_HDR* item, unsigned queue, unsigned adapter) {
  POOL_HDR*& head = queueHead(e, queue, adapter);
  item->link = head;
  head = item;
}

POOL_HDR* p_GetFromQ_Top(Engine& e, unsigned queue, unsigned adapter) {
  POOL_HDR*& head = queueHead(e, queue, adapter);
  POOL_HDR* item = head;
  if (!item) return nullptr;
  head = item->link;
  item->link = nullptr;
  return item;
}

unsigned queueLength(Engine& e, unsigned queue, unsigned adapter) {
  unsigned n = 0;
  for (POOL_HDR* p = queueHead(e, queue, adapter); p; p = p->link) ++n;
  return n;
}

}  // namespace kalvport
