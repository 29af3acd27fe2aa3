/*
 * Keeps a set of simulated disks in image files inside a private temporary folder, so that their
 * contents and the chip's non-volatile store outlive the driver harness. start() builds a harness
 * over the images and stop() destroys it, which leaves the files for the next start; the
 * destructor removes the folder. Settings are read when a start builds the harness, so a change
 * made while running waits for the next one. run() and shutdown() work through the harness, while
 * read() and write() open an image directly.
 */
#include "raiddriver/testing/image_machine.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "raiddriver/testing/engine_rig.h"
#include "sim/raid/disk_image.h"
#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"

namespace kalvport::testing {

using platform::scsiport::RequestBlock;

// The disk count is checked before mkdtemp makes the folder, since a constructor that throws runs
// no destructor to remove it.
ImageMachine::ImageMachine(std::vector<ULONG> sectors, EngineSwitches switches, sim::raid::ChipKind kind)
    : sectors_(std::move(sectors)), out_(sectors_.size()), switches_(switches), kind_(kind) {
  if (sectors_.size() > (kind == sim::raid::ChipKind::Sata ? 4u : 8u))
    throw std::invalid_argument("the chip has four SATA ports, or four parallel channels of two devices");
  std::string pattern = (std::filesystem::temp_directory_path() / "kalvport-images-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no folder for the disk images");
  dir_ = pattern;
  for (unsigned p = 0; p < sectors_.size(); ++p) images_.push_back(dir_ / ("disk" + std::to_string(p) + ".img"));
}

ImageMachine::~ImageMachine() {
  // The harness goes first, so the machine is not running on the images while their folder is
  // deleted; the error_code overload keeps a failed removal from throwing out of the destructor.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void ImageMachine::start() {
  if (harness_) return;
  HarnessOptions o;
  o.readConfiguration = true;
  o.port.scatterRequestBuffers = scatterBuffers;
  o.switches = switches_;
  o.port.staleContiguousMemory = staleContiguousMemory;
  o.port.busyRetryLimit = busyRetryLimit;
  onOneChip(o, [this](sim::raid::ControllerConfig& cfg) {
    cfg.kind = kind_;
    cfg.nvram = nvram();
    cfg.boxes = boxes;
    for (unsigned p = 0; p < sectors_.size(); ++p) {
      // A skipped disk does not renumber the others: models, serials and image files follow p.
      if (!sectors_[p] || out_[p]) continue;
      sim::raid::DiskConfig d;
      d.port = slot(p).channel;
      d.device = slot(p).device;
      d.sectors = sectors_[p];
      d.model = "Image Disk " + std::to_string(p);
      d.serial = "IMG" + std::to_string(p);
      d.firmware = "1.0";
      d.image = images_[p];
      cfg.disks.push_back(d);
    }
  }, [this](sim::raid::Controller& c) {
    for (unsigned p = 0; p < sectors_.size(); ++p) {
      // Empty and left-out slots have no disk to slow down, hence the null test.
      if (sim::raid::AtaDevice* d = c.disk(slot(p).channel, slot(p).device)) d->timing.commandUs = startCommandUs_;
    }
  });
  harness_ = std::make_unique<DriverHarness>(o);
  if (harness_->start() != STATUS_SUCCESS) throw std::runtime_error("the driver did not start");
  editAdapterLayer(harness_->engine()).SystemFlag |= 0x02;  // drive changes reach the engine from now on
  if (onLoad) onLoad();
  harness_->passes(2);                    // the chores behind the start read
}

void ImageMachine::stop() { harness_.reset(); }

void ImageMachine::shutdown() {
  if (!harness_) return;
  // As the system does: to each target that answers INQUIRY.
  for (unsigned a = 0; a < harness_->port().adapterCount(); ++a) {
    for (UCHAR t = 0; t < harness_->port().config(a).MaximumNumberOfTargets; ++t) {
      auto probe = RequestBlock::scsi(t, 0, {0x12, 0, 0, 0, 36, 0}, 36, SRB_FLAGS_DATA_IN);
      harness_->run(*probe, a);
      // The mask drops the two flag bits above the status code, so 0x81 still counts as success
      // (0x01).
      if ((probe->srb.SrbStatus & 0x3F) != SRB_STATUS_SUCCESS) continue;
      auto r = RequestBlock::function(SRB_FUNCTION_SHUTDOWN);
      r->srb.TargetId = t;
      harness_->run(*r, a);
      if (r->srb.SrbStatus != SRB_STATUS_SUCCESS) throw std::runtime_error("the shutdown failed");
    }
  }
  stop();
}

std::vector<UCHAR> ImageMachine::read(unsigned port, ULONG lba, ULONG count) const {
  std::vector<UCHAR> out(std::size_t(count) * 512);
  sim::raid::DiskImage image(images_.at(port), sectors_.at(port));
  // Widened before the multiplication: sector 8388608 starts at byte 4294967296, past 32 bits.
  image.read(std::uint64_t(lba) * 512, {reinterpret_cast<std::byte*>(out.data()), out.size()});
  return out;
}

void ImageMachine::write(unsigned port, ULONG lba, const std::vector<UCHAR>& bytes) {
  if (harness_) throw std::logic_error("the images are written while the machine is stopped");
  sim::raid::DiskImage image(images_.at(port), sectors_.at(port));
  image.write(std::uint64_t(lba) * 512, {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
  image.flush();
}

std::unique_ptr<RequestBlock> ImageMachine::run(UCHAR target, const std::vector<UCHAR>& cdb, ULONG bytes, bool write,
                                                const std::vector<UCHAR>& data) {
  auto r = mediaRequest(target, cdb, bytes, write);
  if (!data.empty()) r->data = data;
  harness_->run(*r);
  return r;
}

}  // namespace kalvport::testing
