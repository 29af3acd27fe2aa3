// The cable tester's single window: lists the supported adapters, polls the
// chosen one's driver once a second, shows the link, the test state and each
// wire pair's distance and status, starts the cable test with Run and opens
// the help viewer with Help.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cabletester/adapter.h"
#include "cabletester/adapter_scanner.h"
#include "cabletester/display_table.h"
#include "cabletester/message_boxes.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace lpx {

class CHelpWindow;

// What the page reaches outside itself.
struct PageServices {
  PageServices(platform::win::Registry& r, platform::win::DeviceNamespace& d, MessageBoxes& b)
      : registry(r), devices(d), boxes(b) {}
  platform::win::Registry& registry;
  platform::win::DeviceNamespace& devices;
  MessageBoxes& boxes;
  QString adapterList = QString::fromLatin1(kAdapterListFile);
  QString helpHome = QStringLiteral("LPXHlpUS.htm");
  QString helpPath = QStringLiteral(".");
  std::function<void()> quit;  // empty: the application's quit
};

class LPXPage : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kPollMilliseconds = 1000;

  explicit LPXPage(PageServices services, QWidget* parent = nullptr, const char* name = nullptr);
  ~LPXPage() override;

  virtual void updateDisplay();

  // The widgets of the form.
  QLabel* pixmapLabel1;
  QComboBox* comboBoxSelectAdapter;
  QLabel* TestStatus;
  QLineEdit* TextBoxTestStatus;
  QLabel* Link;
  QLineEdit* TextBoxLink;
  QLabel* VersionString;
  QLabel* Pair;
  QLabel* Distance;
  QLabel* Status;
  QLabel* pixmapLabel2;
  QLabel* text12;
  QLabel* text34;
  QLabel* text56;
  QLabel* text78;
  std::array<QLineEdit*, 4> TextBoxDistance;  // TextBoxDistance12 .. 78
  std::array<QLineEdit*, 4> TextBoxStatus;    // TextBoxStatus12 .. 78
  QWidget* Layout1;
  QPushButton* buttonHelp;
  QPushButton* buttonRun;
  QPushButton* buttonQuit;

  // What tests look at.
  CAdapter* current() const { return currentAdapter; }
  CHelpWindow* help() const { return helpWindow; }
  QTimer* timer() const { return pollTimer; }
  bool error() const { return errorFlag; }
  const std::vector<std::unique_ptr<CAdapter>>& adapterList() const { return adapters; }
  const QStringList& supported() const { return supportedIds; }

 public slots:
  virtual void onButtonRunClick();
  virtual void onTimer();
  virtual void onButtonQuitClick();
  virtual void onHelpWindowClose();
  virtual void onButtonHelpClick();
  virtual void comboBoxSelectAdapter_activated(const QString& text);

 protected slots:
  virtual void languageChange();

 protected:
  void initPage();

 private:
  void buildForm();
  QString cellText(const Cell& cell) const;
  void openFailed();

  PageServices services;
  QHBoxLayout* Layout1Layout;
  CHelpWindow* helpWindow = nullptr;
  QStringList supportedIds;
  CAdapter* currentAdapter = nullptr;
  QTimer* pollTimer = nullptr;
  std::vector<std::unique_ptr<CAdapter>> adapters;
  CAdapterScanner scanner;
  PageReadings readings;
  bool& errorFlag = readings.errorFlag;
};

}  // namespace lpx
