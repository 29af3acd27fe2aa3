/*
 * Puts language texts on labels, check boxes, hints and menu entries, and creates the labels
 * themselves. The setters all fetch their text through LangText, with the English text as the key.
 * NewSkinLabel builds on NewLabel and adds colour and size; SetCaption can later change the text
 * and shrink the font.
 */
#include "ocfrontend/ui/lang_setters.h"

namespace ferrox {

QString LangText(const TLang& lang, std::string_view english) {
  return QString::fromStdString(lang.Lookup(english));
}

void SetCaption(QLabel& label, const TLang& lang, std::string_view english, int fontReduction) {
  if (fontReduction != 0) {
    QFont font = label.font();
    font.setPointSizeF(font.pointSizeF() - fontReduction);
    label.setFont(font);
  }
  label.setTextFormat(Qt::PlainText);
  label.setText(LangText(lang, english));
}

void SetCheckCaption(QCheckBox& box, const TLang& lang, std::string_view english) {
  box.setText(LangText(lang, english));
}

void SetHint(PictureControl& picture, const TLang& lang, std::string_view english) {
  picture.SetHint(LangText(lang, english));
}

void SetMenuCaption(QAction& entry, const TLang& lang, std::string_view english) {
  // A menu entry would read '&' as a shortcut mark: double it.
  entry.setText(LangText(lang, english).replace('&', "&&"));
}

QLabel* NewLabel(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width,
                 int height) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setText(caption);
  label->setGeometry(left, top, width, height);
  return label;
}

QLabel* NewLabel(QWidget* parent, const layout::Place& place, const QString& caption) {
  return NewLabel(parent, place.name, caption, place.left, place.top, place.width, place.height);
}

// pointSize is absolute, unlike the reduction in SetCaption, so a label to be shrunk later must be
// given the larger size here.
QLabel* NewSkinLabel(QWidget* parent, const layout::Place& place, const QString& caption, qreal pointSize) {
  QLabel* label = NewLabel(parent, place, caption);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(200, 230, 245));
  label->setPalette(palette);
  QFont font = label->font();
  font.setPointSizeF(pointSize);
  label->setFont(font);
  return label;
}

}  // namespace ferrox
