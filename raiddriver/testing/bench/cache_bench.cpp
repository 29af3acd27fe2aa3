// The write-back buffer manager's worth: sequential and random reads and
// writes of 4 KiB and 64 KiB through the whole stack on one four-disk
// stripe, with the manager switched on and with it off (the shipped
// driver), beside a plain copy of the same bytes between the same image
// files. Prints each rate, the ratio of the manager's to the shipped
// driver's, and both against the plain copy. Run it from the release build:
//   build/default/bin/kalvport_cache_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "platform/scsiport/request_block.h"
#include "raiddriver/testing/image_machine.h"
#include "raiddriver/testing/rate_reporter.h"
#include "sim/raid/array_block.h"
#include "sim/raid/described_arrays.h"

namespace {

using kalvport::EngineSwitches;
using kalvport::testing::ImageMachine;
namespace raid = sim::raid;

constexpr ULONG kDiskSectors = 4u * 1024 * 1024;   // 2 GiB each, sparse
constexpr ULONG kSpan = 256u * 1024 * 1024 / 512;  // the region walked: 256 MiB of the array
constexpr unsigned kMembers = 4;

// One stripe on one set of images; the driver is started with the manager
// on or off as a benchmark asks, after a clean shutdown of the other.
class Rig {
 public:
  Rig() : m_(std::vector<ULONG>(kMembers, kDiskSectors)) {
    raid::DiskConfig disk;
    disk.sectors = kDiskSectors;
    raid::ArrayDefinition d;
    d.layout = raid::ArrayLayout::Stripe;
    d.blockSectors = 128;
    for (unsigned k = 0; k < kMembers; ++k) d.members.push_back({std::uint8_t(k), 0, raid::identityOf(disk)});
    raid::ArrayPlan p = raid::planArray(d);
    raid::Stamp stamp = raid::stampNow();
    for (unsigned k = 0; k < kMembers; ++k) {
      raid::ArrayBlock b = raid::memberBlock(d, p, k, stamp);
      m_.write(k, p.reserved[k], std::vector<UCHAR>(b.begin(), b.end()));
    }
  }
  ImageMachine& with(bool cache) {
    if (!m_.running() || cache != cache_) {
      if (m_.running()) shutdown();
      m_.stop();
      m_.useSwitches(cache ? EngineSwitches{1, 16} : EngineSwitches{});
      m_.start();
      cache_ = cache;
    }
    return m_;
  }
  void io(bool write, ULONG lba, ULONG count) {
    std::vector<UCHAR> cdb = {UCHAR(write ? 0x2A : 0x28), 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8),
                              UCHAR(lba), 0, UCHAR(count >> 8), UCHAR(count), 0};
    if (data_.size() != count * 512) {
      data_.resize(count * 512);
      for (std::size_t i = 0; i < data_.size(); ++i) data_[i] = UCHAR(i * 13 + 7);
    }
    auto r = m_.run(0, cdb, count * 512, write, write ? data_ : std::vector<UCHAR>{});
    if ((r->srb.SrbStatus & 0x3F) != SRB_STATUS_SUCCESS) {
      std::fprintf(stderr, "request at %lu failed: SRB status 0x%02X\n", static_cast<unsigned long>(lba), r->srb.SrbStatus);
      std::abort();
    }
  }
  const std::filesystem::path& image(unsigned k) const { return m_.image(k); }

 private:
  void shutdown() {
    auto r = platform::scsiport::RequestBlock::function(SRB_FUNCTION_SHUTDOWN);
    m_.h().run(*r);
  }
  ImageMachine m_;
  bool cache_ = false;
  std::vector<UCHAR> data_;
};

Rig& rig() {
  static Rig r;
  return r;
}

void run(benchmark::State& state, bool cache, bool write, bool random, ULONG sectors) {
  Rig& r = rig();
  r.with(cache);
  std::mt19937 pick(12345);
  std::uniform_int_distribution<ULONG> at(0, kSpan / sectors - 1);
  ULONG lba = 0;
  for (auto _ : state) {
    r.io(write, random ? at(pick) * sectors : lba, sectors);
    lba = (lba + sectors) % kSpan;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * sectors * 512);
}

// The same bytes moved between the same image files, 64 KiB at a time.
void PlainCopy64K(benchmark::State& state) {
  Rig& r = rig();
  int in = ::open(r.image(0).c_str(), O_RDONLY);
  int out = ::open(r.image(1).c_str(), O_WRONLY);
  std::vector<char> buf(128 * 512);
  ULONG lba = 0;
  for (auto _ : state) {
    if (::pread(in, buf.data(), buf.size(), off_t(lba) * 512) != ssize_t(buf.size())) std::abort();
    if (::pwrite(out, buf.data(), buf.size(), off_t(lba) * 512) != ssize_t(buf.size())) std::abort();
    lba = (lba + 128) % kSpan;
  }
  ::close(in);
  ::close(out);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 128 * 512);
}

struct Shape {
  const char* name;
  bool write, random;
  ULONG sectors;
};
const Shape kShapes[] = {
    {"SequentialRead4K", false, false, 8},  {"SequentialWrite4K", true, false, 8},
    {"RandomRead4K", false, true, 8},       {"RandomWrite4K", true, true, 8},
    {"SequentialRead64K", false, false, 128}, {"SequentialWrite64K", true, false, 128},
    {"RandomRead64K", false, true, 128},    {"RandomWrite64K", true, true, 128},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("PlainCopy64K", PlainCopy64K);
  for (const Shape& s : kShapes) {
    for (bool cache : {false, true}) {
      std::string name = std::string(cache ? "Cached" : "Shipped") + s.name;
      benchmark::RegisterBenchmark(name.c_str(), [s, cache](benchmark::State& st) { run(st, cache, s.write, s.random, s.sectors); });
    }
  }
  benchmark::Initialize(&argc, argv);
  kalvport::testing::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double plain = reporter.rate("PlainCopy64K");
  std::printf("\nplain copy %.1f MiB/s\n", plain / 1048576);
  std::printf("%-20s %14s %14s %10s\n", "", "shipped MiB/s", "cached MiB/s", "cached/shipped");
  for (const Shape& s : kShapes) {
    double off = reporter.rate(std::string("Shipped") + s.name), on = reporter.rate(std::string("Cached") + s.name);
    if (off <= 0 || on <= 0) continue;
    std::printf("%-20s %14.1f %14.1f %10.2f   (of the plain copy: %.2f and %.2f)\n", s.name, off / 1048576, on / 1048576,
                on / off, plain > 0 ? off / plain : 0.0, plain > 0 ? on / plain : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
