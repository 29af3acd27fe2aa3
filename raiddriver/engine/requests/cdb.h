// The CDB routines every handler shares, and the refusals of unknown
// operation codes.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport {

struct Engine;
struct REQ;

// Reverses CDB bytes 2-5 and 7-8 (the LBA and length of the 10-byte forms):
// the engine works on them in its own byte order, and turns them back when
// the request goes round again.
void SwapEndian10(REQ* request);
// Rewrites a 6-byte READ, WRITE or SEEK in place into its 10-byte form. A
// READ(6) or WRITE(6) of length 0 moves 256 blocks.
void ConvertTo10(REQ* request);
// Sense entry 2 or 3, and the first step a complete step.
void InvalidOpcode(Engine& e, REQ* request);
void InvalidSubOpcode(Engine& e, REQ* request);
// Good status, nothing done: the first step a complete step.
void GoodStatus(Engine& e, REQ* request);

}  // namespace kalvport
