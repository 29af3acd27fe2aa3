/*
 * Builds a frameless window around a background picture and finds its child controls by object
 * name. The outline is computed from the picture held at that moment, so SetBackground comes
 * before ShapeFromBackground, and a later background needs a new call. The message handle is made
 * on first request and given back in the destructor.
 */
#include "ocfrontend/ui/skinned_form.h"

#include <QCloseEvent>

#include "ocfrontend/ui/window_region.h"

namespace ferrox {

SkinnedForm::SkinnedForm(Environment& env, const QString& name, int clientWidth, int clientHeight)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      env_(env),
      clientWidth_(clientWidth),
      clientHeight_(clientHeight) {
  setObjectName(name);
  // Closing only hides the form, so it can be shown again and read after a modal run.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(clientWidth, clientHeight);
  imgBackground = new PictureControl(this, "imgBackground", 0, 0, clientWidth, clientHeight);
}

SkinnedForm::~SkinnedForm() {
  // The queue's callback captures this form, so the handle must go with it; the queue has to be
  // alive still.
  if (handle_ && env_.queue) env_.queue->destroyWindow(handle_);
}

void SkinnedForm::SetBackground(const QString& resource) {
  QImage picture(resource);
  // A resource that does not load leaves the old background and its size.
  if (picture.isNull()) return;
  imgBackground->setGeometry(imgBackground->x(), imgBackground->y(), picture.width(), picture.height());
  imgBackground->SetPicture(picture);
}

void SkinnedForm::ShapeFromBackground(COLORREF key, COLORREF tolerance) {
  auto region = RegionFromPicture(imgBackground->Picture(), key, tolerance);
  if (!region) {
    clearMask();
    return;
  }
  // The region counts from the picture's corner, the mask from the window's: with the background
  // at (5, 3), pixel (0, 0) lands on (5, 3).
  setMask(region->translated(imgBackground->pos()));
}

QWidget* SkinnedForm::FindComponent(const QString& name) const { return findChild<QWidget*>(name); }

PictureControl* SkinnedForm::FindPicture(const QString& name) const { return findChild<PictureControl*>(name); }

PictureControl* SkinnedForm::AddPictureSource(const QString& name, const QString& resource) {
  QImage picture(resource);
  auto* control = new PictureControl(this, name, 0, 0, picture.width(), picture.height());
  control->SetPicture(picture);
  control->hide();
  return control;
}

PictureControl* SkinnedForm::AddPicture(const QString& name, int left, int top, int width, int height,
                                        const QString& from) {
  // Qt shows children together with their parent; one added while the form is already on screen
  // stays hidden until it is shown.
  auto* control = new PictureControl(this, name, left, top, width, height);
  if (!from.isEmpty()) control->SetPicture(QImage(from));
  return control;
}

platform::win::HWND SkinnedForm::Handle() {
  if (!handle_ && env_.queue) {
    handle_ = env_.queue->createWindow([this](const platform::win::Message& m) { Dispatch(m); });
  }
  return handle_;
}

void SkinnedForm::SetAlpha(int alpha) {
  alpha_ = alpha;
  setWindowOpacity(alpha / 255.0);
}

void SkinnedForm::closeEvent(QCloseEvent* e) {
  // Runs before OnClosed, so the form's own closing work is done when a modal loop is told to end.
  FormClose();
  e->accept();
  if (OnClosed) OnClosed();
}

}  // namespace ferrox
