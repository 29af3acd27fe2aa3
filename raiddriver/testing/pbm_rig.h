// The write-back buffer manager over a fake engine, for its tests: flat disk
// images per device, operating-system requests with their own buffers, and
// an engine that keeps every request it is given until the test lets it
// run (in order, or in an order of its own), carrying out reads and writes
// on the images through the requests' scatter/gather lists, and failing the
// ones a test asks it to fail.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "raiddriver/cache/buffer_manager.h"

namespace kalvport::testing {

// A request as the fake engine keeps it, in an input task's room or in an
// operating-system request.
struct FakePbmRequest {
  UCHAR opcode = 0;
  UCHAR device = 0;
  ULONG lba = 0;
  ULONG count = 0;
  PUCHAR data = nullptr;
  ULONG bytes = 0;
  UCHAR srbStatus = 1;
  UCHAR scsiStatus = 0;
  PVOID link = nullptr;
  ULONG linkFlags = 0;
  bool own = false;  // built by the manager
  PUCHAR sgList = nullptr;
  UCHAR sgCount = 0;
  // An operating-system request's end.
  bool completed = false;
  UCHAR completedStatus = 0;
  UCHAR completedScsi = 0;
};

struct OsRequest {
  FakePbmRequest r;
  std::vector<UCHAR> buffer;
  UCHAR submitted = 0;  // what PBM_SubmitPbm answered
};

struct RigDevice {
  ULONG capacity = 0;  // 0: no array
  ULONG blockSize = 128;
  ULONG dataStripe = 128;
};

class PbmRig final : public PbmServices {
 public:
  explicit PbmRig(ULONG poolBytes = kPbmCacheSize);
  ~PbmRig();

  // Carves the pool and hands the devices over; the manager is ready.
  void start(std::vector<RigDevice> devices);
  BufferManager& m() { return manager_; }

  // Operating-system requests, submitted at once (their data: the bytes
  // given, or a pattern of the LBA and `seed`).
  OsRequest& read(UCHAR device, ULONG lba, ULONG count);
  OsRequest& write(UCHAR device, ULONG lba, ULONG count, const std::vector<UCHAR>& data);
  OsRequest& write(UCHAR device, ULONG lba, ULONG count, UCHAR seed);
  OsRequest& shutdown();
  // Any other command of the operating system (its buffer: `data`).
  OsRequest& command(UCHAR opcode, UCHAR device, ULONG lba, ULONG count, std::vector<UCHAR> data);
  static std::vector<UCHAR> pattern(ULONG lba, ULONG count, UCHAR seed);

  // The engine: requests it holds, and letting it run.
  std::deque<FakePbmRequest*>& engine() { return engine_; }
  // Every request the engine was given, in order (a copy as it arrived).
  const std::vector<FakePbmRequest>& log() const { return log_; }
  void clearLog() { log_.clear(); }
  // Completes the oldest held request (or the one at `index`).
  void completeOne(std::size_t index = 0);
  // Completes held requests until none are left, oldest first, or in a
  // random order with `rng`.
  void runEngine(std::mt19937* rng = nullptr);
  // The engine answers every request inside SubmitRAID, as the real one
  // does when it refuses a request at once.
  bool answerAtOnce = false;
  // Requests the engine fails (SRB status 4, check condition): while the
  // predicate says so.
  std::function<bool(const FakePbmRequest&)> fail;
  // Requests the engine answers busy without carrying them out (SRB success
  // with SCSI status BUSY, its answer when its own pools run short): while
  // the predicate says so.
  std::function<bool(const FakePbmRequest&)> busy;
  // Timer passes of the adapter.
  void timer(unsigned passes = 1);

  std::vector<UCHAR>& disk(UCHAR device) { return disks_.at(device); }
  std::vector<UCHAR> diskBytes(UCHAR device, ULONG lba, ULONG count) const;
  // Fails the test (through the caller's assertion) when the manager's
  // records disagree.
  const char* fault() { return manager_.consistencyFault(); }
  unsigned completions() const { return completions_; }

  // PbmServices
  PbmRequest PBM_ReadRequest(PVOID request) override;
  void PBM_LinkRequest(PVOID request, PVOID task, ULONG taskFlags) override;
  PVOID PBM_BuildRequest(PUCHAR room, const PbmEngineRequest& what) override;
  void SubmitRAID(PVOID request) override;
  void RAID_Return(PVOID request, UCHAR srbStatus, UCHAR scsiStatus) override;
  void ResetRaid(UCHAR adapter) override;
  ULONG PBM_V2P(PVOID address, ULONG length, PUCHAR descriptor) override;

  static constexpr ULONG kPoolPhysical = 0x00400000;
  std::vector<RigDevice> devices;

 private:
  void carryOut(FakePbmRequest& r);
  void end(FakePbmRequest* r);

  std::unique_ptr<UCHAR[]> pool_;
  ULONG poolBytes_;
  BufferManager manager_{*this};
  std::vector<std::vector<UCHAR>> disks_;
  std::deque<std::unique_ptr<OsRequest>> requests_;
  std::deque<FakePbmRequest*> engine_;
  std::vector<FakePbmRequest> log_;
  unsigned completions_ = 0;
};

// The manager's consistency fault, "" while its records agree.
std::string faultOf(PbmRig& rig);
// The request completed with good status.
bool done(const OsRequest& r);
// A piece of an engine request as the log lists it: "R lba+count", "W lba+count".
std::string piece(const char* kind, ULONG lba, ULONG count);
// The engine requests of the log that the manager made (its own reads and
// write-backs), as pieces.
std::vector<std::string> own(const PbmRig& rig);
// Its reads alone.
std::vector<std::string> ownReads(const PbmRig& rig);

}  // namespace kalvport::testing
