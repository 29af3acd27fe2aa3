// A request block as the operating system sends it: the SRB itself, its
// data and sense buffers, and the extension the port driver gives it. The
// port driver maps the data buffer into the machine's physical memory while
// the request is in flight, and records what happens to it.
//
// The data buffer is the request's own (`data`), or bytes the caller owns
// that the request refers to (`onBuffer`, `referTo`): a file's bytes read
// straight into them go to the disks, and a read's sectors land in them,
// with no copy between the caller and the request and no zero-fill first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/scsiport/client_space.h"
#include "platform/scsiport/miniport.h"

namespace platform::scsiport {

class RequestBlock {
 public:
  enum class State { Idle, Queued, Started, Completed };

  // EXECUTE_SCSI with the given command and a data buffer of `dataBytes`
  // (moving in the direction of `dataFlags`) and a sense buffer.
  static std::unique_ptr<RequestBlock> scsi(UCHAR target, UCHAR lun, std::initializer_list<UCHAR> cdb,
                                            ULONG dataBytes = 0, ULONG dataFlags = SRB_FLAGS_DATA_IN,
                                            UCHAR senseBytes = 18);
  // The same over the caller's bytes, which stay the caller's: the request
  // refers to them while it is in flight (they must stay alive and keep
  // their place until it completes) and makes no copy.
  static std::unique_ptr<RequestBlock> onBuffer(UCHAR target, UCHAR lun, std::initializer_list<UCHAR> cdb,
                                                std::span<UCHAR> buffer, ULONG dataFlags = SRB_FLAGS_DATA_IN,
                                                UCHAR senseBytes = 18);
  // Any other function (no data unless given).
  static std::unique_ptr<RequestBlock> function(UCHAR function, ULONG dataBytes = 0);

  RequestBlock();
  ~RequestBlock();
  RequestBlock(const RequestBlock&) = delete;
  RequestBlock& operator=(const RequestBlock&) = delete;

  // Fields the caller sets before submitting; the buffers must not change
  // size while the request is in flight.
  SCSI_REQUEST_BLOCK srb{};
  std::vector<UCHAR> data;
  std::vector<UCHAR> sense;
  // The address space of the program that sends the request, which a
  // pointer in a control request's data names; null: none (a request of the
  // system's own disk driver). It must outlive the request.
  ClientSpace* client = nullptr;

  // Makes the request's data buffer the caller's bytes (an empty span: its
  // own `data` again). Not while the request is in flight.
  void referTo(std::span<UCHAR> bytes);
  // The data buffer the request carries: the caller's bytes it refers to,
  // else its own.
  std::span<UCHAR> buffer() { return referred_ ? referred_.value() : std::span<UCHAR>(data); }
  bool refersToCallerBytes() const { return referred_.has_value(); }

  State state() const { return state_; }
  bool completed() const { return state_ == State::Completed; }
  unsigned adapter() const { return adapter_; }
  unsigned busyRetries() const { return busyRetries_; }
  std::span<UCHAR> extension() { return {extension_.get(), extensionBytes_}; }

 private:
  friend class PortDriver;
  State state_ = State::Idle;
  unsigned adapter_ = 0;
  unsigned busyRetries_ = 0;
  bool mapped_ = false;
  std::optional<std::span<UCHAR>> referred_;
  std::unique_ptr<UCHAR[]> extension_;
  std::size_t extensionBytes_ = 0;
};

}  // namespace platform::scsiport
