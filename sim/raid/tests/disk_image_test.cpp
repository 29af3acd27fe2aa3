// A disk image stays sparse: the blocks of zeros a write brings take no
// space on the host (st_blocks), over a hole or over data, while every
// sector reads back as written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "sim/raid/disk_image.h"

namespace fs = std::filesystem;
using sim::raid::DiskImage;

namespace {

// The image file's allocated bytes (st_blocks counts 512-byte units).
std::uint64_t allocated(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return std::uint64_t(st.st_blocks) * 512;
}

std::vector<std::byte> noise(std::size_t n, unsigned seed) {
  std::vector<std::byte> b(n);
  std::mt19937 random(seed);
  for (auto& x : b) x = std::byte(random() | 1);  // never a zero byte
  return b;
}

struct Image {
  fs::path dir = fs::temp_directory_path() / ("disk-image-test-" + std::to_string(::getpid()));
  fs::path file = dir / "disk.img";
  Image() { fs::remove_all(dir); }
  ~Image() { fs::remove_all(dir); }
};

constexpr std::uint64_t kMiB = 1 << 20;

}  // namespace

// Each write over a fresh region; what the image takes afterwards, beside
// what it read back.
TEST(DiskImage, BlocksOfZerosStayOrBecomeHoles) {
  struct Case {
    const char* name;
    // Written in order at 1 MiB: (offset from there, bytes, zero or noise).
    std::vector<std::tuple<std::uint64_t, std::size_t, bool>> writes;
    std::uint64_t most;  // the image's growth, at most
    std::uint64_t least;
  };
  const Case cases[] = {
      {"zeros over a hole", {{0, 256 * 1024, true}}, 0, 0},
      {"zeros over data", {{0, 64 * 1024, false}, {0, 64 * 1024, true}}, 0, 0},
      {"zeros over part of the data", {{0, 64 * 1024, false}, {16 * 1024, 32 * 1024, true}}, 32 * 1024, 32 * 1024},
      {"a write of data and zeros", {{0, 4096, false}, {4096, 60 * 1024, true}}, 4096, 4096},
      // Zeros inside a block of data: the block keeps its place.
      {"zeros inside a block", {{0, 4096, false}, {512, 1024, true}}, 4096, 4096},
      // The blocks wholly inside the run become holes; the partial ones at
      // its ends are written.
      {"an unaligned run of zeros", {{0, 64 * 1024, false}, {1536, 40 * 1024, true}}, 28 * 1024, 28 * 1024},
      {"data alone", {{0, 128 * 1024, false}}, 128 * 1024, 128 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image at;
    std::vector<std::byte> expected(256 * 1024);
    DiskImage image(at.file, 8 * kMiB / 512);
    std::uint64_t before = allocated(at.file);
    unsigned seed = 1;
    for (const auto& [offset, bytes, zero] : c.writes) {
      std::vector<std::byte> b = zero ? std::vector<std::byte>(bytes) : noise(bytes, seed++);
      image.write(kMiB + offset, b);
      std::memcpy(expected.data() + offset, b.data(), bytes);
    }
    image.flush();
    std::uint64_t grown = allocated(at.file) - before;
    EXPECT_LE(grown, c.most);
    EXPECT_GE(grown, c.least);
    std::vector<std::byte> back(expected.size());
    image.read(kMiB, back);
    EXPECT_TRUE(back == expected);
  }
}

// The same through the pieces of a request's buffers, on the image's own
// thread too: a piece of zeros between two of data, and blocks that span
// the pieces.
TEST(DiskImage, PiecesOfZerosBecomeHoles) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "on the image's thread" : "at once");
    Image at;
    DiskImage image(at.file, 8 * kMiB / 512);
    std::vector<std::byte> first = noise(6 * 1024, 7), zeros(64 * 1024), last = noise(2048, 8);
    std::vector<std::span<std::byte>> pieces = {first, zeros, last};
    std::uint64_t before = allocated(at.file);
    if (later) {
      image.writePiecesLater(kMiB, pieces);
      image.settle();
    } else {
      image.writePieces(kMiB, pieces);
    }
    image.flush();
    // The 4 KiB units of data: the first two (6 KiB of noise) and the one
    // holding the last piece; the 14 between are holes.
    EXPECT_EQ(allocated(at.file) - before, 3 * 4096u);
    std::vector<std::byte> back(first.size() + zeros.size() + last.size());
    image.read(kMiB, back);
    std::vector<std::byte> expected = first;
    expected.insert(expected.end(), zeros.begin(), zeros.end());
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_TRUE(back == expected);
  }
}
