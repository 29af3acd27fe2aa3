/*
 * Gives a dialog picture buttons whose mouse events travel from the control through view_ to
 * board_, which was built with view_ as its way back to the form.
 */
#include "ocfrontend/ui/button_dialog.h"

#include "ocfrontend/ui/ferrox_program.h"

namespace ferrox {

// board_ is constructed from view_, so view_ must stay declared before it.
ButtonDialog::ButtonDialog(FerroxProgram& program, const QString& name, int clientWidth, int clientHeight,
                           int initialAlpha, const QString& background, ButtonBoard::Rules rules)
    : FadingDialog(program.env, name, clientWidth, clientHeight, initialAlpha, background),
      program_(program),
      view_(*this),
      board_(view_, std::move(rules)) {}

PictureControl* ButtonDialog::AddButton(const char* name, int left, int top, int width, int height,
                                        const QString& folder, int tag) {
  // No separator is added, so ":/a/" and "imgOk" give ":/a/imgOkUp.png".
  const QString base = folder + name;
  PictureControl* c = AddPicture(name, left, top, width, height, base + "Up.png");
  // The Tag must be set before RouteToBoard, which files the control under its current Tag.
  c->Tag = tag;
  for (const char* face : {"Up", "Ov", "Dn"}) AddPictureSource(QString(name) + face, base + face + ".png");
  RouteToBoard(*c);
  return c;
}

void ButtonDialog::RouteToBoard(PictureControl& control) {
  view_.Route(control, [this](int tag, ButtonEvent e, bool inside) { board_.Mouse(tag, e, inside); });
}

void ButtonDialog::PlayEffect(const char* sound, int ms) {
  program_.libraries.PlayEffect(program_.SoundSwitch, sound, ms, 1);
}

}  // namespace ferrox
