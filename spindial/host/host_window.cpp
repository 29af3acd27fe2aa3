/*
 * Hosts three dial controls in a small Qt window. parseAngles checks the command line; createDials
 * must then succeed before loadPictures or turn is called, since both use each site without a null
 * check. The kDials table drives all three steps, and its index ties a dial to its site and its
 * angle.
 */
#include "spindial/host/host_window.h"

#include <QPainter>

#include <charconv>

#include "platform/com/variant.h"
#include "spindial/control/dialix_ids.h"

namespace spindial::host {

using namespace platform::com;

const std::array<DialPlace, 3> kDials = {{
    {"DialixCPUTemp", QRect(124, 71, 57, 17), QPoint(124, 71), "spin.bmp", "mask.bmp", "dot.bmp"},
    {"DialixCPUVolt", QRect(231, -47, 57, 25), QPoint(231, 47), "spin.bmp", "s_mask.bmp", "s_dot.bmp"},
    {"DialixCPUFan", QRect(-45, 147, 49, 17), QPoint(45, 147), "s_spin.bmp", "s_mask.bmp", "s_dot.bmp"},
}};

std::optional<std::array<int, 3>> parseAngles(const std::vector<std::string>& args, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::array<int, 3>> {
    if (error) *error = why;
    return std::nullopt;
  };
  // This limit also keeps the index into kDials and angles in range below.
  if (args.size() > kDials.size()) return fail("at most three angles, one for each dial");
  // Starts from the defaults, so the single argument "10" gives {10, 90, 150}.
  std::array<int, 3> angles = kDefaultAngles;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    int value = 0;
    const auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), value);
    const std::string which = std::string(kDials[i].name) + " angle \"" + a + "\"";
    // The end check refuses trailing text: "12x" parses as 12 but stops at the x. A number too
    // large for int is caught by ec.
    if (a.empty() || ec != std::errc() || end != a.data() + a.size()) return fail(which + " is not a whole number");
    if (value < 0 || value > 180) return fail(which + " is outside 0 to 180 degrees");
    angles[i] = value;
  }
  return angles;
}

HostWindow::HostWindow(platform::win::System& system, QWidget* parent) : QWidget(parent), system_(system) {
  setWindowTitle("Dialix host");
  setFixedSize(300, 200);
  container_ = std::make_unique<qt::QtContainer>(this);
}

HostWindow::~HostWindow() {
  for (auto& d : dials_) d.reset();  // the sites go before their container
  container_.reset();
}

bool HostWindow::createDials(std::string* error) {
  for (std::size_t i = 0; i < kDials.size(); ++i) {
    HRESULT h = S_OK;
    dials_[i] = container_->createControl(CLSID_Dialix, kDials[i].initial, &h, system_);
    if (!dials_[i]) {
      if (error) *error = std::string("cannot create ") + kDials[i].name + ": " + hresultName(h);
      // Dials created before the failing one stay in dials_, and the later entries remain null.
      return false;
    }
  }
  return true;
}

void HostWindow::loadPictures() {
  for (std::size_t i = 0; i < kDials.size(); ++i)
    dials_[i]->invoke(DISPID_SetBkBmp, {Variant(kDials[i].dial), Variant(0), Variant(kDials[i].overlayOr),
                                        Variant(kDials[i].overlayAnd)});
}

bool HostWindow::turn(const std::array<int, 3>& angles) {
  bool all = true;
  for (std::size_t i = 0; i < kDials.size(); ++i) {
    Variant result;
    // The call comes before the results are combined, so a failed dial does not keep the others
    // from turning.
    HRESULT h = dials_[i]->invoke(
        DISPID_SpinToEx, {Variant(kDials[i].centre.x()), Variant(kDials[i].centre.y()), Variant(angles[i])}, &result);
    // Success of the call alone is not enough: SpinToEx reports a refused angle or failed
    // composition through its boolean result.
    all = all && SUCCEEDED(h) && result.vt() == VT_BOOL && result.get()->boolVal == VARIANT_TRUE;
  }
  return all;
}

void HostWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgb(kHostBackground));
}

}  // namespace spindial::host
