/*
 * Exercises machine folders from three sides: the functions that copy and assemble them, the
 * command line tool run as a child process, and the loading of drivers named in a description.
 * Tests write to folders of their own and read the staged template without changing it. Many
 * checks write through one object or process and read through another, so that they see what
 * reached the disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/win/errors.h"
#include "platform/win/system.h"
#include "platform/win/tests/test_dir.h"
#include "sim/machine/machine_dir.h"
#include "sim/machine/temp_machine.h"

namespace fs = std::filesystem;
using namespace platform::win;
using sim::machine::TempMachine;

namespace {

// Each call is a new process, so one call sees the effect of an earlier one only through the
// machine's files.
sim::machine::ProgramRun machineTool(const fs::path& work, const std::vector<std::string>& args) {
  return sim::machine::runProgram(SD_MACHINE_TOOL, args, work);
}

TEST(Machine, TheDefaultMachineIsStagedWithATemplateThatIsSound) {
  ASSERT_TRUE(fs::is_regular_file(System::defaultMachineDir() / kMachineFile)) << System::defaultMachineDir();
  const fs::path def = sim::machine::templateMachineDir();
  // If both were the same folder, use of the default machine would alter the template.
  ASSERT_NE(fs::absolute(def), fs::absolute(System::defaultMachineDir()));
  ASSERT_TRUE(fs::is_regular_file(def / kMachineFile)) << def;
  System system(def);
  EXPECT_EQ(system.problem(), "");
  EXPECT_EQ(system.registry().exportText().empty(), false);
  EXPECT_EQ(system.registry().problem(), "");
  EXPECT_EQ(system.environmentVariable("ProgramFiles"), "C:\\Program Files");
  EXPECT_TRUE(system.registry().keyExists(
      "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}"));
}

// Nothing runs on the template: its hardware state is what the build left,
// none, and so is a test's copy of it, whatever the default machine holds.
TEST(Machine, TheTemplateAndItsCopiesHoldNoHardwareState) {
  // Lists what lies below the state folder, subfolders included. The iterator throws if that
  // folder is missing, so an empty list also proves that it exists.
  auto stateFiles = [](const fs::path& machine) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(machine / kStateFolder))
      found.push_back(fs::relative(e.path(), machine).string());
    return found;
  };
  EXPECT_EQ(stateFiles(sim::machine::templateMachineDir()), std::vector<std::string>{});
  TempMachine m(TempMachine::From::Default);
  EXPECT_EQ(stateFiles(m.dir()), std::vector<std::string>{});
  EXPECT_EQ(fileText(m.dir() / kMachineFile), fileText(sim::machine::templateMachineDir() / kMachineFile));
  EXPECT_EQ(fileText(m.dir() / kRegistryFile), fileText(sim::machine::templateMachineDir() / kRegistryFile));
}

TEST(Machine, ACopyIsIndependentOfItsSource) {
  TempMachine m(TempMachine::From::Default);
  EXPECT_TRUE(fs::is_directory(m.drivePath("Program Files")));
  ASSERT_EQ(m.system().registry().writeString("HKLM\\Software\\Test", "v", "copy"), ERROR_SUCCESS);
  // Opened after the write to the copy, so a registry file shared by the two would show the value
  // here.
  System def(sim::machine::templateMachineDir());
  EXPECT_EQ(def.registry().readString("HKLM\\Software\\Test", "v"), std::nullopt);
}

TEST(Machine, ACopyKeepsASparseDiskImageSparseAndEqual) {
  TestDir work;
  fs::path from = work.path() / "from";
  fs::create_directories(from / "state");
  { std::ofstream(from / kMachineFile) << "[machine]\nname = sparse\n"; }
  const fs::path image = from / "state" / "disk.img";
  // 64 MiB, far above the 1 MiB of disk space allowed to the copy at the end.
  const std::uintmax_t size = 64u << 20;
  // Data at the start, across a 64 KiB boundary, a block written as zeros,
  // and the last byte; the rest never written.
  {
    std::ofstream out(image, std::ios::binary);
    out.write("first", 5);
    // Starts 3 bytes before 32 MiB, so "str" lies before the boundary and "addle" behind it. An
    // extent that starts or ends at the wrong offset would damage the word.
    out.seekp(std::streamoff((32u << 20) - 3));
    out.write("straddle", 8);
    out.seekp(std::streamoff(40u << 20));
    std::string zeros(1 << 16, '\0');
    // The source really stores these 64 KiB of zeros, so finding holes is not enough: the copy has
    // to recognise the zeros by their content.
    out.write(zeros.data(), std::streamsize(zeros.size()));
    // One byte at the very end gives the file its full size and leaves a long hole before it.
    out.seekp(std::streamoff(size - 1));
    out.put('z');
  }
  // Mode 0640 has no execute bit, so the image is copied rather than linked, and it differs from
  // the 0644 that new files commonly get.
  fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::path to = work.path() / "to";
  sim::machine::copyMachine(from, to);
  const fs::path copy = to / "state" / "disk.img";
  ASSERT_EQ(fs::file_size(copy), size);
  auto bytes = [](const fs::path& p) {
    std::string data(fs::file_size(p), '\0');
    std::ifstream(p, std::ios::binary).read(data.data(), std::streamsize(data.size()));
    return data;
  };
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 64 MiB.
  EXPECT_TRUE(bytes(copy) == bytes(image));
  EXPECT_EQ(fs::status(copy).permissions(), fs::status(image).permissions());
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes whatever the block size of the file system. A copy written
  // in full would take 64 MiB.
  EXPECT_LT(std::uintmax_t(st.st_blocks) * 512, std::uintmax_t(1) << 20) << "the holes stay holes";
}

// The two headers differ only in case, [nic.0] and [NIC.0], and still count as the same section.
// Registry fragments follow the other rule: both name the key A, and their values are merged.
TEST(Machine, AssemblyRefusesASectionInTwoFragments) {
  TestDir dir;
  { std::ofstream(dir.path() / "a.ini") << "[nic.0]\ndriver=nic\n"; }
  { std::ofstream(dir.path() / "b.ini") << "[NIC.0]\nx=1\n"; }
  { std::ofstream(dir.path() / "c.reg") << "[HKLM\\Software\\A]\n\"v\"=\"1\"\n"; }
  { std::ofstream(dir.path() / "d.reg") << "[HKLM\\Software\\A]\n\"w\"=dword:00000002\n"; }
  fs::path out = dir.path() / "m";
  EXPECT_THROW(sim::machine::assembleMachine(out, {dir.path() / "a.ini", dir.path() / "b.ini"}), ConfigError);
  // Uses the same output folder as the refused call before it.
  sim::machine::assembleMachine(out, {dir.path() / "a.ini", dir.path() / "c.reg", dir.path() / "d.reg"});
  System system(out);
  EXPECT_EQ(system.config().text("nic.0", "driver"), "nic");
  EXPECT_EQ(system.registry().readString("HKLM\\Software\\A", "v"), "1");
  EXPECT_EQ(system.registry().readDword("HKLM\\Software\\A", "w"), 2u);
  // The driver line of the section is what puts nic on the boot list.
  EXPECT_EQ(System::bootDrivers(system.config()), std::vector<std::string>{"nic"});
}

// Follows one machine through creation, edits, reads and a final check, with a new process for
// each step.
TEST(Machine, TheToolMakesAMachineAndEditsItsRegistry) {
  TestDir work;
  fs::path m = work.path() / "m1";
  auto r = machineTool(work.path(), {"create", m.string()});
  ASSERT_EQ(r.code, 0) << r.output;
  // The data ends in a backslash, which has to come back unchanged after being escaped, stored and
  // parsed again.
  r = machineTool(work.path(), {"--machine", m.string(), "reg", "set", "HKLM\\Software\\Norbeck\\LPXWin", "Directory",
                                "sz", "C:\\Program Files\\Norbeck\\LPXWin\\"});
  ASSERT_EQ(r.code, 0) << r.output;
  r = machineTool(work.path(), {"-m", m.string(), "reg", "set", "HKLM\\Software\\T", "n", "dword", "0x2a"});
  ASSERT_EQ(r.code, 0) << r.output;
  // Key and value are asked for in lower case, so this also shows that lookup ignores case.
  r = machineTool(work.path(), {"-m", m.string(), "reg", "get", "hklm\\software\\norbeck\\lpxwin", "directory"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "C:\\Program Files\\Norbeck\\LPXWin\\\n");
  r = machineTool(work.path(), {"-m", m.string(), "reg", "get", "HKLM\\Software\\T", "n"});
  // A dword is no text, so it prints in the file's notation: 0x2a comes back as eight hex digits.
  EXPECT_EQ(r.output, "dword:0000002a\n");
  r = machineTool(work.path(), {"-m", m.string(), "path", "C:\\Program Files\\x.ini"});
  EXPECT_EQ(r.output, (fs::canonical(m) / "drive_c/Program Files/x.ini").string() + "\n");
  // Climbing above the root of the drive must fail and not yield a host path outside the machine.
  r = machineTool(work.path(), {"-m", m.string(), "path", "C:\\..\\..\\etc"});
  EXPECT_EQ(r.code, 1);
  r = machineTool(work.path(), {"-m", m.string(), "reg", "get", "HKLM\\Software\\None", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("ERROR_FILE_NOT_FOUND"), std::string::npos) << r.output;
  r = machineTool(work.path(), {"-m", m.string(), "check"});
  EXPECT_EQ(r.code, 0) << r.output;
}

TEST(Machine, ACorruptDescriptionIsReportedAndChangesNothing) {
  TestDir work;
  fs::path m = work.path() / "m";
  sim::machine::copyMachine(sim::machine::templateMachineDir(), m);
  const std::string bad = "[machine]\nname = x\n[nic.0\n";
  { std::ofstream(m / kMachineFile) << bad; }
  auto r = machineTool(work.path(), {"-m", m.string(), "check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("machine.ini:3: section header without ']'"), std::string::npos) << r.output;
  // Checking must leave the bad file byte for byte as it was, so that its owner can still repair
  // it.
  EXPECT_EQ(fileText(m / kMachineFile), bad);
  { std::ofstream(m / kRegistryFile) << "[HKLM\\A]\n\"x\"=nonsense\n"; }
  // The key being set has nothing to do with the broken one. The command must fail all the same,
  // because saving a registry that could not be read would lose what the file holds.
  r = machineTool(work.path(), {"-m", m.string(), "reg", "set", "HKLM\\B", "v", "sz", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("registry.reg:2"), std::string::npos) << r.output;
  EXPECT_EQ(fileText(m / kRegistryFile), "[HKLM\\A]\n\"x\"=nonsense\n");
}

}  // namespace

namespace {

// The description also names a driver that does not exist, and the open must succeed despite it.
// The device is opened as probedev though its section says ProbeDev, so names match without regard
// to case.
TEST(Machine, DriversOfTheDescriptionJoinAtTheFirstDeviceOpen) {
  TempMachine m;
  m.writeDescription("[machine]\nname=t\n[probe]\ndriver = simtest_probe\nname = ProbeDev\n[other]\ndriver = nosuch\n");
  DeviceNamespace& devices = m.system().devices();
  HANDLE h = devices.createFile("\\\\.\\probedev");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << errorName(lastError());
  DWORD code = 0, got = 0;
  // The probe driver answers with the control code it was sent, which shows that the request
  // reached it and the reply came back.
  ASSERT_TRUE(devices.deviceIoControl(h, 0x170002, nullptr, 0, &code, 4, &got));
  EXPECT_EQ(code, 0x170002u);
  devices.closeHandle(h);
  std::string error;
  EXPECT_FALSE(m.system().loadDriver("nosuch", &error));
  // The message has to name the library looked for, which is formed from the driver's name.
  EXPECT_NE(error.find("libsimdrv_nosuch.so"), std::string::npos) << error;
  // A name with path parts must not load.
  EXPECT_FALSE(m.system().loadDriver("../evil", &error));
}

// The section has no name entry, which this driver requires. After the refusal the list of devices
// must be empty, with no half-registered device left in it.
TEST(Machine, ADriverThatRefusesToStartAddsNoDevice) {
  TempMachine m;
  m.writeDescription("[probe]\ndriver = simtest_probe\n");
  std::string error;
  EXPECT_FALSE(m.system().loadDriver("simtest_probe", &error));
  EXPECT_NE(error.find("needs a name"), std::string::npos) << error;
  EXPECT_TRUE(m.system().devices().names().empty());
}

}  // namespace
