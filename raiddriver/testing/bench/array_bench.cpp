// Sequential and random 64 KiB reads and writes through the whole stack (a
// SCSI request through the port driver, the engine, the controller layer,
// the simulated chip and sparse image files) on a four-disk stripe and a
// two-disk mirror made by the array tool, beside a plain copy of the same
// bytes between the same image files (pread and pwrite). Prints each rate
// and its ratio to the plain copy. Run it from the release build:
//   build/default/bin/kalvport_array_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>

#include "raiddriver/testing/image_machine.h"
#include "raiddriver/testing/rate_reporter.h"
#include "sim/raid/array_block.h"
#include "sim/raid/described_arrays.h"

namespace {

using kalvport::testing::ImageMachine;
namespace raid = sim::raid;

constexpr ULONG kDiskSectors = 4u * 1024 * 1024;  // 2 GiB each, sparse
constexpr ULONG kRequest = 128;                    // sectors: 64 KiB
constexpr ULONG kSpan = 256u * 1024 * 1024 / 512;  // the region walked: 256 MiB of the array

struct ArrayRig {
  ArrayRig(raid::ArrayLayout layout, unsigned members, unsigned block) : m(std::vector<ULONG>(members, kDiskSectors)) {
    raid::DiskConfig disk;
    disk.sectors = kDiskSectors;
    raid::ArrayDefinition d;
    d.layout = layout;
    d.blockSectors = block;
    for (unsigned k = 0; k < members; ++k) d.members.push_back({std::uint8_t(k), 0, raid::identityOf(disk)});
    raid::ArrayPlan p = raid::planArray(d);
    raid::Stamp stamp = raid::stampNow();
    for (unsigned k = 0; k < members; ++k) {
      raid::ArrayBlock b = raid::memberBlock(d, p, k, stamp);
      m.write(k, p.reserved[k], std::vector<UCHAR>(b.begin(), b.end()));
    }
    m.start();
    data.resize(kRequest * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 13 + 7);
  }
  void io(bool write, ULONG lba) {
    std::vector<UCHAR> cdb = {UCHAR(write ? 0x2A : 0x28), 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8),
                              UCHAR(lba), 0, 0, UCHAR(kRequest), 0};
    auto r = m.run(0, cdb, kRequest * 512, write, write ? data : std::vector<UCHAR>{});
    if ((r->srb.SrbStatus & 0x3F) != SRB_STATUS_SUCCESS) {
      std::fprintf(stderr, "request at %lu failed: SRB status 0x%02X\n", static_cast<unsigned long>(lba), r->srb.SrbStatus);
      std::abort();
    }
  }
  ImageMachine m;
  std::vector<UCHAR> data;
};

// One port driver runs in a process: the rig of the array asked for
// replaces the other's.
ArrayRig& rigFor(raid::ArrayLayout layout) {
  static std::unique_ptr<ArrayRig> rig;
  static raid::ArrayLayout current;
  if (!rig || current != layout) {
    rig.reset();
    current = layout;
    rig = layout == raid::ArrayLayout::Stripe ? std::make_unique<ArrayRig>(layout, 4, 128)
                                              : std::make_unique<ArrayRig>(layout, 2, 128);
  }
  return *rig;
}
ArrayRig& stripe() { return rigFor(raid::ArrayLayout::Stripe); }
ArrayRig& mirror() { return rigFor(raid::ArrayLayout::Mirror); }

void run(benchmark::State& state, ArrayRig& rig, bool write, bool random) {
  std::mt19937 pick(12345);
  std::uniform_int_distribution<ULONG> at(0, kSpan - kRequest);
  ULONG lba = 0;
  for (auto _ : state) {
    rig.io(write, random ? at(pick) : lba);
    lba = (lba + kRequest) % kSpan;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kRequest * 512);
}

void StripeSequentialRead(benchmark::State& s) { run(s, stripe(), false, false); }
void StripeSequentialWrite(benchmark::State& s) { run(s, stripe(), true, false); }
void StripeRandomRead(benchmark::State& s) { run(s, stripe(), false, true); }
void StripeRandomWrite(benchmark::State& s) { run(s, stripe(), true, true); }
void MirrorSequentialRead(benchmark::State& s) { run(s, mirror(), false, false); }
void MirrorSequentialWrite(benchmark::State& s) { run(s, mirror(), true, false); }
void MirrorRandomRead(benchmark::State& s) { run(s, mirror(), false, true); }
void MirrorRandomWrite(benchmark::State& s) { run(s, mirror(), true, true); }

// The same bytes moved between the same image files, 64 KiB at a time.
void PlainCopy64K(benchmark::State& state) {
  ArrayRig& rig = stripe();
  int in = ::open(rig.m.image(0).c_str(), O_RDONLY);
  int out = ::open(rig.m.image(1).c_str(), O_WRONLY);
  std::vector<char> buf(kRequest * 512);
  ULONG lba = 0;
  for (auto _ : state) {
    if (::pread(in, buf.data(), buf.size(), off_t(lba) * 512) != ssize_t(buf.size())) std::abort();
    if (::pwrite(out, buf.data(), buf.size(), off_t(lba) * 512) != ssize_t(buf.size())) std::abort();
    lba = (lba + kRequest) % kSpan;
  }
  ::close(in);
  ::close(out);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kRequest * 512);
}

BENCHMARK(PlainCopy64K);
BENCHMARK(StripeSequentialRead);
BENCHMARK(StripeSequentialWrite);
BENCHMARK(StripeRandomRead);
BENCHMARK(StripeRandomWrite);
BENCHMARK(MirrorSequentialRead);
BENCHMARK(MirrorSequentialWrite);
BENCHMARK(MirrorRandomRead);
BENCHMARK(MirrorRandomWrite);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kalvport::testing::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double plain = reporter.rate("PlainCopy64K");
  std::printf("\nplain copy %.1f MiB/s\n", plain / 1048576);
  for (const char* name : {"StripeSequentialRead", "StripeSequentialWrite", "StripeRandomRead", "StripeRandomWrite",
                           "MirrorSequentialRead", "MirrorSequentialWrite", "MirrorRandomRead", "MirrorRandomWrite"}) {
    double r = reporter.rate(name);
    if (r > 0) std::printf("%-22s %8.1f MiB/s, %.2f of the plain copy\n", name, r / 1048576, plain > 0 ? r / plain : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
