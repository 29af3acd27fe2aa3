// The adapter's network driver as a device of the machine: "\\.\" + the
// adapter's NetCfgInstanceId opens it, and it answers the statistics query
// for the five query codes the cable tester uses. Behind it sits a model of
// the transceiver's cable test: a start query begins a test that reports
// running for a few status polls and then done, with the results of the cable
// the machine describes.
//
// The device checks what it is sent (the control code, a 4-byte query code,
// an output buffer that holds the reply), keeps a trace of every request, and
// has fault knobs for the error paths of its callers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/devices.h"
#include "sim/nic/cable.h"

namespace sim::nic {

using platform::win::BYTE;
using platform::win::DWORD;

struct NicSettings {
  std::string device;  // the NetCfgInstanceId: the device file's name
  bool enabled = true;
  Cable cable;
  // Status polls that report "running" before the test reports "done".
  unsigned testPolls = 2;
  // The transceiver takes the link down while it tests the cable.
  bool linkDropsDuringTest = true;
  std::map<std::uint32_t, DWORD> failures;       // query code -> error
  std::map<std::uint32_t, DWORD> replyLimits;    // query code -> at most this many reply bytes
};

struct TraceEntry {
  DWORD ioctl = 0;
  std::vector<BYTE> input;
  DWORD outputLength = 0;
  std::optional<std::uint32_t> query;  // the query code, when the input held one
  DWORD error = 0;                     // ERROR_SUCCESS or why the request failed
  DWORD returned = 0;                  // reply bytes on success
};

enum class TestState { Idle, Running, Done };

class NicDevice : public platform::win::Device {
 public:
  explicit NicDevice(NicSettings settings);

  DWORD open() override;
  void close() override;
  DWORD control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* returned) override;

  // --- Fault knobs ---------------------------------------------------------
  // The query fails with `error`; ERROR_SUCCESS takes the fault away.
  void failQuery(std::uint32_t query, DWORD error);
  // The reply to the query is cut to at most `bytes` bytes (nullopt: whole).
  void limitReply(std::uint32_t query, std::optional<DWORD> bytes);
  // The query answers exactly these bytes (any length the caller's buffer
  // holds) until clearReply; the test model still runs behind it.
  void setReply(std::uint32_t query, std::vector<BYTE> bytes);
  void clearReply(std::uint32_t query);
  // A disabled driver refuses to be opened; handles already open still work.
  void setEnabled(bool enabled);
  // The adapter leaves the machine: opens fail, and requests on handles that
  // are still open fail with ERROR_GEN_FAILURE, until it is plugged back.
  void unplug();
  void plug();
  void setCable(const Cable& cable);

  // --- What tests read -----------------------------------------------------
  TestState testState() const;
  unsigned testsStarted() const;
  std::size_t openHandles() const;
  std::vector<TraceEntry> trace() const;
  void clearTrace();
  const std::string& name() const { return settings_.device; }

 private:
  bool linkUpLocked() const;
  // The cable-length estimate (DSP data) is valid: the cable gives one and a
  // gigabit link is up.
  bool dspDataLocked() const;
  std::uint32_t statusLocked();
  std::vector<BYTE> replyLocked(std::uint32_t query);
  DWORD answerLocked(const std::optional<std::uint32_t>& query, std::span<const BYTE> in, DWORD code,
                     std::span<BYTE> out, DWORD* returned);

  mutable std::mutex mutex_;
  NicSettings settings_;
  bool unplugged_ = false;
  std::size_t open_ = 0;
  TestState state_ = TestState::Idle;
  unsigned pollsLeft_ = 0;
  unsigned testsStarted_ = 0;
  std::vector<BYTE> lastResult_;
  std::map<std::uint32_t, std::vector<BYTE>> replies_;
  std::vector<TraceEntry> trace_;
};

}  // namespace sim::nic
