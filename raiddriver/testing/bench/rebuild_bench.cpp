// Rebuild throughput: the member bytes a rebuild restores per second onto
// a fresh disk of a two-disk mirror and of a four-disk array of rotating
// parity (blocks of 128), at the highest rebuild rate and with no host
// request, through the engine, the controller layer, the simulated chip and
// image files; beside a plain copy of the same number of bytes from one
// member image to another in the same run (pread and pwrite, 64 KiB at a
// time). Prints both and their ratio. Run it from the release build:
//   build/default/bin/kalvport_rebuild_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/base/engine_settings.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/image_machine.h"
#include "raiddriver/testing/rate_reporter.h"
#include "raiddriver/engine/chores/chore_rates.h"

namespace {

using kalvport::testing::BlockArray;
using kalvport::testing::ImageMachine;

constexpr ULONG kDiskSectors = 1008 * 16 * 10;  // 160 cylinders of 16 heads, 63 sectors: 79 MiB
constexpr ULONG kPiece = 128;                   // sectors the plain copy moves at a time

// An array of `members` whose last member's disk comes up blank (a free
// disk, the rebuild's target), its other members written whole; the hot
// spare off, so that the rebuild starts when the run does.
struct RebuildRig {
  RebuildRig(UCHAR mode, unsigned members) : m(std::vector<ULONG>(members, kDiskSectors), noSpare()) {
    a.mode = mode;
    a.blockSize = 128;
    for (unsigned k = 0; k < members; ++k) a.members.push_back({UCHAR(k), 0, kDiskSectors});
    share = kalvport::testing::fullCapacity(a) / (mode == kalvport::kModeMirror ? members / 2 : members - 1);
    std::vector<UCHAR> bytes(kPiece * 512);
    for (unsigned k = 0; k + 1 < members; ++k) {
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = UCHAR(i * 7 + k * 31);
      for (ULONG at = 0; at < share; at += kPiece) m.write(k, at, bytes);
      m.write(k, kalvport::testing::reservedLba(kDiskSectors), kalvport::testing::memberBlock(a, k));
    }
    // The target's sectors exist too (a disk's do), with other bytes.
    std::fill(bytes.begin(), bytes.end(), UCHAR(0xA5));
    for (ULONG at = 0; at < share; at += kPiece) m.write(members - 1, at, bytes);
    m.start();
    kalvport::SetRebuildRate(m.e(), 2);
  }
  static kalvport::EngineSwitches noSpare() {
    kalvport::EngineSwitches s;
    s.DisableHotSpare = 1;
    return s;
  }
  // The rebuild, start to end.
  void rebuild() {
    auto target = m.slot(unsigned(a.members.size() - 1));
    if (!kalvport::StartRebuild(m.e(), 0, target.channel, target.device)) {
      std::fprintf(stderr, "the rebuild did not start\n");
      std::abort();
    }
    while (m.e().chores.p_evMaintenanceEvent[0]) m.h().port().advance(100'000);
  }
  ImageMachine m;
  BlockArray a;
  ULONG share = 0;
};

void rebuildOf(benchmark::State& state, UCHAR mode, unsigned members) {
  ULONG share = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<RebuildRig>(mode, members);
    share = rig->share;
    state.ResumeTiming();
    rig->rebuild();
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * share * 512);
}

void MirrorRebuild(benchmark::State& s) { rebuildOf(s, kalvport::kModeMirror, 2); }
void RotatingParityRebuild(benchmark::State& s) { rebuildOf(s, kalvport::kModeRotatingParity, 4); }

// The same number of bytes as the mirror's member share, copied from one
// member image to another.
void PlainCopyOfAMember(benchmark::State& state) {
  auto rig = std::make_unique<RebuildRig>(kalvport::kModeMirror, 2);
  ULONG share = rig->share;
  rig->m.stop();
  int in = ::open(rig->m.image(0).c_str(), O_RDONLY);
  int out = ::open(rig->m.image(1).c_str(), O_WRONLY);
  std::vector<char> buf(kPiece * 512);
  for (auto _ : state) {
    for (ULONG at = 0; at < share; at += kPiece) {
      if (::pread(in, buf.data(), buf.size(), off_t(at) * 512) != ssize_t(buf.size())) std::abort();
      if (::pwrite(out, buf.data(), buf.size(), off_t(at) * 512) != ssize_t(buf.size())) std::abort();
    }
  }
  ::close(in);
  ::close(out);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * share * 512);
}

BENCHMARK(PlainCopyOfAMember)->Unit(benchmark::kMillisecond);
BENCHMARK(MirrorRebuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RotatingParityRebuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kalvport::testing::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double plain = reporter.rate("PlainCopyOfAMember");
  std::printf("\n");
  // A restored byte is a read of each other member and a write (two disks'
  // bytes for the mirror, four for the parity array of four), a copied one a
  // read and a write: the disks' bytes moved, side by side.
  struct Rebuild {
    const char* name;
    unsigned streams;
  };
  for (Rebuild b : {Rebuild{"MirrorRebuild", 2}, Rebuild{"RotatingParityRebuild", 4}}) {
    double r = reporter.rate(b.name + std::string("/iterations:3"));
    if (r > 0 && plain > 0) {
      std::printf("%-24s %8.1f MiB/s restored beside a plain copy of a member image %8.1f MiB/s: %.2f (target >= 0.5)\n",
                  b.name, r / 1048576, plain / 1048576, r / plain);
      std::printf("%-24s %8.1f MiB/s of disk bytes moved beside the copy's %8.1f MiB/s: %.2f\n", "", r * b.streams / 1048576,
                  plain * 2 / 1048576, r * b.streams / (plain * 2));
    }
  }
  std::printf("\n");
  return 0;
}
