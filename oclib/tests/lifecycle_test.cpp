// The library's life cycle against the machine's service manager, the
// degraded mode without the driver, the size queries and the fixed tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "oclib/tests/board_machine.h"
#include "platform/win/services.h"
#include "platform/win/system.h"

namespace fs = std::filesystem;
using namespace aferrox;
using aferrox::testing::BoardMachine;

namespace {

constexpr const char* kServiceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\VanoGIO";

// Appends, so what the machine already has in its ini stays. The leading newline starts a fresh
// line even if the file does not end with one. Callers add their knobs before the library
// attaches, because attaching is what starts the service.
void addKnobs(BoardMachine& m, const std::string& ini) {
  std::ofstream(m.machine().dir() / "machine.ini", std::ios::app) << "\n" << ini;
}

TEST(LifeCycle, AttachInstallsStartsAndOpensAndDetachUndoesIt) {
  BoardMachine m;
  // The second round shows that Detach leaves nothing behind that would stop a new install, start
  // and open.
  for (int round = 0; round < 2; ++round) {
    Library& l = m.attach();
    EXPECT_TRUE(l.gio().deviceOpen()) << "round " << round;
    EXPECT_EQ(m.system().registry().readString(kServiceKey, "ImagePath"),
              "C:\\Program Files\\Ferrox\\VanoGIO.sys");
    EXPECT_EQ(m.system().registry().readDword(kServiceKey, "Start"), platform::win::SERVICE_AUTO_START);
    EXPECT_TRUE(platform::win::kernelDriverRunning(m.machine().dir(), "board"));
    EXPECT_NE(l.GetCurrentCpuFrequency(), 0u);
    l.Detach();
    EXPECT_FALSE(l.gio().deviceOpen());
    EXPECT_FALSE(platform::win::kernelDriverRunning(m.machine().dir(), "board"));
    EXPECT_FALSE(m.system().registry().keyExists(kServiceKey)) << "round " << round;
    // A device handle still open after Detach would show here even though deviceOpen already says
    // false.
    EXPECT_EQ(m.system().devices().openHandleCount(), 0u);
    m.unload();
  }
}

TEST(LifeCycle, AServiceLeftByAnEarlierRunIsStartedAndUsed) {
  BoardMachine m;
  // The service's key is written by hand before the library exists, so Attach meets a service it
  // did not install.
  m.system().registry().writeDword(kServiceKey, "Type", 1);
  m.system().registry().writeString(kServiceKey, "ImagePath", "C:\\Program Files\\Ferrox\\VanoGIO.sys",
                                    platform::win::REG_EXPAND_SZ);
  Library& l = m.make();
  // Code 2 is the answer for a service that is already there. Attach must accept that answer and
  // go on to start and open the driver.
  EXPECT_EQ(l.gio().InstallGioService(kGioServiceName, 1, "C:\\x.sys"), 2);
  l.Attach();
  EXPECT_TRUE(l.gio().deviceOpen());
}

TEST(LifeCycle, AttachSucceedsWithoutTheDriverFileAndEverythingReadsZero) {
  BoardMachine m;
  fs::remove(m.folder() / "VanoGIO.sys");
  Library& l = m.attach();
  // Attached and device open are separate states: a library without its driver is still attached,
  // and its hardware calls answer with zero or null.
  EXPECT_TRUE(l.attached());
  EXPECT_FALSE(l.gio().deviceOpen());
  EXPECT_EQ(l.gio().ReadPortByte(0x295), 0);
  EXPECT_EQ(l.gio().MapPhysicalMemory(0xF0000, 0xFFF0), nullptr);
  EXPECT_EQ(l.GetCurrentCpuFrequency(), 0u);
  l.Detach();
  EXPECT_FALSE(m.system().registry().keyExists(kServiceKey)) << "the installed service is still removed";
}

TEST(LifeCycle, AStopStuckPendingReturnsAfterTwentyOnePollsAndStillDeletes) {
  BoardMachine m;
  addKnobs(m, "[service.VanoGIO]\nstop = pending\n");
  Library& l = m.attach();
  ASSERT_TRUE(l.gio().deviceOpen());
  // The waits are measured as a difference, since attaching may already have moved the virtual
  // clock.
  std::uint64_t before = m.clock().sleptMs();
  l.Detach();
  // 21 polls of 500 ms make 10500 ms, after which Detach stops waiting for the service to stop.
  EXPECT_EQ(m.clock().sleptMs() - before, 21u * 500);
  // The service never reached the stopped state, so its key is still present and carries the
  // delete flag, unlike the plain Detach, where the key is gone.
  EXPECT_EQ(m.system().registry().readDword(kServiceKey, "DeleteFlag"), 1u) << "marked for deletion";
}

TEST(LifeCycle, AStartStuckPendingIsBoundedAndLeavesTheDeviceClosed) {
  BoardMachine m;
  addKnobs(m, "[service.VanoGIO]\nstart = pending\n");
  Library& l = m.make();
  std::uint64_t before = m.clock().sleptMs();
  l.Attach();
  // Starting allows 20 polls, 10000 ms, one fewer than stopping does in the test above.
  EXPECT_EQ(m.clock().sleptMs() - before, 20u * 500);
  EXPECT_FALSE(l.gio().deviceOpen());
  EXPECT_EQ(l.gio().StartGioService(kGioServiceName), 0) << "still pending: the bounded wait gives up";
}

TEST(LifeCycle, AStartPendingForAWhileIsWaitedFor) {
  BoardMachine m;
  addKnobs(m, "[service.VanoGIO]\nstart = pending 3\n");
  Library& l = m.attach();
  EXPECT_TRUE(l.gio().deviceOpen());
  // A knob of 3 costs four waits, 4 x 500 = 2000 ms. The whole clock is compared here, so nothing
  // else in Attach may sleep.
  EXPECT_EQ(m.clock().sleptMs(), 4u * 500);
}

TEST(LifeCycle, DetachReleasesTheSmbusLockOnlyWhenThisProcessHoldsIt) {
  BoardMachine m;
  Library& l = m.attach();
  // A second lock object with the same name and folder plays the part of another process on the
  // bus.
  platform::win::NamedLock other(kSmbLockName, m.machine().dir());
  ASSERT_TRUE(other.tryAcquire());
  l.Detach();
  EXPECT_TRUE(other.held());
  // tryAcquire on a third object is the probe: it fails as long as anyone holds the name, which
  // shows that Detach did not free a lock it does not own.
  platform::win::NamedLock third(kSmbLockName, m.machine().dir());
  EXPECT_FALSE(third.tryAcquire()) << "another holder's lock stays taken";
  // Must come before the second half, where the library has to get the lock for itself.
  other.release();

  Library& again = m.attach();
  ASSERT_TRUE(again.smbLock()->tryAcquire());  // a transaction left open
  again.Detach();
  EXPECT_TRUE(third.tryAcquire()) << "this process's open transaction was let go";
}

TEST(Interface, SizeQueriesAndFixedLists) {
  BoardMachine m;
  Library& l = m.attach();
  // A null pointer asks for the size in bytes: 55 voltages of 2 bytes are 110, and 4 voltages are
  // 8. With a buffer the return value is 1 instead.
  EXPECT_EQ(l.GetCpuVoltageList(nullptr), 110);
  EXPECT_EQ(l.GetMemoryVoltageList(nullptr), 8);
  EXPECT_EQ(l.GetAgpVoltageList(nullptr), 8);
  std::uint16_t cpu[55] = {}, mem[4] = {}, agp[4] = {};
  EXPECT_EQ(l.GetCpuVoltageList(cpu), 1);
  EXPECT_EQ(l.GetMemoryVoltageList(mem), 1);
  EXPECT_EQ(l.GetAgpVoltageList(agp), 1);
  // The values are in units of 0.1 mV. Rows 0 to 39 go up by 125, so row 39 is 11000 + 39 x 125 =
  // 15875. From row 40 the step is 250, so row 54 is 16000 + 14 x 250 = 19500.
  EXPECT_EQ(cpu[0], 11000);
  EXPECT_EQ(cpu[39], 15875);
  EXPECT_EQ(cpu[40], 16000);
  EXPECT_EQ(cpu[50], 18500);
  EXPECT_EQ(cpu[54], 19500);
  EXPECT_EQ(std::vector<std::uint16_t>(mem, mem + 4), (std::vector<std::uint16_t>{25500, 26500, 27500, 28500}));
  EXPECT_EQ(std::vector<std::uint16_t>(agp, agp + 4), (std::vector<std::uint16_t>{15000, 16000, 17000, 18000}));
}

TEST(Interface, TheSensorTableIs270BytesWithItsOwnSpellings) {
  BoardMachine m;
  // The library is made but not attached, as the sensor names come from a fixed table and need no
  // driver.
  Library& l = m.make();
  // The buffer is 30 bytes longer than the table of nine names at 30 bytes each. The fill of 0xAA
  // makes a write past byte 269 visible.
  unsigned char buf[300];
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(l.GetSensorInfo(reinterpret_cast<TSensorName*>(buf)), 1);
  EXPECT_EQ(buf[270], 0xAA) << "exactly 270 bytes";
  const char* want[9] = {"CPU Temperaturte", "System Temperature", "", "CPU Voltage", "", "",
                         "CPU Fan Speed", "Chassis Fan Speed", " Power Fan Speed"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_STREQ(reinterpret_cast<const char*>(buf + 30 * i), want[i]) << i;
    // Checks the bytes from the end of the text to the end of its 30, so no 0xAA from the caller's
    // buffer is left in a name.
    for (std::size_t k = std::strlen(want[i]); k < 30; ++k) EXPECT_EQ(buf[30 * i + k], 0) << i << " pads with zeros";
  }
}

// With the driver missing: no export blocks or fails, and each answers as
// it does without hardware.
TEST(DegradedMode, WithoutTheDriverEveryHardwareExportAnswersItsEmptyValue) {
  BoardMachine m;
  fs::remove(m.folder() / "VanoGIO.sys");
  Library& l = m.attach();
  std::uint64_t before = m.clock().sleptMs();
  THealthData h;
  // Filled with 0x55 so that a field the call fails to write is not mistaken for a reading of
  // zero.
  std::memset(&h, 0x55, sizeof h);
  EXPECT_EQ(l.GetHealthData(&h), 1);
  EXPECT_EQ(h.CpuTemperature, 0);
  EXPECT_EQ(h.SystemTemperature, 0);
  EXPECT_EQ(h.Vcore, 0);
  EXPECT_EQ(h.CpuFanRpm, 0);
  EXPECT_EQ(h.CpuFanSpeedGrade, 0);
  EXPECT_EQ(h.ChassisFanRpm, 0);
  EXPECT_EQ(h.PowerFanRpm, 0);
  // With a driver, a fan without a valid count costs 300 ms for each rise of its divisor. Without
  // one that loop must not be entered, or each health call would stall.
  EXPECT_EQ(m.clock().sleptMs(), before) << "no divisor waits without a driver";
  EXPECT_EQ(l.GetCurrentCpuFrequency(), 0u);
  std::int32_t target = 9, tolerance = 9;
  EXPECT_EQ(l.GetWhirrInfo(&target, &tolerance), 1);
  EXPECT_EQ(target, 0);
  EXPECT_EQ(tolerance, 0);
  EXPECT_EQ(l.SetCpuFanSpeedGrade(7), 1);
  EXPECT_EQ(l.EnableWhirr(1), 1);
  EXPECT_EQ(l.SetWhirrTarget(50), 1);
  // The two strings behave differently after a failed DMI_Initial: the product buffer is left as
  // it was, the version buffer becomes an empty string. A caller that wants an empty product has
  // to clear its buffer first.
  EXPECT_EQ(l.DMI_Initial(), 0);
  char product[256] = "untouched";
  l.DMI_GetMBProduct(product);
  EXPECT_STREQ(product, "untouched");
  char version[256] = "old";
  l.DMI_GetBiosVersion(version);
  EXPECT_STREQ(version, "");
  l.DMI_Close();
}

}  // namespace
