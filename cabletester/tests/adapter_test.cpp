/*
 * Runs the adapter against a simulated network card: opening and closing its device file, starting
 * a cable test and reading the status back as texts. Every request goes through the device
 * namespace to the card, which records it, so the tests check both the outputs and the queries
 * sent, with their order and buffer sizes. A driver must be opened before a start or a read can
 * succeed.
 */
#include "cabletester/adapter.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/nic/ndis_protocol.h"
#include "sim/nic/nic_device.h"

using namespace lpx;
using namespace sim::nic;
using platform::win::DeviceNamespace;

namespace {

constexpr const char* kGuid = "{2C5B6E0A-7A1D-4E43-9F5B-1D8C3A2E7B41}";

// A card registered under kGuid and an adapter that bears its name but is not yet opened. The
// adapter is declared after the namespace, so it is destroyed first and can still close its handle
// there.
struct Bench {
  DeviceNamespace devices;
  std::shared_ptr<NicDevice> nic;
  CAdapter adapter{devices};

  explicit Bench(std::uint32_t linkMbps = 1000) {
    NicSettings s;
    s.device = kGuid;
    s.cable.linkMbps = linkMbps;
    s.cable.lengthClass = 1;
    // Each pair is a state and a distance. The distances come out in whole metres, rounded: 12345
    // gives "12m" and 2500 gives "3m". The four states differ, so a mix-up of pairs would show.
    s.cable.pairs = {{{0, 0}, {2, 12345}, {1, 2500}, {3, 0}}};
    s.testPolls = 1;
    nic = std::make_shared<NicDevice>(s);
    devices.add(kGuid, nic);
    adapter.setDeviceName(u"{2C5B6E0A-7A1D-4E43-9F5B-1D8C3A2E7B41}");
  }
};

// The outputs start with values that no reply produces, so an output that was not written can be
// told from one that was.
struct Status {
  bool linkUp = false;
  std::string linkSpeed = "old speed";
  std::uint8_t testStatus = 0xEE;
  std::string lengthClass = "old class";
  std::array<std::string, 4> distances{"d", "d", "d", "d"};
  std::array<std::string, 4> pairStates{"s", "s", "s", "s"};
  bool read(CAdapter& a) { return a.readStatus(linkUp, linkSpeed, testStatus, lengthClass, distances, pairStates); }
};

TEST(Adapter, OpensTheDriversDeviceFileAndClosesItWhenDone) {
  {
    Bench b;
    EXPECT_FALSE(b.adapter.isOpen());
    ASSERT_TRUE(b.adapter.openDriver());
    EXPECT_EQ(b.adapter.devicePath(), u"\\\\.\\{2C5B6E0A-7A1D-4E43-9F5B-1D8C3A2E7B41}");
    EXPECT_TRUE(b.adapter.openDriver()) << "a second open replaces the first handle";
    EXPECT_EQ(b.devices.openHandleCount(), 1u);
    EXPECT_EQ(b.nic->openHandles(), 1u);
    b.adapter.closeDriver();
    b.adapter.closeDriver();
    EXPECT_EQ(b.devices.openHandleCount(), 0u);
    // Left open on purpose: the bench now goes out of scope with a live handle.
    ASSERT_TRUE(b.adapter.openDriver());
  }
  Bench b;
  {
    CAdapter other(b.devices);
    other.setDeviceName(u"{2C5B6E0A-7A1D-4E43-9F5B-1D8C3A2E7B41}");
    ASSERT_TRUE(other.openDriver());
    EXPECT_EQ(b.devices.openHandleCount(), 1u);
  }
  EXPECT_EQ(b.devices.openHandleCount(), 0u) << "the destructor closes the handle";
}

TEST(Adapter, AnOpenFailsWithoutAWorkingDevice) {
  struct Case {
    const char* what;
    std::u16string name;
    bool disable;
  };
  for (const Case& c : {Case{"no such device", u"{0000}", false}, Case{"no name", u"", false},
                        Case{"driver disabled", u"{2C5B6E0A-7A1D-4E43-9F5B-1D8C3A2E7B41}", true}}) {
    Bench b;
    b.nic->setEnabled(!c.disable);
    b.adapter.setDeviceName(c.name);
    EXPECT_FALSE(b.adapter.openDriver()) << c.what;
    EXPECT_FALSE(b.adapter.isOpen()) << c.what;
    // Closing after a failed open must do nothing, and leave the handle count at 0.
    b.adapter.closeDriver();
    EXPECT_EQ(b.devices.openHandleCount(), 0u) << c.what;
  }
}

TEST(Adapter, ReadStatusFillsEveryOutputFromFullReplies) {
  Bench b;
  ASSERT_TRUE(b.adapter.openDriver());
  ASSERT_TRUE(b.adapter.startTest());
  Status s;
  ASSERT_TRUE(s.read(b.adapter));
  // With one poll set, the first read after the start still meets the running test; the finished
  // result is checked after two more reads.
  EXPECT_EQ(s.testStatus, 0x10);
  EXPECT_FALSE(s.linkUp) << "the link drops while the test runs";
  ASSERT_TRUE(s.read(b.adapter));
  ASSERT_TRUE(s.read(b.adapter));
  EXPECT_TRUE(s.linkUp);
  EXPECT_EQ(s.linkSpeed, "1000");
  EXPECT_EQ(s.testStatus, 0x0A);
  EXPECT_EQ(s.lengthClass, "50m - 80m");
  EXPECT_EQ(s.distances, (std::array<std::string, 4>{"0m", "12m", "3m", "0m"}));
  EXPECT_EQ(s.pairStates, (std::array<std::string, 4>{"Normal cable", "Open cable", "Short cable", "Test failed"}));

  auto trace = b.nic->trace();
  // One start and three reads of four queries each: 1 + 3 * 4 = 13.
  ASSERT_EQ(trace.size(), 13u);
  EXPECT_EQ(trace[0].query, kOidStartTest);
  EXPECT_EQ(trace[0].outputLength, 4u);
  const std::uint32_t order[] = {kOidLinkStatus, kOidLinkSpeed, kOidTestStatus, kOidTestResult};
  // The room offered for each reply, in the order of the queries above.
  const DWORD lengths[] = {9, 4, 4, 220};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(trace[1 + i].query, order[i]);
    EXPECT_EQ(trace[1 + i].outputLength, lengths[i]);
    EXPECT_EQ(trace[1 + i].ioctl, 0x00170002u);
  }
}

TEST(Adapter, TheLinkIsUpOnlyForFourAndTheStatusIsItsLowByte) {
  struct Case {
    std::vector<BYTE> link;
    bool up;
  };
  // Only the first byte counts, and it must equal 4: 5 has the same bit set and is still no link,
  // and a 4 in the later bytes does not help.
  for (const Case& c : {Case{{4, 0, 0}, true}, Case{{5, 0, 0}, false}, Case{{4, 9, 9}, true}, Case{{0, 4, 4}, false}}) {
    Bench b;
    b.adapter.openDriver();
    b.nic->setReply(kOidLinkStatus, c.link);
    Status s;
    s.read(b.adapter);
    EXPECT_EQ(s.linkUp, c.up) << int(c.link[0]);
  }
  Bench b;
  b.adapter.openDriver();
  // As a little-endian number this is 0x0112, of which 0x12 remains.
  b.nic->setReply(kOidTestStatus, {0x12, 0x01, 0, 0});
  Status s;
  ASSERT_TRUE(s.read(b.adapter));
  EXPECT_EQ(s.testStatus, 0x12);
}

TEST(Adapter, ReadStatusStopsAtTheFirstFailedQuery) {
  Bench b;
  b.adapter.openDriver();
  b.nic->failQuery(kOidLinkSpeed, platform::win::ERROR_GEN_FAILURE);
  Status s;
  EXPECT_FALSE(s.read(b.adapter));
  EXPECT_TRUE(s.linkUp) << "the link status was read before the failure";
  EXPECT_EQ(s.linkSpeed, "old speed");
  EXPECT_EQ(s.testStatus, 0xEE);
  EXPECT_EQ(s.lengthClass, "old class");
  EXPECT_EQ(s.distances[0], "d");
  EXPECT_EQ(s.pairStates[3], "s");
  auto trace = b.nic->trace();
  ASSERT_EQ(trace.size(), 2u) << "no query after the failed one";
  EXPECT_EQ(trace[1].query, kOidLinkSpeed);

  // A short reply is no failure: its error texts are stored.
  b.nic->failQuery(kOidLinkSpeed, 0);
  b.nic->limitReply(kOidTestResult, 0);
  EXPECT_TRUE(s.read(b.adapter));
  EXPECT_EQ(s.lengthClass, "Error: CheckBuffer");
  EXPECT_EQ(s.pairStates[0], "Error: CheckBuffer");
}

TEST(Adapter, StartTestSendsOneStartQuery) {
  Bench b;
  b.adapter.openDriver();
  EXPECT_TRUE(b.adapter.startTest());
  auto trace = b.nic->trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].query, kOidStartTest);
  EXPECT_EQ(trace[0].input, (std::vector<BYTE>{0x01, 0x02, 0x82, 0xFF}));
  EXPECT_EQ(b.nic->testsStarted(), 1u);
  b.nic->failQuery(kOidStartTest, 87);
  EXPECT_FALSE(b.adapter.startTest());
  b.adapter.closeDriver();
  EXPECT_FALSE(b.adapter.startTest()) << "no handle, no test";
  // The failed start reached the card and is the second entry; the one without a handle never left
  // the adapter.
  EXPECT_EQ(b.nic->trace().size(), 2u);
}

}  // namespace
