/*
 * Tests the service manager, the shutdown privilege with restart requests, the driver image parser
 * and the virtual clock. ServiceMachine writes a machine file and a driver image, then builds the
 * System on them; installProbe creates the service that most service tests start, stop or delete.
 * Services live in the machine's registry and their run state belongs to the machine's folder, so
 * two Systems on one folder share them. Error codes come from lastError, which is read right after
 * the failing call.
 */
#include "platform/win/services.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/clock.h"
#include "platform/win/power.h"
#include "platform/win/system.h"
#include "platform/win/tests/test_dir.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace {

// A machine whose program folder holds a driver image for the test probe
// module (which adds the device named in [probe]).
class ServiceMachine {
 public:
  // The machine file is written before the System is built on the folder. extraIni follows the
  // [probe] section, so its settings need a section header of their own. Without an image the
  // program folder still exists but holds no Probe.sys.
  explicit ServiceMachine(const std::string& extraIni = {}, bool withImage = true) {
    std::ofstream(dir_.path() / kMachineFile) << "[probe]\nname = Probe\n" << extraIni;
    fs::create_directories(dir_.path() / "drive_c/Program Files/Tool");
    if (withImage) writeImage("sim-driver: simtest_probe\n");
    system_ = std::make_unique<System>(dir_.path());
  }
  void writeImage(const std::string& text) {
    std::ofstream(dir_.path() / "drive_c/Program Files/Tool/Probe.sys") << text;
  }
  System& system() { return *system_; }
  const fs::path& dir() const { return dir_.path(); }
  static constexpr const char* kImage = "C:\\Program Files\\Tool\\Probe.sys";

 private:
  // Declared before system_, so the System is destroyed first, while its folder is still there.
  TestDir dir_;
  std::unique_ptr<System> system_;
};

// Closes what was opened, the service before its manager, and skips handles that are null. It
// refers to the ServiceManager, which must therefore be declared earlier and live longer. A copy
// would close the same handles twice; installProbe avoids one by returning a temporary directly.
struct Opened {
  ServiceManager& scm;
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  ~Opened() {
    if (service) scm.closeServiceHandle(service);
    if (manager) scm.closeServiceHandle(manager);
  }
};

// Only records the image path: creation succeeds even if no file is there, and a bad image shows
// up at start.
SC_HANDLE create(ServiceManager& scm, SC_HANDLE manager, const char* name = "Probe") {
  return scm.createService(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_AUTO_START,
                           SERVICE_ERROR_NORMAL, ServiceMachine::kImage);
}

// A manager handle with every right, and the probe's service created on it.
Opened installProbe(ServiceManager& scm) {
  SC_HANDLE manager = scm.openManager(SC_MANAGER_ALL_ACCESS);
  // The service handle is null if creation failed; the caller checks it and lastError.
  return Opened{scm, manager, create(scm, manager)};
}

// Returns 0 when the query fails, which is none of the SERVICE_ states, as they begin at 1. Each
// call is a real status query and so uses up one step of a pending knob.
DWORD stateOf(ServiceManager& scm, SC_HANDLE service) {
  SERVICE_STATUS st;
  if (!scm.queryServiceStatus(service, &st)) return 0;
  return st.dwCurrentState;
}

// Takes one service through its whole life and repeats create, start and stop where they no longer
// apply, to see the particular error of each.
TEST(Services, InstallStartStopDeleteOfAKernelDriver) {
  ServiceMachine m;
  ServiceManager scm(m.system());
  Opened o{scm};
  o.manager = scm.openManager(SC_MANAGER_CREATE_SERVICE);
  ASSERT_NE(o.manager, nullptr);
  o.service = create(scm, o.manager);
  ASSERT_NE(o.service, nullptr) << errorName(lastError());
  // The installed service is a registry key below Services, named after it, and this is where its
  // image path and type are kept.
  EXPECT_EQ(m.system().registry().readString("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Probe", "ImagePath"),
            ServiceMachine::kImage);
  EXPECT_EQ(m.system().registry().readDword("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Probe", "Type"),
            SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(create(scm, o.manager), nullptr);
  EXPECT_EQ(lastError(), ERROR_SERVICE_EXISTS);

  EXPECT_EQ(stateOf(scm, o.service), SERVICE_STOPPED);
  EXPECT_FALSE(kernelDriverRunning(m.dir(), "simtest_probe"));
  ASSERT_TRUE(scm.startService(o.service)) << errorName(lastError());
  EXPECT_EQ(stateOf(scm, o.service), SERVICE_RUNNING);
  EXPECT_TRUE(kernelDriverRunning(m.dir(), "simtest_probe"));
  EXPECT_TRUE(m.system().devices().has("Probe")) << "starting the service loaded the driver module";
  EXPECT_FALSE(scm.startService(o.service));
  EXPECT_EQ(lastError(), ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS st;
  ASSERT_TRUE(scm.controlService(o.service, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(kernelDriverRunning(m.dir(), "simtest_probe"));
  EXPECT_FALSE(scm.controlService(o.service, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(lastError(), ERROR_SERVICE_NOT_ACTIVE);
  ASSERT_TRUE(scm.deleteService(o.service));
  // The service was stopped, so deletion removes its key at once even though o.service is still
  // open.
  EXPECT_FALSE(m.system().registry().keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Probe"));
  EXPECT_EQ(scm.openService(o.manager, "Probe", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(lastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// Two Systems on one folder stand in for two processes. The stop made through the second must show
// in a query through the first.
TEST(Services, TheRunStateIsTheMachinesNotTheProcesss) {
  ServiceMachine m;
  ServiceManager scm(m.system());
  Opened o = installProbe(scm);
  ASSERT_TRUE(scm.startService(o.service));
  // A second process of the machine sees the service installed and running.
  System other(m.dir());
  ServiceManager scm2(other);
  Opened o2{scm2};
  o2.manager = scm2.openManager(SC_MANAGER_CONNECT);
  o2.service = scm2.openService(o2.manager, "PROBE", SERVICE_ALL_ACCESS);
  ASSERT_NE(o2.service, nullptr) << "service names are case-blind";
  EXPECT_EQ(stateOf(scm2, o2.service), SERVICE_RUNNING);
  SERVICE_STATUS st;
  ASSERT_TRUE(scm2.controlService(o2.service, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(stateOf(scm, o.service), SERVICE_STOPPED);
}

// Each image spoils the start at a different stage: no file, no driver line, a path in place of a
// module name, and a valid name for which no module exists. A failed start must leave the service
// stopped and no device added.
TEST(Services, StartFailsWithoutAUsableImage) {
  struct Case {
    const char* image;  // null: no file at all
    DWORD error;
  } cases[] = {
      {nullptr, ERROR_FILE_NOT_FOUND},
      {"MZ\x90\x00 a host program", ERROR_BAD_EXE_FORMAT},
      {"sim-driver: ../../bin/sh\n", ERROR_BAD_EXE_FORMAT},
      {"sim-driver: no_such_module\n", ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases) {
    ServiceMachine m({}, c.image != nullptr);
    // The text passes through a const char*, so the image beginning with MZ ends at its embedded
    // NUL and the file holds just the three bytes before it.
    if (c.image) m.writeImage(c.image);
    ServiceManager scm(m.system());
    Opened o = installProbe(scm);
    ASSERT_NE(o.service, nullptr);
    EXPECT_FALSE(scm.startService(o.service)) << (c.image ? c.image : "(none)");
    EXPECT_EQ(lastError(), c.error) << (c.image ? c.image : "(none)");
    EXPECT_EQ(stateOf(scm, o.service), SERVICE_STOPPED);
    EXPECT_FALSE(m.system().devices().has("Probe"));
  }
}

// With "pending 2" the first two queries after the start report pending and the third reports
// running. Without a number the state holds for all 40 queries made here.
TEST(Services, PendingKnobsHoldTheStateForTheirQueries) {
  struct Case {
    const char* knobs;
    std::vector<DWORD> afterStart;  // states seen by successive queries
    std::vector<DWORD> afterStop;
  } cases[] = {
      {"", {SERVICE_RUNNING}, {SERVICE_STOPPED}},
      {"start = pending 2\n", {SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_RUNNING},
       {SERVICE_STOPPED}},
      {"stop = pending 1\n", {SERVICE_RUNNING}, {SERVICE_STOP_PENDING, SERVICE_STOPPED}},
      {"start = pending\n", std::vector<DWORD>(40, SERVICE_START_PENDING), {}},
      {"stop = pending\n", {SERVICE_RUNNING}, std::vector<DWORD>(40, SERVICE_STOP_PENDING)},
  };
  for (const Case& c : cases) {
    ServiceMachine m(std::string("[service.Probe]\n") + c.knobs);
    ServiceManager scm(m.system());
    Opened o = installProbe(scm);
    ASSERT_TRUE(scm.startService(o.service)) << c.knobs;
    for (DWORD want : c.afterStart) EXPECT_EQ(stateOf(scm, o.service), want) << c.knobs;
    // An empty list means the service is still waiting to start, so there is no stop to test.
    if (c.afterStop.empty()) continue;
    SERVICE_STATUS st;
    ASSERT_TRUE(scm.controlService(o.service, SERVICE_CONTROL_STOP, &st)) << c.knobs;
    // The status returned by the stop does not count as a query: with "pending 1" it reports
    // pending, and the first query after it still does too. A list longer than one entry marks
    // these cases.
    EXPECT_EQ(st.dwCurrentState, c.afterStop.size() > 1 ? SERVICE_STOP_PENDING : SERVICE_STOPPED) << c.knobs;
    for (DWORD want : c.afterStop) EXPECT_EQ(stateOf(scm, o.service), want) << c.knobs;
  }
}

// Each case runs the calls up to the one that should fail. The error number in the knob becomes
// lastError unchanged, as with 1058.
TEST(Services, FailKnobsFailTheirCallWithTheGivenError) {
  enum class Call { Create, Start, Stop };
  struct Case {
    const char* knobs;
    // In the case with two knobs the failing start comes first, so its stop knob is not reached.
    Call call;  // the call the knob fails; the ones before it succeed
    DWORD error;
  } cases[] = {
      {"create = fail 5\n", Call::Create, ERROR_ACCESS_DENIED},
      {"start = fail 1058\nstop = fail 1051\n", Call::Start, 1058},
      {"stop = fail 1051\n", Call::Stop, 1051},
      // A knob that does not parse fails the call.
      {"start = sometimes\n", Call::Start, ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    ServiceMachine m(std::string("[service.Probe]\n") + c.knobs);
    ServiceManager scm(m.system());
    Opened o = installProbe(scm);
    if (c.call == Call::Create) {
      EXPECT_EQ(o.service, nullptr) << c.knobs;
    } else if (c.call == Call::Start) {
      ASSERT_NE(o.service, nullptr) << c.knobs;
      EXPECT_FALSE(scm.startService(o.service)) << c.knobs;
    } else {
      ASSERT_NE(o.service, nullptr) << c.knobs;
      ASSERT_TRUE(scm.startService(o.service)) << c.knobs;
      SERVICE_STATUS st;
      EXPECT_FALSE(scm.controlService(o.service, SERVICE_CONTROL_STOP, &st)) << c.knobs;
    }
    // Read before the handles are closed at the end of the loop body, as closing them could
    // replace the error.
    EXPECT_EQ(lastError(), c.error) << c.knobs;
  }
}

// A running service cannot vanish at once: deletion sets DeleteFlag and leaves the key. Until the
// service has stopped, a second delete and a new create both report that it is marked.
TEST(Services, DeletingARunningServiceMarksItUntilItStops) {
  ServiceMachine m("[service.Probe]\nstop = pending 1\n");
  ServiceManager scm(m.system());
  Opened o = installProbe(scm);
  ASSERT_TRUE(scm.startService(o.service));
  ASSERT_TRUE(scm.deleteService(o.service));
  const char* key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Probe";
  EXPECT_EQ(m.system().registry().readDword(key, "DeleteFlag"), 1u);
  EXPECT_FALSE(scm.deleteService(o.service));
  EXPECT_EQ(lastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(create(scm, o.manager), nullptr);
  EXPECT_EQ(lastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  SERVICE_STATUS st;
  ASSERT_TRUE(scm.controlService(o.service, SERVICE_CONTROL_STOP, &st));
  EXPECT_TRUE(m.system().registry().keyExists(key)) << "still stop-pending";
  // "pending 1" allows one pending answer. The next query finds the service stopped, and with that
  // the marked key is removed.
  EXPECT_EQ(stateOf(scm, o.service), SERVICE_STOP_PENDING);
  EXPECT_EQ(stateOf(scm, o.service), SERVICE_STOPPED);
  EXPECT_FALSE(m.system().registry().keyExists(key)) << "gone once stopped";
}

TEST(Services, AServiceLeftByAnEarlierRunIsThereAndStarts) {
  ServiceMachine m;
  // Writes the key by hand, without createService, as if an earlier process had installed the
  // service. Type 1 is SERVICE_KERNEL_DRIVER. The manager must accept the service on the strength
  // of these two values.
  m.system().registry().writeDword("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Probe", "Type", 1);
  m.system().registry().writeString("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Probe", "ImagePath",
                                    ServiceMachine::kImage, REG_EXPAND_SZ);
  ServiceManager scm(m.system());
  Opened o{scm};
  o.manager = scm.openManager(SC_MANAGER_ALL_ACCESS);
  EXPECT_EQ(create(scm, o.manager), nullptr);
  EXPECT_EQ(lastError(), ERROR_SERVICE_EXISTS);
  o.service = scm.openService(o.manager, "Probe", SERVICE_ALL_ACCESS);
  ASSERT_NE(o.service, nullptr);
  EXPECT_TRUE(scm.startService(o.service));
  EXPECT_EQ(stateOf(scm, o.service), SERVICE_RUNNING);
}

TEST(Services, HandlesCarryTheirAccessAndAreClosedOnce) {
  ServiceMachine m;
  ServiceManager scm(m.system());
  SC_HANDLE reader = scm.openManager(SC_MANAGER_CONNECT);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(create(scm, reader), nullptr);
  EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED);
  // GENERIC_WRITE includes the right to create services, which SC_MANAGER_CONNECT above lacks.
  SC_HANDLE writer = scm.openManager(GENERIC_WRITE);
  SC_HANDLE made = create(scm, writer);
  ASSERT_NE(made, nullptr);
  // Opening needs no more than the connect right on the manager; what may then be done depends on
  // the access asked for here.
  SC_HANDLE queryOnly = scm.openService(reader, "Probe", SERVICE_QUERY_STATUS);
  EXPECT_FALSE(scm.startService(queryOnly));
  EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(scm.deleteService(queryOnly));
  EXPECT_FALSE(scm.startService(reader)) << "a manager handle is no service handle";
  EXPECT_EQ(lastError(), ERROR_INVALID_HANDLE);
  // Two manager and two service handles. The refused create and the failed calls opened none.
  EXPECT_EQ(scm.openHandleCount(), 4u);
  for (SC_HANDLE h : {reader, writer, made, queryOnly}) EXPECT_TRUE(scm.closeServiceHandle(h));
  EXPECT_FALSE(scm.closeServiceHandle(made));
  EXPECT_EQ(scm.openHandleCount(), 0u);
}

// The name ends at the line break, and the blank after the colon is optional. Capitals, slashes
// and an empty name are refused.
TEST(Services, DriverImagesNameAModuleAndNothingElse) {
  EXPECT_EQ(driverModuleOfImage("sim-driver: board\r\nanything"), "board");
  EXPECT_EQ(driverModuleOfImage("sim-driver:board"), "board");
  EXPECT_EQ(driverModuleOfImage("sim-driver: Board"), std::nullopt);
  EXPECT_EQ(driverModuleOfImage("sim-driver: /bin/sh"), std::nullopt);
  EXPECT_EQ(driverModuleOfImage("sim-driver:"), std::nullopt);
  // The literal is split because the E of ELF would otherwise be read as another digit of the hex
  // escape.
  EXPECT_EQ(driverModuleOfImage("\x7f" "ELF"), std::nullopt);
}

// The generation counts accepted requests: it starts at 0 and becomes 1 for the restart and 2 for
// the power-off. The requests refused for lack of the privilege or as unsupported leave it alone.
TEST(Power, ARestartNeedsThePrivilegeAndIsRecordedForTheMachine) {
  TestDir dir;
  System system(dir.path());
  EXPECT_EQ(lastPowerRequest(dir.path()).generation, 0u);
  // Drops the privilege first, so that the refusal below does not depend on the state it starts
  // in.
  adjustShutdownPrivilege(system, false);
  EXPECT_FALSE(exitWindowsEx(system, EWX_REBOOT | EWX_FORCE, 0));
  EXPECT_EQ(lastError(), ERROR_PRIVILEGE_NOT_HELD);
  ASSERT_TRUE(adjustShutdownPrivilege(system, true));
  EXPECT_EQ(lastError(), ERROR_SUCCESS);
  EXPECT_FALSE(exitWindowsEx(system, EWX_LOGOFF, 0));
  EXPECT_EQ(lastError(), ERROR_NOT_SUPPORTED);
  ASSERT_TRUE(exitWindowsEx(system, EWX_REBOOT | EWX_FORCE, 0));
  EXPECT_EQ(lastPowerRequest(dir.path()).generation, 1u);
  EXPECT_EQ(lastPowerRequest(dir.path()).action, "restart");
  ASSERT_TRUE(exitWindowsEx(system, EWX_POWEROFF, 0));
  EXPECT_EQ(lastPowerRequest(dir.path()).generation, 2u);
  EXPECT_EQ(lastPowerRequest(dir.path()).action, "power-off");
  adjustShutdownPrivilege(system, false);
}

TEST(Power, AMachineCanDenyThePrivilege) {
  TestDir dir;
  std::ofstream(dir.path() / kMachineFile) << "[power]\nshutdown_privilege = denied\n";
  System system(dir.path());
  // The call returns TRUE although nothing was granted, as AdjustTokenPrivileges does on Windows.
  // Only lastError tells the difference, so a caller has to check it even after success.
  EXPECT_TRUE(adjustShutdownPrivilege(system, true));
  EXPECT_EQ(lastError(), ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(exitWindowsEx(system, EWX_REBOOT, 0));
  EXPECT_EQ(lastError(), ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(lastPowerRequest(dir.path()).generation, 0u);
}

// Sleep moves the virtual clock forward: 1000 at the start plus 300 and 200 gives 1500.
TEST(Clock, AVirtualClockReplacesTheProcessClockForAScope) {
  VirtualClock v(1000);
  {
    ScopedClock scoped(v);
    Sleep(300);
    Sleep(200);
    EXPECT_EQ(GetTickCount(), 1500u);
  }
  EXPECT_EQ(v.sleptMs(), 500u);
  EXPECT_EQ(v.sleepCount(), 2u);
  // The end of the scope has put another clock back in place, while v keeps its totals.
  EXPECT_NE(&processClock(), &v);
}

}  // namespace
