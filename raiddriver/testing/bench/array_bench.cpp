// Sequential and random 64 KiB reads and writes through the whole stack (a
// SCSI request through the port driver, the engine, the controller layer,
// the simulated chip and sparse image files) on a four-disk stripe and a
// two-disk mirror made by the array tool, beside a plain copy of the same
// bytes between the same image files (pread and pwrite). Prints each rate
// and its ratio to the plain copy.
//
// The parity layouts: sequential 64 KiB writes and reads on a four-disk
// array of rotating parity beside the same on the four-disk stripe, each
// pair beside the member I/O of the same requests done plainly on the
// images (what the number of member transfers alone allows); and the
// processor XOR alone over 64 KiB blocks of three and of seven sources,
// its source bytes a second beside memcpy's over the same buffers (each
// source copied onto the destination). Each benchmark runs three times (or
// as --benchmark_repetitions says) and the ratios take the fastest of each.
// Run it from the release build:
//   build/default/bin/kalvport_array_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/base/pool_sizes.h"
#include "raiddriver/engine/base/prd.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/base/xor_request.h"
#include "raiddriver/engine/requests/xor_service.h"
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
    // The members' images are written whole over the region the runs walk
    // (and a little beyond), as a real disk has sectors there: sparse holes
    // would make the host's page cache read some of them as zeros afresh,
    // which costs the layouts that skip blocks (the parity's) more than the
    // others. Zeros: a blank array, whose parity is whole already.
    {
      std::vector<UCHAR> zeros(16u << 20);
      ULONG perMember = kSpan / (members > 2 ? members - 1 : 1) + 4096;
      for (unsigned k = 0; k < members; ++k)
        for (ULONG at = 0; at < perMember; at += ULONG(zeros.size() / 512)) m.write(k, at, zeros);
    }
    m.start();
    data.resize(kRequest * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 13 + 7);
    // The region the runs walk is written once first: every rig's reads
    // then meet written sectors in the images, not holes.
    for (ULONG lba = 0; lba < kSpan; lba += kRequest) io(true, lba);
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
ArrayRig& rigFor(raid::ArrayLayout layout, unsigned block = 128) {
  static std::unique_ptr<ArrayRig> rig;
  static raid::ArrayLayout current;
  static unsigned currentBlock = 0;
  if (!rig || current != layout || currentBlock != block) {
    rig.reset();
    current = layout;
    currentBlock = block;
    rig = std::make_unique<ArrayRig>(layout, layout == raid::ArrayLayout::Mirror ? 2 : 4, block);
  }
  return *rig;
}
ArrayRig& stripe() { return rigFor(raid::ArrayLayout::Stripe); }
ArrayRig& mirror() { return rigFor(raid::ArrayLayout::Mirror); }
ArrayRig& rotatingParity() { return rigFor(raid::ArrayLayout::RotatingParity); }
// Blocks of 32: a 64 KiB write (128 sectors) covers a row of 96 data sectors whole,
// and a part of another.
ArrayRig& stripe32() { return rigFor(raid::ArrayLayout::Stripe, 32); }
ArrayRig& rotatingParity32() { return rigFor(raid::ArrayLayout::RotatingParity, 32); }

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
void RotatingParitySequentialRead(benchmark::State& s) { run(s, rotatingParity(), false, false); }
void RotatingParitySequentialWrite(benchmark::State& s) { run(s, rotatingParity(), true, false); }
void Stripe32SequentialRead(benchmark::State& s) { run(s, stripe32(), false, false); }
void Stripe32SequentialWrite(benchmark::State& s) { run(s, stripe32(), true, false); }
void RotatingParity32SequentialRead(benchmark::State& s) { run(s, rotatingParity32(), false, false); }
void RotatingParity32SequentialWrite(benchmark::State& s) { run(s, rotatingParity32(), true, false); }

// 64 KiB blocks in one of the engine's parity read buffers: the sources
// first, the destination last, each described by one PRD entry.
struct XorBlocks {
  explicit XorBlocks(unsigned sources, ArrayRig& rig = rotatingParity32()) : sources(sources), e(rig.m.e()) {
    element = kalvport::p_GetFromQ_Top(e, kalvport::kQueueReadBuffers, 0);
    if (!element) std::abort();
    base = kalvport::payload(element);
    lists.resize(sources + 1);
    for (unsigned i = 0; i <= sources; ++i) {
      UCHAR* block = base + std::size_t(i) * kBlock;
      for (std::size_t k = 0; k < kBlock; ++k) block[k] = UCHAR(k * 31 + i * 7);
      lists[i].resize(kalvport::kPrdEntryBytes);
      kalvport::writePrd(lists[i].data(), {kalvport::wV2P(e, block), kBlock, 0, kalvport::kPrdLast});
      record.prdList[i] = lists[i].data();
    }
  }
  ~XorBlocks() { kalvport::PutToQ_Top(e, element, kalvport::kQueueReadBuffers, 0); }
  UCHAR* block(unsigned i) { return base + std::size_t(i) * kBlock; }
  static constexpr ULONG kBlock = 0x10000;
  unsigned sources;
  kalvport::Engine& e;
  kalvport::POOL_HDR* element;
  UCHAR* base;
  std::vector<std::vector<UCHAR>> lists;
  kalvport::XOR_REQUEST record{};
};

void xorSources(benchmark::State& state, unsigned sources) {
  XorBlocks b(sources);
  for (auto _ : state) {
    kalvport::SubmitXORCompute(b.e, &b.record);
    benchmark::DoNotOptimize(b.block(sources)[0]);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * sources * XorBlocks::kBlock);
}

void memcpySources(benchmark::State& state, unsigned sources) {
  XorBlocks b(sources);
  for (auto _ : state) {
    for (unsigned i = 0; i < sources; ++i) std::memcpy(b.block(sources), b.block(i), XorBlocks::kBlock);
    benchmark::DoNotOptimize(b.block(sources)[0]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * sources * XorBlocks::kBlock);
}

// The member I/O of the same sequential 64 KiB writes done plainly on the
// rigs' own image files, with no driver, port or chip between: on the stripe
// one write of the block; on rotating parity of 4 with blocks of 128 (a
// write is one block, a part of its row, so it is a reconstruct-write) the
// reads of the row's two other data blocks, the XOR of the three into the
// parity with the driver's own XOR, and the writes of the block and the
// parity. Their ratio is what the member I/O alone allows; the driver's
// ratio lies near it, a little above, as the work around each request
// (the port, the chip, the copies of the harness) is the same for both.
struct ImageFiles {
  explicit ImageFiles(ArrayRig& rig) {
    for (unsigned k = 0; k < 4; ++k) {
      fd[k] = ::open(rig.m.image(k).c_str(), O_RDWR);
      if (fd[k] < 0) std::abort();
    }
  }
  ~ImageFiles() {
    for (int f : fd) ::close(f);
  }
  void read(unsigned member, ULONG sector, UCHAR* into) const {
    if (::pread(fd[member], into, kRequest * 512, off_t(sector) * 512) != ssize_t(kRequest * 512)) std::abort();
  }
  void write(unsigned member, ULONG sector, const UCHAR* from) const {
    if (::pwrite(fd[member], from, kRequest * 512, off_t(sector) * 512) != ssize_t(kRequest * 512)) std::abort();
  }
  int fd[4];
};

void PlainStripeWrite64K(benchmark::State& state) {
  ArrayRig& rig = stripe();
  ImageFiles files(rig);
  ULONG lba = 0;
  for (auto _ : state) {
    ULONG block = lba / kRequest;
    files.write(block % 4, (block / 4) * kRequest, rig.data.data());
    lba = (lba + kRequest) % kSpan;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kRequest * 512);
}

void PlainParityWrite64K(benchmark::State& state) {
  ArrayRig& rig = rotatingParity();
  ImageFiles files(rig);
  XorBlocks b(3, rig);  // the two old blocks, the new one, the parity
  std::memcpy(b.block(2), rig.data.data(), XorBlocks::kBlock);
  constexpr ULONG kRow = 3 * kRequest;
  ULONG lba = 0;
  for (auto _ : state) {
    ULONG row = lba / kRow, column = (lba % kRow) / kRequest, sector = row * kRequest;
    unsigned parity = 3 - row % 4;
    auto member = [&](ULONG c) { return unsigned(c < parity ? c : c + 1); };
    unsigned old = 0;
    for (ULONG c = 0; c < 3; ++c)
      if (c != column) files.read(member(c), sector, b.block(old++));
    kalvport::SubmitXORCompute(b.e, &b.record);
    files.write(member(column), sector, b.block(2));
    files.write(parity, sector, b.block(3));
    lba = (lba + kRequest) % kSpan;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kRequest * 512);
}

// A 64 KiB read of either reads the one block of one member.
void plainRead(benchmark::State& state, ArrayRig& rig, bool parity) {
  ImageFiles files(rig);
  std::vector<UCHAR> into(kRequest * 512);
  ULONG lba = 0;
  for (auto _ : state) {
    ULONG block = lba / kRequest;
    ULONG row = parity ? block / 3 : block / 4, column = parity ? block % 3 : block % 4;
    unsigned p = 3 - row % 4;
    files.read(unsigned(parity && column >= p ? column + 1 : column), row * kRequest, into.data());
    lba = (lba + kRequest) % kSpan;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kRequest * 512);
}
void PlainStripeRead64K(benchmark::State& s) { plainRead(s, stripe(), false); }
void PlainParityRead64K(benchmark::State& s) { plainRead(s, rotatingParity(), true); }

void Xor3Sources64K(benchmark::State& s) { xorSources(s, 3); }
void Memcpy3Sources64K(benchmark::State& s) { memcpySources(s, 3); }
void Xor7Sources64K(benchmark::State& s) { xorSources(s, 7); }
void Memcpy7Sources64K(benchmark::State& s) { memcpySources(s, 7); }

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
BENCHMARK(PlainStripeRead64K);
BENCHMARK(StripeSequentialWrite);
BENCHMARK(PlainStripeWrite64K);
BENCHMARK(StripeRandomRead);
BENCHMARK(StripeRandomWrite);
BENCHMARK(MirrorSequentialRead);
BENCHMARK(MirrorSequentialWrite);
BENCHMARK(MirrorRandomRead);
BENCHMARK(MirrorRandomWrite);
BENCHMARK(RotatingParitySequentialRead);
BENCHMARK(PlainParityRead64K);
BENCHMARK(RotatingParitySequentialWrite);
BENCHMARK(PlainParityWrite64K);
BENCHMARK(Stripe32SequentialRead);
BENCHMARK(Stripe32SequentialWrite);
BENCHMARK(RotatingParity32SequentialRead);
BENCHMARK(RotatingParity32SequentialWrite);
BENCHMARK(Xor3Sources64K);
BENCHMARK(Memcpy3Sources64K);
BENCHMARK(Xor7Sources64K);
BENCHMARK(Memcpy7Sources64K);

}  // namespace

int main(int argc, char** argv) {
  // Three repetitions of each benchmark unless asked otherwise; the ratios
  // take each one's fastest, as other work on the machine slows single runs
  // by much more than the differences measured.
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=3";
  bool asked = false;
  for (char* a : args) asked = asked || std::strncmp(a, "--benchmark_repetitions", 23) == 0;
  if (!asked) args.insert(args.begin() + 1, repetitions);
  int count = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  kalvport::testing::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double plain = reporter.rate("PlainCopy64K");
  std::printf("\nplain copy %.1f MiB/s\n", plain / 1048576);
  for (const char* name : {"StripeSequentialRead", "StripeSequentialWrite", "StripeRandomRead", "StripeRandomWrite",
                           "MirrorSequentialRead", "MirrorSequentialWrite", "MirrorRandomRead", "MirrorRandomWrite"}) {
    double r = reporter.rate(name);
    if (r > 0) std::printf("%-22s %8.1f MiB/s, %.2f of the plain copy\n", name, r / 1048576, plain > 0 ? r / plain : 0.0);
  }
  auto beside = [&](const char* what, const char* mine, const char* plainOne, const char* target) {
    double a = reporter.rate(mine), b = reporter.rate(plainOne);
    if (a > 0 && b > 0)
      std::printf("%-76s %8.1f MiB/s beside %8.1f MiB/s: %.2f (target %s)\n", what, a / 1048576, b / 1048576, a / b,
                  target);
  };
  std::printf("\n");
  beside("sequential 64 KiB writes, rotating parity of 4 / stripe of 4, blocks of 128", "RotatingParitySequentialWrite",
         "StripeSequentialWrite", ">= 0.5");
  beside("  the same done plainly on the images: 2 reads, XOR, 2 writes / 1 write", "PlainParityWrite64K",
         "PlainStripeWrite64K", "none");
  beside("sequential 64 KiB reads, rotating parity of 4 / stripe of 4, blocks of 128", "RotatingParitySequentialRead",
         "StripeSequentialRead", ">= 0.9");
  beside("  the same done plainly on the images: 1 read / 1 read", "PlainParityRead64K",
         "PlainStripeRead64K", "none");
  beside("sequential 64 KiB writes, rotating parity of 4 / stripe of 4, blocks of 32", "RotatingParity32SequentialWrite",
         "Stripe32SequentialWrite", ">= 0.5");
  beside("sequential 64 KiB reads, rotating parity of 4 / stripe of 4, blocks of 32", "RotatingParity32SequentialRead",
         "Stripe32SequentialRead", ">= 0.9");
  beside("XOR of 3 sources of 64 KiB / memcpy of them", "Xor3Sources64K", "Memcpy3Sources64K", ">= 0.7");
  beside("XOR of 7 sources of 64 KiB / memcpy of them", "Xor7Sources64K", "Memcpy7Sources64K", ">= 0.7");
  benchmark::Shutdown();
  return 0;
}
