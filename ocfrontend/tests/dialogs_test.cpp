// The dialogs on the offscreen platform with the fake libraries: the
// confirmation's modes and answers, the chooser's skins and Apply, the
// preset-save dialog's slots and names, the preferences, and the preset
// and tuning flows through the real windows, clicked as a user clicks.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <set>

#include "ocfrontend/tests/support/fake_environment.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_confirm_s.h"
#include "ocfrontend/ui/frm_ferrox.h"
#include "ocfrontend/ui/frm_list.h"
#include "ocfrontend/ui/frm_prefer.h"
#include "ocfrontend/ui/frm_save.h"
#include "ocfrontend/ui/frm_tune.h"
#include "ocfrontend/ui/layout.h"
#include "platform/profile/profile_file.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

constexpr unsigned kFadeOut = 20 * 13;

class Dialog : public ::testing::Test {
 protected:
  void start(const std::string& config = {}) {
    if (!config.empty()) fake.write("Config.ini", config);
    ASSERT_EQ(program->Start(""), FerroxProgram::Next::Run);
    ASSERT_NE(program->frmTune, nullptr);
  }
  void click(SkinnedForm& form, const char* control) {
    PictureControl* c = form.FindPicture(control);
    ASSERT_NE(c, nullptr) << control;
    ASSERT_TRUE(c->isVisibleTo(&form)) << control;
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(2, 2));
  }
  // While a dialog is shown modally, the test answers: each entry clicks
  // one button of the dialog then lets it fade out.
  void answer(std::vector<std::string> buttons) {
    script_ = std::move(buttons);
    fake.loops.whileModal = [this](SkinnedForm& form) {
      // A click during the fade in only lets it finish: the user waits for it.
      fake.timers.advance(kFadeOut);
      if (script_.empty()) {
        form.close();  // closed by the window system
      } else {
        std::string name = script_.front();
        script_.erase(script_.begin());
        if (name != "-") click(form, name.c_str());
      }
      fake.timers.advance(kFadeOut);
    };
  }
  platform::profile::ProfileFile ini() { return platform::profile::ProfileFile(fake.file("Config.ini")); }

  FakeEnvironment fake;
  std::unique_ptr<FerroxProgram> program = std::make_unique<FerroxProgram>(fake.env);
  std::vector<std::string> script_;
};

// Inside one window the texts show in one face and size: the labels the
// language texts make a point smaller and those they leave alone (the main
// window's "AGP", the tuning panel's option and range labels) end alike;
// the preferences' check box takes its labels' font, and fills its
// background with its own colour (0xB2B2B2), as the edit box does.
TEST_F(Dialog, EachWindowShowsItsTextsInOneFont) {
  start();
  auto fonts = [](QWidget& form, const auto& places) {
    std::set<std::pair<std::string, qreal>> out;
    for (const auto& p : places) {
      auto* label = form.findChild<QLabel*>(p.name);
      EXPECT_NE(label, nullptr) << p.name;
      if (label) out.insert({QFontInfo(label->font()).family().toStdString(), label->font().pointSizeF()});
    }
    return out;
  };
  EXPECT_EQ(fonts(*program->frmFerrox, layout::kMainLabels).size(), 1u) << "System, Power, Chassis, Memory, AGP";
  EXPECT_EQ(fonts(*program->frmTune, layout::kTuneLabels).size(), 1u);
  TfrmPrefer& p = *program->frmPrefer;
  EXPECT_EQ(QFontInfo(p.chkSound->font()).family(), QFontInfo(p.lblInterval->font()).family());
  EXPECT_EQ(QFontInfo(p.chkSound->font()).pixelSize(), QFontInfo(p.lblInterval->font()).pixelSize());
  EXPECT_TRUE(p.chkSound->autoFillBackground());
  EXPECT_EQ(p.chkSound->palette().color(p.chkSound->backgroundRole()), QColor(0xB2B2B2));
}

TEST_F(Dialog, TheConfirmationShowsItsModesButtonsAndAnswersTheLastRelease) {
  start();
  TfrmConfirmS& c = *program->frmConfirmS;
  struct Case {
    int mode;
    std::vector<std::string> visible;
    const char* press;
    int answer;
  };
  const Case cases[] = {
      {1, {"imgOK", "imgCancel"}, "imgOK", 1},        {1, {"imgOK", "imgCancel"}, "imgCancel", 0},
      {2, {"imgYes", "imgNo", "imgCancel"}, "imgNo", 2}, {3, {"imgYes", "imgNo"}, "imgYes", 1},
      {7, {"imgYes", "imgNo"}, "imgNo", 2},  // another mode keeps the last layout
  };
  for (const auto& k : cases) {
    answer({k.press});
    program->ConfirmText1 = "line one";
    program->ConfirmText2 = "line two";
    c.ShowConfirm(k.mode);
    std::vector<std::string> shown;
    for (const char* b : {"imgOK", "imgCancel", "imgYes", "imgNo"})
      if (c.FindPicture(b)->isVisibleTo(&c)) shown.push_back(b);
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> expected = k.visible;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected) << "mode " << k.mode;
    EXPECT_EQ(program->ConfirmResult, k.answer) << "mode " << k.mode;
    EXPECT_EQ(c.txtMode->text(), "line one");
    EXPECT_FALSE(c.isVisible()) << "closed at the end of its fade out";
  }
  EXPECT_EQ(c.FindPicture("imgYes")->x(), 218);
  // A close by the window system answers 0, whatever the last answer was.
  answer({});
  c.ShowConfirm(1);
  EXPECT_EQ(program->ConfirmResult, 0);
  // Pressed inside, released outside: no answer, and the dialog stays open.
  fake.loops.whileModal = [&](SkinnedForm& form) {
    fake.timers.advance(kFadeOut);
    PictureControl* ok = form.FindPicture("imgOK");
    QTest::mousePress(ok, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(ok, Qt::LeftButton, {}, QPoint(200, 200));
    fake.timers.advance(kFadeOut);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(program->ConfirmResult, 0);
    // During the fade out a second release replaces the answer.
    click(form, "imgOK");
    fake.timers.advance(40);
    click(form, "imgCancel");
    fake.timers.advance(kFadeOut);
  };
  c.ShowConfirm(1);
  EXPECT_EQ(program->ConfirmResult, 0) << "the last release wins";
  EXPECT_FALSE(c.isVisible());
}

TEST_F(Dialog, ThePerformanceListTakesTheLargeSkinFromEightNames) {
  start();
  TfrmList& l = *program->frmList;
  answer({"imgClose"});
  l.Fill(std::vector<std::string>(7, "x"), 0);
  l.ShowList(2);
  EXPECT_EQ(l.Skin(), 2);
  EXPECT_EQ(l.lstCommon->geometry(), QRect(14, 25, 58, 120));
  EXPECT_EQ(program->ListResult, -1) << "closed with Close";
  answer({"imgClose"});
  l.Fill(std::vector<std::string>(8, "x"), 0);
  l.ShowList(2);
  EXPECT_EQ(l.Skin(), 1);
  EXPECT_EQ(l.imgBackground->width(), 136);
  EXPECT_EQ(l.FindPicture("imgApply")->geometry(), QRect(46, 151, 47, 18));
  answer({});
  l.Fill(std::vector<std::string>(12, "x"), 3);
  l.ShowList(10);
  EXPECT_EQ(l.Skin(), 2) << "the tuning panel's lists are always small";
  EXPECT_EQ(program->ListResult, -1) << "closed by the window system";
}

TEST_F(Dialog, TheTuningPanelsListAppliesIntoTheWorkingSettingAndMarksThePanel) {
  start("[Default]\nuiCpuExtFreqIdx=1\nuiCpuExtFreqNum=3\n");
  program->frmTune->Panel().SetApplySkin(kApplyNormal);
  program->AutoFlags[0] = false;
  program->WorkingConfig.uiCpuSelect = 0;
  program->WorkingConfig.uiCpuExtFreqIdx = 2;
  fake.loops.whileModal = [&](SkinnedForm& form) {
    fake.timers.advance(kFadeOut);
    auto& list = static_cast<TfrmList&>(form);
    EXPECT_EQ(list.lstCommon->count(), 4);
    EXPECT_EQ(list.lstCommon->currentRow(), 3);
    list.lstCommon->setCurrentRow(0);
    click(form, "imgApply");
    fake.timers.advance(kFadeOut);
  };
  QTest::mouseClick(program->frmTune->FindPicture("imgShoCPU"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(program->ListResult, 0);
  EXPECT_EQ(program->WorkingConfig.uiCpuExtFreqIdx, 1) << "row 0: the Default row";
  EXPECT_TRUE(program->AutoFlags[0]);
  EXPECT_EQ(program->frmTune->Panel().ApplySkin(), kApplyChanged);
  EXPECT_FALSE(program->ListFromTune);
  // From the main window's preset list Apply does not mark the panel.
  program->frmTune->Panel().SetApplySkin(kApplyNormal);
  fake.loops.whileModal = [&](SkinnedForm& form) {
    fake.timers.advance(kFadeOut);
    if (form.objectName() == "frmList") {
      static_cast<TfrmList&>(form).lstCommon->setCurrentRow(2);
      click(form, "imgApply");
    } else {
      click(form, "imgCancel");
    }
    fake.timers.advance(kFadeOut);
  };
  QTest::mouseClick(program->frmFerrox->FindPicture("imgGame"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(program->ListResult, 2);
  EXPECT_EQ(program->frmTune->Panel().ApplySkin(), kApplyNormal);
}

TEST_F(Dialog, TheSaveDialogOffersTheFirstEmptySlotAndWritesAllThreeNames) {
  struct Case {
    const char* names;
    int slot;
  };
  for (const Case& c : {Case{"Preset1=A\nPreset3=C\n", 2}, Case{"Preset1=A\nPreset2=B\nPreset3=C\n", 1}, Case{"", 1}}) {
    FakeEnvironment other;
    other.write("Config.ini", std::string("[PresetName]\n") + c.names);
    FerroxProgram p(other.env);
    ASSERT_EQ(p.Start(""), FerroxProgram::Next::Run);
    other.loops.whileModal = [&](SkinnedForm&) {};
    p.frmSave->ShowModal();
    EXPECT_EQ(p.frmSave->SaveSlot, c.slot) << c.names;
    EXPECT_TRUE(p.frmSave->edtSave[static_cast<std::size_t>(c.slot - 1)]->isEnabled());
    EXPECT_EQ(p.frmSave->txt[static_cast<std::size_t>(c.slot - 1)]->frameShape(), QFrame::Box);
  }
  start("[PresetName]\nPreset1=A\nPreset2=B\nPreset3=C\n");
  TfrmSave& s = *program->frmSave;
  // An edit, then Cancel: the name stays typed but is not written.
  fake.loops.whileModal = [&](SkinnedForm& form) {
    fake.timers.advance(kFadeOut);
    s.edtSave[0]->setText("Edited");
    click(form, "imgCancel");
    fake.timers.advance(kFadeOut);
  };
  s.ShowModal();
  EXPECT_FALSE(program->PresetSaved);
  EXPECT_EQ(ini().readString("PresetName", "Preset1"), "A");
  // Slot 3 chosen by its label, named empty, then OK: all three written.
  fake.loops.whileModal = [&](SkinnedForm& form) {
    fake.timers.advance(kFadeOut);
    QTest::mouseClick(s.txt[2], Qt::LeftButton);
    EXPECT_EQ(s.SaveSlot, 3);
    EXPECT_FALSE(s.edtSave[0]->isEnabled());
    s.edtSave[2]->setText("");
    trace().clear();
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(s.txt[2], &twice);
    EXPECT_EQ(traced("sound Menu items Pop Focus Change").size(), 1u) << "the double-click plays it once more";
    click(form, "imgOK");
    fake.timers.advance(kFadeOut);
  };
  program->SoundSwitch = 1;
  s.ShowModal();
  EXPECT_TRUE(program->PresetSaved);
  EXPECT_EQ(program->CurrentUserPreset, 3);
  EXPECT_EQ(ini().readString("PresetName", "Preset1"), "Edited") << "a name typed before a Cancel is written by OK";
  EXPECT_EQ(ini().readString("PresetName", "Preset3"), "");
  // Closed by the window system: nothing saved.
  answer({});
  s.ShowModal();
  EXPECT_FALSE(program->PresetSaved);
}

TEST_F(Dialog, ThePreferencesDefaultWrapAndAreStoredOnlyByOK) {
  start();
  TfrmPrefer& p = *program->frmPrefer;
  EXPECT_EQ(program->SoundSwitch, 0);
  EXPECT_EQ(program->MonitorInterval, 3);
  EXPECT_EQ(p.UDInterval->value(), 3);
  p.UDInterval->setValue(60);
  p.UDInterval->stepUp();
  EXPECT_EQ(p.UDInterval->value(), 1);
  p.UDInterval->stepDown();
  EXPECT_EQ(p.UDInterval->value(), 60);
  // Cancel: the file and the values unchanged, the controls as they were left.
  fake.loops.whileModal = [&](SkinnedForm& form) {
    fake.timers.advance(kFadeOut);
    p.chkSound->setChecked(true);
    p.UDInterval->setValue(12);
    click(form, "imgCancel");
    fake.timers.advance(kFadeOut);
  };
  p.ShowModal();
  EXPECT_EQ(program->SoundSwitch, 0);
  EXPECT_EQ(program->MonitorInterval, 3);
  EXPECT_FALSE(ini().sectionExists("Preference"));
  EXPECT_EQ(p.UDInterval->value(), 12) << "shown again the next time";
  answer({"imgOK"});
  p.ShowModal();
  EXPECT_EQ(ini().readString("Preference", "Sound"), "1");
  EXPECT_EQ(ini().readString("Preference", "MonitorInterval"), "12");
  EXPECT_EQ(program->SoundSwitch, 1);
  // The main window's button: the monitor runs at the new interval, and a
  // stored 0 (read as stored) at 1 s.
  answer({"imgOK"});
  QTest::mouseClick(program->frmFerrox->FindPicture("imgPrefer"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(program->frmFerrox->Main().tmrMonitor().interval(), 12000u);
}

TEST_F(Dialog, AStoredIntervalOutsideItsRangeRunsTheMonitorWithinItAndStaysStoredUntilOK) {
  // The file as the Windows program may have left it: named in lower case.
  struct Case {
    const char* stored;
    unsigned ms;      // the monitor's period after a Cancel
    int shown;        // what the control shows
  };
  for (const Case& c : {Case{"0", 1000, 1}, Case{"-5", 1000, 1}, Case{"600", 60000, 60}, Case{"abc", 3000, 3}}) {
    fake.write("config.ini", std::string("[Preference]\nMonitorInterval=") + c.stored + "\nSound=1\n");
    program = std::make_unique<FerroxProgram>(fake.env);
    start();
    EXPECT_EQ(program->frmPrefer->UDInterval->value(), c.shown) << c.stored;
    EXPECT_EQ(program->SoundSwitch, 1) << "the preferences are read from the one file";
    answer({"imgCancel"});
    QTest::mouseClick(program->frmFerrox->FindPicture("imgPrefer"), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(program->frmFerrox->Main().tmrMonitor().interval(), c.ms) << c.stored;
    EXPECT_EQ(ini().readString("Preference", "MonitorInterval"), c.stored) << "the key changes only on OK";
    // Closed by the window system: the same as Cancel.
    answer({});
    QTest::mouseClick(program->frmFerrox->FindPicture("imgPrefer"), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(ini().readString("Preference", "MonitorInterval"), c.stored);
    answer({"imgOK"});
    QTest::mouseClick(program->frmFerrox->FindPicture("imgPrefer"), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(ini().readString("Preference", "MonitorInterval"), std::to_string(c.shown));
    EXPECT_EQ(program->frmFerrox->Main().tmrMonitor().interval(), c.shown * 1000u);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(fake.folder.path())) {
      const std::string name = e.path().filename().string();
      if (name == "config.ini" || name == "Config.ini") files.push_back(name);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"config.ini"})) << "written where it is read, never a second file";
    program.reset();
    std::filesystem::remove(fake.file("config.ini"));
  }
}

TEST_F(Dialog, TheDefaultButtonAppliesThroughTheRealDialogs) {
  start("[OC]\nOcType=2\nOcIndex=3\n");
  fakeAFerrox().presetCheck = 1;
  answer({"imgOK", "imgNo"});
  trace().clear();
  QTest::mouseClick(program->frmFerrox->FindPicture("imgDef"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(traced("call OCAPI_ApplyPreset "), (std::vector<std::string>{"call OCAPI_ApplyPreset 0 0 0"}));
  EXPECT_EQ(ini().readString("OC", "OcType"), "0");
  EXPECT_EQ(program->frmFerrox->FindPicture("imgDef")->Picture(), program->frmFerrox->FindPicture("imgDefSe")->Picture());
  EXPECT_EQ(program->frmConfirmS->pos(), program->frmFerrox->pos() + QPoint(260, 270));
  // Yes restarts the machine: the restart is asked for with the privilege.
  program->frmFerrox->FindPicture("imgDef")->Tag = 1;
  fake.write("Config.ini", "[OC]\nOcType=1\n");
  program->frmFerrox->Presets().UpdatePresetButtons();
  answer({"imgOK", "imgYes"});
  trace().clear();
  QTest::mouseClick(program->frmFerrox->FindPicture("imgDef"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(traced("power"), (std::vector<std::string>{"power privilege on", "power restart", "power privilege off"}));
  EXPECT_EQ(traced("call OCAPI_ApplyPreset "), (std::vector<std::string>{"call OCAPI_ApplyPreset 0 0 1"}));
}

TEST_F(Dialog, TheTuningPanelOpensBesideTheWindowAppliesLiveAndRunsItsProgram) {
  start("[Default]\nuiCpuExtFreqIdx=1\nuiMultipilerIdx=1\nuiCpuVoltIdx=20\nuiAgpVoltIdx=1\nuiMemVoltIdx=1\n"
        "uiTestApPath=\"C:\\Program Files\\Burn\\burn.exe\" -t 5\n");
  QTest::mouseClick(program->frmFerrox->FindPicture("imgT"), Qt::LeftButton, {}, QPoint(2, 2));
  TfrmTune& t = *program->frmTune;
  EXPECT_TRUE(t.isVisible());
  EXPECT_EQ(t.pos(), program->frmFerrox->pos() + QPoint(237, 156));
  EXPECT_FALSE(program->frmFerrox->FindComponent("imgT")->isEnabled()) << "until the fade in ends";
  fake.timers.advance(20 * 12);
  EXPECT_TRUE(program->frmFerrox->FindComponent("imgT")->isEnabled());
  EXPECT_EQ(t.edtRunFile->text(), "\"C:\\Program Files\\Burn\\burn.exe\" -t 5");
  // + on the CPU voltage, then Apply, OK: applied live.
  program->WorkingConfig.uiVoltSelect = 2;
  QTest::mouseClick(t.FindPicture("imgAddVolt"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(program->WorkingConfig.uiCpuVoltIdx, 21);
  EXPECT_EQ(t.Panel().ApplySkin(), kApplyChanged);
  answer({"imgOK"});
  trace().clear();
  QTest::mouseClick(t.FindPicture("imgApy"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(traced("call OCAPI_Apply "), (std::vector<std::string>{"call OCAPI_Apply m=11 vco=1 cpu=21 agp=1 mem=1 bios=0"}));
  EXPECT_TRUE(program->ManualApplied);
  EXPECT_TRUE(program->SaveEnabled);
  EXPECT_EQ(ini().readString("OC", "OcType"), "99");
  EXPECT_EQ(t.Panel().ApplySkin(), kApplyNormal);
  // Run starts the box's text as an argument list; a failure is silent.
  fake.programs = {"C:\\Program Files\\Burn\\burn.exe"};
  QTest::mouseClick(t.FindPicture("imgRun"), Qt::LeftButton, {}, QPoint(2, 2));
  ASSERT_EQ(fake.started.size(), 1u);
  EXPECT_EQ(fake.started[0], (std::vector<std::string>{"C:\\Program Files\\Burn\\burn.exe", "-t", "5"}));
  fake.startWorks = false;
  const std::size_t boxes = fake.boxes.shown.size();
  QTest::mouseClick(t.FindPicture("imgRun"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(fake.started.size(), 2u);
  EXPECT_EQ(fake.boxes.shown.size(), boxes) << "no message box";
  EXPECT_EQ(fake.failedStarts,
            (std::vector<std::string>{"\"C:\\Program Files\\Burn\\burn.exe\" -t 5: could not be started"}))
      << "the machine's log keeps it";
  // Closed again from the small toggle.
  QTest::mouseClick(program->frmFerrox->FindPicture("imgExpand"), Qt::LeftButton, {}, QPoint(2, 2));
  fake.timers.advance(kFadeOut);
  EXPECT_FALSE(t.isVisible());
  EXPECT_FALSE(program->TunePanelShown);
}

}  // namespace
