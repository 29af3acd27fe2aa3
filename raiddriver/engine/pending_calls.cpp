#include "raiddriver/engine/pending_calls.h"

#include "raiddriver/engine/chore_scan.h"
#include "raiddriver/engine/chores.h"
#include "raiddriver/engine/compare.h"
#include "raiddriver/engine/conversion.h"
#include "raiddriver/engine/events.h"
#include "raiddriver/engine/queues.h"
#include "raiddriver/engine/request_core.h"
#include "raiddriver/engine/sense.h"
#include "raiddriver/engine/sequence.h"
#include "raiddriver/engine/write_marks.h"
#include "raiddriver/engine/task_completion.h"

namespace kalvport {

void EndInternalRequest(Engine& e, REQ* r) { e.later.EndInternalRequest(r); }

void installInterimParts(Engine& e) {
  PendingParts& p = e.later;
  p.EndInternalRequest = [&e](REQ* r) {
    // A chore's own request stays its event's: the pass that a reset or an
    // unserved restart ends goes back to the chore, whose next turn maps it
    // anew or ends the chore. Given back to the pool, the event would run its
    // next pass on a free record. A conversion counts it as a failed stage.
    ENGINE_EVENT* ev = liveMaintenanceEvent(e, r->arrayIndex);
    if (ev && ev->request == r) {
      ReleaseAllResources(e, r);
      if (ev->type == kEventConversion) ev->flags |= kConversionReadFailed;
      blRemoveEvent(e, ev);
      ev->ticks = ev->period;
      SubmitEvent(e, ev);
      return;
    }
    if (r->flags & kReqQuietFlush) {
      quietFlushEnded(e, r);
      return;
    }
    if (isConfigurationRequest(r)) {
      UCHAR a = requestAdapter(r);
      e.adapters[a].blConfigDoneFlag = 1;
      e.adapters[a].blChoresToDo &= UCHAR(~kChoreWriting);
    }
    ReleaseInternalREQ(e, r);
  };
}

}  // namespace kalvport
