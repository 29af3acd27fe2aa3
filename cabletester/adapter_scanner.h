// Adapter discovery: the supported adapter hardware ids from "AdapIds.xml",
// and one CAdapter per subkey of the registry's network adapter class key,
// supported when its ComponentId equals one of those ids.
#pragma once

#include <QDomDocument>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "cabletester/adapter.h"
#include "cabletester/registry_keys.h"
#include "platform/win/devices.h"
#include "platform/win/registry.h"

namespace lpx {

inline constexpr const char* kAdapterListFile = "AdapIds.xml";

class CAdapterScanner {
 public:
  CAdapterScanner(platform::win::Registry& registry, platform::win::DeviceNamespace& devices);

  // Appends "pci\ven_<VendorId>&dev_<DeviceId>&subsys_<SubDeviceId><SubVendorId>"
  // for each complete AdapterId element of the file (relative names are
  // taken from the working directory). False when the file cannot be opened
  // or is not well-formed XML.
  bool loadAdapterIds(QStringList& list, const QString& file = QString::fromLatin1(kAdapterListFile));

  // Appends one adapter per subkey of HKLM\<keyPath>, in enumeration order,
  // with its identity filled in. False when the key or a subkey could not be
  // read; the adapters read before the failure keep their data.
  bool enumerateAdapters(const std::string& keyPath, const QStringList& supportedIds,
                         std::vector<std::unique_ptr<CAdapter>>& adapters);

 private:
  bool readAdapter(const std::string& keyPath, const QStringList& supportedIds, CAdapter& adapter,
                   std::int32_t counter);

  int unused_ = 0;
  QDomDocument document_;
  platform::win::Registry& registry_;
  platform::win::DeviceNamespace& devices_;
};

}  // namespace lpx
