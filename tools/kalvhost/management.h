// The management program's side of the driver's management interface, as
// kalvhost plays it: control requests (SRB function 2 with the
// SRB_IO_CONTROL header and the signature "KALVARIX") sent to the driver
// through the port, and their replies decoded from the records' layouts.
// The client knows the driver only through these requests, its own memory
// (the address space an older layout's pointer names) and the deferred call
// it registers to be woken when the driver has something new for it.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/scsiport/client_space.h"
#include "platform/scsiport/kernel.h"
#include "tools/kalvhost/host_session.h"

namespace raidhost {

// Layouts of an array (the stored mode; a mirror of more than one data
// member is a mirrored stripe).
inline constexpr unsigned kLayoutStripe = 0, kLayoutMirror = 1, kLayoutMirroredStripe = 0x101, kLayoutParity = 2,
                          kLayoutRotatingParity = 4, kLayoutSpan = 8;

struct TableMember {
  std::uint8_t state = 0, disk = 0, channel = 0, partner = 0;
};

// An entry of the array table (ARY_DEF, 136 bytes).
struct ArrayRecord {
  unsigned index = 0;  // adapter x 4 + target
  std::uint16_t generation = 0;
  std::uint8_t flags = 0, mode = 0, memberCount = 0, log2Block = 0, width = 0;
  std::uint32_t capacity = 0, watermark = 0;
  std::uint16_t blockSize = 0, stripeSize = 0;
  std::array<TableMember, 8> members{};
  std::string name;
  std::uint8_t clearState = 0;  // 1 while the parity of a new parity array is to be made (its initial clear)
  // The record's byte 129: the array is to be resynchronised after an
  // unclean stop, or is being (its check is the resynchronisation).
  bool resync = false;
  bool defined() const { return flags & 0x01; }
  bool functional() const { return (flags & 0x0F) == 0x0F; }
  bool degraded() const { return flags & 0x10; }
};

// An entry of the disk table (BLK_DISK, 24 bytes).
struct DiskRecord {
  unsigned index = 0;
  std::uint8_t state = 0, position = 0, channel = 0, device = 0;
  std::uint32_t usable = 0, watermark = 0;
  bool present() const { return state & 0x01; }
};

// A device record of the adapter extension (code 5): what IDENTIFY said.
struct DeviceRecord {
  unsigned channel = 0, device = 0;
  std::string model, serial, firmware;
  std::uint64_t sectors = 0;
  unsigned cylinders = 0, heads = 0, sectorsPerTrack = 0, pio = 0, udma = 0xFF;
};

// An array's status entry (code 10): its state and a chore's percent.
struct ArrayStatus {
  std::uint8_t state = 0xFF, percent = 0;
};

// A console record (LOG_EVENT, 44 bytes), with the machine time it names.
struct ConsoleEvent {
  std::uint32_t code = 0, time = 0, kind = 0, severity = 0;
  std::array<std::uint32_t, 6> parameters{};
  // The engine logged it (its time field is the tick count's low 16 bits);
  // otherwise it went straight to the console ring, with no time.
  bool logged = false;
  // Machine seconds since the driver started: when it was logged (the tick
  // taken back to the whole count, the latest that fits), else when the
  // program read it.
  double seconds = 0;
};

// A channel's enclosure record (ENCLOSURE_INFO, 24 bytes).
struct EnclosureRecord {
  unsigned channel = 0;
  std::uint8_t record = 0xFF, kind = 0xFF, flags = 0;
  std::array<std::int16_t, 3> temperatures{};  // half degrees
  std::array<std::uint16_t, 3> fans{};
  std::uint16_t millivolts5 = 0, millivolts12 = 0;
  std::uint8_t noDrive = 0, reprobe = 0;
  bool present() const { return record != 0xFF; }
};

// What code 21 says of the controller that received it.
struct ChipRecord {
  std::uint32_t chip = 0, vendor = 0, device = 0;
};

struct ControllerReport {
  std::uint32_t version = 0, controllers = 0, arraysDefined = 0, disksPresent = 0;
  std::vector<ChipRecord> chips;  // one per adapter
  std::uint32_t rebuildRate = 0, syncRate = 0, conversionRate = 0;
  bool smartCheck = false, hotSpareOff = false;
  std::uint32_t cacheMode = 0, writeMode = 0, globalWriteThrough = 0, enclosureChannels = 0;
};

// The control codes this program sends (the header's ControlCode field),
// as the driver's management interface defines them.
enum class ControlCode : std::uint32_t {
  InterfaceVersion = 1,
  DefinedArrays = 2,            // how many arrays are defined
  Controllers = 3,              // how many controllers the driver found
  ArrayTable = 4,
  AdapterExtension = 5,         // a controller's adapter extension
  DiskTable = 6,
  PresentDisks = 7,             // how many disks are present
  Check = 8,                    // an array's check: start, pause, stop
  Rebuild = 9,                  // an array's rebuild: start, pause, stop
  ArrayStatus = 10,             // the arrays' status entries
  SetRebuildRate = 16,
  GetRebuildRate = 17,
  EventCount = 18,              // the events waiting
  ReadEvents = 19,              // the event records
  Announce = 21,                // this program's layouts; the receiving chip
  GetSmartCheck = 22,
  Enclosures = 24,
  CreateArray = 25,
  DeleteArray = 26,
  SetSyncRate = 27,
  GetSyncRate = 28,
  Convert = 29,                 // a conversion or expansion: start, pause, restart
  SetConversionRate = 30,
  GetConversionRate = 31,
  GetCacheMode = 33,
  SetHotSpare = 34,
  GetHotSpare = 35,
  GetWriteMode = 46,
  RenameArray = 48,
  ClearLog = 55,                // the driver's event logs
  Progress = 61,                // a chore's percent
  WriteCaches = 63,             // every disk's write cache on or off
  GlobalWriteThrough = 67,
  EnclosureChannels = 68,       // how many channels have an enclosure
  RegisterDpc = 134,            // the deferred call that wakes this program
  UnregisterDpc = 135,
};

class ManagementClient {
 public:
  explicit ManagementClient(HostSession& host);
  ~ManagementClient();
  ManagementClient(const ManagementClient&) = delete;
  ManagementClient& operator=(const ManagementClient&) = delete;

  struct Reply {
    std::uint8_t srbStatus = 0;
    std::uint32_t returnCode = 0;
    std::vector<std::uint8_t> data;
  };
  // One request of `code` with `data` (its Length `length`, else the data's
  // size) to the adapter. Throws HostError unless the driver answered with
  // status 1.
  Reply send(ControlCode code, std::vector<std::uint8_t> data, std::optional<std::uint32_t> length = {},
             unsigned adapter = 0);

  ControllerReport controllers();
  std::vector<ArrayRecord> arrays();          // all 8 entries
  std::vector<ArrayStatus> statuses();        // all 8 entries
  std::uint32_t progress(unsigned array);     // percent, 0xFFFFFFFF for no array
  std::vector<DiskRecord> disks();            // all 17 entries
  std::vector<DeviceRecord> devices(unsigned adapter);  // the present ones
  std::vector<EnclosureRecord> enclosures();  // the 8 channels' records

  // The array table changes: the index of the array made, none when the
  // driver refused. `codes` are disk codes (channel x 2 + device).
  std::optional<unsigned> create(unsigned layout, const std::vector<unsigned>& codes, const std::string& name,
                                 unsigned blockSectors, bool rounded);
  bool rename(unsigned array, const std::string& name);
  bool remove(unsigned array);
  enum class Chore { Start, Resume, Pause, Stop };
  void rebuild(unsigned array, Chore what, unsigned code = 0);
  void check(unsigned array, Chore what);
  // A conversion's start answers the driver's code (0 started).
  std::uint32_t convert(unsigned array, Chore what, unsigned layout = 0, unsigned count = 0,
                        const std::vector<unsigned>& codes = {}, bool rounded = false);
  bool setRebuildRate(unsigned rate);
  void setSyncRate(unsigned rate);
  void setConversionRate(unsigned rate);
  void writeCaches(bool on);
  // The hot-spare switch: whether the driver starts a rebuild onto a free
  // disk by itself.
  void setHotSpare(bool on);

  // Reads the console records the driver has for the program into the
  // client's list of events not yet shown by `events`; returns the new ones.
  std::vector<ConsoleEvent> fetchEvents();
  // The events not shown yet, oldest first (fetched first); they are shown
  // by the call.
  std::vector<ConsoleEvent> events();
  void clearLog();
  // Lets machine time pass until the driver wakes the program (its deferred
  // call runs), `limitUs` have passed or `enough` says so (asked after each
  // short step of machine time); true when it was woken. The client
  // registers its deferred call the first time. A stop signal ends the wait
  // (Interrupted).
  bool waitForWake(std::uint64_t limitUs, const std::function<bool()>& enough = {});

 private:
  static void woken(PKDPC dpc, PVOID context, PVOID id, PVOID);
  void announce();

  HostSession& host_;
  platform::scsiport::ClientSpace space_;
  PKDPC dpc_ = nullptr;
  bool registered_ = false;
  bool woken_ = false;
  std::vector<ConsoleEvent> unshown_;
};

// Texts of the records.
std::string layoutName(unsigned mode, unsigned width);
// "stripe", "mirror", "mirrored-stripe", "parity", "rotating-parity", "span".
std::string layoutWord(unsigned mode, unsigned width);
std::string eventText(std::uint32_t code);
std::string severityText(std::uint32_t severity);

}  // namespace raidhost
