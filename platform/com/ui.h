// The user interface the control framework shows on a control's behalf: its
// message boxes and the property frame of the Properties verb. A host that
// has a screen installs its own (the Qt one: qt/qt_ui.h); without one the
// headless interface writes message boxes to stderr, lays the frame's pages
// out off screen and closes it with OK, and keeps a record for tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/interfaces.h"
#include "platform/com/window.h"
#include "platform/win/system.h"

namespace platform::com {

class Ui {
 public:
  virtual ~Ui() = default;
  // A modal message box with an OK button.
  virtual void messageBox(const std::string& text, const std::string& caption) = 0;
  // A modal frame of `width` × `height` pixels for the pages, with one tab a
  // title. `activate(parent, index)` puts page `index` into `parent`. True
  // when the frame was closed with OK.
  virtual bool runPropertyFrame(const std::string& caption, const std::vector<std::string>& titles, int width,
                                int height, const std::function<void(Window& parent, std::size_t index)>& activate) = 0;
};

class HeadlessUi : public Ui {
 public:
  void messageBox(const std::string& text, const std::string& caption) override;
  bool runPropertyFrame(const std::string& caption, const std::vector<std::string>& titles, int width, int height,
                        const std::function<void(Window&, std::size_t)>& activate) override;

  struct Frame {
    std::string caption;
    std::vector<std::string> titles;
    int width = 0, height = 0;
    // What each page put into the frame: class, text and rectangle of each window.
    struct Item {
      std::string className, text;
      Rect rect;
    };
    std::vector<std::vector<Item>> pages;
  };
  std::vector<std::string> messages;
  std::vector<Frame> frames;
};

// The installed interface (the headless one when none is).
Ui& ui();
// Installs `ui` (null for the headless one) until the guard ends.
class ScopedUi {
 public:
  explicit ScopedUi(Ui* ui);
  ~ScopedUi();
  ScopedUi(const ScopedUi&) = delete;
  ScopedUi& operator=(const ScopedUi&) = delete;

 private:
  Ui* previous_;
};
HeadlessUi& headlessUi();

// OleCreatePropertyFrame: creates each page by class id on `system`, gives it
// the object, shows the frame and applies the pages on OK.
HRESULT showPropertyFrame(platform::win::System& system, const std::string& caption, IUnknown* object,
                          const std::vector<CLSID>& pages);

}  // namespace platform::com
