/*
 * Queries a network driver through five prepared descriptors, one for each question the cable test
 * asks. The constructor fills the descriptors, the setters record what the registry says, and
 * openDriver turns the device name into a handle, so the name must be set before it and the handle
 * opened before a query. Each query goes through run, which leaves its numbers and texts in
 * buffers shared by all five. A result must therefore be copied out before the next query.
 */
#include "cabletester/adapter.h"

#include <initializer_list>
#include <utility>

#include "platform/win/text.h"

namespace lpx {

using namespace platform::win;

namespace {

using Keys = std::initializer_list<std::pair<std::string_view, std::string_view>>;
using Entries = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Adds one answer field to a descriptor: the keys describe it, the optional pairs translate its
// numbers into words, and closing the group completes it. Each pair is written as value, then
// text.
void group(COidDescriptor& d, Keys keys, Entries entries = {}) {
  for (const auto& [key, value] : keys) d.setKey("SubOid", key, value);
  for (const auto& [value, text] : entries) {
    d.setKey("SubOidValueToTextList", "Value", value);
    d.setKey("SubOidValueToTextList", "Text", text);
  }
  d.closeGroup("SubOid");
}

void root(COidDescriptor& d, std::string_view number, std::string_view define) {
  d.reset();
  d.setKey("", "Type", "NormalOid");
  d.setKey("", "Number", number);
  d.setKey("", "Define", define);
}

// The positions must match the enum in the class, since run picks a descriptor by that number:
// d[4], for example, is kResult.
void buildDescriptors(std::array<COidDescriptor, 5>& d) {
  root(d[0], "FF820201", "OID_NBGE_LPX_SET");
  group(d[0], {{"Amount", "1"}, {"SizeInBytes", "4"}, {"Type", "Value"}, {"TypeSize", "1"}, {"ShowAs", "Normal"}});

  root(d[1], "ff010127", "OID_NBGE_LINK_STATUS");
  group(d[1], {{"Amount", "3"}, {"SizeInBytes", "1"}, {"Type", "Value"}, {"TypeSize", "1"}, {"ShowAs", "Normal"}});

  root(d[2], "00010107", "OID_GEN_LINK_SPEED");
  // The driver reports speed in units of 100 bit/s, so 1000000 times 0.0001 gives "100", the speed
  // in Mbit/s.
  group(d[2], {{"Amount", "1"},
               {"SizeInBytes", "4"},
               {"Type", "Value"},
               {"Multiplier", "0.0001"},
               {"ShowAs", "Float"},
               {"Format", "%.f"}});

  root(d[3], "ff020202", "OID_NBGE_SLPX_STATUS");
  group(d[3], {{"Amount", "1"}, {"SizeInBytes", "4"}, {"Type", "Value"}, {"ShowAs", "Normal"}});

  // The amounts of the four groups, 1 + 1 + 4 + 4, fill exactly the ten slots of the result
  // buffers. Adding or reordering a group shifts the slots that readStatus picks.
  root(d[4], "ff020200", "OID_NBGE_LPX_GET");
  group(d[4], {{"Amount", "1"}, {"SizeInBytes", "1"}, {"Type", "Value"}, {"ShowAs", "Normal"}});
  group(d[4], {{"Amount", "1"}, {"SizeInBytes", "1"}, {"Type", "ValueToText"}, {"TypeSize", "1"}},
        {{"0", "less 50m"}, {"1", "50m - 80m"}, {"2", "80m - 150m"}, {"3", "110m - 140m"}, {"4", "above 140m"}});
  // A raw 35000 times 0.001 is shown as "35m".
  group(d[4], {{"Amount", "4"},
               {"SizeInBytes", "4"},
               {"Type", "Value"},
               {"ShowAs", "Float"},
               {"Multiplier", "0.001"},
               {"Format", "%.0fm"}});
  group(d[4], {{"Amount", "4"}, {"SizeInBytes", "1"}, {"Type", "ValueToText"}, {"TypeSize", "1"}},
        {{"0", "Normal cable"},
         {"1", "Short cable"},
         {"2", "Open cable"},
         {"3", "Test failed"},
         {"4", "Impedance mismatch"}});
}

}  // namespace

CAdapter::CAdapter(DeviceNamespace& devices) : devices_(devices), handle_(INVALID_HANDLE_VALUE) {
  buildDescriptors(descriptors_);
}

CAdapter::~CAdapter() { closeDriver(); }

bool CAdapter::openDriver() {
  closeDriver();
  devicePath_ = u"\\\\.\\" + deviceName_;
  handle_ = devices_.createFile(utf16ToUtf8(devicePath_));
  return handle_ != INVALID_HANDLE_VALUE;
}

// Resetting the handle makes a second call harmless, so the destructor may follow an explicit
// close.
void CAdapter::closeDriver() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  devices_.closeHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

bool CAdapter::run(std::size_t which) {
  COidDescriptor& d = descriptors_[which];
  return d.query(devices_, handle_, d.itemCount(), values_, texts_);
}

// Outputs are written as each query succeeds, so after a false return the earlier ones may already
// hold new values.
bool CAdapter::readStatus(bool& linkUp, std::string& linkSpeed, std::uint8_t& testStatus, std::string& lengthClass,
                          std::array<std::string, 4>& distances, std::array<std::string, 4>& pairStates) {
  if (!run(kLink)) return false;
  linkUp = values_[0] == LINK_STATUS_UP;
  if (!run(kSpeed)) return false;
  linkSpeed = texts_[0];
  if (!run(kStatus)) return false;
  testStatus = static_cast<std::uint8_t>(values_[0]);
  if (!run(kResult)) return false;
  lengthClass = texts_[1];
  for (std::size_t k = 0; k < 4; ++k) {
    // Slots 2 to 5 hold the distances and 6 to 9 the states, so pair k = 1 reads slots 3 and 7.
    distances[k] = texts_[2 + k];
    pairStates[k] = texts_[6 + k];
  }
  return true;
}

bool CAdapter::startTest() { return run(kStart); }

bool CAdapter::setSubkeyName(const std::u16string& name) {
  subkeyName_ = name;
  return true;
}

// An open handle and the stored path keep the old name until openDriver is called again.
bool CAdapter::setDeviceName(const std::u16string& name) {
  deviceName_ = name;
  return true;
}

bool CAdapter::setComponentId(const std::u16string& id) {
  componentId_ = id;
  return true;
}

bool CAdapter::setDriverDesc(const std::u16string& desc) {
  driverDesc_ = desc;
  return true;
}

bool CAdapter::setSupported(bool supported) {
  supported_ = supported;
  return true;
}

bool CAdapter::setIndex(std::int32_t index) {
  index_ = index;
  return true;
}

}  // namespace lpx
