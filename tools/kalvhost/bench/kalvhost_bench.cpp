// kalvhost's sequential throughput beside a plain copy of the same bytes, in
// one run on the same files: a 256 MiB file written to a four-disk stripe
// and to a two-disk mirror by `kalvhost write`, and read back by `kalvhost
// read`, each timed whole (the tool's start included) and set beside
//  - for a write, the file copied onto an existing file of its size in
//    1 MiB reads and writes (what `dd bs=1M conv=notrunc` does);
//  - for a read, 256 MiB of a member image copied into a new file that is
//    then renamed over the last one (what `kalvhost read` does with its
//    output).
// Each figure is the best of several rounds. Run it from the release build:
//   build/default/bin/kalvhost_bench [MiB] [ROUNDS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/win/process.h"
#include "sim/machine/temp_machine.h"

namespace fs = std::filesystem;
using sim::machine::TempMachine;

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "kalvhost_bench: %s\n", why.c_str());
  std::exit(1);
}

double timed(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void kalvhost(const fs::path& machine, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--machine", machine.string()};
  all.insert(all.end(), args.begin(), args.end());
  platform::win::DWORD error = 0;
  fs::path out = machine / "bench-output.txt";
  auto p = platform::win::startProcess(SD_KALVHOST, all, machine, &error, out);
  if (!p) fail("kalvhost cannot be started");
  auto code = p->wait(std::chrono::minutes(10));
  if (code.value_or(-1) != 0) {
    std::ifstream in(out);
    fail("kalvhost " + args[0] + " failed:\n" + std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

// `bytes` from `from` (at offset 0) onto `to`, in 1 MiB reads and writes.
void plainCopy(const fs::path& from, const fs::path& to, std::uint64_t bytes, int flags) {
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | flags, 0644);
  if (in < 0 || out < 0) fail("the plain copy cannot open its files");
  std::vector<char> buf(1 << 20);
  for (std::uint64_t done = 0; done < bytes;) {
    auto n = std::size_t(std::min<std::uint64_t>(buf.size(), bytes - done));
    if (::pread(in, buf.data(), n, off_t(done)) != ssize_t(n)) fail("the plain copy's read failed");
    if (::pwrite(out, buf.data(), n, off_t(done)) != ssize_t(n)) fail("the plain copy's write failed");
    done += n;
  }
  ::close(in);
  if (::close(out) != 0) fail("the plain copy's write failed");
}

// A new file beside `to` renamed over it, as kalvhost's read does.
void plainCopyReplacing(const fs::path& from, const fs::path& to, std::uint64_t bytes) {
  fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".plain");
  plainCopy(from, temporary, bytes, O_CREAT | O_EXCL);
  fs::rename(temporary, to);
}

std::string sameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(x), {}, std::istreambuf_iterator<char>(y), {}) ? "" : " (NOT EQUAL)";
}

struct Figure {
  const char* what;
  double plain = 1e300, tool = 1e300;
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (mib == 0 || mib > 4096 || rounds < 1) fail("usage: kalvhost_bench [MiB 1-4096] [ROUNDS]");
  const std::uint64_t bytes = mib << 20;
  const std::string sectors = std::to_string(bytes / 512);

  const char disks[] =
      "[raid.0]\nchip = 0x14\n"
      "[raid.0.disk.0]\nport = 0\n[raid.0.disk.1]\nport = 1\n[raid.0.disk.2]\nport = 2\n[raid.0.disk.3]\nport = 3\n";
  TempMachine stripe(TempMachine::From::Default), mirror(TempMachine::From::Default);
  stripe.writeDescription(std::string(disks) + "[raid.0.array.0]\nlayout = stripe\ndisks = 0, 1, 2, 3\n");
  mirror.writeDescription(std::string(disks) + "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n");

  fs::path in = stripe.dir() / "in.bin";
  {
    std::vector<char> noise(bytes);
    std::mt19937_64 random(2024);
    for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
      std::uint64_t v = random();
      std::copy_n(reinterpret_cast<const char*>(&v), 8, noise.data() + i);
    }
    std::ofstream(in, std::ios::binary).write(noise.data(), std::streamsize(noise.size()));
  }
  fs::path plainOut = stripe.dir() / "plain.bin", readOut = stripe.dir() / "out.bin", plainRead = stripe.dir() / "plain-read.bin";
  fs::path image = stripe.dir() / "state/raid0-port0-dev0.img";
  plainCopy(in, plainOut, bytes, O_CREAT);

  Figure stripeWrite{"write to a 4-disk stripe"}, stripeRead{"read from the stripe"}, mirrorWrite{"write to a 2-disk mirror"};
  double start = 1e300;
  // A round first that is not counted: the images' first blocks are made, the caches warm.
  for (int round = 0; round <= rounds; ++round) {
    bool counted = round > 0;
    auto keep = [&](double& best, double t) {
      if (counted) best = std::min(best, t);
    };
    keep(start, timed([&] { kalvhost(stripe.dir(), {"tur", "0", "0"}); }));
    keep(stripeWrite.plain, timed([&] { plainCopy(in, plainOut, bytes, 0); }));
    keep(stripeWrite.tool, timed([&] { kalvhost(stripe.dir(), {"write", "0", "0", "0", in.string()}); }));
    keep(stripeRead.plain, timed([&] { plainCopyReplacing(image, plainRead, bytes); }));
    keep(stripeRead.tool, timed([&] { kalvhost(stripe.dir(), {"read", "0", "0", "0", sectors, readOut.string()}); }));
    keep(mirrorWrite.plain, timed([&] { plainCopy(in, plainOut, bytes, 0); }));
    keep(mirrorWrite.tool, timed([&] { kalvhost(mirror.dir(), {"write", "0", "0", "0", in.string()}); }));
  }

  std::printf("kalvhost beside a plain copy of the same %llu MiB, best of %d rounds (whole commands, the tool's start "
              "included; its start alone: %.3f s)\n",
              static_cast<unsigned long long>(mib), rounds, start);
  for (const Figure& f : {stripeWrite, stripeRead, mirrorWrite}) {
    double mb = double(bytes) / (1 << 20);
    std::printf("%-26s plain copy %7.1f MiB/s (%.3f s), kalvhost %7.1f MiB/s (%.3f s): %.2f of the plain copy\n", f.what,
                mb / f.plain, f.plain, mb / f.tool, f.tool, f.plain / f.tool);
  }
  std::printf("the stripe's bytes read back equal to the file written: %s\n",
              sameBytes(in, readOut).empty() ? "yes" : "NO");
  return 0;
}
