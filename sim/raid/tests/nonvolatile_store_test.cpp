/*
 * Works the non-volatile store of a simulated controller through its registers and checks that its
 * contents outlive the controller. Data passes from the controller's simulated memory into the
 * store and its file, and a second controller with the same configuration reads it back. The file
 * named in the configuration is all that links the two.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/raid/controller.h"

using namespace sim::raid;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kNv = Controller::kNvBlock;

// One command of the store's block, its status.
std::uint8_t command(Controller& c, std::uint32_t physical, std::uint32_t offset, std::uint32_t length,
                     std::uint8_t what) {
  // Address, offset and length must be in place first, because writing the command register starts
  // the transfer. The status is read straight after, without waiting.
  c.mmioWrite(kNv + NonVolatileStore::kAddress, 4, physical);
  c.mmioWrite(kNv + NonVolatileStore::kOffset, 4, offset);
  c.mmioWrite(kNv + NonVolatileStore::kLength, 4, length);
  c.mmioWrite(kNv + NonVolatileStore::kCommand, 1, what);
  return std::uint8_t(c.mmioRead(kNv + NonVolatileStore::kStatus, 1));
}

struct Dir {
  // The process ID keeps test programs that run side by side out of each other's folder.
  Dir() : path(fs::temp_directory_path() / ("nvstore-" + std::to_string(::getpid()))) { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
  fs::path path;
};

TEST(NonVolatileStore, KeepsWhatIsWrittenAcrossPowerOffsInItsFile) {
  Dir dir;
  ControllerConfig cfg = ControllerConfig::standard(0);
  cfg.nvram = dir.path / "raid0-nvram.bin";
  std::vector<std::byte> out(64), in(64);
  for (unsigned i = 0; i < 64; ++i) out[i] = std::byte(i * 7);
  {
    // The inner scope destroys this controller before the next one starts, like a power-off.
    Controller c(cfg);
    auto block = c.memory().allocate(4096);
    ASSERT_TRUE(block);
    c.memory().write(block->physical, out);
    EXPECT_EQ(command(c, block->physical, 1000, 64, NonVolatileStore::kWrite), NonVolatileStore::kDone);
    // 1000 + 64 = 1064: the file grows only as far as needed.
    EXPECT_EQ(fs::file_size(cfg.nvram), 1064u) << "the bytes up to the last one written";
    EXPECT_FALSE(fs::exists(dir.path / "raid0-nvram.bin.new")) << "the temporary file is renamed";
    // Refused, and nothing moved: past the end, and an unknown command.
    EXPECT_EQ(command(c, block->physical, NonVolatileStore::kBytes - 32, 64, NonVolatileStore::kRead), NonVolatileStore::kRefused);
    EXPECT_EQ(command(c, block->physical, 0, 64, 3), NonVolatileStore::kRefused);
    EXPECT_THROW(command(c, 0xFFFFF000u, 0, 64, NonVolatileStore::kWrite), ChipFault) << "unmapped memory";
  }
  // The new controller has memory of its own, so the pattern can reach it only through the file.
  Controller again(cfg);  // powered on again
  auto block = again.memory().allocate(4096);
  EXPECT_EQ(command(again, block->physical, 1000, 64, NonVolatileStore::kRead), NonVolatileStore::kDone);
  again.memory().read(block->physical, in);
  EXPECT_EQ(in, out);
  // The last byte before the written range: the gap below offset 1000 reads as zeros.
  EXPECT_EQ(again.nonVolatileStore().contents()[999], 0);

  // A file that is no store of this size is refused with its name.
  fs::resize_file(cfg.nvram, NonVolatileStore::kBytes + 1);
  // The file is checked while the controller is constructed, before any command.
  try {
    Controller bad(cfg);
    ADD_FAILURE() << "a store file larger than the store was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("raid0-nvram.bin"), std::string::npos) << e.what();
  }
}

}  // namespace
