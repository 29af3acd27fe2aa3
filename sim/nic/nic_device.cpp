/*
 * Answers driver requests from a small model of the cable test. control decodes the query code,
 * answerLocked checks the request and applies the fault knobs, and replyLocked reads or advances
 * the model; control then records the outcome in the trace. There is no timer: a start query sets
 * the test running, and only status polls bring it to its end. The public methods that touch
 * changing state take mutex_, which is not recursive, so the helpers ending in Locked expect it
 * held and must not call back into those methods.
 */
#include "sim/nic/nic_device.h"

#include <algorithm>
#include <cstring>

#include "sim/nic/ndis_protocol.h"

namespace sim::nic {

using namespace platform::win;

namespace {

// Writes the lowest byte first whatever the host's byte order: 12345 is 0x3039 and becomes 39 30
// 00 00.
void putU32(std::vector<BYTE>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(v >> (8 * i));
}

std::vector<BYTE> u32Reply(std::uint32_t v) {
  std::vector<BYTE> out(4);
  putU32(out, 0, v);
  return out;
}

std::vector<BYTE> resultRecord(const Cable& cable) {
  std::vector<BYTE> out(kTestResultReplyBytes, 0);
  out[kResultLengthClassAt] = cable.lengthClass;
  for (std::size_t k = 0; k < 4; ++k) {
    putU32(out, kResultDistanceAt + 4 * k, cable.pairs[k].distanceMm);
    out[kResultStateAt + k] = cable.pairs[k].state;
  }
  return out;
}

}  // namespace

// The last result starts as a full-size record of zeros, so a result query before any test can
// still index into it.
NicDevice::NicDevice(NicSettings settings)
    : settings_(std::move(settings)), lastResult_(kTestResultReplyBytes, 0) {}

DWORD NicDevice::open() {
  std::lock_guard lock(mutex_);
  if (unplugged_) return ERROR_FILE_NOT_FOUND;
  if (!settings_.enabled) return ERROR_NOT_READY;
  ++open_;
  return ERROR_SUCCESS;
}

void NicDevice::close() {
  std::lock_guard lock(mutex_);
  if (open_ > 0) --open_;
}

// A configured speed of 0 is down at all times; otherwise the link is lost only while a test runs
// and the setting asks for it.
bool NicDevice::linkUpLocked() const {
  if (settings_.cable.linkMbps == 0) return false;
  return !(state_ == TestState::Running && settings_.linkDropsDuringTest);
}

bool NicDevice::dspDataLocked() const {
  return linkUpLocked() && settings_.cable.linkMbps == 1000 && settings_.cable.dsp;
}

std::uint32_t NicDevice::statusLocked() {
  std::uint32_t dspBit = dspDataLocked() ? kStatusDspData : 0;
  switch (state_) {
    case TestState::Idle:
      return dspBit;
    case TestState::Running:
      // With testPolls at 2, polls one and two report running and the third finishes the test.
      // With 0, the first poll already reports done.
      if (pollsLeft_ > 0) {
        --pollsLeft_;
        return kStatusRunning;
      }
      // The state changes before dspDataLocked is asked again below, since dspBit was worked out
      // while the test was running and may lack the bit.
      state_ = TestState::Done;
      // The cable is read when the test ends, so a setCable call made during the test shows in its
      // result.
      lastResult_ = resultRecord(settings_.cable);
      // The link is back now that the test is over.
      return kStatusDone | (dspDataLocked() ? kStatusDspData : 0);
    case TestState::Done:
      return kStatusDone | dspBit;
  }
  return 0;
}

std::vector<BYTE> NicDevice::replyLocked(std::uint32_t query) {
  switch (query) {
    case kOidStartTest:
      // A start query in the middle of a test begins it again with the full count of polls.
      // lastResult_ is kept, so until the new test ends the pairs of the previous one are
      // returned.
      state_ = TestState::Running;
      pollsLeft_ = settings_.testPolls;
      ++testsStarted_;
      return std::vector<BYTE>(kStartReplyBytes, 0);
    case kOidLinkStatus:
      return {linkUpLocked() ? kLinkStatusUp : kLinkStatusDown, 0, 0};
    case kOidLinkSpeed:
      // The unit is 100 bit/s, so 1 Mbit/s is 10000 units and 1000 gives 10000000.
      return u32Reply(linkUpLocked() ? settings_.cable.linkMbps * 10000u : 0u);
    case kOidTestStatus:
      return u32Reply(statusLocked());
    case kOidTestResult: {
      // The length class is the transceiver's estimate, kept fresh while
      // it is valid; the pairs are those of the last test.
      std::vector<BYTE> reply = lastResult_;
      if (dspDataLocked()) reply[kResultLengthClassAt] = settings_.cable.lengthClass;
      return reply;
    }
    default:
      return {};
  }
}

DWORD NicDevice::answerLocked(const std::optional<std::uint32_t>& query, std::span<const BYTE> in, DWORD code,
                              std::span<BYTE> out, DWORD* returned) {
  // The order of the checks decides which error wins: an unplugged adapter hides every other
  // fault, and a configured failure comes before the buffer size. A query that fails here does not
  // reach the model, so a failed start begins no test.
  if (unplugged_) return ERROR_GEN_FAILURE;
  if (code != kIoctlQueryGlobalStats) return ERROR_INVALID_FUNCTION;
  if (in.size() != 4 || !query) return ERROR_INVALID_PARAMETER;
  std::size_t need = replyBytesOf(*query);
  if (need == 0) return ERROR_NOT_SUPPORTED;
  if (auto f = settings_.failures.find(*query); f != settings_.failures.end() && f->second != ERROR_SUCCESS)
    return f->second;
  // The model runs whatever the caller is answered, so a start query starts
  // a test and a status poll counts even behind a replaced reply.
  std::vector<BYTE> reply;
  // A buffer smaller than the normal reply leaves the model untouched, even when a shorter
  // replacement reply would fit.
  if (out.size() >= need) reply = replyLocked(*query);
  if (auto r = replies_.find(*query); r != replies_.end()) {
    reply = r->second;
  } else if (out.size() < need) {
    return ERROR_MORE_DATA;
  }
  // Matters for replacement replies, which can be longer than the normal size checked above.
  if (reply.size() > out.size()) return ERROR_MORE_DATA;
  std::size_t bytes = reply.size();
  // The limit shortens the reply only after the buffer check, so the caller still needs room for
  // the whole reply and gets success with fewer bytes.
  if (auto l = settings_.replyLimits.find(*query); l != settings_.replyLimits.end())
    bytes = std::min<std::size_t>(bytes, l->second);
  if (bytes) std::memcpy(out.data(), reply.data(), bytes);
  *returned = static_cast<DWORD>(bytes);
  return ERROR_SUCCESS;
}

DWORD NicDevice::control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* returned) {
  std::lock_guard lock(mutex_);
  TraceEntry entry;
  entry.ioctl = code;
  entry.input.assign(in.begin(), in.end());
  entry.outputLength = static_cast<DWORD>(out.size());
  std::optional<std::uint32_t> query;
  // The code is little-endian. Input of another length leaves query empty, which the trace keeps
  // and answerLocked refuses.
  if (in.size() == 4) query = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
                              std::uint32_t{in[3]} << 24;
  entry.query = query;
  DWORD got = 0;
  entry.error = answerLocked(query, in, code, out, &got);
  entry.returned = entry.error == ERROR_SUCCESS ? got : 0;
  *returned = entry.returned;
  // Refused requests are recorded as well. The entry is moved from here, so the error is read back
  // from the stored copy.
  trace_.push_back(std::move(entry));
  return trace_.back().error;
}

void NicDevice::failQuery(std::uint32_t query, DWORD error) {
  std::lock_guard lock(mutex_);
  if (error == ERROR_SUCCESS) {
    settings_.failures.erase(query);
  } else {
    settings_.failures[query] = error;
  }
}

void NicDevice::limitReply(std::uint32_t query, std::optional<DWORD> bytes) {
  std::lock_guard lock(mutex_);
  if (bytes) {
    settings_.replyLimits[query] = *bytes;
  } else {
    settings_.replyLimits.erase(query);
  }
}

void NicDevice::setReply(std::uint32_t query, std::vector<BYTE> bytes) {
  std::lock_guard lock(mutex_);
  replies_[query] = std::move(bytes);
}

void NicDevice::clearReply(std::uint32_t query) {
  std::lock_guard lock(mutex_);
  replies_.erase(query);
}

void NicDevice::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  settings_.enabled = enabled;
}

void NicDevice::unplug() {
  std::lock_guard lock(mutex_);
  // Open handles and the test state are kept, so a test that was running goes on from the same
  // poll after plug.
  unplugged_ = true;
}

void NicDevice::plug() {
  std::lock_guard lock(mutex_);
  unplugged_ = false;
}

void NicDevice::setCable(const Cable& cable) {
  std::lock_guard lock(mutex_);
  // Link, speed and length class follow the new cable at once, but the pair results change only
  // when a test finishes.
  settings_.cable = cable;
}

TestState NicDevice::testState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

unsigned NicDevice::testsStarted() const {
  std::lock_guard lock(mutex_);
  return testsStarted_;
}

std::size_t NicDevice::openHandles() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::vector<TraceEntry> NicDevice::trace() const {
  std::lock_guard lock(mutex_);
  return trace_;
}

void NicDevice::clearTrace() {
  std::lock_guard lock(mutex_);
  trace_.clear();
}

}  // namespace sim::nic
