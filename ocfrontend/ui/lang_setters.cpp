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

}  // namespace ferrox
