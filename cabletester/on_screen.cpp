/*
 * An event filter on the window drives the correction: a show rearms it, a move or resize before
 * the first paint runs it again, and the paint ends it. The filter returns false throughout, so
 * the window still handles its events as usual. The moves and resizes made here come back through
 * the same filter, and stop there because a frame that fits is left alone.
 */
#include "cabletester/on_screen.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace lpx {

KeepOnScreen::KeepOnScreen(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

bool KeepOnScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::Show:
      placed_ = false;
      fit();
      break;
    case QEvent::Move:
    case QEvent::Resize:
      // The window manager's placement comes as a move after the show.
      if (!placed_ && window_->isVisible()) fit();
      break;
    case QEvent::Paint:
      placed_ = true;
      break;
    default:
      break;
  }
  return false;
}

void KeepOnScreen::fit() {
  const QScreen* screen = window_->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = window_->frameGeometry();
  // The frame's decorations around the widget's own area.
  const QSize decoration = frame.size() - window_->size();
  const QSize room = area.size() - decoration;
  if (window_->width() > room.width() || window_->height() > room.height())
    window_->resize(std::min(window_->width(), room.width()), std::min(window_->height(), room.height()));
  const QSize size = window_->size() + decoration;
  // The max keeps the upper bound from falling below the lower one, which std::clamp requires.
  const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.left() + area.width() - size.width()));
  const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.top() + area.height() - size.height()));
  if (x != frame.x() || y != frame.y()) window_->move(x, y);
}

}  // namespace lpx
