/*
 * Exercises the registry that is kept as a text file in the test's folder, through both its handle
 * calls and its path-based helpers such as readString. The file is the shared state: several
 * Registry objects, in one process or in forked children, work on the same file and must see each
 * other's writes. Hooks for atomic writes and file syncs let tests stop a writer midway or count
 * flushes. Children leave through _exit, except where exit handling is itself under test, and
 * report through their exit status or through files.
 */
#include "platform/win/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/win/fs.h"
#include "platform/win/machine_config.h"
#include "platform/win/tests/test_dir.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace {

constexpr const char* kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

class RegistryTest : public ::testing::Test {
 protected:
  TestDir dir;
  fs::path file() const { return dir.path() / "registry.reg"; }
};

// Walks a class key with three subkeys and an adapter key with three values, checking lengths,
// order, buffer limits and handle counts. Lengths reported by queryInfoKey leave out the
// terminator for names but include it for string data.
TEST_F(RegistryTest, EnumeratesSubkeysAndValuesWithTheCallersCapacities) {
  Registry reg(file());
  std::string adapter = std::string("HKLM\\") + kClassKey + "\\0000";
  ASSERT_EQ(reg.writeString(adapter, "ComponentId", "pci\\ven_1234&dev_5678"), ERROR_SUCCESS);
  // At 300 characters this name cannot fit the 260-unit buffer used for enumeration below, so it
  // provokes the skipped entry in the middle.
  ASSERT_EQ(reg.writeString(adapter, std::string(300, 'N'), "long name"), ERROR_SUCCESS);
  ASSERT_EQ(reg.writeString(adapter, "DriverDesc", "Gigabit adapter"), ERROR_SUCCESS);
  ASSERT_EQ(reg.writeString(std::string("HKLM\\") + kClassKey + "\\Properties", "x", "y"), ERROR_SUCCESS);
  ASSERT_EQ(reg.writeString(std::string("HKLM\\") + kClassKey + "\\0001", "x", "y"), ERROR_SUCCESS);

  HKEY cls = nullptr;
  ASSERT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, kClassKey, KEY_READ, &cls), ERROR_SUCCESS);
  RegKeyInfo info;
  ASSERT_EQ(reg.queryInfoKey(cls, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.subKeys, 3u);
  EXPECT_EQ(info.maxSubKeyLen, 10u);  // "Properties"

  // Subkeys come in alphabetical order; the name capacity counts the terminator.
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[260];
    // The capacity goes in counting the terminator and comes back as the length without it, so it
    // must be reset for each call.
    DWORD cap = 260;
    LONG rc = reg.enumKeyW(cls, i, name, &cap);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    names.push_back(utf16ToUtf8(std::u16string(name, cap)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"0000", "0001", "Properties"}));
  char small[4];
  DWORD cap = 4;
  EXPECT_EQ(reg.enumKey(cls, 0, small, &cap), ERROR_INSUFFICIENT_BUFFER) << "0000 and its terminator need 5";
  char exact[5];
  cap = 5;
  EXPECT_EQ(reg.enumKey(cls, 0, exact, &cap), ERROR_SUCCESS);
  EXPECT_EQ(cap, 4u);
  EXPECT_STREQ(exact, "0000");

  HKEY sub = nullptr;
  ASSERT_EQ(reg.openKey(cls, "0000", KEY_READ, &sub), ERROR_SUCCESS);
  ASSERT_EQ(reg.queryInfoKey(sub, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.values, 3u);
  EXPECT_EQ(info.maxValueNameLen, 300u);
  // Data is measured as UTF-16 bytes: 21 characters and a terminator make 22 units, or 44 bytes.
  EXPECT_EQ(info.maxValueLen, (std::strlen("pci\\ven_1234&dev_5678") + 1) * 2);

  // Values come in creation order; a name longer than the capacity is 122
  // and the enumeration goes on past it.
  std::vector<LONG> results;
  std::vector<std::string> texts;
  for (DWORD i = 0;; ++i) {
    char16_t name[260];
    DWORD nameCap = 260;
    // The buffers are sized from queryInfoKey's maximum, so the data fits and only the name can be
    // too long.
    std::vector<BYTE> data(info.maxValueLen);
    DWORD dataLen = info.maxValueLen;
    DWORD type = 0;
    LONG rc = reg.enumValueW(sub, i, name, &nameCap, &type, data.data(), &dataLen);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    results.push_back(rc);
    if (rc == ERROR_SUCCESS) {
      EXPECT_EQ(type, REG_SZ);
      std::u16string units;
      // Joins little-endian byte pairs into UTF-16 units. The stored terminator becomes a unit
      // too, and c_str() below cuts the text there.
      for (DWORD k = 0; k + 1 < dataLen; k += 2) units.push_back(static_cast<char16_t>(data[k] | (data[k + 1] << 8)));
      texts.push_back(utf16ToUtf8(std::u16string(name, nameCap)) + "=" + utf16ToUtf8(units.c_str()));
    }
  }
  EXPECT_EQ(results, (std::vector<LONG>{ERROR_SUCCESS, ERROR_INSUFFICIENT_BUFFER, ERROR_SUCCESS}));
  EXPECT_EQ(texts, (std::vector<std::string>{"ComponentId=pci\\ven_1234&dev_5678", "DriverDesc=Gigabit adapter"}));

  // Data that does not fit reports ERROR_MORE_DATA and the size it needs.
  BYTE tiny[4];
  DWORD tinyLen = sizeof tiny;
  EXPECT_EQ(reg.queryValueW(sub, "DriverDesc", nullptr, tiny, &tinyLen), ERROR_MORE_DATA);
  // "Gigabit adapter" has 15 characters; with the terminator that is 16 units of 2 bytes. The
  // narrow query further down needs 16 bytes for the same value.
  EXPECT_EQ(tinyLen, 32u);
  // The narrow flavour returns UTF-8 with its terminator.
  char narrow[64];
  DWORD narrowLen = sizeof narrow;
  DWORD type = 0;
  EXPECT_EQ(reg.queryValue(sub, "driverdesc", &type, reinterpret_cast<BYTE*>(narrow), &narrowLen), ERROR_SUCCESS);
  EXPECT_EQ(narrowLen, 16u);
  EXPECT_STREQ(narrow, "Gigabit adapter");

  EXPECT_EQ(reg.openKeyCount(), 2u);
  EXPECT_EQ(reg.closeKey(sub), ERROR_SUCCESS);
  EXPECT_EQ(reg.closeKey(cls), ERROR_SUCCESS);
  // A handle is dead after its first close, and the failed second close leaves the count of open
  // keys alone.
  EXPECT_EQ(reg.closeKey(cls), ERROR_INVALID_HANDLE);
  EXPECT_EQ(reg.openKeyCount(), 0u);
}

// The first creation fixes a key's spelling; later lookups match it in any case and with a
// trailing backslash, without creating a second key.
TEST_F(RegistryTest, NamesAreCaseBlindAndKeepTheirSpelling) {
  Registry reg(file());
  HKEY k = nullptr;
  bool created = false;
  ASSERT_EQ(reg.createKey(HKEY_LOCAL_MACHINE, "Software\\Norbeck\\LPXWin", &k, &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  reg.closeKey(k);
  ASSERT_EQ(reg.createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\NORBECK\\lpxwin\\", &k, &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);
  const char dir[] = "C:\\LPX\\";
  // sizeof counts the terminator, so the stored string is a terminated one.
  ASSERT_EQ(reg.setValue(k, "Directory", REG_SZ, reinterpret_cast<const BYTE*>(dir), sizeof dir), ERROR_SUCCESS);
  reg.closeKey(k);
  EXPECT_EQ(reg.readString("hklm\\software\\norbeck\\LPXWIN", "DIRECTORY"), "C:\\LPX\\");
  std::string text = fileText(file());
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Norbeck\\LPXWin]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Directory\"=\"C:\\\\LPX\\\\\""), std::string::npos) << text;
  // HKEY_CLASSES_ROOT lies under HKLM\Software\Classes.
  ASSERT_EQ(reg.createKey(HKEY_CLASSES_ROOT, "Dialix.Dial", &k), ERROR_SUCCESS);
  reg.closeKey(k);
  EXPECT_TRUE(reg.keyExists("HKLM\\Software\\Classes\\dialix.dial"));
}

// The inner block ends the first Registry, so the second one has to get its values from the file
// and not from the first one's memory.
TEST_F(RegistryTest, EveryValueTypeSurvivesTheFile) {
  {
    Registry reg(file());
    HKEY k = nullptr;
    ASSERT_EQ(reg.createKey(HKEY_CURRENT_USER, "Types", &k), ERROR_SUCCESS);
    DWORD d = 0xDEADBEEF;
    ASSERT_EQ(reg.setValueW(k, "dword", REG_DWORD, reinterpret_cast<BYTE*>(&d), 4), ERROR_SUCCESS);
    const BYTE bin[] = {0, 1, 0xFF};
    ASSERT_EQ(reg.setValueW(k, "bin", REG_BINARY, bin, 3), ERROR_SUCCESS);
    // A string without its terminator, as a careless installer writes it.
    const BYTE raw[] = {'A', 0, 'B', 0};
    ASSERT_EQ(reg.setValueW(k, "unterminated", REG_SZ, raw, 4), ERROR_SUCCESS);
    // The literal holds nine characters: "one" and "two" with a terminator each, and the literal's
    // own NUL that ends the list. As UTF-16 that is the 18 bytes expected below.
    const char multi[] = "one\0two\0";
    ASSERT_EQ(reg.setValue(k, "multi", REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
              ERROR_SUCCESS);
    const char quoted[] = "say \"hi\" \\ bye";
    // An empty name addresses the key's default value. The text has quotes and a backslash, which
    // the file format must escape and restore.
    ASSERT_EQ(reg.setValue(k, "", REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(quoted), sizeof quoted),
              ERROR_SUCCESS);
    reg.closeKey(k);
  }
  Registry again(file());
  HKEY k = nullptr;
  ASSERT_EQ(again.openKey(HKEY_CURRENT_USER, "types", KEY_READ, &k), ERROR_SUCCESS);
  BYTE buf[64];
  DWORD len = sizeof buf, type = 0;
  ASSERT_EQ(again.queryValueW(k, "DWORD", &type, buf, &len), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(len, 4u);
  // The top byte is cast to unsigned before the shift, because 0xDE shifted left by 24 does not
  // fit a signed int.
  EXPECT_EQ(buf[0] | (buf[1] << 8) | (buf[2] << 16) | (uint32_t(buf[3]) << 24), 0xDEADBEEFu);
  len = sizeof buf;
  ASSERT_EQ(again.queryValueW(k, "unterminated", &type, buf, &len), ERROR_SUCCESS);
  EXPECT_EQ(len, 4u) << "no terminator is added";
  len = sizeof buf;
  ASSERT_EQ(again.queryValueW(k, "multi", &type, buf, &len), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(len, 18u);
  len = sizeof buf;
  ASSERT_EQ(again.queryValueW(k, "bin", &type, buf, &len), ERROR_SUCCESS);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(buf[2], 0xFF);
  EXPECT_EQ(again.readString("HKCU\\Types", ""), "say \"hi\" \\ bye");
  again.closeKey(k);
}

// The parent's Registry has already read Counter as 1 when the child changes it, so the second
// read in the parent passes only if a registry notices that the file has changed underneath it.
TEST_F(RegistryTest, AValueWrittenInOneProcessIsReadInAnother) {
  Registry reg(file());
  ASSERT_EQ(reg.writeDword("HKLM\\Software\\Test", "Counter", 1), ERROR_SUCCESS);
  EXPECT_EQ(reg.readDword("HKLM\\Software\\Test", "Counter"), 1u);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own Registry, as a separate program would, and does not use the parent's
    // object it inherited.
    Registry other(file());
    bool ok = other.readDword("HKLM\\Software\\Test", "Counter") == 1u &&
              other.writeDword("HKLM\\Software\\Test", "Counter", 2) == ERROR_SUCCESS &&
              other.writeString("HKLM\\Software\\Test", "From", "child") == ERROR_SUCCESS;
    // _exit skips destructors and exit handlers, so the child does not run the parent's copied
    // test cleanup, such as that of the TestDir.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(reg.readDword("HKLM\\Software\\Test", "Counter"), 2u);
  EXPECT_EQ(reg.readString("HKLM\\Software\\Test", "From"), "child");
}

// Four children each add 25 values under names of their own. A writer that saved the whole file
// from an outdated copy would drop another's values, and the final count would fall short.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  Registry reg(file());
  ASSERT_EQ(reg.writeString("HKLM\\Software\\Test", "seed", "x"), ERROR_SUCCESS);
  constexpr int kChildren = 4, kWrites = 25;
  std::vector<pid_t> kids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Registry mine(file());
      for (int i = 0; i < kWrites; ++i) {
        if (mine.writeDword("HKLM\\Software\\Test", "c" + std::to_string(c) + "_" + std::to_string(i), i) !=
            ERROR_SUCCESS)
          _exit(1);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY k = nullptr;
  ASSERT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "Software\\Test", KEY_READ, &k), ERROR_SUCCESS);
  RegKeyInfo info;
  ASSERT_EQ(reg.queryInfoKey(k, &info), ERROR_SUCCESS);
  // The seed value plus 4 times 25 makes 101.
  EXPECT_EQ(info.values, 1u + kChildren * kWrites);
  reg.closeKey(k);
}

// A save writes new content and then renames it over the old file. Stopping a child between the
// two steps must leave the old file byte for byte, and a new Registry must read it without a
// problem.
TEST_F(RegistryTest, ACrashBeforeTheRenameLeavesTheOldRegistryWhole) {
  Registry reg(file());
  ASSERT_EQ(reg.writeString("HKLM\\Software\\Test", "Kept", "old"), ERROR_SUCCESS);
  std::string before = fileText(file());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook is set in the child after the fork, so the parent's own writes are not cut short.
    // Exit code 42 tells an interrupted write from one that ran to the end, which would give 0.
    setAtomicWriteInterruptForTest([] { _exit(42); });
    Registry other(file());
    other.writeString("HKLM\\Software\\Test", "Kept", std::string(100000, 'n'));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the writer must have stopped between write and rename";
  EXPECT_EQ(fileText(file()), before);
  Registry fresh(file());
  EXPECT_EQ(fresh.readString("HKLM\\Software\\Test", "Kept"), "old");
  EXPECT_EQ(fresh.problem(), "");
}

// Writes replace the file without a disk flush each; the registry reaches
// the disk at RegFlushKey, when the registry goes, and when the process
// exits. A writer that dies without exiting loses nothing either: every
// other reader sees what it wrote.
class RegistryFlushTest : public RegistryTest {
 protected:
  void SetUp() override {
    setFileSyncObserverForTest([this](const fs::path& p) {
      // Syncs of other paths are ignored, so the count covers the registry file alone.
      if (p == file()) ++flushes;
    });
  }
  // The observer captures this and is held outside the fixture, so it must be removed before the
  // fixture goes.
  void TearDown() override { setFileSyncObserverForTest({}); }
  int flushes = 0;
};

// The count goes from 0 after ten writes to 1 at the first flushKey, stays there for a repeated
// flush and for one more write, and reaches 2 when the block ends.
TEST_F(RegistryFlushTest, ValuesAreNotFlushedOneByOneButAtFlushKeyAndWhenTheRegistryGoes) {
  {
    Registry reg(file());
    for (int i = 0; i < 10; ++i) ASSERT_EQ(reg.writeDword("HKLM\\Software\\Test", "v" + std::to_string(i), i), ERROR_SUCCESS);
    EXPECT_EQ(flushes, 0);
    // This second Registry only reads, so its end adds no flush to the count.
    Registry other(file());
    EXPECT_EQ(other.readDword("HKLM\\Software\\Test", "v9"), 9u) << "written at once, flushed or not";
    HKEY k = nullptr;
    ASSERT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "Software\\Test", KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(reg.flushKey(k), ERROR_SUCCESS);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(reg.flushKey(k), ERROR_SUCCESS);
    EXPECT_EQ(flushes, 1) << "nothing new to flush";
    // No key was opened under this value, so it stands for a bad handle.
    EXPECT_EQ(reg.flushKey(reinterpret_cast<HKEY>(std::uintptr_t{0x77})), ERROR_INVALID_HANDLE);
    reg.closeKey(k);
    ASSERT_EQ(reg.writeDword("HKLM\\Software\\Test", "last", 1), ERROR_SUCCESS);
    EXPECT_EQ(flushes, 1);
  }
  EXPECT_EQ(flushes, 2) << "the registry flushes what it wrote when it goes";
}

// Runs one child that leaves through exit, where exit handlers flush the registry, and one that
// leaves through _exit, where they are skipped. The value must be readable either way; only the
// flush differs.
TEST_F(RegistryFlushTest, AnExitingWriterFlushesAndADyingOneLosesNothing) {
  for (bool exits : {true, false}) {
    SCOPED_TRACE(exits ? "exit" : "killed");
    const fs::path seen = dir.path() / "flushed.txt";
    // Removes the mark of the first round, which would otherwise make the second look flushed.
    fs::remove(seen);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A counter in the child's memory would be lost to the parent, so the observer leaves its
      // mark in a file.
      setFileSyncObserverForTest([&](const fs::path& p) {
        if (p == file()) std::ofstream(seen, std::ios::app) << "flushed\n";
      });
      // Kept past the end of main, as a process's own machine is.
      auto* reg = new Registry(file());
      reg->writeString("HKLM\\Software\\Test", exits ? "Exit" : "Killed", "written");
      if (exits) std::exit(0);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(fs::exists(seen), exits);
    Registry fresh(file());
    EXPECT_EQ(fresh.readString("HKLM\\Software\\Test", exits ? "Exit" : "Killed"), "written");
  }
}

TEST_F(RegistryTest, ACorruptFileNamesItsLineAndIsNeverWritten) {
  // The third line has a dword that is not hexadecimal, which is where the reported position
  // registry.reg:3: comes from.
  const std::string text = "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"x\"=\"1\"\n\"y\"=dword:zz\n";
  {
    std::ofstream(file()) << text;
  }
  Registry reg(file());
  HKEY k = nullptr;
  EXPECT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "Software\\A", KEY_READ, &k), ERROR_REGISTRY_CORRUPT);
  // The write concerns an unrelated key and is refused all the same: saving would replace the
  // whole file, including the part that could not be read.
  EXPECT_EQ(reg.writeString("HKLM\\Software\\B", "z", "1"), ERROR_REGISTRY_CORRUPT);
  EXPECT_NE(reg.problem().find("registry.reg:3:"), std::string::npos) << reg.problem();
  EXPECT_EQ(fileText(file()), text);
}

TEST_F(RegistryTest, FaultKnobsFailTheChosenOpenAndRead) {
  Registry reg(file());
  ASSERT_EQ(reg.writeString("HKLM\\Software\\A\\0000", "ComponentId", "x"), ERROR_SUCCESS);
  ASSERT_EQ(reg.writeString("HKLM\\Software\\A\\0001", "ComponentId", "y"), ERROR_SUCCESS);
  // An open fault takes a key and an error code, a read fault a key, a value name and a code. Here
  // 5 is ERROR_ACCESS_DENIED and 31 is ERROR_GEN_FAILURE. Keys match case-blind, with the root in
  // its long or short form.
  auto config = MachineConfig::parse(
      "[registry.faults]\n"
      "open.1 = HKEY_LOCAL_MACHINE\\Software\\A\\0001 | 5\n"
      "read.1 = HKLM\\Software\\A\\0000 | componentid | 31\n",
      "machine.ini");
  reg.loadFaults(config);
  HKEY k = nullptr;
  EXPECT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "software\\a\\0001", KEY_READ, &k), ERROR_ACCESS_DENIED);
  ASSERT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "Software\\A\\0000", KEY_READ, &k), ERROR_SUCCESS);
  BYTE buf[32];
  DWORD len = sizeof buf;
  EXPECT_EQ(reg.queryValueW(k, "ComponentId", nullptr, buf, &len), ERROR_GEN_FAILURE);
  char16_t name[32];
  DWORD nameLen = 32;
  len = sizeof buf;
  // A read fault on a value also hits the enumeration that would deliver it, not just the query by
  // name.
  EXPECT_EQ(reg.enumValueW(k, 0, name, &nameLen, nullptr, buf, &len), ERROR_GEN_FAILURE);
  RegKeyInfo info;
  EXPECT_EQ(reg.queryInfoKey(k, &info), ERROR_SUCCESS);
  // Info queries have a fault of their own: the open and read faults above left queryInfoKey
  // working. clearFaults then lifts all three kinds.
  reg.failQueryInfo("HKLM\\software\\a\\0000", ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg.queryInfoKey(k, &info), ERROR_ACCESS_DENIED);
  reg.closeKey(k);
  reg.clearFaults();
  ASSERT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "Software\\A\\0000", KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(reg.queryInfoKey(k, &info), ERROR_SUCCESS);
  reg.closeKey(k);
  EXPECT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "software\\a\\0001", KEY_READ, &k), ERROR_SUCCESS);
  reg.closeKey(k);

  auto bad = MachineConfig::parse("[registry.faults]\nopen.1 = HKLM\\X | lots\n", "machine.ini");
  try {
    // The bad code stands on the second line of the text, and the name given to parse serves as
    // the file name in the message.
    reg.loadFaults(bad);
    FAIL() << "a bad knob must be refused";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("machine.ini:2"), std::string::npos) << e.what();
  }
}

// deleteKey refuses a key that has subkeys, while deleteTree takes the whole branch. B can be
// deleted although b is open on it.
TEST_F(RegistryTest, AKeyDeletedUnderAnOpenHandleReportsItAndDeleteKeyKeepsChildren) {
  Registry reg(file());
  ASSERT_EQ(reg.writeString("HKLM\\Software\\A\\B", "v", "1"), ERROR_SUCCESS);
  HKEY a = nullptr, b = nullptr;
  ASSERT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "Software\\A", KEY_READ, &a), ERROR_SUCCESS);
  ASSERT_EQ(reg.openKey(a, "B", KEY_READ, &b), ERROR_SUCCESS);
  EXPECT_EQ(reg.deleteKey(HKEY_LOCAL_MACHINE, "Software\\A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg.deleteKey(a, "B"), ERROR_SUCCESS);
  RegKeyInfo info;
  // The handle itself is still open, so the answer is that its key is gone, not that the handle is
  // invalid; it must still be closed.
  EXPECT_EQ(reg.queryInfoKey(b, &info), ERROR_KEY_DELETED);
  EXPECT_EQ(reg.deleteTree(HKEY_LOCAL_MACHINE, "Software\\A"), ERROR_SUCCESS);
  EXPECT_FALSE(reg.keyExists("HKLM\\Software\\A"));
  reg.closeKey(a);
  reg.closeKey(b);
}

}  // namespace
