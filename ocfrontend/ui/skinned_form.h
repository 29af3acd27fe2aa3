// A skinned form of the class library: a borderless window whose look and
// outline come from its background picture `imgBackground`, with named child
// controls that the code finds by name, a window handle for posted messages
// and the class library's events (creation after the constructor, show,
// close).
#pragma once

#include <QWidget>

#include <functional>

#include "ocfrontend/core/bitmap_region.h"
#include "ocfrontend/ui/environment.h"
#include "ocfrontend/ui/picture_control.h"
#include "platform/win/messages.h"

namespace ferrox {

class SkinnedForm : public QWidget {
 public:
  SkinnedForm(Environment& env, const QString& name, int clientWidth, int clientHeight);
  ~SkinnedForm() override;

  Environment& Env() { return env_; }
  const Environment& Env() const { return env_; }

  // The creation event; the application runs it right after the constructor.
  virtual void FormCreate() {}

  // The background and the window's outline from it: pixels within the key's
  // tolerance are cut away. Without a picture the window shows whole.
  PictureControl* imgBackground = nullptr;
  void SetBackground(const QString& resource);
  void ShapeFromBackground(COLORREF key, COLORREF tolerance);

  // The form's design client area (the class library's Width and Height),
  // which the placements count with; the window itself may be only as
  // large as its skin.
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }

  // FindComponent, by the control's name.
  QWidget* FindComponent(const QString& name) const;
  PictureControl* FindPicture(const QString& name) const;
  // A hidden control holding a picture of the program's resources, for
  // buttons to copy ("imgDefUp").
  PictureControl* AddPictureSource(const QString& name, const QString& resource);
  // A visible picture control with the picture of resource `from` (if any).
  PictureControl* AddPicture(const QString& name, int left, int top, int width, int height,
                             const QString& from = {});

  // The window handle that messages are posted to; made on first use.
  platform::win::HWND Handle();
  // Messages posted to the handle, on the GUI thread.
  virtual void Dispatch(const platform::win::Message&) {}

  // The layered window's constant opacity, 0 to 255.
  void SetAlpha(int alpha);
  int Alpha() const { return alpha_; }

  void Repaint() { repaint(); }

  // Called when the window has closed (the modal loop waits for it).
  std::function<void()> OnClosed;

 protected:
  void closeEvent(QCloseEvent* e) override;
  virtual void FormClose() {}

 private:
  Environment& env_;
  int clientWidth_, clientHeight_;
  platform::win::HWND handle_ = nullptr;
  int alpha_ = 255;
};

}  // namespace ferrox
