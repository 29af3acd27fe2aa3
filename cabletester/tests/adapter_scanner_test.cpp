/*
 * Checks the scanner's two steps: reading the supported ids from an XML list, and walking the
 * network class key to make one adapter per subkey. The ids of the first step have the form the
 * second compares with each ComponentId, though here the two are tested apart. The registry is a
 * file in a temporary folder, into which a test writes values and sets faults before it scans.
 * Beside the results, the tests look at what a failure leaves behind: the list entries, the
 * adapters already made and the count of open keys.
 */
#include "cabletester/adapter_scanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win/registry.h"
#include "platform/win/tests/test_dir.h"
#include "sim/machine/temp_machine.h"

using namespace lpx;
using namespace platform::win;
namespace fs = std::filesystem;

namespace {

// The registry's own calls take a path that starts with the hive, while enumerateAdapters is given
// the key without it.
const std::string kClass = std::string("HKLM\\") + kNetClassKey;

// Whether xmllint, which reads XML independently of us, finds the file
// well-formed (exit code 0; 1 for a malformed file). Any other outcome, a
// missing xmllint among them (scripts/install-deps installs it), fails the
// test.
bool xmllintWellFormed(const fs::path& file) {
  auto r = sim::machine::runProgram("/usr/bin/xmllint", {"--noout", file.string()}, file.parent_path(),
                                    std::chrono::seconds(30));
  EXPECT_TRUE(r.code == 0 || r.code == 1) << "xmllint did not read " << file << ": " << r.output;
  return r.code == 0;
}

// One list file and its outcome. The flag ok serves twice, as the result expected of
// loadAdapterIds and as xmllint's verdict, so a list that is well-formed but yields no id still
// has it true. The ids are those added behind what the list already held.
struct XmlCase {
  const char* what;
  std::string body;
  bool ok;
  QStringList ids;
};

std::string adapter(const std::string& children) { return "<AdapterId>" + children + "</AdapterId>"; }
// The four ids give "pci\ven_1234&dev_5678&subsys_def09abc": the subsys part has the SubDeviceId
// first and the SubVendorId after it, the reverse of their order here.
const std::string kFull =
    "<VendorId>1234</VendorId><DeviceId>5678</DeviceId><SubVendorId>9abc</SubVendorId><SubDeviceId>def0</SubDeviceId>";

TEST(AdapterScanner, ReadsTheSupportedIdsFromTheList) {
  const QString full = QStringLiteral("pci\\ven_1234&dev_5678&subsys_def09abc");
  // An AdapterId counts only once all four ids have been read. An empty or unreadable id ends the
  // reading of its element at that point, so its place decides: as the first child it loses the
  // whole id, while after the fourth it loses nothing but what follows, here the VendorId ffff.
  const std::vector<XmlCase> cases = {
      {"a complete id", "<Ids>" + adapter(kFull) + "</Ids>", true, {full}},
      {"ids in any order, with a head",
       "<Ids><head><VendorId>0</VendorId></head>" +
           adapter("<SubDeviceId>def0</SubDeviceId><SubVendorId>9abc</SubVendorId><DeviceId>5678</DeviceId>"
                   "<VendorId>1234</VendorId>") +
           "</Ids>",
       true,
       {full}},
      {"no SubDeviceId",
       "<Ids>" + adapter("<VendorId>1234</VendorId><DeviceId>5678</DeviceId><SubVendorId>9abc</SubVendorId>") + "</Ids>",
       true,
       {}},
      {"an empty DeviceId stops the element",
       "<Ids>" + adapter("<DeviceId/><VendorId>1234</VendorId><SubVendorId>9abc</SubVendorId><SubDeviceId>def0</SubDeviceId>") +
           "</Ids>",
       true,
       {}},
      {"an empty element after all four counts what was read",
       "<Ids>" + adapter(kFull + "<DeviceId/><VendorId>ffff</VendorId>") + "</Ids>", true, {full}},
      {"a comment first in an id stops the element",
       "<Ids>" + adapter("<VendorId><!-- c -->1234</VendorId><DeviceId>5678</DeviceId><SubVendorId>9abc</SubVendorId>"
                         "<SubDeviceId>def0</SubDeviceId>") +
           "</Ids>",
       true,
       {}},
      {"a later id of the same name wins", "<Ids>" + adapter(kFull + "<VendorId>aaaa</VendorId>") + "</Ids>", true,
       {QStringLiteral("pci\\ven_aaaa&dev_5678&subsys_def09abc")}},
      {"other nodes are passed over",
       "<?xml version=\"1.0\"?><!-- list --><Ids>text<?pi x?><Other>" + adapter(kFull) + "</Other>" +
           adapter("<!-- c --><Note>n</Note>" + kFull) + "</Ids>",
       true,
       {full}},
      {"texts are taken exactly",
       "<Ids>" + adapter("<VendorId> 12AB </VendorId><DeviceId>5678</DeviceId><SubVendorId>9abc</SubVendorId>"
                         "<SubDeviceId>def0</SubDeviceId>") +
           "</Ids>",
       true,
       {QStringLiteral("pci\\ven_ 12AB &dev_5678&subsys_def09abc")}},
      {"each element starts afresh",
       "<Ids>" + adapter(kFull) + adapter("<VendorId>1</VendorId>") + adapter(kFull) + "</Ids>", true, {full, full}},
      {"no AdapterId at all", "<Ids><head/></Ids>", true, {}},
      {"a malformed file", "<Ids>" + adapter(kFull) + "</Id>", false, {}},
      {"not XML at all", "VendorId=1234", false, {}},
  };
  for (const XmlCase& c : cases) {
    TestDir dir;
    fs::path file = dir.path() / "AdapIds.xml";
    std::ofstream(file) << c.body;
    Registry registry(dir.path() / "registry.reg");
    DeviceNamespace devices;
    CAdapterScanner scanner(registry, devices);
    // An entry from before the call shows that loading appends, and that a malformed file neither
    // clears the list nor leaves half of its ids in it: the malformed case holds a complete
    // AdapterId before its wrong end tag, and still adds none.
    QStringList list{QStringLiteral("kept")};
    EXPECT_EQ(scanner.loadAdapterIds(list, QString::fromStdString(file.string())), c.ok) << c.what;
    EXPECT_EQ(list, QStringList{QStringLiteral("kept")} + c.ids) << c.what;
    EXPECT_EQ(xmllintWellFormed(file), c.ok) << c.what << ": xmllint disagrees";
  }
  TestDir dir;
  Registry registry(dir.path() / "registry.reg");
  DeviceNamespace devices;
  CAdapterScanner scanner(registry, devices);
  QStringList list;
  // No file was written to this folder, so this is the missing list: it fails like a malformed one
  // and adds nothing.
  EXPECT_FALSE(scanner.loadAdapterIds(list, QString::fromStdString((dir.path() / "AdapIds.xml").string())));
  EXPECT_TRUE(list.isEmpty());
}

// Registry data as the wide API stores it.
std::vector<BYTE> utf16(std::u16string_view s, bool terminator = true) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    // Low byte first, the order in which Windows stores its UTF-16 text: 'p' (0x70) becomes 70 00.
    out.push_back(static_cast<BYTE>(c));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminator) out.insert(out.end(), {0, 0});
  return out;
}

// The scanner is built from the registry and the devices, so both are declared before it. The
// adapters come last and are destroyed first, while the device namespace still exists.
class Discovery : public ::testing::Test {
 protected:
  TestDir dir;
  Registry registry{dir.path() / "registry.reg"};
  DeviceNamespace devices;
  CAdapterScanner scanner{registry, devices};
  std::vector<std::unique_ptr<CAdapter>> adapters;
  const QStringList supported{QStringLiteral("pci\\ven_1111&dev_2222&subsys_33334444"),
                              QStringLiteral("pci\\ven_aaaa&dev_bbbb&subsys_ccccdddd")};

  // Takes raw bytes and any type, so that a test can store data that does not fit its type. The
  // ASSERT leaves this helper only; the test itself runs on with the failure recorded.
  void value(const std::string& subkey, const std::string& name, DWORD type, std::vector<BYTE> data) {
    ASSERT_EQ(registry.writeValue(kClass + "\\" + subkey, RegValue{name, type, std::move(data)}), ERROR_SUCCESS);
  }
  void text(const std::string& subkey, const std::string& name, std::u16string_view s) {
    value(subkey, name, REG_SZ, utf16(s));
  }
  void adapterKey(const std::string& subkey, std::u16string_view id, std::u16string_view desc,
                  std::u16string_view guid) {
    text(subkey, "ComponentId", id);
    text(subkey, "DriverDesc", desc);
    text(subkey, "NetCfgInstanceId", guid);
  }
  // The adapters collect in the fixture's vector, so a test that scans more than once clears it in
  // between.
  bool scan() { return scanner.enumerateAdapters(kNetClassKey, supported, adapters); }
};

TEST_F(Discovery, OneAdapterPerSubkeyWithItsIdentity) {
  adapterKey("0000", u"pci\\ven_9999&dev_0001", u"Other card", u"{G0}");
  adapterKey("0001", u"pci\\ven_aaaa&dev_bbbb&subsys_ccccdddd", u"Gigabit card", u"{G1}");
  // A subkey without any adapter values still becomes an adapter, unsupported, and so keeps its
  // place in the list.
  text("Properties", "x", u"y");
  ASSERT_TRUE(scan());
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0]->subkeyName(), u"0000");
  EXPECT_FALSE(adapters[0]->isSupported());
  EXPECT_EQ(adapters[0]->componentId(), u"") << "stored only when it matched";
  EXPECT_EQ(adapters[0]->driverDesc(), u"Other card");
  EXPECT_EQ(adapters[1]->subkeyName(), u"0001");
  EXPECT_TRUE(adapters[1]->isSupported());
  EXPECT_EQ(adapters[1]->index(), 1);
  EXPECT_EQ(adapters[1]->componentId(), u"pci\\ven_aaaa&dev_bbbb&subsys_ccccdddd");
  EXPECT_EQ(adapters[1]->deviceName(), u"{G1}");
  EXPECT_EQ(adapters[2]->subkeyName(), u"Properties");
  EXPECT_FALSE(adapters[2]->isSupported());
  EXPECT_EQ(registry.openKeyCount(), 0u);
}

// Each of the first two ids differs from a supported one in a single respect, letter case or a
// trailing space, and the fourth is right but stands under a differently spelt value name.
TEST_F(Discovery, TheMatchIsExactAndCaseSensitive) {
  adapterKey("0000", u"PCI\\VEN_AAAA&DEV_BBBB&SUBSYS_CCCCDDDD", u"Upper", u"{G0}");
  adapterKey("0001", u"pci\\ven_aaaa&dev_bbbb&subsys_ccccdddd ", u"Trailing space", u"{G1}");
  adapterKey("0002", u"pci\\ven_1111&dev_2222&subsys_33334444", u"Match", u"{G2}");
  text("0003", "componentid", u"pci\\ven_1111&dev_2222&subsys_33334444");
  ASSERT_TRUE(scan());
  ASSERT_EQ(adapters.size(), 4u);
  EXPECT_FALSE(adapters[0]->isSupported());
  EXPECT_FALSE(adapters[1]->isSupported());
  EXPECT_TRUE(adapters[2]->isSupported());
  // The id is the first of the supported list, yet the index is 2: it gives the subkey's place
  // under the class key, not the place of the matching id.
  EXPECT_EQ(adapters[2]->index(), 2);
  EXPECT_FALSE(adapters[3]->isSupported()) << "value names are compared as they are spelt";
}

// The type of a value does not decide whether it is read as text: a REG_BINARY id matches as well
// as a REG_SZ one would. The length alone sets the end, in whole two-byte characters.
TEST_F(Discovery, RegistryDataIsReadNoFurtherThanItsLength) {
  std::u16string id = u"pci\\ven_1111&dev_2222&subsys_33334444";
  value("0000", "ComponentId", REG_BINARY, utf16(id, false));  // no terminator
  std::vector<BYTE> odd = utf16(u"Odd card", false);
  // The text fills 16 bytes and this makes 17; the last byte is half a character and must be
  // dropped, not joined with whatever lies behind the data.
  odd.push_back('!');
  value("0000", "DriverDesc", REG_SZ, odd);
  value("0001", "ComponentId", REG_DWORD, {0x70, 0, 0x63, 0});  // "pc", no terminator
  value("0001", "DriverDesc", REG_SZ, utf16(u"Cut\0hidden", false));
  value("0001", "NetCfgInstanceId", REG_SZ, {});
  value("0002", "ComponentId", REG_SZ, {0x41});  // a single byte: no character at all
  ASSERT_TRUE(scan());
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_TRUE(adapters[0]->isSupported());
  EXPECT_EQ(adapters[0]->componentId(), id);
  EXPECT_EQ(adapters[0]->driverDesc(), u"Odd card");
  EXPECT_FALSE(adapters[1]->isSupported());
  EXPECT_EQ(adapters[1]->driverDesc(), u"Cut");
  EXPECT_EQ(adapters[1]->deviceName(), u"");
  EXPECT_FALSE(adapters[2]->isSupported());
}

TEST_F(Discovery, ALongValueNameIsSkippedAndTheRestRead) {
  // Written before the identity values, so that these are found only if the read goes on past the
  // name it cannot take.
  text("0000", std::string(300, 'N'), u"too long a name");
  adapterKey("0000", u"pci\\ven_1111&dev_2222&subsys_33334444", u"After the long name", u"{G0}");
  ASSERT_TRUE(scan());
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_TRUE(adapters[0]->isSupported());
  EXPECT_EQ(adapters[0]->driverDesc(), u"After the long name");
}

// The number of adapters tells how far the scan had come. The subkeys are all listed before the
// first of them is read, so a fault in 0001 leaves three adapters, the last with its name only. A
// fault on the class key comes before the listing and leaves none.
TEST_F(Discovery, AFailureStopsTheReadAndClosesEveryKey) {
  struct Case {
    const char* what;
    std::function<void(Registry&)> fault;
    std::size_t adapters;
  };
  const std::vector<Case> cases = {
      {"a subkey that cannot be opened",
       [](Registry& r) { r.failOpen(kClass + "\\0001", ERROR_ACCESS_DENIED); }, 3},
      {"a subkey whose information cannot be read",
       [](Registry& r) { r.failQueryInfo(kClass + "\\0001", ERROR_ACCESS_DENIED); }, 3},
      {"a value that cannot be read",
       [](Registry& r) { r.failValueRead(kClass + "\\0001", "DriverDesc", ERROR_GEN_FAILURE); }, 3},
      {"the class key's information", [](Registry& r) { r.failQueryInfo(kClass, ERROR_ACCESS_DENIED); }, 0},
      {"the class key itself", [](Registry& r) { r.failOpen(kClass, ERROR_ACCESS_DENIED); }, 0},
  };
  // All three carry a supported id, so an unsupported third adapter can only mean that its subkey
  // was not read.
  adapterKey("0000", u"pci\\ven_1111&dev_2222&subsys_33334444", u"First", u"{G0}");
  adapterKey("0001", u"pci\\ven_1111&dev_2222&subsys_33334444", u"Second", u"{G1}");
  adapterKey("0002", u"pci\\ven_1111&dev_2222&subsys_33334444", u"Third", u"{G2}");
  for (const Case& c : cases) {
    adapters.clear();
    // Faults stay set in the registry until they are cleared; without this, a case would also meet
    // the faults of those before it.
    registry.clearFaults();
    c.fault(registry);
    EXPECT_FALSE(scan()) << c.what;
    ASSERT_EQ(adapters.size(), c.adapters) << c.what;
    EXPECT_EQ(registry.openKeyCount(), 0u) << c.what << ": a key was left open";
    // With no adapters the vector is empty, and the indexing below would reach past its end.
    if (c.adapters == 0) continue;
    EXPECT_TRUE(adapters[0]->isSupported()) << c.what << ": the adapters before keep their data";
    EXPECT_EQ(adapters[0]->driverDesc(), u"First");
    EXPECT_EQ(adapters[2]->subkeyName(), u"0002");
    EXPECT_FALSE(adapters[2]->isSupported()) << c.what << ": the adapters after have only their name";
    EXPECT_EQ(adapters[2]->driverDesc(), u"");
  }
}

// The fixture's registry starts empty, so here the class key does not exist at all, unlike the
// cases above where it exists and refuses.
TEST_F(Discovery, NoClassKeyAddsNothing) {
  EXPECT_FALSE(scan());
  EXPECT_TRUE(adapters.empty());
}

}  // namespace
