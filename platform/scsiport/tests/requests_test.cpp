/*
 * Drives SCSI requests through the port driver and checks when each one starts, completes, is
 * retried or is refused. A test sets hooks on the fixture's miniport, starts the port, submits
 * request blocks and pumps; the hooks answer through ScsiPortNotification. Hooks capture the
 * test's locals by reference, so those locals must live as long as pumping goes on. The port must
 * be started before anything is submitted.
 */
#include <gtest/gtest.h>

#include <deque>

#include "platform/scsiport/port_driver.h"
#include "platform/scsiport/tests/test_miniport.h"
#include "sim/raid/hardware.h"
#include "sim/raid/port_bus.h"

using namespace platform::scsiport;
using sim::raid::Hardware;

namespace {

// Member order matters: the bus needs the hardware and the port needs the bus. The miniport
// registers itself as current when built, so it must exist before start() runs its DriverEntry.
struct Fixture {
  explicit Fixture(PortOptions o = {}, unsigned controllers = 1) : port(bus, o) { mp.controllersOnBus = controllers; }
  void start() { ASSERT_EQ(port.start(TestMiniport::DriverEntry), STATUS_SUCCESS); }
  Hardware hw;
  sim::raid::PortBus bus{hw};
  PortDriver port;
  TestMiniport mp;
};

TEST(PortRequests, StartIoWaitsForTheMiniportToAskForMore) {
  Fixture f;
  std::deque<PSCSI_REQUEST_BLOCK> held;
  // Keeps the request without completing it or asking for another, so the test decides when each
  // notification happens.
  f.mp.startIo = [&](TestExtension*, PSCSI_REQUEST_BLOCK srb) {
    held.push_back(srb);
    return TRUE;
  };
  f.start();
  auto a = RequestBlock::scsi(0, 0, {0x00});
  auto b = RequestBlock::scsi(0, 0, {0x00});
  f.port.submit(0, *a);
  f.port.submit(0, *b);
  f.port.pump();
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(b->state(), RequestBlock::State::Queued);
  // Completing the first does not open the adapter; only the notice does.
  held.front()->SrbStatus = SRB_STATUS_SUCCESS;
  // The status is set before this call because a request completed while still pending is an
  // error.
  ScsiPortNotification(RequestComplete, f.port.extension(0), held.front());
  f.port.pump();
  EXPECT_EQ(held.size(), 1u);
  EXPECT_TRUE(a->completed());
  ScsiPortNotification(NextLuRequest, f.port.extension(0), 0, 0, 0);
  f.port.pump();
  EXPECT_EQ(held.size(), 2u);
  EXPECT_FALSE(f.port.runUntilComplete(1'000'000));  // the second is never completed: a stall shows
  EXPECT_EQ(f.port.outstanding(), 1u);
}

TEST(PortRequests, EveryCompletionRuleViolationIsAnError) {
  // The functions take the port as a parameter because the table is built once, while each case
  // runs on a fixture of its own.
  struct Case {
    const char* name;
    std::function<void(PortDriver&, PSCSI_REQUEST_BLOCK)> complete;
    const char* says;
  };
  const Case cases[] = {
      {"twice",
       [](PortDriver& p, PSCSI_REQUEST_BLOCK srb) {
         srb->SrbStatus = SRB_STATUS_SUCCESS;
         ScsiPortNotification(RequestComplete, p.extension(0), srb);
         ScsiPortNotification(RequestComplete, p.extension(0), srb);
       },
       "a second time"},
      {"other adapter",
       [](PortDriver& p, PSCSI_REQUEST_BLOCK srb) {
         srb->SrbStatus = SRB_STATUS_SUCCESS;
         ScsiPortNotification(RequestComplete, p.extension(1), srb);
       },
       "started on adapter 0 completed on adapter 1"},
      {"pending",
       [](PortDriver& p, PSCSI_REQUEST_BLOCK srb) { ScsiPortNotification(RequestComplete, p.extension(0), srb); },
       "still pending"},
      {"unknown request",
       [](PortDriver& p, PSCSI_REQUEST_BLOCK) {
         // The status is valid here, so the only thing wrong is that the port never started this
         // block.
         SCSI_REQUEST_BLOCK other{};
         other.SrbStatus = SRB_STATUS_SUCCESS;
         ScsiPortNotification(RequestComplete, p.extension(0), &other);
       },
       "no request in flight"},
      {"unknown extension",
       [](PortDriver&, PSCSI_REQUEST_BLOCK srb) {
         TestExtension stray;
         srb->SrbStatus = SRB_STATUS_SUCCESS;
         ScsiPortNotification(RequestComplete, &stray, srb);
       },
       "no device extension"},
  };
  for (const Case& c : cases) {
    // Two controllers give the port a second adapter, which the "other adapter" case needs for
    // extension(1).
    Fixture f({}, 2);
    f.mp.startIo = [&](TestExtension*, PSCSI_REQUEST_BLOCK srb) {
      // The error is raised inside the miniport's start routine and has to travel out through
      // pump() to the catch below.
      c.complete(f.port, srb);
      return TRUE;
    };
    f.start();
    auto r = RequestBlock::scsi(0, 0, {0x00});
    f.port.submit(0, *r);
    try {
      f.port.pump();
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const PortError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(PortRequests, BusyRequestsAreRetriedWhenTheMiniportAsksAgain) {
  Fixture f;
  int starts = 0;
  f.mp.startIo = [&](TestExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    // The first start answers busy and the second succeeds. completeNow also sends NextLuRequest,
    // which is what lets the port try again.
    completeNow(ext, srb, ++starts == 1 ? SRB_STATUS_BUSY : SRB_STATUS_SUCCESS);
    return TRUE;
  };
  f.start();
  auto r = RequestBlock::scsi(0, 0, {0x00});
  f.port.submit(0, *r);
  EXPECT_TRUE(f.port.runUntilComplete());
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(r->busyRetries(), 1u);
  EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
  // The busy answer is not recorded as a completion; only the final success is.
  EXPECT_EQ(f.port.completions().size(), 1u);
}

TEST(PortRequests, ThePortRefusesWhatItWouldNeverPassOn) {
  Fixture f;
  f.start();
  struct Case {
    UCHAR path, target, lun;
    ULONG bytes;
    UCHAR status;
  };
  // Each value is just past a limit. The default FindAdapter reports 4 targets and a 0x10000 byte
  // transfer, so target 4 and 0x10001 bytes are the first ones refused.
  const Case cases[] = {
      {1, 0, 0, 0, SRB_STATUS_INVALID_PATH_ID},
      {0, 4, 0, 0, SRB_STATUS_INVALID_TARGET_ID},
      {0, 0, 8, 0, SRB_STATUS_INVALID_LUN},
      {0, 0, 0, 0x10001, SRB_STATUS_INVALID_REQUEST},
  };
  for (const Case& c : cases) {
    auto r = RequestBlock::scsi(c.target, c.lun, {0x28}, c.bytes);
    r->srb.PathId = c.path;
    f.port.submit(0, *r);
    // No pump has run yet, so the refusal comes from submit() itself.
    EXPECT_TRUE(r->completed());
    EXPECT_EQ(r->srb.SrbStatus, c.status);
  }
  f.port.pump();
  EXPECT_EQ(std::count(f.mp.log.begin(), f.mp.log.end(), "start"), 0);
}

TEST(PortRequests, DataBuffersReachTheMiniportAsTheCallerFilledThem) {
  PortOptions o;
  o.scatterRequestBuffers = true;
  Fixture f(o);
  std::vector<std::pair<ULONG, ULONG>> pieces;
  UCHAR firstBytes[2] = {};
  f.mp.startIo = [&](TestExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    auto* p = static_cast<UCHAR*>(srb->DataBuffer);
    firstBytes[0] = p[0];
    firstBytes[1] = p[1];
    ULONG done = 0;
    // Each call gives the physical address at the current offset and the length of the run from
    // there. The run may reach beyond the transfer, so it is cut to what remains.
    while (done < srb->DataTransferLength) {
      ULONG len = 0;
      auto pa = ScsiPortGetPhysicalAddress(ext, srb, p + done, &len);
      len = std::min(len, srb->DataTransferLength - done);
      pieces.push_back({pa.u.LowPart, len});
      done += len;
    }
    EXPECT_EQ(srb->SrbExtension != nullptr, true);
    completeNow(ext, srb, SRB_STATUS_SUCCESS);
    return TRUE;
  };
  f.start();
  auto r = RequestBlock::scsi(0, 0, {0x5A}, 0x10000);
  r->data[0] = 0x12;
  r->data[1] = 0x34;
  f.port.submit(0, *r);
  f.port.runUntilComplete();
  EXPECT_EQ(firstBytes[0], 0x12);
  EXPECT_EQ(firstBytes[1], 0x34);
  // 0x10000 bytes in at least 16 pieces means 4096 bytes or less per piece on average.
  ASSERT_GE(pieces.size(), 16u);
  // No piece may begin where the one before it ended, or the buffer was not really scattered.
  for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_NE(pieces[i - 1].first + pieces[i - 1].second, pieces[i].first);
  // Once completed, the buffer is no longer the hardware's.
  EXPECT_FALSE(f.hw.memory().toPhysical(r->data.data()));
}

// A request over the caller's bytes hands the miniport those very bytes: what
// it writes lands in them with no copy back, the request's own buffer stays
// empty, and the bytes are the hardware's only while the request is in
// flight, during which they cannot be swapped for others.
TEST(PortRequests, ARequestOverTheCallersBytesMovesThemInPlace) {
  Fixture f;
  std::vector<UCHAR> mine(4096, 0xEE);
  PVOID seen = nullptr;
  // The hook is set before the request exists, so it reaches the request through this pointer,
  // filled in before submit().
  RequestBlock* current = nullptr;
  f.mp.startIo = [&](TestExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    seen = srb->DataBuffer;
    EXPECT_EQ(srb->DataTransferLength, 4096u);
    // Changing the buffer of a request in flight must throw and leave the request usable, since it
    // is completed normally below.
    EXPECT_THROW(current->referTo({}), std::logic_error);
    static_cast<UCHAR*>(srb->DataBuffer)[7] = 0x42;
    completeNow(ext, srb, SRB_STATUS_SUCCESS);
    return TRUE;
  };
  f.start();
  auto r = RequestBlock::onBuffer(0, 0, {0x28}, mine);
  current = r.get();
  EXPECT_TRUE(r->data.empty());
  EXPECT_EQ(r->srb.SrbFlags & SRB_FLAGS_DATA_IN, ULONG(SRB_FLAGS_DATA_IN));
  f.port.submit(0, *r);
  f.port.runUntilComplete();
  EXPECT_EQ(seen, mine.data());
  EXPECT_EQ(mine[7], 0x42);
  // The neighbouring byte keeps its fill value, so only the byte the miniport wrote has changed.
  EXPECT_EQ(mine[8], 0xEE);
  EXPECT_FALSE(f.hw.memory().toPhysical(mine.data()));
  r->referTo({});  // completed: its own buffer again
  EXPECT_FALSE(r->refersToCallerBytes());
}

}  // namespace
