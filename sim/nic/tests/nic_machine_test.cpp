/*
 * Checks how a nic section of a machine description becomes adapter settings, and how a simulated
 * machine built from such a description exposes its adapters as devices that can be opened. The
 * first tests hand text straight to the settings reader through a helper that adds the section
 * header. The later ones build a temporary machine and go through its device namespace or its
 * loaded configuration, so they cover parsing and loading together.
 */
#include <gtest/gtest.h>

#include "platform/win/machine_config.h"
#include "platform/win/system.h"
#include "sim/machine/temp_machine.h"
#include "sim/nic/ndis_protocol.h"
#include "sim/nic/nic_config.h"

using namespace platform::win;
using namespace sim::nic;

namespace {

MachineConfig parse(const std::string& body) { return MachineConfig::parse("[nic.0]\n" + body, "machine.ini"); }

TEST(NicConfig, ReadsTheCableAndItsKnobs) {
  // The pair values cover four accepted forms: a word alone, a word in capitals with a distance, a
  // bare state number with a distance, and a word with extra spaces before its distance.
  NicSettings s = readNicSettings(parse("driver = nic\n"
                                        "device = {G}\n"
                                        "enabled = no\n"
                                        "link = 100\n"
                                        "dsp = no\n"
                                        "length_class = 9\n"
                                        "pair12 = normal\n"
                                        "pair36 = OPEN 12345\n"
                                        "pair45 = 7 30\n"
                                        "pair78 = mismatch   800\n"
                                        "test_polls = 5\n"
                                        "link_drops_during_test = no\n"
                                        "fail.speed = 87\n"
                                        "reply_bytes.result = 3\n"),
                                  "nic.0");
  EXPECT_EQ(s.device, "{G}");
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.cable.linkMbps, 100u);
  EXPECT_FALSE(s.cable.dsp);
  EXPECT_EQ(s.cable.lengthClass, 9);
  EXPECT_EQ(s.cable.pairs[0].state, 0);
  EXPECT_EQ(s.cable.pairs[1].state, 2);
  EXPECT_EQ(s.cable.pairs[1].distanceMm, 12345u);
  EXPECT_EQ(s.cable.pairs[2].state, 7);
  EXPECT_EQ(s.cable.pairs[2].distanceMm, 30u);
  EXPECT_EQ(s.cable.pairs[3].state, 4);
  EXPECT_EQ(s.cable.pairs[3].distanceMm, 800u);
  EXPECT_EQ(s.testPolls, 5u);
  EXPECT_FALSE(s.linkDropsDuringTest);
  EXPECT_EQ(s.failures.at(kOidLinkSpeed), 87u);
  EXPECT_EQ(s.replyLimits.at(kOidTestResult), 3u);
  // The word "down" reads as a speed of 0.
  EXPECT_EQ(readNicSettings(parse("device = {G}\nlink = down\n"), "nic.0").cable.linkMbps, 0u);
}

TEST(NicConfig, BadValuesNameTheirLine) {
  const char* bad[] = {
      "link = 2500\n",           "pair12 = broken\n",   "pair12 = open far\n", "length_class = 256\n",
      "fail.everything = 31\n",  "reply_bytes.result = 2000\n", "test_polls = -1\n",
  };
  for (const char* line : bad) {
    try {
      readNicSettings(parse(std::string("device = {G}\n") + line), "nic.0");
      ADD_FAILURE() << line << " was accepted";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find("machine.ini:3"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(readNicSettings(parse("link = 10\n"), "nic.0"), ConfigError) << "a device name is needed";
  EXPECT_THROW(readNicSettings(parse("device = a\\b\n"), "nic.0"), ConfigError);
}

TEST(NicMachine, TheMachineLoadsTheDriverAndItsDevices) {
  sim::machine::TempMachine m;
  m.writeDescription(
      "[nic.0]\ndriver = nic\ndevice = {11111111-2222-3333-4444-555555555555}\n"
      "[nic.1]\ndriver = nic\ndevice = {OFF}\nenabled = no\n");
  DeviceNamespace& devices = m.system().devices();
  HANDLE h = devices.createFile("\\\\.\\{11111111-2222-3333-4444-555555555555}");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << errorName(lastError());
  std::uint32_t q = kOidLinkSpeed;
  BYTE out[4];
  DWORD got = 0;
  // The query sends a 4-byte object id and offers a 4-byte buffer, so a count of 4 means the whole
  // value came back.
  EXPECT_EQ(devices.deviceIoControl(h, kIoctlQueryGlobalStats, &q, 4, out, 4, &got), TRUE);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(devices.closeHandle(h), TRUE);
  // A section with "enabled = no" gives no device that can be opened.
  EXPECT_EQ(devices.createFile("\\\\.\\{OFF}"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(devices.createFile("\\\\.\\{nothing}"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(lastError(), ERROR_FILE_NOT_FOUND);
  // The one good handle was closed above, so a count other than 0 would mean that a failed open
  // left a handle behind.
  EXPECT_EQ(devices.openHandleCount(), 0u);
}

TEST(NicMachine, TheDefaultMachineHasTheFaultyCable) {
  sim::machine::TempMachine m(sim::machine::TempMachine::From::Default);
  System& system = m.system();
  EXPECT_EQ(system.problem(), "");
  auto sections = system.config().sections("nic.");
  // This has to stop the test on failure, because sections[0] is read next.
  ASSERT_EQ(sections.size(), 1u);
  NicSettings s = readNicSettings(system.config(), sections[0]);
  int open = 0, shorts = 0;
  for (const PairResult& p : s.cable.pairs) {
    // Each comparison adds 0 or 1, so the sums count the pairs in each state.
    open += p.state == static_cast<std::uint8_t>(PairState::Open);
    shorts += p.state == static_cast<std::uint8_t>(PairState::Short);
  }
  EXPECT_EQ(open, 1);
  EXPECT_EQ(shorts, 1);
  EXPECT_TRUE(system.devices().has(s.device));
}

}  // namespace
