/*
 * Copies a table entry's statuses into the request and builds as much sense data as the caller's
 * buffer has room for.
 */
#include "raiddriver/engine/base/sense.h"

#include <cstring>

#include "raiddriver/engine/base/req.h"

namespace kalvport {

void LoadStatus(REQ* r, unsigned entry, ULONG lba) {
  const SenseCode& s = bSenseCodes.at(entry);
  r->srbStatus = s.SrbStatus;
  r->scsiStatus = s.ScsiStatus;
  UCHAR n = r->senseLength;
  if (!n || !r->senseBuffer) return;
  UCHAR* b = r->senseBuffer;
  std::memset(b, 0, n);
  b[0] = 0xF0;
  // With a senseLength of 8, bytes 0 to 7 are filled and the codes at 12 and 13 are left out.
  if (n > 2) b[2] = s.Key;
  if (n > 7) b[7] = 6;
  if (n > 12) b[12] = s.Asc;
  if (n > 13) b[13] = s.Ascq;
  if (entry == kSenseMediumError && n > 6) {
    b[3] = UCHAR(lba >> 24);
    b[4] = UCHAR(lba >> 16);
    b[5] = UCHAR(lba >> 8);
    b[6] = UCHAR(lba);
  }
}

}  // namespace kalvport
