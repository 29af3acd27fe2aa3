// A host's QWidget as the container of COM controls. This is the API a Qt
// host uses to create a control by class id and place it on its widget:
//
//   platform::com::qt::QtContainer container(mainWidget);
//   HRESULT hr;
//   auto dial = container.createControl(kDialixClsid, QRect(124, 71, 57, 17), &hr);
//   dial->invoke(1, {Variant("spin.bmp"), Variant(0), Variant("mask.bmp"), Variant("dot.bmp")});
//   dial->invoke(4, {Variant(124), Variant(71), Variant(90)});
//
// The control's window becomes a native child widget of `widget`, shaped by
// its window region. The sites must go before the container does.
#pragma once

#include <QRect>
#include <QWidget>
#include <memory>

#include "platform/com/control_site.h"
#include "platform/win/system.h"

namespace platform::com::qt {

class QtContainer {
 public:
  explicit QtContainer(QWidget* widget);
  ~QtContainer();
  QtContainer(const QtContainer&) = delete;
  QtContainer& operator=(const QtContainer&) = delete;

  Window& window() { return *root_; }
  QWidget* widget() const { return widget_; }

  // Creates the control of `clsid` on `system`'s registry and activates it at
  // `rect` (container coordinates; its size is the control's extent unless
  // `state` gives one). Null on failure, with *hr the reason.
  std::unique_ptr<ControlSite> createControl(
      const CLSID& clsid, const QRect& rect, HRESULT* hr = nullptr,
      platform::win::System& system = platform::win::System::current(),
      std::optional<std::vector<std::uint8_t>> state = std::nullopt);

 private:
  QWidget* widget_;
  std::unique_ptr<Window> root_;
};

}  // namespace platform::com::qt
