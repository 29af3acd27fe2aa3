/*
 * Shows the countdown's texts in a small window and hands its key messages to a GetUserKeyFlow.
 * The constructor builds the flow with this window as its view and a callback that creates the
 * main forms, starts the key hook on the window's handle, and then makes the two labels. Dispatch
 * carries hook messages into the flow, whose texts come back through ShowTip, ShowStatus and
 * ShowError.
 */
#include "ocfrontend/ui/frm_get_user_key.h"

#include <QGuiApplication>
#include <QScreen>

#include "ocfrontend/core/lang.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/lang_setters.h"
#include "ocfrontend/ui/layout.h"
#include "ocfrontend/ui/window_region.h"

namespace ferrox {

namespace {

QLabel* redLabel(QWidget* parent, const layout::Place& p, const QString& caption, QRgb background) {
  QLabel* label = NewLabel(parent, p, caption);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  palette.setColor(QPalette::Window, QColor(background));
  label->setPalette(palette);
  label->setAutoFillBackground(true);
  return label;
}

}  // namespace

TfrmGetUserKey::TfrmGetUserKey(FerroxProgram& program)
    : SkinnedForm(program.env, "frmGetUserKey", layout::kGetUserKeyClientWidth, layout::kGetUserKeyClientHeight),
      program_(program) {
  // Always on top of other windows while it counts, in the desktop's centre.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  SetBackground(":/ferrox/getuserkey/imgBackground.png");
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }

  flow_ = std::make_unique<GetUserKeyFlow>(*this, *Env().timers, Env().exeFolder, [this] {
    program_.CreateMainForms();
  });
  // The hook first, then the keyboard focus: the key presses come to this window.
  flow_->StartKeyHook(*Env().modules, Handle());
  setFocusPolicy(Qt::StrongFocus);
  setFocus();

  ShapeFromBackground(kDialogKeyColour, 0);
  // The labels are filled with the picture's own colour at one point, so that they blend into it.
  // A null or smaller picture fails valid() and gives white, since pixel() may not be asked for a
  // point outside the image.
  const QImage& picture = imgBackground->Picture();
  QRgb background = picture.valid(67, 24) ? picture.pixel(67, 24) : qRgb(255, 255, 255);
  // Tip and CountDownStatus are null until here, and ShowTip, ShowStatus and ShowRefusal use them
  // unchecked, so none of these may run earlier.
  Tip = redLabel(this, layout::kTip, "Press any key to set to default setting !!", background);
  CountDownStatus = redLabel(this, layout::kCountDownStatus, "", background);
}

TfrmGetUserKey::~TfrmGetUserKey() = default;

void TfrmGetUserKey::showEvent(QShowEvent* e) {
  SkinnedForm::showEvent(e);
  raise();
  activateWindow();
  setFocus();
}

void TfrmGetUserKey::FormCreate() { LoadLanguage(); }

void TfrmGetUserKey::LoadLanguage() {
  TLang lang(Env().exeFolder);
  lang.SetSection("GetUserKey");
  flow_->FormCreate(lang);
}

void TfrmGetUserKey::Dispatch(const platform::win::Message& message) {
  if (message.message == kKeyHookMessage) flow_->WMKeyHook(message.wParam, message.lParam);
}

void TfrmGetUserKey::ShowRefusal(const std::string& message, const std::string& closing) {
  Tip->setText(QString::fromStdString(message));
  CountDownStatus->setText(QString::fromStdString(closing));
  // Draws at once instead of waiting for the event loop, which may not run again before the
  // program ends.
  repaint();
}

void TfrmGetUserKey::ShowTip(const std::string& text) { Tip->setText(QString::fromStdString(text)); }

void TfrmGetUserKey::ShowStatus(const std::string& text) { CountDownStatus->setText(QString::fromStdString(text)); }

void TfrmGetUserKey::ShowError(const std::string& text) { Env().boxes->Exception(program_.application.Title(), text); }

}  // namespace ferrox
