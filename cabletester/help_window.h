// The help viewer: a small HTML browser window on the tester's manual, with
// backward, forward and home, an address box, a history and bookmarks that
// survive in two files of the working directory (".history", ".bookmarks"),
// printing, opening another file and a second viewer window.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <map>

class QAction;
class QComboBox;
class QMenu;
class QPrinter;
class QTextBrowser;

namespace lpx {

class CHelpWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `home` is shown at once; relative names resolve against `path`.
  CHelpWindow(const QString& home, const QString& path, QWidget* parent = nullptr, const char* name = nullptr);
  // Writes the history and the bookmarks, then emits closeWindow.
  ~CHelpWindow() override;

  // Prints the shown page on a printer that is already set up.
  void printTo(QPrinter& printer);

  // What the window asks of the user, replaceable for tests: the printer
  // set-up (false: cancelled), the file to open (empty: none), the about box.
  std::function<bool(QPrinter&)> printerSetup;
  std::function<QString()> chooseFile;
  std::function<void()> showAbout;

  QTextBrowser* browser() const { return viewer; }
  QComboBox* address() const { return addressBox; }
  QMenu* history() const { return historyMenu; }
  QMenu* bookmarks() const { return bookmarkMenu; }
  QAction* backward() const { return backwardItem; }
  QAction* forward() const { return forwardItem; }
  const std::map<int, QString>& historyItems() const { return historyMap; }
  const std::map<int, QString>& bookmarkItems() const { return bookmarkMap; }
  const QString& searchPath() const { return path_; }

  static QString historyFile();
  static QString bookmarkFile();

 signals:
  void closeWindow();

 public slots:
  void setBackwardAvailable(bool available);
  void setForwardAvailable(bool available);
  void sourceChanged(const QString& address);
  void about();
  void aboutQt();
  void openFile();
  void newWindow();
  void print();
  void pathSelected(const QString& address);
  void histChosen(int id);
  void bookmChosen(int id);
  void addBookmark();

 private:
  void readHistory();
  void readBookmarks();
  void buildMenus();
  int addItem(QMenu* menu, std::map<int, QString>& map, const QString& text, const QString& address,
              void (CHelpWindow::*chosen)(int));
  QString documentFullName() const;
  void showAddress(const QString& address);

  QTextBrowser* viewer = nullptr;
  QComboBox* addressBox = nullptr;
  QAction* backwardItem = nullptr;
  QAction* forwardItem = nullptr;
  QStringList historyList;
  QStringList bookmarkList;
  std::map<int, QString> historyMap;
  std::map<int, QString> bookmarkMap;
  QMenu* historyMenu = nullptr;
  QMenu* bookmarkMenu = nullptr;
  QString path_;
};

}  // namespace lpx
