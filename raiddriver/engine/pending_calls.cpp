#include "raiddriver/engine/pending_calls.h"

#include "raiddriver/engine/chore_scan.h"
#include "raiddriver/engine/chores.h"
#include "raiddriver/engine/compare.h"
#include "raiddriver/engine/queues.h"
#include "raiddriver/engine/request_core.h"
#include "raiddriver/engine/sense.h"
#include "raiddriver/engine/sequence.h"
#include "raiddriver/engine/task_completion.h"

namespace kalvport {

void EndInternalRequest(Engine& e, REQ* r) { e.later.EndInternalRequest(r); }

void installInterimParts(Engine& e) {
  PendingParts& p = e.later;
  p.EndInternalRequest = [&e](REQ* r) {
    if (isConfigurationRequest(r)) {
      UCHAR a = requestAdapter(r);
      e.adapters[a].blConfigDoneFlag = 1;
      e.adapters[a].blChoresToDo &= UCHAR(~kChoreWriting);
    }
    ReleaseInternalREQ(e, r);
  };
}

}  // namespace kalvport
