/*
 * Wraps the host's widget in a root window and creates each control's site under that root,
 * passing the reason for a failure through hr.
 */
#include "platform/com/qt/qt_container.h"

#include "platform/com/qt/window_widget.h"

namespace platform::com::qt {

QtContainer::QtContainer(QWidget* widget)
    : widget_(widget), root_(Window::createRoot(widget->width(), widget->height(), std::make_unique<HostWidgetView>(widget))) {}

QtContainer::~QtContainer() = default;

std::unique_ptr<ControlSite> QtContainer::createControl(const CLSID& clsid, const QRect& rect, HRESULT* hr,
                                                        platform::win::System& system,
                                                        std::optional<std::vector<std::uint8_t>> state) {
  // The root follows the widget's size, so rendering the tree sees all of it.
  root_->move(0, 0, widget_->width(), widget_->height(), false);
  // The right and bottom edges are exclusive, so they are computed from the size: QRect(124, 71,
  // 57, 17) becomes 124, 71, 181, 88, whereas QRect::right() would give 180.
  ControlSite::Options options;
  options.rect = {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
  options.state = std::move(state);
  return ControlSite::create(system, clsid, *root_, options, hr);
}

}  // namespace platform::com::qt
