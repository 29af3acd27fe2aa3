/*
 * Turns machine descriptions, written as ini text, into simulated hardware and checks both
 * outcomes: what an accepted description leaves in the controllers, the PCI bus and the disk
 * images, and which message a refused one gives. Every test goes through build(), either directly
 * or by way of expectRefused(), which wants a ConfigError with a given piece of text. Tests that
 * look at image files, or build the same machine twice, make the folder themselves and pass it in;
 * the others get a new one for each build. The list of folders in scratch is the state that the
 * tests share.
 */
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
  // machineDir() adds to this list, and the destructor empties the disk of what it names.
  std::vector<std::filesystem::path> dirs;
  ~Scratch() {
    // With an error code remove_all reports a failure instead of throwing; an exception leaving
    // this destructor would end the program. A folder that cannot be removed does not keep the
    // next ones from being tried.
    std::error_code ec;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
} scratch;

// mkdtemp writes the final name over the six X characters in place, so it needs the string's own
// writable buffer, and t holds the real path afterwards. The folder is listed only once it exists.
std::filesystem::path machineDir() {
  std::string t = (std::filesystem::temp_directory_path() / "hwcfg-XXXXXX").string();
  if (!mkdtemp(t.data())) throw std::runtime_error("no temporary folder");
  scratch.dirs.push_back(t);
  return t;
}

// A default argument is evaluated anew at each call, so two calls without dir never share images.
// A test that wants a second build to find the images of the first has to pass the same dir twice.
// The name "machine.ini" is the one that the messages show in front of the line number.
std::unique_ptr<Hardware> build(const std::string& ini, const std::filesystem::path& dir = machineDir()) {
  return Hardware::fromConfig(MachineConfig::parse(ini, "machine.ini"), dir);
}

// Only ConfigError counts as a refusal; an exception of another type leaves the function and fails
// the whole test.
void expectRefused(const std::string& ini, const char* says) {
  try {
    build(ini);
    // Not fatal, so a table's loop goes on to its next case after this one fails. The description
    // is printed because the failure's own line number is the same for each case.
    ADD_FAILURE() << "accepted: " << ini;
  } catch (const ConfigError& e) {
    // A search for a part of the message lets a case state as much as matters to it: the full
    // place with its line, or just the reason.
    EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
  }
}

// Mixes settings that are given with ones left out. The image names come from the controller, port
// and device numbers, so a disk section without a port, such as [raid.1.disk.0], ends up in
// raid1-port0-dev0.img.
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
  // Chip numbers run from 16 to 23 and the table of device IDs from 0: 0x16 is 22, and 22 - 16 =
  // 6.
  EXPECT_EQ(cs[0]->config().deviceId, sim::raid::kFamilyDeviceIds[6]);
  EXPECT_EQ(cs[0]->config().byte0C, 0x90);
  EXPECT_EQ(cs[0]->config().irq, 5);
  // Fatal when it fails, since the lines below index into the list.
  ASSERT_EQ(cs[0]->config().disks.size(), 2u);
  EXPECT_EQ(cs[0]->config().disks[0].port, 2u);
  EXPECT_EQ(cs[0]->config().disks[0].sectors, 1000u);
  EXPECT_EQ(cs[0]->config().disks[0].model, "Test Disk");
  EXPECT_EQ(cs[0]->config().disks[1].device, 1u);
  EXPECT_EQ(cs[0]->config().disks[1].image, dir / "state/raid0-port2-dev1.img");
  // The setting names a port and is no count: cable40 = 2 marks the entry of port 2.
  EXPECT_TRUE(cs[0]->config().cable40[2]);
  EXPECT_EQ(cs[0]->config().kind, sim::raid::ChipKind::Parallel);
  // The images are sparse files of the disks' sizes.
  EXPECT_EQ(std::filesystem::file_size(dir / "state/raid0-port2-dev0.img"), 1000u * 512);
  // 300,000,000 sectors are more than the 2^28 = 268,435,456 that 28-bit addressing reaches, which
  // is why lba48() must hold below without a setting for it. The product needs 64 bits, hence the
  // ull.
  EXPECT_EQ(std::filesystem::file_size(dir / "state/raid1-port0-dev0.img"), 300000000ull * 512);
  ASSERT_NE(cs[1]->disk(0), nullptr);
  EXPECT_TRUE(cs[1]->disk(0)->faults.smartExceeded);
  EXPECT_TRUE(cs[1]->disk(0)->lba48());
  EXPECT_EQ(cs[1]->config().bus, 3u);
  // The 16-bit class 0x0180 has the base class 0x01 in its high byte and the subclass 0x80 in its
  // low one.
  EXPECT_EQ(cs[1]->config().subClass, 0x80);
  // Neither section sets bar3, so the defaults themselves must differ; two controllers with one
  // window are refused.
  EXPECT_NE(cs[0]->config().windowBase(), cs[1]->config().windowBase());
  // The list names single buses, not an upper limit: 1 and 3 exist, and 2 between them does not.
  EXPECT_TRUE(hw->pci().busExists(1));
  EXPECT_FALSE(hw->pci().busExists(2));
  EXPECT_EQ(hw->pci().function({0, 0, 0})->vendorId(), 0x10DE);
}

TEST(HardwareConfig, BadDescriptionsAreRefusedWithTheirPlace) {
  struct Case {
    const char* ini;
    const char* says;
  };
  // Numbers come back in decimal even when written in hex: chip = 0x18 is reported as 24, one past
  // the range. A range includes its last sector, so 99-100 goes one too far on a disk of 100
  // sectors, numbered 0 to 99. In 0xD001 bit 0 is set, which marks an I/O BAR in PCI. The clash at
  // 00:09.0 arises because raid.0, which names no slot, already sits in slot 9.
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
      {"[raid.0]\n[raid.0.disk.0]\nmedium_errors = 10-x\n", "'10-x' is not a sector or a range of sectors"},
      {"[raid.0]\n[raid.0.disk.0]\nwrite_faults = 20-10\n", "write_faults: '20-10' is not a sector"},
      {"[raid.0]\n[raid.0.disk.0]\nsectors = 100\nmedium_errors = 99-100\n", "reaches past the disk's last sector"},
      {"[raid.0]\n[raid.0.disk.0]\nfree = perhaps\n", "free:"},
      {"[raid.0]\n[raid.0.disk.0]\nfree = yes\n[raid.0.array.0]\nlayout = stripe\ndisks = 0\n",
       "[raid.0.array.0] takes disk 0, which is described as free"},
      {"[raid.0]\n[raid.0.disk.0]\nsectors = 64\nfree = yes\n", "[raid.0.disk.0] the disk at channel 0 device 0 has no room"},
  };
  for (const Case& c : cases) expectRefused(c.ini, c.says);
}

// Checks the conversions between the units of a description and those of the simulator: seconds
// become microseconds, degrees become half degrees, and numbered settings become array entries.
TEST(HardwareConfig, EnclosuresAndDriveBoxesTakeTheirReadingsAndFaults) {
  auto hw = build(
      "[raid.0]\n"
      "[raid.0.enclosure.0]\nsensor_sets = 2\nports = 3, none, 1, 0\nfan2 = 3000\ntemperature2 = 40.5\n"
      "voltage_12v = 11800\nfan_stops = 3\nfan_stops_after = 90\ntemperature_rises = 2\ntemperature_rise = 1\n"
      "voltage_drifts = 5v\nvoltage_drift = 20\nstops_answering_after = 600\ncolour = 2\n"
      "[raid.1]\nvariant = yes\n"  // ports 2 and 3 are parallel
      "[raid.1.enclosure.1]\nbays = 1\nmonitor = no\nkind_byte = 0x07\nanswers = nonsense\n"
      "[raid.1.box.2]\nfull = yes\npowered = no\nfan1 = 2000\ntemperature1 = -5\n");
  auto cs = hw->controllers();
  ASSERT_EQ(cs.size(), 2u);
  const sim::raid::EnclosureConfig& e = cs[0]->config().enclosures.at(0);
  EXPECT_EQ(e.slot, 0u);
  EXPECT_EQ(e.bays, 4u);
  EXPECT_EQ(e.sensorSets, 2u);
  // Entries follow the order of the bays, and a bay without a port is held as -1.
  EXPECT_EQ(e.ports, (std::array<int, 4>{3, -1, 1, 0}));
  EXPECT_EQ(e.shapeByte(), 0x0B);
  // The settings count from 1 and the arrays from 0, so fan2 is entry 1.
  EXPECT_EQ(e.readings.fanRpm[1], 3000u);
  // 40.5 degrees are 81 halves. Storing halves keeps the value a whole number, and the drive box's
  // -5 becomes -10 in the same way.
  EXPECT_EQ(e.readings.temperatureHalfDegrees[1], 81);
  EXPECT_EQ(e.readings.millivolts12V, 11800u);
  // The faults keep the number as it was written, 3 for fan_stops = 3, without the shift by one
  // that the readings have.
  EXPECT_EQ(e.faults.fanStops, 3u);
  // 90 seconds times 1,000,000.
  EXPECT_EQ(e.faults.fanStopsAfterUs, 90'000'000u);
  EXPECT_EQ(e.faults.temperatureRises, 2u);
  EXPECT_EQ(e.faults.temperatureRisePerMinute, 1);
  EXPECT_EQ(e.faults.voltageDrifts, sim::raid::Rail::V5);
  EXPECT_EQ(e.faults.voltageDriftPerMinute, 20);
  EXPECT_EQ(e.stopsAnsweringAfterUs, 600'000'000u);
  EXPECT_EQ(e.colour, 2);
  // No section is called enclosure.3; the lookup has to succeed with just the four-bay enclosure.0
  // described.
  EXPECT_NE(cs[0]->enclosure(3), nullptr);
  // at(0) is the place in the list and not the slot: the only enclosure of raid.1 comes first
  // although its slot is 1.
  const sim::raid::EnclosureConfig& one = cs[1]->config().enclosures.at(0);
  EXPECT_EQ(one.slot, 1u);
  EXPECT_EQ(one.kindByte, 0x07);
  EXPECT_TRUE(one.nonsense);
  // Without a ports setting, the single bay in slot 1 is given port 1.
  EXPECT_EQ(one.ports[0], 1);
  // A box is looked up by the number in its section name. The pointer is checked with ASSERT
  // because the next lines use it.
  ASSERT_NE(cs[1]->driveBox(2), nullptr);
  EXPECT_TRUE(cs[1]->driveBox(2)->config().full);
  EXPECT_FALSE(cs[1]->driveBox(2)->powered());
  EXPECT_EQ(cs[1]->driveBox(2)->config().readings.temperatureHalfDegrees[0], -10);
}

// Several cases hang on a default or a sum. An enclosure has four bays unless told otherwise, so
// one that starts at slot 1 would reach slot 4, past the last slot, 3. One at slot 0 covers 0 to 3
// and collides with a single bay at 3. 36.2 degrees would be 72.4 halves, which is no whole
// number. With one bay there is one sensor set, so fan2 is not a setting at all.
TEST(HardwareConfig, BadEnclosuresAndDriveBoxesAreRefused) {
  struct Case {
    const char* ini;
    const char* says;
  };
  const Case cases[] = {
      {"[raid.0]\n[raid.0.enclosure.4]\n", "is not an enclosure section"},
      {"[raid.0]\n[raid.0.enclosure.1]\n", "bays: lie past slot 3"},
      {"[raid.0]\n[raid.0.enclosure.0]\nbays = 2\n", "bays: must be 1 or 4"},
      {"[raid.0]\n[raid.0.enclosure.0]\nsensor_sets = 1\n", "sensor_sets: 1 is outside 2..3"},
      {"[raid.0]\n[raid.0.enclosure.0]\nports = 0, 1\n", "must name one port (or none) for each of the 4 bays"},
      {"[raid.0]\n[raid.0.enclosure.0]\nports = 0, 1, 2, x\n", "'x' is not a port 0-3 or none"},
      {"[raid.0]\n[raid.0.enclosure.0]\nports = 0, 1, 1, 2\n", "port 1 sits in two bays"},
      {"[raid.0]\n[raid.0.enclosure.0]\n[raid.0.enclosure.3]\nbays = 1\n", "slot 3 is another enclosure's"},
      {"[raid.0]\nkind = parallel\n[raid.0.enclosure.0]\nbays = 1\n", "not a SATA port of the chip"},
      {"[raid.0]\n[raid.0.enclosure.0]\ntemperature1 = 36.2\n", "in halves"},
      {"[raid.0]\n[raid.0.enclosure.0]\nfan_stops = 4\n", "fan_stops: 4 is outside 1..3"},
      {"[raid.0]\n[raid.0.enclosure.0]\nvoltage_drifts = 9v\n", "must be 3v3, 5v or 12v"},
      {"[raid.0]\n[raid.0.enclosure.0]\nanswers = maybe\n", "answers: must be sense or nonsense"},
      {"[raid.0]\n[raid.0.enclosure.0]\nbays = 1\nfan2 = 100\n", "fan2: is not a setting of an enclosure with 1 sensor set"},
      {"[raid.1.enclosure.0]\n", "names a controller that has no [raid.1] section"},
      {"[raid.0]\n[raid.0.box.0]\n", "port 0 is not a parallel channel of the chip"},
      {"[raid.0]\nkind = parallel\n[raid.0.box.5]\n", "is not a drive box section"},
      {"[raid.0]\nkind = parallel\n[raid.0.box.0]\nvoltage_3v3 = 3300\n", "voltage_3v3: is not a setting"},
      {"[raid.0]\nkind = parallel\n[raid.0.box.0]\nvoltage_drifts = 3v3\n", "must be 5v or 12v"},
  };
  for (const Case& c : cases) expectRefused(c.ini, c.says);
}

// A disk's faults from the description: sectors and ranges that no longer
// read, and that fail their writes.
TEST(HardwareConfig, DiskFaultsFromTheDescription) {
  auto hw = build("[raid.0]\n[raid.0.disk.0]\nsectors = 100800\nmedium_errors = 100-199, 5000\nwrite_faults = 7\n");
  // A reference into the disk that hw holds, so hw has to stay alive until the last check.
  const auto& f = hw->controllers()[0]->disk(0)->faults;
  ASSERT_EQ(f.mediumErrors.size(), 2u);
  EXPECT_EQ(f.mediumErrors[0].first, 100u);
  // Both ends of a range count: 199 - 100 + 1 = 100 sectors. A single sector such as 5000 becomes
  // a range with a count of 1.
  EXPECT_EQ(f.mediumErrors[0].count, 100u);
  EXPECT_EQ(f.mediumErrors[1].first, 5000u);
  EXPECT_EQ(f.mediumErrors[1].count, 1u);
  ASSERT_EQ(f.writeFaults.size(), 1u);
  EXPECT_EQ(f.writeFaults[0].first, 7u);
  EXPECT_EQ(f.writeFaults[0].count, 1u);
}

// An image that is already there must fit the description exactly; it is neither stretched nor cut
// to size.
TEST(HardwareConfig, DiskImagesOfTheWrongSizeAreRefused) {
  struct Case {
    std::uintmax_t bytes;
    const char* says;
  };
  // 1000 bytes are one sector of 512 and 488 bytes over. 512 * 99 passes that check and fails the
  // next one, a sector short of the 100 described.
  const Case cases[] = {
      {1000, "are not a whole number of sectors"},
      {512 * 99, "holds 99 sectors, but the disk is described with 100"},
  };
  for (const Case& c : cases) {
    std::filesystem::path dir = machineDir();
    // The image has to be there before the build, so the test makes the state folder by itself.
    std::filesystem::create_directories(dir / "state");
    // resize_file works on an existing file only, so an empty one is made first.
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
  // 51200 bytes are 100 sectors of 512, the size described below. The braces around the stream
  // close it, so that all bytes are in the file when build() opens it.
  std::filesystem::create_directories(dir / "state");
  { std::ofstream(dir / "state/raid0-port0-dev0.img") << std::string(51200, 'x'); }
  auto hw = build("[raid.0]\n[raid.0.disk.0]\nsectors = 100\n", dir);
  // Zeroed first, so an 'x' can come only from the image.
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
// 100,800 - 63 = 100,737: the block lies one track of 63 sectors before the end. This is written
// out as a number and not asked of the simulator, so a change in where it puts the block shows up
// here.
constexpr std::uint64_t kBlockAt = 100737ull * 512;

// The string starts out as n zero bytes, and a missing or short file leaves them there. A
// comparison with zeros therefore proves something only together with a check of the file's size.
std::string bytesAt(const std::filesystem::path& p, std::uint64_t at, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(std::streamoff(at));
  std::string s(n, '\0');
  in.read(s.data(), std::streamsize(n));
  return s;
}

// The size must stay the same as in kArrays, because the place of the block depends on it.
sim::raid::DiskConfig smallDisk() {
  sim::raid::DiskConfig d;
  d.sectors = 100800;
  return d;
}

}  // namespace

// Builds the same machine twice in one folder: the first build makes the images and writes the
// arrays onto them, the second finds two of the three images and must leave them as they are.
TEST(HardwareConfig, ArraysGoOntoTheirDisksWhenTheImagesAreMade) {
  std::filesystem::path dir = machineDir();
  // The returned hardware is destroyed at the end of this statement, so the checks read files that
  // no simulated disk holds open.
  build(kArrays, dir);
  auto image = [&](int p) { return dir / ("state/raid0-port" + std::to_string(p) + "-dev0.img"); };
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(bytesAt(image(p), kBlockAt, 24), "Tessari Technology, Inc.");
    // The record begins one sector after the start of the block.
    std::string record = bytesAt(image(p), kBlockAt + 512, 8);
    EXPECT_EQ(std::uint8_t(record[0]), 0x80);
    EXPECT_EQ(std::uint8_t(record[4]), 0x07) << "a good member";
    // Disk 1 is the second member of the mirror, position 1. Disk 0 is the first of the mirror and
    // disk 2 the only one of its stripe, so both have position 0.
    EXPECT_EQ(std::uint8_t(record[5]), p == 1 ? 1 : 0) << "its position";
    EXPECT_TRUE(sim::raid::holdsArrayBlock(image(p), smallDisk()));
  }
  // The length of 5 takes the zero after the name into the comparison; without it the string would
  // end after "Pair".
  EXPECT_EQ(bytesAt(image(0), kBlockAt + 512 + 28 + 120, 5), std::string("Pair\0", 5));
  EXPECT_EQ(std::uint8_t(bytesAt(image(2), kBlockAt + 512 + 28 + 5, 1)[0]), 3) << "log2 of the block of 8";

  // Images that exist are never written again: not a changed block, and not
  // a blank disk that replaces a member of an array.
  { std::fstream(image(0), std::ios::in | std::ios::out | std::ios::binary).seekp(std::streamoff(kBlockAt)) << "changed"; }
  // Stands for a member swapped for a new disk. The next build makes this image again in full
  // size, but puts no block on it, since the mirror's other image already existed.
  std::filesystem::remove(image(1));
  build(kArrays, dir);
  EXPECT_EQ(bytesAt(image(0), kBlockAt, 7), "changed");
  EXPECT_EQ(std::filesystem::file_size(image(1)), 100800u * 512);
  EXPECT_FALSE(sim::raid::holdsArrayBlock(image(1), smallDisk()));
  EXPECT_EQ(bytesAt(image(1), kBlockAt, 24), std::string(24, '\0'));
}

TEST(HardwareConfig, BadArraySectionsAreRefusedWithTheirPlace) {
  // Two disks of default size that most cases add an array section to; the last cases bring their
  // own disks.
  const std::string disks = "[raid.0]\n[raid.0.disk.0]\nport = 0\n[raid.0.disk.1]\nport = 1\n";
  struct Case {
    // A string that owns its text, as the cases are put together at run time and a plain pointer
    // would be left pointing at a destroyed temporary.
    std::string ini;
    const char* says;
  };
  // A block of 96 is within 4 to 128 and fails only for not being a power of two. Array 1 with
  // slot = 0 collides with array 0, which names no slot and so has taken 0.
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

// A disk described as free gets a free disk's block of the driver's when its
// image is made (read back with the simulator's own reader), and never again.
TEST(HardwareConfig, AFreeDiskCarriesAFreeDisksBlock) {
  std::filesystem::path dir = machineDir();
  const std::string ini = "[raid.0]\n[raid.0.disk.0]\nport = 1\nsectors = 100800\nfree = yes\n";
  build(ini, dir);
  const std::filesystem::path image = dir / "state/raid0-port1-dev0.img";
  sim::raid::DiskConfig disk;
  disk.sectors = 100800;
  // Computed from the same size as in the description, so that the block is looked for where the
  // simulator's own rule puts it.
  const std::uint32_t r = sim::raid::reservedSectorLba(sim::raid::identityOf(disk));
  sim::raid::ArrayBlock b{};
  {
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(r) * 512);
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  }
  sim::raid::BlockReading read = sim::raid::readBlock(b);
  EXPECT_TRUE(read.valid);
  EXPECT_TRUE(read.recordValid);
  // The block is valid and still belongs to no array, which is also why holdsArrayBlock() says no
  // further down.
  EXPECT_FALSE(read.member());
  EXPECT_EQ(read.diskState, 0x03);
  EXPECT_EQ(read.channel, 1);
  // Sectors 0 to r - 1 are usable, r of them, up to the reserved sector.
  EXPECT_EQ(read.usable, r);
  EXPECT_EQ(read.watermark, 0xFFFFFFFFu);
  EXPECT_EQ(read.memberCount, 0);
  EXPECT_FALSE(sim::raid::holdsArrayBlock(image, disk));
  { std::fstream(image, std::ios::in | std::ios::out | std::ios::binary).seekp(std::streamoff(r) * 512) << "changed"; }
  build(ini, dir);
  EXPECT_EQ(bytesAt(image, std::uint64_t(r) * 512, 7), "changed");
}
