/*
 * Builds the list of supported PCI identifiers from an XML file and matches the network adapters
 * in the registry against it. loadAdapterIds produces the strings that enumerateAdapters takes, so
 * it normally runs first. Enumeration creates one adapter per subkey, then readAdapter opens each
 * subkey and fills in its details. Unsupported adapters stay in the result and are told apart by
 * their supported flag.
 */
#include "cabletester/adapter_scanner.h"

#include <QDomElement>
#include <QFile>
#include <vector>

#include "platform/win/text.h"

namespace lpx {

using namespace platform::win;

namespace {

// Counted in UTF-16 units, not bytes; a registry key name has at most 255 characters, so it fits
// with its terminator.
constexpr DWORD kNameCapacity = 260;

// A registry key handle, closed on every path out of the scope.
class KeyGuard {
 public:
  explicit KeyGuard(Registry& registry) : registry_(registry) {}
  ~KeyGuard() {
    if (key_) registry_.closeKey(key_);
  }
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;
  // Meant for one open per guard: a second one would overwrite the first handle without closing
  // it.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  Registry& registry_;
  HKEY key_ = nullptr;
};

// Registry data as a UTF-16 text: no further than the bytes the call
// returned (an odd last byte dropped), and up to the first NUL if there is
// one. The data needs no terminator, and its type is not checked.
std::u16string dataText(const std::vector<BYTE>& data, DWORD bytes) {
  // With 7 returned bytes this gives 3 units. The smaller of the two sizes keeps the loop inside
  // the buffer even if the call reports more than it holds.
  std::size_t units = std::min<std::size_t>(bytes, data.size()) / 2;
  std::u16string text;
  text.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    // The low byte comes first: 0x41, 0x00 becomes 'A'.
    char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

}  // namespace

CAdapterScanner::CAdapterScanner(Registry& registry, DeviceNamespace& devices)
    : registry_(registry), devices_(devices) {
  (void)unused_;
}

// Found identifiers are appended to whatever the list already holds. False means the file could
// not be opened or parsed; an incomplete entry is merely left out.
bool CAdapterScanner::loadAdapterIds(QStringList& list, const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  if (!document_.setContent(&file)) return false;
  QDomElement root = document_.documentElement();
  // The head element carries nothing the tester needs.
  (void)root.firstChildElement(QStringLiteral("head"));
  for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
    if (!node.isElement() || node.nodeName() != QLatin1String("AdapterId")) continue;
    QString vendor, device, subVendor, subDevice;
    bool seenVendor = false, seenDevice = false, seenSubVendor = false, seenSubDevice = false;
    for (QDomNode id = node.firstChild(); !id.isNull(); id = id.nextSibling()) {
      if (!id.isElement()) continue;
      QDomNode first = id.firstChild();
      // An empty element ends this entry's reading, so the entry survives only if all four fields
      // came before it.
      if (first.isNull() || !first.isText()) break;  // what was read so far counts
      QString text = first.toText().data();
      QString name = id.nodeName();
      if (name == QLatin1String("VendorId")) {
        vendor = text;
        seenVendor = true;
      } else if (name == QLatin1String("DeviceId")) {
        device = text;
        seenDevice = true;
      } else if (name == QLatin1String("SubVendorId")) {
        subVendor = text;
        seenSubVendor = true;
      } else if (name == QLatin1String("SubDeviceId")) {
        subDevice = text;
        seenSubDevice = true;
      }
    }
    // The subsystem part puts the device before the vendor, as Windows does in hardware
    // identifiers. Fields 1234, 5678, 9abc (SubVendorId) and def0 (SubDeviceId) give
    // "pci\ven_1234&dev_5678&subsys_def09abc".
    if (seenVendor && seenDevice && seenSubVendor && seenSubDevice)
      list.append(QStringLiteral("pci\\ven_") + vendor + QStringLiteral("&dev_") + device +
                  QStringLiteral("&subsys_") + subDevice + subVendor);
  }
  return true;
}

// Works in two passes: names are collected first and the class key is closed, then each subkey is
// read. On a false return, adapters appended so far remain in the vector, some of them perhaps
// unread.
bool CAdapterScanner::enumerateAdapters(const std::string& keyPath, const QStringList& supportedIds,
                                        std::vector<std::unique_ptr<CAdapter>>& adapters) {
  // Adapters already in the vector are neither read again nor counted.
  const std::size_t first = adapters.size();
  {
    KeyGuard classKey(registry_);
    if (registry_.openKey(HKEY_LOCAL_MACHINE, keyPath, KEY_READ, classKey.out()) != ERROR_SUCCESS) return false;
    RegKeyInfo info;
    if (registry_.queryInfoKey(classKey.get(), &info) != ERROR_SUCCESS) return false;
    for (DWORD index = 0;; ++index) {
      char16_t name[kNameCapacity];
      // Holds the capacity going in and the name's length coming out, so it must be set anew for
      // each call.
      DWORD chars = kNameCapacity;
      // Any failure ends the list, the normal end included.
      if (registry_.enumKeyW(classKey.get(), index, name, &chars) != ERROR_SUCCESS) break;
      auto adapter = std::make_unique<CAdapter>(devices_);
      adapter->setSubkeyName(std::u16string(name, chars));
      adapters.push_back(std::move(adapter));
    }
  }
  // Counts every adapter of this call, supported or not: if only the third of three subkeys is
  // supported, its index is 2.
  std::int32_t counter = 0;
  for (std::size_t i = first; i < adapters.size(); ++i) {
    if (!readAdapter(keyPath, supportedIds, *adapters[i], counter)) return false;
    ++counter;
  }
  return true;
}

bool CAdapterScanner::readAdapter(const std::string& keyPath, const QStringList& supportedIds, CAdapter& adapter,
                                  std::int32_t counter) {
  KeyGuard subkey(registry_);
  std::string path = keyPath + "\\" + utf16ToUtf8(adapter.subkeyName());
  if (registry_.openKey(HKEY_LOCAL_MACHINE, path, KEY_READ, subkey.out()) != ERROR_SUCCESS) return false;
  RegKeyInfo info;
  if (registry_.queryInfoKey(subkey.get(), &info) != ERROR_SUCCESS) return false;
  // Sized once for the largest data among the key's values and reused for each of them.
  std::vector<BYTE> data(info.maxValueLen);
  for (DWORD index = 0; index < info.values; ++index) {
    char16_t name[kNameCapacity];
    DWORD chars = kNameCapacity;
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(data.size());
    LONG rc = registry_.enumValueW(subkey.get(), index, name, &chars, &type, data.data(), &bytes);
    // This error skips a single value, whereas any other failure gives up the adapter and with it
    // the whole enumeration.
    if (rc == ERROR_INSUFFICIENT_BUFFER) continue;
    if (rc != ERROR_SUCCESS) return false;
    std::u16string valueName(name, chars);
    std::u16string text = dataText(data, bytes);
    if (valueName == u"ComponentId") {
      QString id = QString::fromStdU16String(text);
      for (const QString& supported : supportedIds) {
        // The comparison is exact, letter case included. Without a match the index and component
        // identifier keep their initial values.
        if (supported == id) {
          adapter.setIndex(counter);
          adapter.setComponentId(text);
          adapter.setSupported(true);
          break;
        }
      }
    } else if (valueName == u"DriverDesc") {
      adapter.setDriverDesc(text);
    } else if (valueName == u"NetCfgInstanceId") {
      adapter.setDeviceName(text);
    }
  }
  return true;
}

}  // namespace lpx
