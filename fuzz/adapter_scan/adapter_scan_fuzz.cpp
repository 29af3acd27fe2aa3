// The cable tester's discovery: any "AdapIds.xml", and any adapters under
// the registry's network class key, through CAdapterScanner.
//
// Input: the list file's text, a group separator (0x1D), then the adapters
// separated by 0x1E: a subkey name and pairs of value name and data, all
// separated by 0x1F. Data is stored as a string (UTF-16 with its terminator);
// data that starts with '#' is stored as the bytes after it (REG_BINARY: no
// terminator, any length).
//
// Properties:
// - the list only grows, and each id it gains has the form
//   "pci\ven_...&dev_...&subsys_...";
// - the scan finds one adapter per subkey, in the registry's order, each with
//   its subkey's name; an adapter is supported exactly when its
//   "ComponentId" (read up to the data's length or its first NUL) is in the
//   list, and then has that id and its place in the scan as its index; its
//   description and device name are its "DriverDesc" and "NetCfgInstanceId";
// - every key the scan opened is closed, and opening an adapter's device
//   (there is none) fails cleanly.
#include <QStringList>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cabletester/adapter_scanner.h"
#include "cabletester/registry_keys.h"
#include "fuzz/common/check.h"
#include "fuzz/common/scratch.h"
#include "platform/win/reg_tree.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"

using namespace platform::win;
using sdfuzz::shown;

namespace {

// Names in the registry are UTF-8 (the tester reads them through the wide
// calls and opens subkeys by the name converted back): broken sequences
// become U+FFFD, as the conversion makes them.
std::string utf8Name(std::string_view s) { return utf16ToUtf8(utf8ToUtf16(s)); }

// A name the registry's file can hold: 1 to 255 bytes, no backslash, line
// break or NUL.
bool keyNameFits(std::string_view s) {
  return !s.empty() && s.size() <= kMaxKeyNameChars &&
         s.find_first_of(std::string_view("\\\r\n\0", 4)) == std::string_view::npos;
}
bool valueNameFits(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

RegValue valueOf(std::string_view name, std::string_view data) {
  if (!data.empty() && data.front() == '#') {
    RegValue v;
    v.name = std::string(name);
    v.type = REG_BINARY;
    v.data.assign(data.begin() + 1, data.end());
    return v;
  }
  return makeStringValue(std::string(name), data);
}

// What the tester reads of registry data: UTF-16 units up to the first NUL.
std::u16string textOf(const RegValue& v) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < v.data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = sdfuzz::split(sdfuzz::asText(data, size), sdfuzz::kPartSeparator, 2);
  const std::filesystem::path dir = sdfuzz::scratch().path();
  { std::ofstream(dir / "AdapIds.xml", std::ios::binary | std::ios::trunc) << parts[0]; }

  // The class key and its adapters.
  RegTree tree;
  RegPath classPath = *parseRegPath(std::string("HKLM\\") + lpx::kNetClassKey);
  RegKey& classKey = tree.ensure(classPath);
  if (parts.size() > 1) {
    for (std::string_view record : sdfuzz::split(parts[1], sdfuzz::kRecordSeparator)) {
      auto fields = sdfuzz::split(record, sdfuzz::kFieldSeparator);
      std::string name = utf8Name(fields[0]);
      if (!keyNameFits(name)) continue;
      RegKey& adapter = classKey.ensureChild(name);
      for (std::size_t i = 1; i + 1 < fields.size(); i += 2) {
        std::string valueName = utf8Name(fields[i]);
        if (valueNameFits(valueName)) adapter.setValue(valueOf(valueName, fields[i + 1]));
      }
    }
  }
  { std::ofstream(dir / "registry.reg", std::ios::binary | std::ios::trunc) << tree.render(); }

  Registry registry(dir / "registry.reg");
  DeviceNamespace devices;
  lpx::CAdapterScanner scanner(registry, devices);

  QStringList ids{QStringLiteral("kept")};
  bool listed = scanner.loadAdapterIds(ids, QString::fromStdString((dir / "AdapIds.xml").string()));
  FUZZ_CHECK(!ids.isEmpty() && ids.front() == QStringLiteral("kept"), "the list lost what it held");
  FUZZ_CHECK(listed || ids.size() == 1, "a refused file added ids");
  for (qsizetype i = 1; i < ids.size(); ++i) {
    const QString& id = ids[i];
    qsizetype dev = id.indexOf(QStringLiteral("&dev_"));
    FUZZ_CHECK(id.startsWith(QStringLiteral("pci\\ven_")) && dev > 0 && id.indexOf(QStringLiteral("&subsys_"), dev) > dev,
               "a malformed id: " + shown(id.toStdString()));
  }

  std::vector<std::unique_ptr<lpx::CAdapter>> adapters;
  bool scanned = scanner.enumerateAdapters(lpx::kNetClassKey, ids, adapters);
  FUZZ_CHECK(scanned, "the scan failed: " + registry.problem());
  FUZZ_CHECK(adapters.size() == classKey.subkeys.size(),
             std::to_string(adapters.size()) + " adapters for " + std::to_string(classKey.subkeys.size()) + " subkeys");
  std::size_t place = 0;
  for (const auto& entry : classKey.subkeys) {
    const RegKey* key = entry.second.get();
    const lpx::CAdapter& a = *adapters[place];
    std::string what = "adapter " + std::to_string(place) + " (" + shown(key->name) + ")";
    FUZZ_CHECK(a.subkeyName() == utf8ToUtf16(key->name), what + ": another subkey name");
    // The tester names its values exactly as Windows spells them.
    auto exact = [&](std::string_view name) -> const RegValue* {
      for (const RegValue& v : key->values)
        if (v.name == name) return &v;
      return nullptr;
    };
    const RegValue* component = exact("ComponentId");
    bool supported = component && ids.contains(QString::fromStdU16String(textOf(*component)));
    FUZZ_CHECK(a.isSupported() == supported, what + (supported ? ": not supported" : ": supported"));
    FUZZ_CHECK(a.componentId() == (supported ? textOf(*component) : std::u16string()), what + ": another id");
    FUZZ_CHECK(a.index() == (supported ? static_cast<std::int32_t>(place) : 0), what + ": another index");
    const RegValue* desc = exact("DriverDesc");
    FUZZ_CHECK(a.driverDesc() == (desc ? textOf(*desc) : std::u16string()), what + ": another description");
    const RegValue* device = exact("NetCfgInstanceId");
    FUZZ_CHECK(a.deviceName() == (device ? textOf(*device) : std::u16string()), what + ": another device name");
    ++place;
  }
  FUZZ_CHECK(registry.openKeyCount() == 0, "the scan left a key open");
  for (const auto& a : adapters) FUZZ_CHECK(!a->openDriver() && !a->isOpen(), "a device that does not exist opened");
  return 0;
}
