// The test host of the spin-dial control: a window that creates three Dialix
// controls by class id, as the overclocking front end does, loads their
// pictures with SetBkBmp and turns them with SpinToEx.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/control_site.h"
#include "platform/com/qt/qt_container.h"
#include "platform/win/system.h"

namespace spindial::host {

struct DialPlace {
  const char* name;
  QRect initial;  // where the dial is created, at its design size
  QPoint centre;  // where SpinToEx centres it
  const char* dial;
  const char* overlayOr;
  const char* overlayAnd;
};

// The three dials of the front end's main window.
extern const std::array<DialPlace, 3> kDials;

// The host's arguments: up to three angles, whole numbers of 0 to 180
// degrees (the range SpinToEx turns a dial to), for the temperature, voltage
// and fan dials; the defaults stand for those not given. Nothing, with the
// reason in *error, for anything else.
inline constexpr std::array<int, 3> kDefaultAngles = {45, 90, 150};
std::optional<std::array<int, 3>> parseAngles(const std::vector<std::string>& args, std::string* error);

// The host's background: a plain colour the dials stand on.
inline constexpr QRgb kHostBackground = 0xFF2E3A4C;

class HostWindow : public QWidget {
 public:
  explicit HostWindow(platform::win::System& system, QWidget* parent = nullptr);
  ~HostWindow() override;

  // Creates the three dials; false with *error naming the failure.
  bool createDials(std::string* error);
  // SetBkBmp on each dial with key colour 0 and its pictures.
  void loadPictures();
  // SpinToEx on each dial at its centre; false if any call did not return TRUE.
  bool turn(const std::array<int, 3>& angles);

  platform::com::ControlSite* dial(std::size_t i) const { return dials_[i].get(); }
  platform::com::qt::QtContainer& container() { return *container_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  platform::win::System& system_;
  std::unique_ptr<platform::com::qt::QtContainer> container_;
  std::array<std::unique_ptr<platform::com::ControlSite>, 3> dials_;
};

}  // namespace spindial::host
