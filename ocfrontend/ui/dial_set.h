// The main window's three spin dials. The program makes them by class id
// through the COM layer (the Dialix control, registered in the machine);
// tests put a recording set in their place. A set that cannot be made
// leaves the window without dials.
#pragma once

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace ferrox {

class SpinDialControl {
 public:
  virtual ~SpinDialControl() = default;
  // SetBkBmp: the dial picture, its key colour and the two overlays, by
  // file name in the program's folder.
  virtual void SetBkBmp(const std::string& picture, int key, const std::string& overlayOr,
                        const std::string& overlayAnd) = 0;
  // SpinToEx: the dial turned to `angle` (0 to 180) and centred at (x, y).
  virtual bool SpinToEx(int x, int y, int angle) = 0;
  // Left and Top of the control's window in the form.
  virtual void Move(int left, int top) = 0;
  // The control's window on screen, which takes the focus; may be null.
  virtual QWidget* Widget() const = 0;
};

class DialSet {
 public:
  virtual ~DialSet() = default;
  // Dial 0, 1 or 2 (temperature, voltage, fan); null when it could not be made.
  virtual SpinDialControl* Dial(int index) = 0;
};

// Makes the dials on `host` at the given rectangles, in order.
using DialFactory = std::function<std::unique_ptr<DialSet>(QWidget& host, const std::vector<QRect>& places)>;

// The Dialix controls created by class id on the process's machine.
std::unique_ptr<DialSet> MakeComDials(QWidget& host, const std::vector<QRect>& places);

}  // namespace ferrox
