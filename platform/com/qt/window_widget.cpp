/*
 * Each view listens to one window and passes its changes to a widget, which reads geometry, region
 * and visibility back from the window instead of keeping copies. Painting goes the same way: Qt
 * asks the widget, and the widget asks the window to draw. Child views are made from the parent's
 * view, so the widget tree grows along with the window tree.
 */
#include "platform/com/qt/window_widget.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/gdi/qt/qt_gdi.h"

namespace platform::com::qt {

WindowWidget::WindowWidget(Window& window, QWidget* parent) : QWidget(parent), window_(window) {
  // A window is a native window of its own, as on the system the tools were
  // written for, so its region shapes it on the X server.
  setAttribute(Qt::WA_NativeWindow);
  // Ancestors become native too, so the whole chain up to the host is made of native windows.
  setAttribute(Qt::WA_DontCreateNativeAncestors, false);
  syncGeometry();
  syncRegion();
  setVisible(window.visible());
}

void WindowWidget::syncGeometry() {
  const Rect& r = window_.rect();
  setGeometry(r.left, r.top, r.width(), r.height());
}

void WindowWidget::syncRegion() {
  const auto& region = window_.region();
  // No region means an unshaped window, so a mask left from an earlier region has to go.
  if (!region) {
    clearMask();
    setVisible(window_.visible());
  } else if (region->isEmpty()) {
    // An empty window region shows nothing; Qt would read an empty mask as none.
    setVisible(false);
  } else {
    setMask(platform::gdi::qt::toQRegion(*region));
    setVisible(window_.visible());
  }
}

void WindowWidget::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  // The window draws into an off-screen surface first, and only the pixels it touched are copied,
  // so the others keep what the widget already shows.
  DeviceContext dc(width(), height());
  window_.paint(dc);
  QPainter painter(this);
  if (!dc.drawn().isEmpty()) {
    painter.setClipRegion(platform::gdi::qt::toQRegion(dc.drawn()));
    painter.drawImage(0, 0, platform::gdi::qt::toQImage(dc.surface()).copy(0, 0, width(), height()));
    // The text below may lie outside the drawn region, so the clip must be lifted first.
    painter.setClipping(false);
  }
  if (window_.className() == "STATIC" && !window_.text().empty()) {
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(window_.text()));
  }
}

void WindowWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && window_.handler()) {
    QPoint p = event->position().toPoint();
    window_.handler()->onDoubleClick(window_, p.x(), p.y());
  }
}

WidgetView::WidgetView(Window& window, QWidget* parent) : widget_(new WindowWidget(window, parent)) {}

// The pointer is null when Qt has already deleted the widget with its parent, and deleting null
// does nothing.
WidgetView::~WidgetView() { delete widget_.data(); }

void WidgetView::geometryChanged() {
  if (widget_) widget_->syncGeometry();
}
void WidgetView::regionChanged() {
  if (widget_) widget_->syncRegion();
}
void WidgetView::invalidated() {
  if (widget_) widget_->update();
}
void WidgetView::visibilityChanged() {
  // Goes through the region so that a window with an empty region stays hidden even when it is
  // made visible.
  if (widget_) widget_->syncRegion();
}
std::unique_ptr<WindowView> WidgetView::createChildView(Window& child) {
  // With the widget gone there is nothing to parent a child to, so the child gets no view.
  if (!widget_) return nullptr;
  return std::make_unique<WidgetView>(child, widget_.data());
}

std::unique_ptr<WindowView> HostWidgetView::createChildView(Window& child) {
  if (!host_) return nullptr;
  return std::make_unique<WidgetView>(child, host_.data());
}

QWidget* widgetOf(const Window& window) {
  // A root on a host's widget has a HostWidgetView, so the cast fails and the result is null.
  auto* view = dynamic_cast<WidgetView*>(window.view());
  return view ? view->widget() : nullptr;
}

}  // namespace platform::com::qt
