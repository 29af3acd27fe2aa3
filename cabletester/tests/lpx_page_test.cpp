/*
 * Drives the cable tester page against a simulated network card, a registry file and a recorder
 * for message boxes, and compares what its widgets show. Bench builds that surrounding world. A
 * test first writes adapter keys, adds devices and, where needed, changes the adapter list, and
 * only then calls page(), because the page reads all of this while it is being constructed. After
 * that, tests change the device's replies and call onTimer() by hand, so no test waits for the
 * one-second timer. Display checks go through Shown, a snapshot of the link, the Run button, the
 * status and the four pair rows.
 */
#include "cabletester/lpx_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <fstream>

#include "cabletester/help_window.h"
#include "cabletester/tests/fake_device.h"
#include "cabletester/translation.h"
#include "platform/win/desktop.h"
#include "platform/win/registry.h"
#include "platform/win/system.h"
#include "platform/win/tests/test_dir.h"
#include "sim/nic/ndis_protocol.h"
#include "sim/machine/temp_machine.h"
#include "sim/nic/nic_device.h"

using namespace lpx;
using namespace sim::nic;
using namespace platform::win;
using lpx::test::le32;

namespace {

// kNetClassKey carries no root key, so the root is put in front here for the writeString calls.
const std::string kClass = std::string("HKLM\\") + kNetClassKey;
// The subsys part holds the subdevice first and the subvendor second: 0a1b1d5a is subdevice 0a1b
// and subvendor 1d5a. The XML that Bench writes lists the same numbers as separate elements.
const char* kIdA = "pci\\ven_1d5a&dev_4e01&subsys_0a1b1d5a";
const char* kIdB = "pci\\ven_1d5a&dev_4e02&subsys_0a1c1d5a";

// One recorded message box. hadCurrentAdapter is sampled at the moment the box is raised, since
// the page's state may change once the call returns.
struct Box {
  std::string kind;
  QString caption;
  QString text;
  bool hadCurrentAdapter;
};

// Stands in for real message boxes: it stores each call and returns at once, so a failing start
// does not block on a modal window.
class RecordingBoxes : public MessageBoxes {
 public:
  std::vector<Box> boxes;
  LPXPage* page = nullptr;  // to look at the page while a box is up
  void critical(QWidget*, const QString& caption, const QString& text) override { add("critical", caption, text); }
  void information(QWidget*, const QString& caption, const QString& text) override {
    add("information", caption, text);
  }

 private:
  void add(const char* kind, const QString& caption, const QString& text) {
    // A null page records false. That is the case for boxes raised during construction of a
    // Bench's first page, because page() sets the pointer only after the constructor has returned.
    boxes.push_back({kind, caption, text, page && page->current() != nullptr});
  }
};

// Builds a full test result reply of 22 bytes: byte 0 stays zero, byte 1 is the length class,
// bytes 2 to 17 hold four 32-bit lengths and bytes 18 to 21 the four pair states. The second pair
// (k = 1) thus has its length at bytes 6 to 9 and its state at byte 19.
std::vector<BYTE> result(std::uint8_t lengthClass, std::array<std::uint32_t, 4> mm, std::array<std::uint8_t, 4> states) {
  std::vector<BYTE> r(22, 0);
  r[1] = lengthClass;
  for (int k = 0; k < 4; ++k) {
    auto d = le32(mm[k]);
    std::copy(d.begin(), d.end(), r.begin() + 2 + 4 * k);
    r[18 + k] = states[k];
  }
  return r;
}

// A registry, devices and an adapter list for one page.
struct Bench {
  // Members are built in the order they are declared and destroyed in reverse, and later ones use
  // earlier ones: system needs machine, current needs system, and registry needs dir. Keep this
  // order when adding members.
  TestDir dir;
  // The windows go on a desktop of their own, the viewer's lists into the folder.
  sim::machine::TempMachine machine;
  platform::win::System system{machine.dir()};
  platform::win::System::ScopedCurrent current{system};
  Registry registry{dir.path() / "registry.reg"};
  DeviceNamespace devices;
  RecordingBoxes boxes;
  int quits = 0;

  Bench() {
    // The current directory belongs to the whole process, so the Bench built last decides where
    // files with relative names go.
    QDir::setCurrent(QString::fromStdString(dir.path().string()));
    // Lists exactly the cards kIdA and kIdB, which makes these two the supported adapters in the
    // tests that leave the list alone.
    writeList(std::string("<Ids><AdapterId><VendorId>1d5a</VendorId><DeviceId>4e01</DeviceId>"
                          "<SubVendorId>1d5a</SubVendorId><SubDeviceId>0a1b</SubDeviceId></AdapterId>"
                          "<AdapterId><VendorId>1d5a</VendorId><DeviceId>4e02</DeviceId>"
                          "<SubVendorId>1d5a</SubVendorId><SubDeviceId>0a1c</SubDeviceId></AdapterId></Ids>"));
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before a page reads it.
  void writeList(const std::string& xml) { std::ofstream(dir.path() / "AdapIds.xml") << xml; }
  // Registers one adapter. The guid must be the one passed to nic(), since the page opens the
  // device under that name; the subkey later shows up in the entry text, as in "Norbeck NB8001 -
  // 0001".
  void adapterKey(const std::string& subkey, const char* id, const char* desc, const char* guid) {
    registry.writeString(kClass + "\\" + subkey, "ComponentId", id);
    registry.writeString(kClass + "\\" + subkey, "DriverDesc", desc);
    registry.writeString(kClass + "\\" + subkey, "NetCfgInstanceId", guid);
  }
  // Adds a simulated card and returns it so that a test can change its replies or look at its
  // handles and trace. A linkMbps of 0 gives "no link" on the page, and 1000 gives "1000".
  std::shared_ptr<NicDevice> nic(const char* guid, std::uint32_t linkMbps = 0) {
    NicSettings s;
    s.device = guid;
    s.cable.linkMbps = linkMbps;
    s.cable.lengthClass = 1;
    // Each entry is a state followed by a length. After a finished test {2, 12345} shows as "Open
    // cable" at 12m and {1, 4500} as "Short cable" at 5m, while state 0 shows "Normal cable"
    // without a distance.
    s.cable.pairs = {{{0, 0}, {2, 12345}, {1, 4500}, {0, 0}}};
    s.testPolls = 2;
    auto d = std::make_shared<NicDevice>(s);
    devices.add(guid, d);
    return d;
  }
  // The page works on this Bench's registry, devices and boxes, so it must be destroyed before the
  // Bench. Callers hold it in a local declared after the Bench or owned by the test body, which
  // ensures that.
  std::unique_ptr<LPXPage> page() {
    PageServices s{registry, devices, boxes};
    s.adapterList = QString::fromStdString((dir.path() / "AdapIds.xml").string());
    s.helpPath = QString::fromStdString(dir.path().string());
    // Quit only counts here, so a test can press the button several times and the process keeps
    // running.
    s.quit = [this] { ++quits; };
    auto p = std::make_unique<LPXPage>(s);
    boxes.page = p.get();
    return p;
  }
};

// Every test gets a new Bench through this fixture. Bench itself does not depend on the test
// framework, so StartFlowsWithTheirMessageBoxes can also build one per case as a plain local.
class PageTest : public ::testing::Test, public Bench {};

// The expected rows are written as brace lists without names, so the order of these members is
// part of every table below: link, Run enabled, status, distances, pair states.
struct Shown {
  std::string link;
  bool run;
  std::string status;
  std::array<std::string, 4> distance;
  std::array<std::string, 4> pairs;
};

Shown shown(const LPXPage& p) {
  Shown s{p.TextBoxLink->text().toStdString(), p.buttonRun->isEnabled(), p.TextBoxTestStatus->text().toStdString(), {}, {}};
  for (int k = 0; k < 4; ++k) {
    s.distance[k] = p.TextBoxDistance[k]->text().toStdString();
    s.pairs[k] = p.TextBoxStatus[k]->text().toStdString();
  }
  return s;
}

// Uses EXPECT throughout, so one wrong row reports every field that differs; what names the row in
// the output.
void expectShown(const LPXPage& p, const Shown& want, const std::string& what) {
  Shown got = shown(p);
  EXPECT_EQ(got.link, want.link) << what;
  EXPECT_EQ(got.run, want.run) << what;
  EXPECT_EQ(got.status, want.status) << what;
  EXPECT_EQ(got.distance, want.distance) << what;
  EXPECT_EQ(got.pairs, want.pairs) << what;
}

using Four = std::array<std::string, 4>;
const Four kNoInfo{"no info", "no info", "no info", "no info"};

TEST_F(PageTest, TheFormIsTheFixedLayout) {
  adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
  nic("{A}");
  auto p = page();
  EXPECT_EQ(p->windowTitle(), "LPX Tester");
  EXPECT_EQ(p->size(), QSize(640, 480));
  EXPECT_EQ(p->minimumSize(), QSize(640, 480));
  EXPECT_EQ(p->maximumSize(), QSize(640, 480));
  EXPECT_FALSE(p->isSizeGripEnabled());
  EXPECT_EQ(p->palette().color(QPalette::Window), QColor(192, 192, 192));
  struct W {
    const char* name;
    QRect geometry;
  };
  const W widgets[] = {
      {"pixmapLabel1", {0, 0, 640, 95}},          {"comboBoxSelectAdapter", {10, 110, 620, 20}},
      {"TestStatus", {10, 150, 121, 26}},         {"TextBoxTestStatus", {130, 150, 180, 21}},
      {"Link", {380, 150, 52, 26}},               {"TextBoxLink", {430, 150, 140, 22}},
      {"VersionString", {20, 180, 280, 20}},      {"Pair", {320, 180, 60, 30}},
      {"Distance", {380, 180, 100, 30}},          {"Status", {500, 180, 120, 30}},
      {"pixmapLabel2", {10, 200, 290, 223}},      {"text12", {320, 220, 50, 25}},
      {"text34", {320, 280, 50, 25}},             {"text56", {320, 340, 50, 25}},
      {"text78", {320, 400, 50, 25}},             {"TextBoxDistance12", {380, 220, 120, 22}},
      {"TextBoxDistance34", {380, 280, 120, 22}}, {"TextBoxDistance56", {380, 340, 120, 22}},
      {"TextBoxDistance78", {380, 400, 120, 22}}, {"TextBoxStatus12", {510, 220, 120, 22}},
      {"TextBoxStatus34", {510, 280, 120, 22}},   {"TextBoxStatus56", {510, 340, 120, 22}},
      {"TextBoxStatus78", {510, 400, 120, 22}},   {"Layout1", {10, 440, 570, 33}},
  };
  for (const W& w : widgets) {
    // The widgets are looked up by object name, so renaming one in the page fails here even if its
    // place is unchanged.
    auto* widget = p->findChild<QWidget*>(QString::fromLatin1(w.name));
    ASSERT_NE(widget, nullptr) << w.name;
    EXPECT_EQ(widget->geometry(), w.geometry) << w.name;
    // The rule for result fields: they only display, so they take neither typing nor focus, and
    // the Tab order checked at the end runs over the buttons alone.
    if (auto* e = qobject_cast<QLineEdit*>(widget)) {
      EXPECT_TRUE(e->isReadOnly()) << w.name;
      EXPECT_EQ(e->focusPolicy(), Qt::NoFocus) << w.name;
      EXPECT_TRUE(e->alignment() & Qt::AlignHCenter) << w.name;
    }
  }
  EXPECT_EQ(p->pixmapLabel1->pixmap().size(), QSize(621, 92)) << "the banner is built in";
  EXPECT_EQ(p->pixmapLabel2->pixmap().size(), QSize(254, 223)) << "the cable picture is built in";
  // The banner measures 621 by 92 but its label 640 by 95, so it fills the label only when scaled.
  EXPECT_TRUE(p->pixmapLabel1->hasScaledContents());
  EXPECT_EQ(p->TestStatus->font().pointSize(), 13);
  EXPECT_EQ(p->text12->font().pointSize(), 12);
  // The digits in the object name are not the label's text: text56 names the row for pair 4 - 5.
  EXPECT_EQ(p->text56->text(), "4 - 5");
  EXPECT_EQ(p->VersionString->text(), "Version: 1.03");
  EXPECT_EQ(p->comboBoxSelectAdapter->toolTip(), "Select Adapter");
  EXPECT_EQ(p->buttonRun->text(), "&Run");
  EXPECT_EQ(p->buttonRun->shortcut(), QKeySequence("Alt+R"));
  EXPECT_EQ(p->buttonHelp->shortcut(), QKeySequence("F1"));
  EXPECT_EQ(p->buttonQuit->toolTip(), "End Programm");
  EXPECT_TRUE(p->buttonRun->isDefault());
  EXPECT_TRUE(p->buttonQuit->autoDefault());
  EXPECT_EQ(p->buttonRun->nextInFocusChain(), p->buttonQuit);
  EXPECT_EQ(p->buttonQuit->nextInFocusChain(), p->buttonHelp);
}

// The card with the unlisted id comes first in the registry, so this also shows that the page
// skips it and opens the first supported one, {A}, rather than the first key.
TEST_F(PageTest, StartOpensAndPollsTheFirstSupportedAdapter) {
  adapterKey("0000", "pci\\ven_ffff&dev_0001", "Other card", "{X}");
  adapterKey("0001", kIdA, "Norbeck NB8001", "{A}");
  adapterKey("0002", kIdB, "Norbeck NB8002", "{B}");
  auto a = nic("{A}");
  auto b = nic("{B}");
  auto p = page();
  EXPECT_TRUE(boxes.boxes.empty());
  ASSERT_EQ(p->comboBoxSelectAdapter->count(), 2);
  EXPECT_EQ(p->comboBoxSelectAdapter->itemText(0), "Norbeck NB8001 - 0001");
  EXPECT_EQ(p->comboBoxSelectAdapter->itemText(1), "Norbeck NB8002 - 0002");
  ASSERT_NE(p->current(), nullptr);
  EXPECT_EQ(p->current()->deviceName(), u"{A}");
  EXPECT_EQ(a->openHandles(), 1u);
  // One poll leaves four entries in the trace, so a second poll during start would give eight.
  EXPECT_EQ(a->trace().size(), 4u) << "polled once";
  // Being listed in the box is not enough to be opened: only the current adapter is queried.
  EXPECT_EQ(b->trace().size(), 0u);
  EXPECT_EQ(p->timer()->objectName(), "Intervall Timer");
  EXPECT_TRUE(p->timer()->isActive());
  EXPECT_EQ(p->timer()->interval(), 1000);
  EXPECT_FALSE(p->timer()->isSingleShot());
  expectShown(*p, {"no link", true, "LPX: Ready", kNoInfo, kNoInfo}, "link down, no test");
  p.reset();
  EXPECT_EQ(a->openHandles(), 0u) << "the page closes the driver when it goes";
}

// Covers the ways a start can fail. Each case names the boxes in the order they must appear,
// whether the timer runs afterwards, and the status text before the first tick.
TEST_F(PageTest, StartFlowsWithTheirMessageBoxes) {
  const QString openFailed =
      "Unable to open Adapter. Possible reason: \nThe driver for the device is disabled.";
  const QString noMatch = "No matching Adapters found for LPX-Test";
  const QString noList = "Unable to read Adapter Identifier \nNo Adapters available";
  const QString noRegistry = "Unable to read from the registry \nNo Adapters available";
  struct Case {
    const char* what;
    std::function<void(Bench&)> setup;
    std::vector<std::pair<std::string, QString>> boxes;
    bool timer;
    // "Error" means the page already polled during start, which happens only when an adapter was
    // found but would not open. An empty text means that nothing was polled until the first tick.
    std::string statusAfterStart;
    bool current;
  };
  const std::vector<Case> cases = {
      {"the driver is disabled",
       [](Bench& t) {
         t.adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
         t.nic("{A}")->setEnabled(false);
       },
       {{"information", openFailed}}, true, "Error", false},
      {"no adapter is supported",
       [](Bench& t) { t.adapterKey("0000", "pci\\ven_ffff&dev_0001", "Other card", "{X}"); },
       {{"information", noMatch}}, true, "", false},
      {"the registry has no adapter class", [](Bench&) {},
       {{"critical", noRegistry}, {"information", noMatch}}, false, "", false},
      {"the adapter list is malformed",
       [](Bench& t) {
         t.writeList("<Ids><AdapterId>");
         t.adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
         t.nic("{A}");
       },
       {{"critical", noList}, {"information", noMatch}}, true, "", false},
      {"the adapter list is missing, the registry too",
       [](Bench& t) { std::filesystem::remove(t.dir.path() / "AdapIds.xml"); },
       {{"critical", noList}, {"critical", noRegistry}, {"information", noMatch}}, false, "", false},
  };
  for (const Case& c : cases) {
    // Each case needs its own registry, list and boxes, since setups such as a removed list or an
    // absent class key would otherwise leak into the next case.
    Bench t;
    c.setup(t);
    auto p = t.page();
    // Must stop the test on a mismatch, because the loop below indexes both lists by the expected
    // count.
    ASSERT_EQ(t.boxes.boxes.size(), c.boxes.size()) << c.what;
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(t.boxes.boxes[i].kind, c.boxes[i].first) << c.what;
      EXPECT_EQ(t.boxes.boxes[i].caption, "LPX-Tester") << c.what;
      EXPECT_EQ(t.boxes.boxes[i].text, c.boxes[i].second) << c.what;
      EXPECT_FALSE(t.boxes.boxes[i].hadCurrentAdapter) << c.what;
    }
    EXPECT_EQ(p->timer()->isActive(), c.timer) << c.what;
    EXPECT_EQ(p->TextBoxTestStatus->text().toStdString(), c.statusAfterStart) << c.what << ": polled at start?";
    EXPECT_EQ(p->current() != nullptr, c.current) << c.what;
    // A supported adapter stays selectable although its device would not open, so the disabled
    // driver expects one entry; in the other cases nothing matched and the list is empty.
    EXPECT_EQ(p->comboBoxSelectAdapter->count(), c.current ? 1 : (c.boxes[0].second == openFailed ? 1 : 0)) << c.what;
    // Only a missing registry class leaves the timer stopped. Wherever it runs, a tick without an
    // adapter fills in the error row and disables Run.
    if (c.timer) {
      p->onTimer();
      expectShown(*p, {"no info", false, "Error", kNoInfo, kNoInfo}, std::string(c.what) + ": the first tick");
    }
  }
}

// Each row sets the four replies a poll reads and gives the display they must produce. All rows
// run on one page, so a row also fails if something from the row before stays visible.
TEST_F(PageTest, TheDisplayTableRowByRow) {
  struct Case {
    const char* what;
    std::vector<BYTE> link, speed, status, result;
    Shown want;
  };
  const std::vector<BYTE> up{4, 0, 0}, down{0, 0, 0};
  // The speed reply counts in units of 100 bit/s and the page shows megabits: 10000000 becomes
  // "1000", 1000000 becomes "100" and 100000 becomes "10".
  const auto giga = le32(10000000), fast = le32(1000000);
  // Mixes states to show when a length counts: 7000 with state 2 gives "7m" and 900 with state 4
  // rounds to "1m", but 12345 with state 0 and 2500 with state 3 give "no info".
  const auto tested = result(2, {12345, 7000, 2500, 900}, {0, 2, 3, 4});
  const Four running{"Test running", "Test running", "Test running", "Test running"};
  // The status bits have a fixed precedence. 0x12 sets 0x10 and 0x02, and running hides done; 0x0A
  // sets 0x08 and 0x02, and done hides DSP data, even showing "no link" with the link up. DSP data
  // appears only at 1000, where class 2 reads "80m - 150m" and the unknown class 9 gives empty
  // distances. Unknown pair states give an empty state and no distance. A result of 3 bytes
  // instead of 22 still counts as done but shows "no info" everywhere.
  const std::vector<Case> cases = {
      {"running and done: running wins", down, giga, le32(0x12), tested, {"no link", false, "LPX: Running", running, running}},
      {"done and DSP data: done wins", up, giga, le32(0x0A), tested,
       {"no link", true, "LPX: Done", {"no info", "7m", "no info", "1m"},
        {"Normal cable", "Open cable", "Test failed", "Impedance mismatch"}}},
      {"done with a state outside the table", down, giga, le32(0x02), result(0, {1000, 2000, 3000, 4000}, {7, 1, 9, 0}),
       {"no link", true, "LPX: Done", {"no info", "2m", "no info", "no info"}, {"", "Short cable", "", "Normal cable"}}},
      {"DSP data at 1000", up, giga, le32(0x08), tested,
       {"1000", false, "DSP active", {"80m - 150m", "80m - 150m", "80m - 150m", "80m - 150m"},
        {"DSP data", "DSP data", "DSP data", "DSP data"}}},
      {"DSP data with a class outside the table", up, giga, le32(0x08), result(9, {}, {}),
       {"1000", false, "DSP active", {"", "", "", ""}, {"DSP data", "DSP data", "DSP data", "DSP data"}}},
      {"DSP data at 100", up, fast, le32(0x08), tested, {"100", false, "DSP active", kNoInfo, kNoInfo}},
      {"link up, no test", up, le32(100000), le32(0), tested, {"10", false, "DSP active", kNoInfo, kNoInfo}},
      {"link down, no test", down, giga, le32(0x01), tested, {"no link", true, "LPX: Ready", kNoInfo, kNoInfo}},
      {"a short result reply", down, giga, le32(0x02), {0, 1, 2},
       {"no link", true, "LPX: Done", kNoInfo, {"no info", "no info", "no info", "no info"}}},
  };
  adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
  auto a = nic("{A}");
  auto p = page();
  for (const Case& c : cases) {
    a->setReply(kOidLinkStatus, c.link);
    a->setReply(kOidLinkSpeed, c.speed);
    a->setReply(kOidTestStatus, c.status);
    a->setReply(kOidTestResult, c.result);
    p->onTimer();
    expectShown(*p, c.want, c.what);
  }
  // A driver that stops answering shows the error row, and the page
  // recovers by itself when it answers again.
  a->unplug();
  p->onTimer();
  expectShown(*p, {"no info", false, "Error", kNoInfo, kNoInfo}, "unplugged");
  a->plug();
  p->onTimer();
  // The replies set for the last row outlive the unplugging, so that row's display is expected
  // again.
  expectShown(*p, cases.back().want, "plugged back");
}

TEST_F(PageTest, RunStartsTheTestAndThePollsFollowIt) {
  adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
  auto a = nic("{A}");
  auto p = page();
  ASSERT_TRUE(p->buttonRun->isEnabled());
  p->buttonRun->click();
  // Run goes grey on the click itself, before any poll, so a second test cannot be started in the
  // gap until the next tick.
  EXPECT_FALSE(p->buttonRun->isEnabled());
  EXPECT_EQ(a->testsStarted(), 1u);
  const Four running{"Test running", "Test running", "Test running", "Test running"};
  p->onTimer();
  expectShown(*p, {"no link", false, "LPX: Running", running, running}, "first poll");
  // With testPolls at 2 the first poll after the click still shows the test running; by the third
  // the result is there.
  p->onTimer();
  p->onTimer();
  expectShown(*p, {"no link", true, "LPX: Done", {"no info", "12m", "5m", "no info"},
                   {"Normal cable", "Open cable", "Short cable", "Normal cable"}},
              "done");
}

TEST_F(PageTest, RunWithoutAnAdapterSendsNothing) {
  adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
  auto a = nic("{A}");
  a->setEnabled(false);
  auto p = page();
  // Without an adapter the page keeps Run disabled, so the button is enabled by hand and the slot
  // called directly to reach the handler in that state. It must disable the button again and send
  // nothing.
  p->buttonRun->setEnabled(true);
  p->onButtonRunClick();
  EXPECT_FALSE(p->buttonRun->isEnabled());
  EXPECT_TRUE(a->trace().empty());
  p->onTimer();
  EXPECT_FALSE(p->buttonRun->isEnabled());
}

// The position in the box is not the position in the registry: entry 1 is subkey 0002, because
// 0001 holds an unsupported card and has no entry.
TEST_F(PageTest, ChoosingAnAdapterCountsSupportedAdaptersOnly) {
  adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
  adapterKey("0001", "pci\\ven_ffff&dev_0001", "Other card", "{X}");
  adapterKey("0002", kIdB, "Norbeck NB8002", "{B}");
  adapterKey("0003", kIdB, "Norbeck NB8002 (disabled)", "{C}");
  auto a = nic("{A}");
  auto b = nic("{B}", 1000);
  auto off = nic("{C}");
  off->setEnabled(false);
  auto p = page();
  ASSERT_EQ(p->comboBoxSelectAdapter->count(), 3);

  p->comboBoxSelectAdapter->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt sends only for a choice by the user, so the
  // slot is called by hand after each change.
  p->comboBoxSelectAdapter_activated(p->comboBoxSelectAdapter->currentText());
  ASSERT_NE(p->current(), nullptr);
  EXPECT_EQ(p->current()->subkeyName(), u"0002");
  EXPECT_EQ(a->openHandles(), 0u) << "the old handle is closed";
  EXPECT_EQ(b->openHandles(), 1u);
  EXPECT_EQ(p->TextBoxLink->text(), "1000") << "polled at once";

  p->comboBoxSelectAdapter->setCurrentIndex(2);
  p->comboBoxSelectAdapter_activated(p->comboBoxSelectAdapter->currentText());
  // A failed switch does not fall back to the previous adapter: {B} is closed first, then {C}
  // fails to open, and the page is left without a current one while its timer goes on.
  EXPECT_EQ(p->current(), nullptr);
  EXPECT_EQ(b->openHandles(), 0u);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_FALSE(boxes.boxes[0].hadCurrentAdapter) << "no adapter is current while the box is up";
  EXPECT_EQ(p->TextBoxTestStatus->text(), "Error");
  EXPECT_TRUE(p->timer()->isActive());

  p->comboBoxSelectAdapter->setCurrentIndex(0);
  // The slot goes by the current index and not by its argument, so an empty text still selects
  // subkey 0000.
  p->comboBoxSelectAdapter_activated(QString());
  EXPECT_EQ(p->current()->subkeyName(), u"0000");
  EXPECT_EQ(a->openHandles(), 1u);
}

TEST_F(PageTest, HelpOpensOneViewerAndQuitClosesIt) {
  adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
  nic("{A}");
  auto p = page();
  p->buttonHelp->click();
  ASSERT_NE(p->help(), nullptr);
  EXPECT_FALSE(p->buttonHelp->isEnabled());
  EXPECT_EQ(p->help()->objectName(), "xy");
  EXPECT_TRUE(p->help()->isVisible());
  p->help()->close();  // closing deletes the viewer
  // Closing only schedules the deletion, and no event loop runs here to carry it out. Without this
  // call help() would still return the viewer.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(p->help(), nullptr);
  EXPECT_TRUE(p->buttonHelp->isEnabled());

  p->buttonHelp->click();
  ASSERT_NE(p->help(), nullptr);
  p->buttonQuit->click();
  // Unlike closing, Quit needs no posted events: the viewer is gone as soon as the click returns.
  EXPECT_EQ(p->help(), nullptr) << "Quit deletes the viewer";
  EXPECT_TRUE(p->buttonHelp->isEnabled());
  EXPECT_EQ(quits, 1);
  p->buttonQuit->click();
  EXPECT_EQ(quits, 2) << "Quit without a viewer";
}

// The page's help() gives one viewer, but that viewer can open more through newWindow(). Quit has
// to close those too, and the history and bookmark files must exist afterwards.
TEST_F(PageTest, QuitClosesEveryViewerSoNoneLosesItsLists) {
  adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
  nic("{A}");
  std::ofstream(dir.path() / "LPXHlpUS.htm") << "<html><head><title>Manual</title></head><body>m</body></html>";
  auto p = page();
  p->buttonHelp->click();
  ASSERT_NE(p->help(), nullptr);
  p->help()->addBookmark();
  p->help()->newWindow();
  // Counts the viewers of the whole process, not just this page's, so one left behind by an
  // earlier test would upset the expected 2.
  auto viewers = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<CHelpWindow*>(w) != nullptr;
    return n;
  };
  ASSERT_EQ(viewers(), 2);
  p->buttonQuit->click();
  EXPECT_EQ(viewers(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".history"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".bookmarks"));
}

// Other programs can find the page by its window caption, which is why the translation test below
// insists that the caption stays the same in every language.
TEST_F(PageTest, ThePageIsOnTheDesktopByItsCaption) {
  adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
  nic("{A}");
  auto p = page();
  auto found = platform::win::Desktop::current().find("QWidget", "LPX Tester");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, ::getpid());
  p.reset();
  EXPECT_FALSE(platform::win::Desktop::current().find(std::nullopt, "LPX Tester"));
}

TEST_F(PageTest, TextsAreTranslatedButNotTheCaption) {
  adapterKey("0000", kIdA, "Norbeck NB8001", "{A}");
  auto a = nic("{A}");
  // The replies are set before page() because the first poll happens during construction, and the
  // texts are checked without a further tick.
  a->setReply(kOidTestStatus, le32(0x02));
  a->setReply(kOidTestResult, result(0, {0, 12345, 0, 0}, {0, 2, 0, 0}));
  QTranslator german;
  ASSERT_TRUE(loadTranslation(german, "de_DE", SD_TEST_QM_DIR));
  QTranslator neutral;
  ASSERT_TRUE(neutral.load("tt2", SD_TEST_QM_DIR));
  QCoreApplication::installTranslator(&neutral);
  // Qt asks the translator installed last first, so German wins and the neutral file only supplies
  // what German lacks.
  QCoreApplication::installTranslator(&german);
  auto p = page();
  EXPECT_EQ(p->windowTitle(), "LPX Tester") << "the caption is never translated";
  EXPECT_EQ(p->TestStatus->text(), "Teststatus:");
  EXPECT_EQ(p->TextBoxTestStatus->text(), "LPX: fertig");
  EXPECT_EQ(p->TextBoxStatus[1]->text(), "Unterbrechung") << "the pair state is translated";
  EXPECT_EQ(p->TextBoxDistance[1]->text(), "12m") << "the distance is the adapter's text";
  EXPECT_EQ(p->TextBoxDistance[0]->text(), "keine Info");
  QCoreApplication::removeTranslator(&german);
  QCoreApplication::removeTranslator(&neutral);
}

// Every label shows its text whole in each language that ships, in the
// page's own fonts: a translation longer than its place widens the label
// (away from its field), never shrinks the font; English keeps the places.
TEST_F(PageTest, EveryLabelShowsItsTextWholeInEachLanguage) {
  for (const char* language : {"en", "de_DE"}) {
    SCOPED_TRACE(language);
    QTranslator german;
    const bool translated = std::string(language) != "en";
    if (translated) {
      ASSERT_TRUE(loadTranslation(german, language, SD_TEST_QM_DIR));
      QCoreApplication::installTranslator(&german);
    }
    auto p = page();
    for (QLabel* l : p->findChildren<QLabel*>()) {
      // The picture labels have no text to measure.
      if (l->text().isEmpty()) continue;
      EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->contentsRect().width())
          << l->objectName().toStdString() << ": \"" << l->text().toStdString() << "\"";
      EXPECT_GE(l->x(), 0);
      EXPECT_LE(l->x() + l->width(), 640);
    }
    // right() is x + width - 1, so the English place of 380 with width 52 ends at 431. A longer
    // text has to grow to the left from there, or it would run into the link box.
    EXPECT_EQ(p->Link->geometry().right(), 431) << "the link's label keeps its right edge at its box";
    if (!translated) {
      EXPECT_EQ(p->Link->geometry(), QRect(380, 150, 52, 26));
    }
    EXPECT_EQ(p->Link->font().pointSize(), 13);
    // The page goes before the translator is removed, so the next round starts with a page built
    // entirely in its own language.
    p.reset();
    // This test writes no adapter key, so the next page raises boxes while it is being
    // constructed. The recorder would then look at the page just destroyed if the pointer stayed
    // set.
    boxes.page = nullptr;
    if (translated) QCoreApplication::removeTranslator(&german);
  }
}

// A true result says only that some file was loaded, not that it has the wanted language: fr_FR
// and an empty locale succeed with the fallback text. That is why both the result and a translated
// string are checked.
TEST(Translation, TheFileIsFoundByTheToolkitsRules) {
  struct Case {
    const char* locale;
    bool found;
    const char* testStatus;
  };
  for (Case c : {Case{"de_DE", true, "Teststatus:"}, Case{"de", true, "Teststatus:"},
                 Case{"fr_FR", true, "Fallback status:"}, Case{"", true, "Fallback status:"}}) {
    QTranslator t;
    EXPECT_EQ(loadTranslation(t, c.locale, SD_TEST_QM_DIR), c.found) << c.locale;
    // Asks the translator directly, with the page's class name as context, so nothing has to be
    // installed in the application.
    EXPECT_EQ(t.translate("LPXPage", "Test Status:"), c.testStatus) << c.locale;
  }
  // With no file at all in the folder there is nothing to fall back on, and this is the one case
  // that must return false.
  TestDir empty;
  QTranslator none;
  EXPECT_FALSE(loadTranslation(none, "de_DE", QString::fromStdString(empty.path().string())));
}

}  // namespace
