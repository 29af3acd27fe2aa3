// Windows of the COM layer on screen as Qt widgets. Each window of a tree
// whose root sits on a host's QWidget gets a native child widget: its
// geometry, its region (as the widget's mask, so the X server shapes it) and
// its painting follow the window, and double-clicks go back to it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "platform/com/window.h"

namespace platform::com::qt {

class WindowWidget : public QWidget {
 public:
  WindowWidget(Window& window, QWidget* parent);
  Window& window() const { return window_; }
  void syncGeometry();
  void syncRegion();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  Window& window_;
};

// The view that owns a WindowWidget for as long as its window lives (or
// until Qt deletes the widget with its parent).
class WidgetView : public WindowView {
 public:
  WidgetView(Window& window, QWidget* parent);
  ~WidgetView() override;
  void geometryChanged() override;
  void regionChanged() override;
  void invalidated() override;
  void visibilityChanged() override;
  std::unique_ptr<WindowView> createChildView(Window& child) override;
  QWidget* widget() const { return widget_; }

 private:
  QPointer<WindowWidget> widget_;
};

// The view of a root window that stands for a host's own widget: it does not
// own the widget; children of the root become its child widgets.
class HostWidgetView : public WindowView {
 public:
  explicit HostWidgetView(QWidget* host) : host_(host) {}
  void geometryChanged() override {}
  void regionChanged() override {}
  void invalidated() override {
    if (host_) host_->update();
  }
  void visibilityChanged() override {}
  std::unique_ptr<WindowView> createChildView(Window& child) override;

 private:
  QPointer<QWidget> host_;
};

// The widget of a window that has one (null otherwise).
QWidget* widgetOf(const Window& window);

}  // namespace platform::com::qt
