// Showing the dialogs of the window table with toolkit widgets: a dialog's
// controls become buttons, texts and pictures at their places (dialog units:
// a quarter of the dialog font's average character width, an eighth of its
// height), follow their records, and a click on a button reaches the dialog
// procedure as WM_COMMAND. A property sheet shows its pages' dialogs as tabs.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QWidget>
#include <map>

#include "platform/win/property_sheet.h"
#include "platform/win/window_types.h"

class QTabWidget;

namespace platform::win {

class DialogView : public QWidget {
  Q_OBJECT

 public:
  DialogView(HWND dialog, QWidget* parent = nullptr);
  ~DialogView() override;

  HWND dialog() const { return dialog_; }
  QWidget* control(int id) const;
  // Dialog units to pixels in this dialog's font.
  QRect toPixels(int x, int y, int cx, int cy) const;

 private:
  void follow(HWND window);

  HWND dialog_;
  int baseX_ = 6, baseY_ = 13;
  std::map<HWND, QWidget*> controls_;
};

// The process's cursor, as the dialog code sets it, on the toolkit's side.
void followCursorWithToolkit();

class PropertySheetView : public QDialog {
  Q_OBJECT

 public:
  // Creates the sheet's page dialogs and shows them; closing the view
  // destroys them and releases the pages.
  PropertySheetView(PropertySheet& sheet, const QString& caption, QWidget* parent = nullptr);
  ~PropertySheetView() override;

  QTabWidget* tabs() const { return tabs_; }
  HWND sheetWindow() const { return window_; }
  QPushButton* helpButton() const { return help_; }

 private:
  PropertySheet& sheet_;
  HWND window_;
  QTabWidget* tabs_;
  QPushButton* help_ = nullptr;
};

}  // namespace platform::win
