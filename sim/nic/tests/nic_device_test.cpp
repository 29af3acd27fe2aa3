/*
 * Drives NicDevice through control, as a caller of the driver would, and checks the bytes that
 * come back. Most requests go through ask, which packs the query code and trims the output to the
 * reported length, and u32 reads numbers out of the reply. The cases cover a full cable test, the
 * link speeds, refused requests and the fault knobs. Status polls move the model on, so the order
 * of the calls within a test matters.
 */
#include "sim/nic/nic_device.h"

#include <gtest/gtest.h>

#include "sim/nic/ndis_protocol.h"

using namespace sim::nic;
using platform::win::ERROR_GEN_FAILURE;
using platform::win::ERROR_INVALID_FUNCTION;
using platform::win::ERROR_INVALID_PARAMETER;
using platform::win::ERROR_MORE_DATA;
using platform::win::ERROR_NOT_SUPPORTED;
using platform::win::ERROR_SUCCESS;

namespace {

struct Reply {
  DWORD error = 0;
  std::vector<BYTE> bytes;
};

// The 64-byte default holds any normal reply, the longest being 22 bytes; tests pass a smaller
// size or another control code to provoke errors.
Reply ask(NicDevice& nic, std::uint32_t query, std::size_t outBytes = 64, DWORD ioctl = kIoctlQueryGlobalStats) {
  BYTE in[4] = {static_cast<BYTE>(query), static_cast<BYTE>(query >> 8), static_cast<BYTE>(query >> 16),
                static_cast<BYTE>(query >> 24)};
  // The filler makes bytes that the device counts but does not write show up as 0xEE rather than
  // as believable zeros.
  std::vector<BYTE> out(outBytes, 0xEE);
  DWORD got = 0;
  Reply r;
  r.error = nic.control(ioctl, in, out, &got);
  // A failed request reports 0 bytes, so its Reply is empty and must not be passed to u32 or
  // indexed.
  out.resize(got);
  r.bytes = out;
  return r;
}

std::uint32_t u32(const std::vector<BYTE>& b, std::size_t at = 0) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

NicSettings faultyCable() {
  NicSettings s;
  s.device = "{A}";
  s.cable.linkMbps = 1000;
  s.cable.lengthClass = 2;
  // Each entry is a state and a distance in millimetres: pair 1-2 normal, 3-6 open at 12345, 4-5
  // short at 4500, 7-8 mismatched at 70000. Different values reveal pairs that are swapped in the
  // record.
  s.cable.pairs = {{{0, 0}, {2, 12345}, {1, 4500}, {4, 70000}}};
  s.testPolls = 2;
  return s;
}

TEST(NicDevice, ACableTestRunsForItsPollsThenReportsTheCable) {
  NicDevice nic(faultyCable());
  EXPECT_EQ(u32(ask(nic, kOidTestStatus).bytes), kStatusDspData) << "idle, link up at 1000: DSP data";
  EXPECT_EQ(ask(nic, kOidLinkStatus).bytes, (std::vector<BYTE>{kLinkStatusUp, 0, 0}));
  EXPECT_EQ(u32(ask(nic, kOidLinkSpeed).bytes), 10000000u);
  std::vector<BYTE> idle = ask(nic, kOidTestResult).bytes;
  EXPECT_EQ(idle[1], 2) << "the length estimate is there before any test";
  // The faults are configured already, but the pair states stay zero until a test has finished.
  EXPECT_EQ(std::vector<BYTE>(idle.begin() + 18, idle.end()), (std::vector<BYTE>{0, 0, 0, 0}));

  Reply start = ask(nic, kOidStartTest);
  EXPECT_EQ(start.error, ERROR_SUCCESS);
  EXPECT_EQ(start.bytes.size(), 4u);
  EXPECT_EQ(nic.testState(), TestState::Running);
  // Asking for the link uses up no poll, so two running answers still follow.
  EXPECT_EQ(ask(nic, kOidLinkStatus).bytes[0], kLinkStatusDown) << "the link drops during the test";
  EXPECT_EQ(u32(ask(nic, kOidTestStatus).bytes), kStatusRunning);
  EXPECT_EQ(u32(ask(nic, kOidTestStatus).bytes), kStatusRunning);
  // The third poll ends the test and reports the DSP bit at once, because the link is already
  // back.
  EXPECT_EQ(u32(ask(nic, kOidTestStatus).bytes), kStatusDone | kStatusDspData);
  EXPECT_EQ(nic.testState(), TestState::Done);
  EXPECT_EQ(u32(ask(nic, kOidTestStatus).bytes), kStatusDone | kStatusDspData) << "done stays";
  EXPECT_EQ(ask(nic, kOidLinkStatus).bytes[0], kLinkStatusUp);

  std::vector<BYTE> result = ask(nic, kOidTestResult).bytes;
  ASSERT_EQ(result.size(), kTestResultReplyBytes);
  EXPECT_EQ(result[1], 2);
  EXPECT_EQ(u32(result, 2), 0u);
  // Distances start at byte 2 and take four bytes each, so the second pair is at 2 + 4 = 6 and the
  // fourth at 2 + 12 = 14.
  EXPECT_EQ(u32(result, 6), 12345u);
  EXPECT_EQ(u32(result, 10), 4500u);
  EXPECT_EQ(u32(result, 14), 70000u);
  EXPECT_EQ(std::vector<BYTE>(result.begin() + 18, result.end()), (std::vector<BYTE>{0, 2, 1, 4}));

  ask(nic, kOidStartTest);
  EXPECT_EQ(u32(ask(nic, kOidTestStatus).bytes), kStatusRunning) << "a new test clears done";
  EXPECT_EQ(nic.testsStarted(), 2u);
}

TEST(NicDevice, NoDspDataBelowGigabitOrWithTheLinkDown) {
  struct Case {
    std::uint32_t mbps;
    std::uint32_t idleStatus;
    std::uint32_t speedReply;
    BYTE link;
  };
  // The speed reply is the Mbit/s figure times 10000. Only the 1000 case sets the DSP bit, though
  // dsp is left on in all four.
  for (Case c : {Case{1000, kStatusDspData, 10000000, kLinkStatusUp}, Case{100, 0, 1000000, kLinkStatusUp},
                 Case{10, 0, 100000, kLinkStatusUp}, Case{0, 0, 0, kLinkStatusDown}}) {
    NicSettings s = faultyCable();
    s.cable.linkMbps = c.mbps;
    NicDevice nic(s);
    EXPECT_EQ(u32(ask(nic, kOidTestStatus).bytes), c.idleStatus) << c.mbps;
    EXPECT_EQ(u32(ask(nic, kOidLinkSpeed).bytes), c.speedReply) << c.mbps;
    EXPECT_EQ(ask(nic, kOidLinkStatus).bytes[0], c.link) << c.mbps;
  }
}

TEST(NicDevice, RefusesWhatTheRealDriverWouldNot) {
  NicDevice nic(faultyCable());
  EXPECT_EQ(ask(nic, kOidTestStatus, 64, 0x00170006).error, ERROR_INVALID_FUNCTION);
  EXPECT_EQ(ask(nic, 0x12345678).error, ERROR_NOT_SUPPORTED);
  // One byte short of the 22-byte record.
  EXPECT_EQ(ask(nic, kOidTestResult, 21).error, ERROR_MORE_DATA) << "the buffer must hold the reply";
  BYTE in[3] = {1, 2, 3};
  BYTE out[8];
  // Starts at a nonzero value so that the check below proves a failed request writes 0 to it.
  DWORD got = 99;
  EXPECT_EQ(nic.control(kIoctlQueryGlobalStats, in, out, &got), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(got, 0u);

  auto trace = nic.trace();
  // All four requests were refused, yet each left a trace entry, including the one sent without
  // ask.
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].ioctl, 0x00170006u);
  EXPECT_EQ(trace[1].query, 0x12345678u);
  EXPECT_EQ(trace[2].outputLength, 21u);
  EXPECT_EQ(trace[2].error, ERROR_MORE_DATA);
  EXPECT_EQ(trace[3].input, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(trace[3].query, std::nullopt);
  EXPECT_EQ(nic.testsStarted(), 0u);
}

TEST(NicDevice, FaultKnobsShapeTheAnswers) {
  NicDevice nic(faultyCable());
  nic.failQuery(kOidLinkSpeed, ERROR_GEN_FAILURE);
  EXPECT_EQ(ask(nic, kOidLinkSpeed).error, ERROR_GEN_FAILURE);
  // ERROR_SUCCESS removes the fault, so the next query gets the model's answer again.
  nic.failQuery(kOidLinkSpeed, ERROR_SUCCESS);
  EXPECT_EQ(ask(nic, kOidLinkSpeed).error, ERROR_SUCCESS);

  nic.limitReply(kOidTestResult, 3);
  EXPECT_EQ(ask(nic, kOidTestResult).bytes.size(), 3u);
  nic.limitReply(kOidTestResult, 0);
  // A limit of 0 still answers with success and no bytes, unlike nullopt, which lifts the limit.
  EXPECT_EQ(ask(nic, kOidTestResult).bytes.size(), 0u);
  nic.limitReply(kOidTestResult, std::nullopt);
  EXPECT_EQ(ask(nic, kOidTestResult).bytes.size(), kTestResultReplyBytes);

  // The low byte 0x12 has the running and done bits set together, which the model does not report
  // by itself.
  nic.setReply(kOidTestStatus, {0x12, 0x01, 0, 0});
  EXPECT_EQ(ask(nic, kOidTestStatus).bytes, (std::vector<BYTE>{0x12, 0x01, 0, 0}));
  nic.setReply(kOidTestStatus, std::vector<BYTE>(1024, 7));
  EXPECT_EQ(ask(nic, kOidTestStatus, 1024).bytes.size(), 1024u);
  // Four bytes are enough for the normal status reply but not for the 1024-byte replacement.
  EXPECT_EQ(ask(nic, kOidTestStatus, 4).error, ERROR_MORE_DATA);
  nic.clearReply(kOidTestStatus);
  EXPECT_EQ(ask(nic, kOidTestStatus).bytes.size(), 4u);

  nic.unplug();
  EXPECT_EQ(nic.open(), platform::win::ERROR_FILE_NOT_FOUND);
  // control does not look at the open count, so ask works without open, and here it is the
  // unplugged state that makes it fail.
  EXPECT_EQ(ask(nic, kOidLinkStatus).error, ERROR_GEN_FAILURE);
  nic.plug();
  EXPECT_EQ(ask(nic, kOidLinkStatus).error, ERROR_SUCCESS);
  nic.setEnabled(false);
  EXPECT_NE(nic.open(), ERROR_SUCCESS);
  nic.setEnabled(true);
  EXPECT_EQ(nic.open(), ERROR_SUCCESS);
  // The two refused opens above were not counted.
  EXPECT_EQ(nic.openHandles(), 1u);
  nic.close();
  EXPECT_EQ(nic.openHandles(), 0u);
}

}  // namespace
