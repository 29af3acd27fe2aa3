// The setters of the language texts: one lookup, one assignment each, and
// every text shown as plain text.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QLabel>

#include <string>
#include <string_view>

#include "ocfrontend/core/lang.h"
#include "ocfrontend/ui/layout.h"
#include "ocfrontend/ui/picture_control.h"

namespace ferrox {

QString LangText(const TLang& lang, std::string_view english);
// A label's caption, after its font is made `fontReduction` points smaller.
void SetCaption(QLabel& label, const TLang& lang, std::string_view english, int fontReduction);
// The reduction the main window and the tuning panel give the labels they
// translate. Their other labels are designed that much smaller, so that
// every label of a window shows in one size.
inline constexpr int kLabelFontReduction = 1;
void SetCheckCaption(QCheckBox& box, const TLang& lang, std::string_view english);
void SetHint(PictureControl& picture, const TLang& lang, std::string_view english);
void SetMenuCaption(QAction& entry, const TLang& lang, std::string_view english);

// A label of the forms: plain text, never rich text.
QLabel* NewLabel(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width,
                 int height);
QLabel* NewLabel(QWidget* parent, const layout::Place& place, const QString& caption = {});
// A label printed on the main window's or the tuning panel's skin: pale
// blue text at `pointSize`.
QLabel* NewSkinLabel(QWidget* parent, const layout::Place& place, const QString& caption, qreal pointSize);

}  // namespace ferrox
