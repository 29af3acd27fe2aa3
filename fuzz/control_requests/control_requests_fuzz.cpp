// The management interface's request parser: any bytes as control
// requests, sent in turn through the port to the driver on a fresh machine
// (four free disks on the fake controller, a mirror of the first two), and
// any bytes as the sender's memory that an older layout's pointers may name.
//
// Input: a byte n (the number of requests, at most 8 taken); n times a
// 16-bit little-endian length and that many bytes, one request's whole
// buffer (cut short where the input ends); the rest is the sender's memory
// (placed at the first address of its space, 0x00400000). Lengths rather
// than separators: a request may hold any byte.
//
// Properties:
// - every request completes, once, with status 1, 4 or 6 (the port driver
//   throws on a second completion; a busy one is retried by it);
// - a request that is not answered with 1 changes neither the array and
//   disk tables nor a byte of its own buffer;
// - no request slot stays taken, and no kernel routine but the reference
//   by pointer (the driver's own check of a value) is handed an object the
//   system did not make;
// - the machine has a deferred call (token 0xD0000010) and an event (handle
//   0xE004) that requests may register; once the program has unregistered
//   both (codes 60 and 134 with 0, sent here after the input's requests),
//   no reference the driver took to either is left;
// - nothing is read or written outside a buffer (the sanitizers).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/common/check.h"
#include "platform/scsiport/client_space.h"
#include "raiddriver/testing/engine_rig.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::ClientSpace;
using platform::scsiport::RequestBlock;

namespace {

constexpr ULONG kSectors = 1 << 20;
constexpr std::size_t kMostRequests = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<UCHAR>> requests;
  std::size_t at = 0;
  const std::size_t n = size ? std::min<std::size_t>(data[at++], kMostRequests) : 0;
  for (std::size_t i = 0; i < n && at < size; ++i) {
    std::size_t bytes = data[at];
    if (at + 1 < size) bytes |= std::size_t(data[at + 1]) << 8;
    at = std::min(at + 2, size);
    bytes = std::min(bytes, size - at);
    requests.emplace_back(data + at, data + at + bytes);
    at += bytes;
  }
  const std::vector<UCHAR> memory(data + at, data + size);

  EngineRig rig("fake", {{0, 0, kSectors}, {1, 0, kSectors}, {2, 0, kSectors}, {3, 0, kSectors}});
  for (UCHAR d = 0; d < 4; ++d) rig.defineDisk(d, d, 0, kSectors - 1024);
  rig.defineArray(0, kModeMirror, {0, 1}, kSectors - 1024);
  Engine& e = rig.e();
  auto& port = rig.h().port();
  PKDPC dpc = port.createDpc([](PKDPC, PVOID, PVOID, PVOID) {}, nullptr);
  HANDLE event = port.createEvent();
  ClientSpace space;
  if (!memory.empty()) space.place(memory);

  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto r = RequestBlock::function(SRB_FUNCTION_IO_CONTROL);
    r->data = requests[i];
    r->client = &space;
    const std::vector<UCHAR> sent = r->data;
    const std::vector<UCHAR> tables = tableBytes(e);
    port.submit(0, *r);
    FUZZ_CHECK(port.runUntilComplete(120'000'000), "request " + std::to_string(i) + " never completed");
    const UCHAR status = r->srb.SrbStatus;
    FUZZ_CHECK(status == SRB_STATUS_SUCCESS || status == SRB_STATUS_ERROR || status == SRB_STATUS_INVALID_REQUEST,
               "request " + std::to_string(i) + " completed with status " + std::to_string(status));
    if (status != SRB_STATUS_SUCCESS) {
      FUZZ_CHECK(r->data == sent, "refused request " + std::to_string(i) + " changed its buffer");
      FUZZ_CHECK(tableBytes(e) == tables, "refused request " + std::to_string(i) + " changed the tables");
    }
    FUZZ_CHECK(e.admission.lTaskCount == 0, "request " + std::to_string(i) + " left a request slot taken");
  }
  // Asking the system whether a value is one of its deferred calls is the
  // driver's check of what a request names (a refusal then is an answer);
  // every other routine must only ever be handed the system's own objects.
  for (const std::string& refused : port.refusedObjects()) {
    FUZZ_CHECK(refused.rfind("ObReferenceObjectByPointer: ", 0) == 0,
               "the driver handed on an object the system never made: " + refused);
  }

  // What the requests left registered is given back by the program's own
  // unregistering; then no reference may be left.
  for (ULONG code : {60u, 134u}) {
    auto r = RequestBlock::function(SRB_FUNCTION_IO_CONTROL, 36);
    std::memcpy(r->data.data() + 4, "KALVARIX", 8);
    writeLe32(r->data.data() + 16, code);
    writeLe32(r->data.data() + 24, 8);
    rig.h().run(*r);
  }
  FUZZ_CHECK(!e.console.g_Dpc && !e.console.fast_event, "unregistering left an object registered");
  FUZZ_CHECK(port.references(dpc) == 0 && port.references(port.eventObject(event)) == 0,
             "a reference to the program's objects was never given back");
  return 0;
}
