/*
 * Tests the device namespace, which maps names to devices, hands out handles and routes control
 * calls by handle. A fake device records what reaches it, so the tests can tell what the namespace
 * answered itself from what the device did. They cover the life of a handle, names that cannot be
 * opened, the boot hook that adds devices late, and null buffers.
 */
#include "platform/win/devices.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform::win;

namespace {

// Answers code 1 by echoing its input, and counts opens and closes.
class EchoDevice : public Device {
 public:
  DWORD openError = ERROR_SUCCESS;
  int opens = 0, closes = 0;
  std::vector<DWORD> codes;
  // Counts only opens that succeed, so `opens` and `closes` must match once all handles are
  // closed.
  DWORD open() override {
    if (openError == ERROR_SUCCESS) ++opens;
    return openError;
  }
  void close() override { ++closes; }
  // Copies the smaller of the two sizes: 4 bytes in and 8 out return 4. A refused code leaves
  // `returned` untouched, which the test of the namespace relies on.
  DWORD control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* returned) override {
    codes.push_back(code);
    if (code != 1) return ERROR_INVALID_PARAMETER;
    std::size_t n = std::min(in.size(), out.size());
    std::memcpy(out.data(), in.data(), n);
    *returned = static_cast<DWORD>(n);
    return ERROR_SUCCESS;
  }
};

TEST(Devices, OpenRouteAndCloseCountHandles) {
  DeviceNamespace ns;
  auto dev = std::make_shared<EchoDevice>();
  ns.add("{ABC-123}", dev);
  HANDLE h = ns.createFile("\\\\.\\{abc-123}");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE h2 = ns.createFile("\\\\.\\{ABC-123}");
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  EXPECT_NE(h, h2);
  EXPECT_EQ(ns.openHandleCount(), 2u);

  const BYTE in[4] = {1, 2, 3, 4};
  BYTE out[8] = {};
  DWORD got = 99;
  ASSERT_TRUE(ns.deviceIoControl(h, 1, in, 4, out, 8, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(out[3], 4);
  EXPECT_FALSE(ns.deviceIoControl(h, 7, in, 4, out, 8, &got));
  EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
  // The device did not write this on code 7, so the change from 4 to 0 is the namespace's own
  // doing.
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(dev->codes, (std::vector<DWORD>{1, 7}));

  EXPECT_TRUE(ns.closeHandle(h));
  EXPECT_FALSE(ns.closeHandle(h));
  EXPECT_EQ(lastError(), ERROR_INVALID_HANDLE);
  // The closed handle is stopped before the device: `codes` was 1 and 7, and `closes` ends at 2
  // although closeHandle was called three times.
  EXPECT_FALSE(ns.deviceIoControl(h, 1, in, 4, out, 8, &got));
  EXPECT_EQ(lastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ns.closeHandle(h2));
  EXPECT_EQ(ns.openHandleCount(), 0u);
  EXPECT_EQ(dev->opens, 2);
  EXPECT_EQ(dev->closes, 2);
}

// A refused open passes the device's own error on and leaves no handle behind; malformed paths get
// ERROR_INVALID_NAME, while a well-formed unknown name gets ERROR_FILE_NOT_FOUND.
TEST(Devices, UnknownBadAndRefusedNamesFail) {
  DeviceNamespace ns;
  auto dev = std::make_shared<EchoDevice>();
  dev->openError = ERROR_NOT_READY;
  ns.add("Disabled", dev);
  struct Case {
    const char* path;
    DWORD error;
  } cases[] = {
      {"\\\\.\\Missing", ERROR_FILE_NOT_FOUND},
      {"\\\\.\\Disabled", ERROR_NOT_READY},
      {"C:\\Windows\\file", ERROR_INVALID_NAME},
      {"\\\\.\\", ERROR_INVALID_NAME},
      {"\\\\.\\Disabled\\sub", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ns.createFile(c.path), INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(lastError(), c.error) << c.path;
  }
  EXPECT_EQ(ns.openHandleCount(), 0u);
  EXPECT_EQ(dev->opens, 0);
}

TEST(Devices, TheBootHookRunsOnceBeforeTheFirstLookup) {
  DeviceNamespace ns;
  int boots = 0;
  // The hook adds to the namespace that is calling it, so add() must work from inside a lookup.
  ns.setBootHook([&](DeviceNamespace& d) {
    ++boots;
    d.add("Booted", std::make_shared<EchoDevice>());
  });
  EXPECT_EQ(boots, 0);
  HANDLE h = ns.createFile("\\\\.\\Booted");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ns.has("booted"));
  EXPECT_EQ(ns.names(), std::vector<std::string>{"Booted"});
  EXPECT_EQ(boots, 1);
  ns.closeHandle(h);
}

TEST(Devices, NullBuffersWithLengthsAreRefused) {
  DeviceNamespace ns;
  ns.add("Echo", std::make_shared<EchoDevice>());
  HANDLE h = ns.createFile("\\\\.\\Echo");
  DWORD got = 0;
  BYTE out[4];
  EXPECT_FALSE(ns.deviceIoControl(h, 1, nullptr, 4, out, 4, &got));
  EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ns.deviceIoControl(h, 1, out, 4, nullptr, 4, &got));
  // The count of returned bytes is required too: without a place for it the call fails even with
  // good buffers.
  EXPECT_FALSE(ns.deviceIoControl(h, 1, out, 4, out, 4, nullptr));
  ns.closeHandle(h);
}

}  // namespace
