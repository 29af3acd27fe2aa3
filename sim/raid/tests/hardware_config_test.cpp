#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <vector>

#include "platform/win/machine_config.h"
#include "sim/raid/described_arrays.h"
#include "sim/raid/hardware.h"

using platform::win::ConfigError;
using platform::win::MachineConfig;
using sim::raid::Hardware;

namespace {

// A machine folder of its own for each build: disks make their images
// there. The folders go when the test program ends.
struct Scratch {
  std::vector<std::filesystem::path> dirs;
  ~Scratch() {
    std::error_code ec;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
} scratch;

std::filesystem::path machineDir() {
  std::string t = (std::filesystem::temp_directory_path() / "hwcfg-XXXXXX").string();
  if (!mkdtemp(t.data())) throw std::runtime_error("no temporary folder");
  scratch.dirs.push_back(t);
  return t;
}

std::unique_ptr<Hardware> build(const std::string& ini, const std::filesystem::path& dir = machineDir()) {
  return Hardware::fromConfig(MachineConfig::parse(ini, "machine.ini"), dir);
}

void expectRefused(const std::string& ini, const char* says) {
  try {
    build(ini);
    ADD_FAILURE() << "accepted: " << ini;
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
  }
}

TEST(HardwareConfig, ADescriptionBuildsControllersDisksAndBuses) {
  std::filesystem::path dir = machineDir();
  auto hw = build(
      "[pci]\nbuses = 1, 3\n"
      "[pci.bridge]\nvendor_id = 0x10DE\ndevice_id = 0x00E1\n"
      "[raid.0]\nchip = 0x16\nbyte0c = 0x90\nirq = 5\nkind = parallel\ncable40 = 2\n"
      "[raid.0.disk.0]\nport = 2\nsectors = 1000\nmodel = Test Disk\n"
      "[raid.0.disk.1]\nport = 2\ndevice = 1\n"
      "[raid.1]\nbus = 3\nslot = 4\nvendor_id = 0x1234\ndevice_id = 0x5678\nclass = 0x0180\n"
      "[raid.1.disk.0]\nsectors = 300000000\nsmart = exceeded\n",
      dir);
  auto cs = hw->controllers();
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0]->config().deviceId, sim::raid::kFamilyDeviceIds[6]);
  EXPECT_EQ(cs[0]->config().byte0C, 0x90);
  EXPECT_EQ(cs[0]->config().irq, 5);
  ASSERT_EQ(cs[0]->config().disks.size(), 2u);
  EXPECT_EQ(cs[0]->config().disks[0].port, 2u);
  EXPECT_EQ(cs[0]->config().disks[0].sectors, 1000u);
  EXPECT_EQ(cs[0]->config().disks[0].model, "Test Disk");
  EXPECT_EQ(cs[0]->config().disks[1].device, 1u);
  EXPECT_EQ(cs[0]->config().disks[1].image, dir / "state/raid0-port2-dev1.img");
  EXPECT_TRUE(cs[0]->config().cable40[2]);
  EXPECT_EQ(cs[0]->config().kind, sim::raid::ChipKind::Parallel);
  // The images are sparse files of the disks' sizes.
  EXPECT_EQ(std::filesystem::file_size(dir / "state/raid0-port2-dev0.img"), 1000u * 512);
  EXPECT_EQ(std::filesystem::file_size(dir / "state/raid1-port0-dev0.img"), 300000000ull * 512);
  ASSERT_NE(cs[1]->disk(0), nullptr);
  EXPECT_TRUE(cs[1]->disk(0)->faults.smartExceeded);
  EXPECT_TRUE(cs[1]->disk(0)->lba48());
  EXPECT_EQ(cs[1]->config().bus, 3u);
  EXPECT_EQ(cs[1]->config().subClass, 0x80);
  EXPECT_NE(cs[0]->config().windowBase(), cs[1]->config().windowBase());
  EXPECT_TRUE(hw->pci().busExists(1));
  EXPECT_FALSE(hw->pci().busExists(2));
  EXPECT_EQ(hw->pci().function({0, 0, 0})->vendorId(), 0x10DE);
}

TEST(HardwareConfig, BadDescriptionsAreRefusedWithTheirPlace) {
  struct Case {
    const char* ini;
    const char* says;
  };
  const Case cases[] = {
      {"[raid.0]\nsolt = 3\n", "machine.ini:2: [raid.0] solt: is not a setting"},
      {"[raid.0]\nslot = 32\n", "machine.ini:2: [raid.0] slot: 32 is outside 0..31"},
      {"[raid.0]\nchip = 0x18\n", "[raid.0] chip: 24 is outside 16..23"},
      {"[raid.0]\nchip = 0x10\ndevice_id = 5\n", "name the device twice"},
      {"[raid.0]\nbar3 = 0xD001\n", "must be a memory BAR"},
      {"[raid.x]\n", "[raid.x] is not a controller section"},
      {"[raid.0.disc.0]\n", "is not a disk section"},
      {"[raid.1.disk.0]\n", "[raid.1.disk.0] names a controller that has no [raid.1] section"},
      {"[raid.0]\n[raid.0.disk.0]\nport=1\n[raid.0.disk.1]\nport=1\n", "puts a second disk at port 1 device 0"},
      {"[raid.0]\n[raid.0.disk.0]\nport=4\n", "port: 4 is outside 0..3"},
      {"[raid.0]\n[raid.0.disk.0]\nimage = ../../etc/x\n", "must stay inside the machine's state folder"},
      {"[raid.0]\n[raid.0.disk.0]\nimage = /etc/x\n", "must be a file name inside"},
      {"[raid.0]\n[raid.0.disk.0]\nsectors = 0\n", "sectors: 0 is outside"},
      {"[raid.0]\n[raid.0.disk.0]\nserial = 123456789012345678901\n", "longer than 20"},
      {"[raid.0]\nbar3 = 0xFEB00000\n[raid.1]\nbar3 = 0xFEB00000\n", "its register window is that of raid.0"},
      {"[raid.0]\n[raid.1]\nslot = 9\n", "PCI location 00:09.0 is taken twice"},
      {"[pci]\nbuses = 1, x\n", "'x' is not a bus number"},
      {"[pci.bridge]\ndevice_id = 1\n", "vendor_id: is missing"},
      {"[raid.0]\nkind = scsi\n", "kind: must be sata or parallel"},
      {"[raid.0]\ncable40 = 4\n", "'4' is not a port 0-3"},
      {"[raid.0]\n[raid.0.disk.0]\ndevice = 1\n", "[raid.0] a SATA port carries one device"},
      {"[raid.0]\nvariant = yes\nreg48 = 0\n[raid.0.disk.0]\nport = 3\n", "port 3 does not exist on this chip"},
      {"[raid.0]\n[raid.0.disk.0]\nsectors = 300000000\nlba48 = no\n", "cannot be off"},
      {"[raid.0]\n[raid.0.disk.0]\nsmart = maybe\n", "smart: must be healthy or exceeded"},
  };
  for (const Case& c : cases) expectRefused(c.ini, c.says);
}

TEST(HardwareConfig, DiskImagesOfTheWrongSizeAreRefused) {
  struct Case {
    std::uintmax_t bytes;
    const char* says;
  };
  const Case cases[] = {
      {1000, "are not a whole number of sectors"},
      {512 * 99, "holds 99 sectors, but the disk is described with 100"},
  };
  for (const Case& c : cases) {
    std::filesystem::path dir = machineDir();
    std::filesystem::create_directories(dir / "state");
    std::ofstream(dir / "state/raid0-port0-dev0.img").close();
    std::filesystem::resize_file(dir / "state/raid0-port0-dev0.img", c.bytes);
    try {
      build("[raid.0]\n[raid.0.disk.0]\nsectors = 100\n", dir);
      ADD_FAILURE() << "accepted an image of " << c.bytes << " bytes";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // An image of the right size keeps its contents.
  std::filesystem::path dir = machineDir();
  std::filesystem::create_directories(dir / "state");
  { std::ofstream(dir / "state/raid0-port0-dev0.img") << std::string(51200, 'x'); }
  auto hw = build("[raid.0]\n[raid.0.disk.0]\nsectors = 100\n", dir);
  std::array<std::byte, 4> head{};
  hw->controllers()[0]->disk(0)->image().read(0, head);
  EXPECT_EQ(head[0], std::byte{'x'});
}

}  // namespace

namespace {

// Three small disks (100 cylinders of 16 heads and 63 sectors: the block at
// sector 100,737), a mirror of the first two and a one-disk stripe.
const char kArrays[] =
    "[raid.0]\n"
    "[raid.0.disk.0]\nport = 0\nsectors = 100800\n"
    "[raid.0.disk.1]\nport = 1\nsectors = 100800\n"
    "[raid.0.disk.2]\nport = 2\nsectors = 100800\n"
    "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\nname = Pair\n"
    "[raid.0.array.1]\nlayout = stripe\ndisks = 2\nblock = 8\n";
constexpr std::uint64_t kBlockAt = 100737ull * 512;

std::string bytesAt(const std::filesystem::path& p, std::uint64_t at, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(std::streamoff(at));
  std::string s(n, '\0');
  in.read(s.data(), std::streamsize(n));
  return s;
}

sim::raid::DiskConfig smallDisk() {
  sim::raid::DiskConfig d;
  d.sectors = 100800;
  return d;
}

}  // namespace

TEST(HardwareConfig, ArraysGoOntoTheirDisksWhenTheImagesAreMade) {
  std::filesystem::path dir = machineDir();
  build(kArrays, dir);
  auto image = [&](int p) { return dir / ("state/raid0-port" + std::to_string(p) + "-dev0.img"); };
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(bytesAt(image(p), kBlockAt, 24), "Tessari Technology, Inc.");
    std::string record = bytesAt(image(p), kBlockAt + 512, 8);
    EXPECT_EQ(std::uint8_t(record[0]), 0x80);
    EXPECT_EQ(std::uint8_t(record[4]), 0x07) << "a good member";
    EXPECT_EQ(std::uint8_t(record[5]), p == 1 ? 1 : 0) << "its position";
    EXPECT_TRUE(sim::raid::holdsArrayBlock(image(p), smallDisk()));
  }
  EXPECT_EQ(bytesAt(image(0), kBlockAt + 512 + 28 + 120, 5), std::string("Pair\0", 5));
  EXPECT_EQ(std::uint8_t(bytesAt(image(2), kBlockAt + 512 + 28 + 5, 1)[0]), 3) << "log2 of the block of 8";

  // Images that exist are never written again: not a changed block, and not
  // a blank disk that replaces a member of an array.
  { std::fstream(image(0), std::ios::in | std::ios::out | std::ios::binary).seekp(std::streamoff(kBlockAt)) << "changed"; }
  std::filesystem::remove(image(1));
  build(kArrays, dir);
  EXPECT_EQ(bytesAt(image(0), kBlockAt, 7), "changed");
  EXPECT_EQ(std::filesystem::file_size(image(1)), 100800u * 512);
  EXPECT_FALSE(sim::raid::holdsArrayBlock(image(1), smallDisk()));
  EXPECT_EQ(bytesAt(image(1), kBlockAt, 24), std::string(24, '\0'));
}

TEST(HardwareConfig, BadArraySectionsAreRefusedWithTheirPlace) {
  const std::string disks = "[raid.0]\n[raid.0.disk.0]\nport = 0\n[raid.0.disk.1]\nport = 1\n";
  struct Case {
    std::string ini;
    const char* says;
  };
  const Case cases[] = {
      {disks + "[raid.0.array.0]\nlayout = raid5\ndisks = 0, 1\n", "layout: unknown layout \"raid5\""},
      {disks + "[raid.0.array.0]\ndisks = 0, 1\n", "layout: is missing"},
      {disks + "[raid.0.array.0]\nlayout = stripe\n", "disks: is missing"},
      {disks + "[raid.0.array.0]\nlayout = stripe\ndisks = 0, x\n", "'x' is not a disk number"},
      {disks + "[raid.0.array.0]\nlayout = stripe\ndisks = 0, 5\n", "[raid.0.array.0] names disk 5, but [raid.0.disk.5] does not exist"},
      {disks + "[raid.0.array.0]\nlayout = stripe\ndisks = 0\n[raid.0.array.1]\nlayout = stripe\ndisks = 0\n", "puts disk 0 into a second array"},
      {disks + "[raid.0.array.0]\nlayout = stripe\ndisks = 0\n[raid.0.array.1]\nlayout = stripe\ndisks = 1\nslot = 0\n", "slot: is taken"},
      {disks + "[raid.0.array.0]\nlayout = stripe\ndisks = 0, 1\nblock = 96\n", "power of two from 4 to 128 sectors, not 96"},
      {disks + "[raid.0.array.0]\nlayout = mirror\ndisks = 0\n", "[raid.0.array.0] a mirror needs an even number of disks"},
      {disks + "[raid.0.array.0]\nlayout = stripe\ndisks = 0\nwidth = 2\n", "width: is not a setting of this section"},
      {disks + "[raid.0.array.4]\nlayout = stripe\ndisks = 0\n", "is not an array section"},
      {disks + "[raid.0.array.0]\nlayout = stripe\ndisks = 0\nslot = 4\n", "slot: 4 is outside 0..3"},
      {"[raid.0]\n[raid.0.disk.0]\nsectors = 64\n[raid.0.array.0]\nlayout = span\ndisks = 0\n", "has no room for a configuration block"},
      // A third controller's arrays are not written (the driver serves two), but still checked.
      {"[raid.0]\n[raid.1]\n[raid.2]\n[raid.2.disk.0]\n[raid.2.array.0]\nlayout = mirror\ndisks = 0\n",
       "[raid.2.array.0] a mirror needs an even number of disks"},
  };
  for (const Case& c : cases) expectRefused(c.ini, c.says);
}
