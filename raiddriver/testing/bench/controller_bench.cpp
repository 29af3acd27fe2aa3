// Sequential 64 KiB reads and writes through the controller access layer
// and the simulated chip to sparse disk image files, and a copy of 64 KiB
// from one disk to another through the same path, beside a plain copy of
// the same bytes between the same image files (pread and pwrite). Prints
// each rate and the ratio of the path's copy to the plain copy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "raiddriver/testing/chip_rig.h"
#include "raiddriver/testing/rate_reporter.h"

namespace {

using kalvport::TASK_QUE;
using kalvport::testing::ChipRig;

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::uint64_t kSpanSectors = 64ull * 1024 * 1024 / 512;  // the region walked, 64 MiB
constexpr std::uint64_t kDiskSectors = 2ull * 1024 * 1024 * 1024 / 512;

struct Bench {
  Bench() : dir(makeDir()), rig(setup(dir)) {
    readBuf = rig.buffer(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) readBuf[i] = UCHAR(i * 13);
  }
  ~Bench() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static std::filesystem::path makeDir() {
    std::string t = (std::filesystem::temp_directory_path() / "kalvbench-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }
  static kalvport::testing::ChipSetup setup(const std::filesystem::path& dir) {
    kalvport::testing::ChipSetup s;
    for (unsigned p = 0; p < 2; ++p) {
      sim::raid::DiskConfig d = kalvport::testing::simDisk(p, 0, kDiskSectors);
      d.image = dir / ("disk" + std::to_string(p) + ".img");
      s.disks.push_back(d);
    }
    return s;
  }
  // One 64 KiB transfer through the layer, run to its completion.
  void transfer(UCHAR channel, bool read, std::uint64_t lba) {
    std::size_t before = rig.done().size();
    TASK_QUE* q = rig.data(channel, read ? 0x20 : 0x30, lba, readBuf, read, 16 * 1024);
    if (rig.cam().CAM_SubmitATA(q) != 1) std::abort();
    while (rig.done().size() == before) rig.run(0);
    if (rig.done().back().Status != 0) std::abort();
    rig.forget();
  }
  std::filesystem::path dir;
  ChipRig rig;
  std::span<UCHAR> readBuf;
};

Bench& bench() {
  static Bench b;
  return b;
}

void PathRead64K(benchmark::State& state) {
  Bench& b = bench();
  std::uint64_t lba = 0;
  for (auto _ : state) {
    b.transfer(0, true, lba);
    lba = (lba + kBlock / 512) % kSpanSectors;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kBlock));
}

void PathWrite64K(benchmark::State& state) {
  Bench& b = bench();
  std::uint64_t lba = 0;
  for (auto _ : state) {
    b.transfer(1, false, lba);
    lba = (lba + kBlock / 512) % kSpanSectors;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kBlock));
}

void PathCopy64K(benchmark::State& state) {
  Bench& b = bench();
  std::uint64_t lba = 0;
  for (auto _ : state) {
    b.transfer(0, true, lba);
    b.transfer(1, false, lba);
    lba = (lba + kBlock / 512) % kSpanSectors;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kBlock));
}

void PlainCopy64K(benchmark::State& state) {
  Bench& b = bench();
  int in = ::open((b.dir / "disk0.img").c_str(), O_RDONLY);
  int out = ::open((b.dir / "disk1.img").c_str(), O_WRONLY);
  std::vector<char> buf(kBlock);
  std::uint64_t lba = 0;
  for (auto _ : state) {
    if (::pread(in, buf.data(), kBlock, off_t(lba * 512)) != ssize_t(kBlock)) std::abort();
    if (::pwrite(out, buf.data(), kBlock, off_t(lba * 512)) != ssize_t(kBlock)) std::abort();
    lba = (lba + kBlock / 512) % kSpanSectors;
  }
  ::close(in);
  ::close(out);
  state.SetBytesProcessed(std::int64_t(state.iterations() * kBlock));
}

BENCHMARK(PathRead64K);
BENCHMARK(PathWrite64K);
BENCHMARK(PathCopy64K);
BENCHMARK(PlainCopy64K);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kalvport::testing::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double path = reporter.rate("PathCopy64K"), plain = reporter.rate("PlainCopy64K");
  std::printf("\npath copy %.1f MiB/s, plain copy %.1f MiB/s, ratio %.2f\n", path / 1048576, plain / 1048576,
              plain > 0 ? path / plain : 0.0);
  benchmark::Shutdown();
  return 0;
}
