// The class-library layer on Qt: outlines, LED drawing, picture controls,
// fades and plain texts, on the offscreen platform.
#include <gtest/gtest.h>

#include <QBitmap>
#include <QCloseEvent>
#include <QLabel>
#include <QRandomGenerator>
#include <QTest>

#include "ocfrontend/tests/support/fake_environment.h"
#include "ocfrontend/ui/fading_dialog.h"
#include "ocfrontend/core/ferrox_main.h"
#include "ocfrontend/ui/image_list.h"
#include "ocfrontend/ui/layout.h"
#include "ocfrontend/ui/lang_setters.h"
#include "ocfrontend/ui/picture_button.h"
#include "ocfrontend/ui/show_led.h"
#include "ocfrontend/ui/window_region.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

// What Qt itself makes of the picture with the key colour cut away: the
// bitmap QRegion reads keeps its set pixels, which are the ones of another
// colour than the key.
QRegion qtOutline(const QImage& picture, QRgb key) {
  // This way to the outline does not use BitmapToRegion, so it can serve as the expected value. Qt
  // compares whole pixel values including alpha, so the key must be opaque, as qRgb() makes it.
  return QRegion(QBitmap::fromImage(picture.createMaskFromColor(key, Qt::MaskInColor)));
}

// Two regions cover the same pixels, however each is cut into rectangles.
bool samePixels(const QRegion& a, const QRegion& b) { return a.xored(b).isEmpty(); }

TEST(WindowRegion, MatchesQtsOwnMaskOfTheKeyColour) {
  const QRgb key = qRgb(255, 189, 255);
  // The real skins, and a picture of noise with more than 2000 runs.
  QImage noise(300, 120, QImage::Format_RGB32);
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  QRandomGenerator random(42);
  for (int y = 0; y < noise.height(); ++y) {
    // A third of the pixels are key. A run starts where an opaque pixel follows a key pixel, about
    // 300 * 1/3 * 2/3 = 67 times a row and 8000 times in all, so several batches must be joined
    // into one region.
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random.bounded(3) == 0 ? key : qRgb(10, 20, 30));
  }
  for (const QImage& picture : {QImage(":/ferrox/getuserkey/imgBackground.png"),
                                QImage(":/ferrox/confirm/imgBackground.png"), noise}) {
    // A null picture has no outline to compare, so a missing resource stops the test here.
    ASSERT_FALSE(picture.isNull());
    auto region = RegionFromPicture(picture, kDialogKeyColour, 0);
    ASSERT_TRUE(region);
    EXPECT_TRUE(samePixels(*region, qtOutline(picture, key)));
    // Two empty regions would also count as equal, so the comparison above needs this check beside
    // it.
    EXPECT_FALSE(region->isEmpty());
  }
  QImage main(":/ferrox/main/imgBackground.png");
  // The key is read from the picture here, not taken from kDialogKeyColour. The expected outline
  // uses the same pixel, so both follow the picture if its corner colour changes.
  auto outline = RegionFromPicture(main, ColourAt(main, 0, 0), 0);
  ASSERT_TRUE(outline);
  EXPECT_TRUE(samePixels(*outline, qtOutline(main, main.pixel(0, 0)))) << "the main window's key is its first pixel";
  EXPECT_FALSE(outline->contains(QPoint(400, 250))) << "the corner the tuning panel docks into is cut away";
  EXPECT_TRUE(outline->contains(QPoint(100, 250)));
  EXPECT_FALSE(RegionFromPicture(QImage(), 0, 0));
}

// The tuning panel docked at (237, 156) beside the main window covers none
// of it: the two outlines share no pixel, and every control of the main
// window lies inside its own outline. Both windows keep their sizes.
TEST(WindowRegion, TheDockedTuningPanelCoversNothingOfTheMainWindow) {
  const QImage main(":/ferrox/main/imgBackground.png");
  const QImage tune(":/ferrox/tune/imgBackground.png");
  // The docking offset and the layout tables are in pixels of this picture, so the rest of the
  // test holds only for this size.
  ASSERT_EQ(main.size(), QSize(504, 313));
  ASSERT_FALSE(tune.isNull());
  const QRegion mainOutline = qtOutline(main, main.pixel(0, 0));
  // The panel's outline is moved into the main window's coordinates; before that the two regions
  // cannot be compared.
  const QRegion panelOutline = qtOutline(tune, qRgb(255, 189, 255)).translated(kTuneOffsetX, kTuneOffsetY);
  const QRegion shared = mainOutline.intersected(panelOutline);
  EXPECT_TRUE(shared.isEmpty()) << shared.boundingRect().x() << "," << shared.boundingRect().y() << " "
                                << shared.boundingRect().width() << " x " << shared.boundingRect().height();
  std::vector<QRect> controls;
  for (const auto& r : layout::kMainReadouts) {
    // A readout's width counts glyph positions, not pixels, so it is multiplied by the glyph width
    // of its size, L or M.
    const int glyph = r.size == 'L' ? layout::kGlyphWidthL : layout::kGlyphWidthM;
    controls.emplace_back(r.left, r.top, r.width * glyph, r.size == 'L' ? layout::kGlyphHeightL : layout::kGlyphHeightM);
  }
  for (const auto& b : layout::kMainButtons) controls.emplace_back(b.left, b.top, b.width, b.height);
  for (const auto& l : layout::kMainLabels) controls.emplace_back(l.left, l.top, l.width, l.height);
  const auto& e = layout::kMainExpand;
  controls.emplace_back(e.left, e.top, e.width, e.height);
  // The whole rectangle of a control is tested against the panel's outline, so even one shared
  // pixel fails and the message gives the control's corner.
  for (const QRect& c : controls) EXPECT_FALSE(panelOutline.intersects(c)) << c.x() << "," << c.y();
}

TEST(WindowRegion, AFormIsCutToItsBackgroundAndAMissingPictureLeavesItWhole) {
  FakeEnvironment fake;
  SkinnedForm form(fake.env, "frmTest", 400, 120);
  form.SetBackground(":/ferrox/getuserkey/imgBackground.png");
  form.ShapeFromBackground(kDialogKeyColour, 0);
  EXPECT_TRUE(samePixels(form.mask(), qtOutline(form.imgBackground->Picture(), qRgb(255, 189, 255))));
  // The background takes the size of its picture, 350 by 90, although the form was made 400 by
  // 120.
  EXPECT_EQ(form.imgBackground->size(), QSize(350, 90));

  SkinnedForm missing(fake.env, "frmMissing", 200, 100);
  missing.SetBackground(":/ferrox/no/such/picture.png");
  missing.ShapeFromBackground(kDialogKeyColour, 0);
  EXPECT_TRUE(missing.mask().isEmpty()) << "no picture, no outline: the window shows whole";
}

TEST(ShowLed, DrawsTheGlyphsOfTheListOnTheNamedControls) {
  FakeEnvironment fake;
  SkinnedForm form(fake.env, "frmLed", 200, 50);
  // The controls are numbered from 1 and stand 9 pixels apart, the width of one glyph. ShowLED
  // finds them by the group's name with the number added.
  for (int j = 1; j <= 5; ++j) form.AddPicture("imgCPUVolt" + QString::number(j), 9 * (j - 1), 0, 9, 12);
  ImageList glyphs = ImageList::FromResource(":/ferrox/led/imglstNumM.png", 9, 12);
  // Twelve images are the ten digits, the point at 10 and the blank at 11. The tuning list below
  // adds the four letters at 12 to 15, which DigitsAndAuto needs.
  ASSERT_EQ(glyphs.Count(), 12);
  ImageList tune = ImageList::FromResource(":/ferrox/led/tune_imglstNumM.png", 9, 12);
  ASSERT_EQ(tune.Count(), 16);

  // Compares each control's picture with the list image of the expected number. Controls count
  // from 1 and the vector from 0, hence the j - 1.
  auto shows = [&](const std::vector<int>& expected, const ImageList& list) {
    for (int j = 1; j <= 5; ++j) {
      const QImage& drawn = form.FindPicture("imgCPUVolt" + QString::number(j))->Picture();
      EXPECT_EQ(drawn, list.Image(expected[static_cast<std::size_t>(j - 1)])) << "position " << j;
    }
  };
  EXPECT_TRUE(ShowLED(form, "imgCPUVolt", "12.5", 5, glyphs, LedGlyphSet::Digits));
  shows({11, 1, 2, 10, 5}, glyphs);
  // A refused text returns false before a control is touched, so a readout never shows half of a
  // new value.
  EXPECT_FALSE(ShowLED(form, "imgCPUVolt", "123456", 5, glyphs, LedGlyphSet::Digits));
  EXPECT_FALSE(ShowLED(form, "imgCPUVolt", "", 5, glyphs, LedGlyphSet::Digits));
  shows({11, 1, 2, 10, 5}, glyphs);  // the old pictures stay
  EXPECT_TRUE(ShowLED(form, "imgCPUVolt", "AUTO*", 5, tune, LedGlyphSet::DigitsAndAuto));
  shows({12, 13, 14, 15, 11}, tune);
  // The text has 4 characters for 5 positions: one blank pads the left, a second stands for the
  // minus sign, then 1, the point and 5 follow.
  EXPECT_TRUE(ShowLED(form, "imgCPUVolt", "-1.5", 5, glyphs, LedGlyphSet::Digits));
  shows({11, 11, 1, 10, 5}, glyphs);
  EXPECT_TRUE(ShowLED(form, "imgNoSuchGroup", "1", 3, glyphs, LedGlyphSet::Digits)) << "missing controls are passed over";
}

TEST(PictureControl, TransparentColourAndPlainHints) {
  FakeEnvironment fake;
  SkinnedForm form(fake.env, "frmPic", 100, 40);
  PictureControl* bar = form.AddPicture("imgCPUBar", 0, 0, 20, 4);
  EXPECT_FALSE(bar->LoadFromFile((fake.folder.path() / "RES/bar_05.bmp").c_str())) << "a missing file loads nothing";
  QImage p(20, 4, QImage::Format_RGB32);
  p.fill(Qt::white);
  p.setPixel(3, 1, qRgb(1, 2, 3));
  bar->SetPicture(p);
  // White is the fill colour, so only the pixel at (3, 1) stays opaque. Its exact colour must
  // survive the drawing.
  bar->SetTransparent(true, qRgb(255, 255, 255));
  // grab() draws the control without showing it. The top byte is masked off below because only the
  // colour is compared.
  QImage shown = bar->grab().toImage();
  EXPECT_EQ(shown.pixel(3, 1) & 0xFFFFFF, qRgb(1, 2, 3) & 0xFFFFFF);
  bar->SetHint("<b>bold</b> & more");
  EXPECT_EQ(bar->Hint(), "<b>bold</b> & more");
  // Qt shows a tooltip that looks like markup as rich text, so the text is escaped for it, while
  // Hint() still returns the original.
  EXPECT_TRUE(bar->toolTip().contains("&lt;b&gt;")) << "a hint with markup is shown as it is written";
  PictureControl* source = form.AddPictureSource("imgDefUp", ":/ferrox/main/imgDefUp.png");
  EXPECT_FALSE(source->isVisible());
  bar->AssignPicture(source);
  // The assigned picture keeps its own size of 68 by 22 and is not scaled to the 20 by 4 control.
  EXPECT_EQ(bar->Picture().size(), QSize(68, 22));
}

TEST(LangSetters, CaptionsArePlainAndTheFontShrinksOnlyWhereAsked) {
  FakeEnvironment fake;
  // The two escaped bytes are one letter in UTF-8. The second label shows that the file's text is
  // decoded as such.
  fake.write("Language.ini", "[OverClock]\nMemory=<i>Speicher</i>\nChassis=Geh\xc3\xa4use\n");
  TLang lang(fake.folder.path());
  lang.SetSection("OverClock");
  QWidget parent;
  QLabel* a = NewLabel(&parent, "lblMemory", "Memory", 0, 0, 10, 10);
  QLabel* b = NewLabel(&parent, "lblChassis", "Chassis", 0, 0, 10, 10);
  QFont f = a->font();
  // Both labels start from a known size, because the default font depends on the platform.
  f.setPointSizeF(9);
  a->setFont(f);
  b->setFont(f);
  // The last argument is the number of points to take off: 9 - 1 = 8 here, and 0 leaves the second
  // label at 9.
  SetCaption(*a, lang, "Memory", 1);
  SetCaption(*b, lang, "Chassis", 0);
  EXPECT_EQ(a->text(), "<i>Speicher</i>");
  EXPECT_EQ(a->textFormat(), Qt::PlainText);
  EXPECT_EQ(b->text(), QString::fromUtf8("Geh\xc3\xa4use"));
  EXPECT_DOUBLE_EQ(a->font().pointSizeF(), 8.0);
  EXPECT_DOUBLE_EQ(b->font().pointSizeF(), 9.0);
}

TEST(PictureButtonOnAForm, ShowsItsPicturesAndActsOnARelease) {
  FakeEnvironment fake;
  SkinnedForm form(fake.env, "frmButtons", 200, 60);
  PictureControl* control = form.AddPicture("imgOK", 10, 10, 42, 16, ":/ferrox/confirm/imgOKUp.png");
  // The button finds its pictures by the control's name with the face's suffix added. No "Dis"
  // picture is added, which the last check of this test relies on.
  for (const char* face : {"Up", "Ov", "Dn"}) {
    form.AddPictureSource(QString("imgOK") + face, QString(":/ferrox/confirm/imgOK") + face + ".png");
  }
  PictureButton button(form, *control);
  int actions = 0;
  bool ignore = false;
  button.OnAction = [&](PictureButton&) { ++actions; };
  // The callback reads the variable by reference, so setting ignore later changes the answer
  // without a new callback.
  button.Ignored = [&] { return ignore; };
  form.show();
  // The control shows a face when its picture equals that of the hidden source with the same
  // suffix.
  auto shows = [&](const char* face) { return control->Picture() == form.FindPicture(QString("imgOK") + face)->Picture(); };

  QTest::mouseMove(control, QPoint(5, 5));
  EXPECT_TRUE(shows("Ov"));
  QTest::mousePress(control, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(shows("Dn"));
  QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(actions, 1);
  QTest::mousePress(control, Qt::LeftButton, {}, QPoint(5, 5));
  // x 100 is beyond the control's 42 pixels. The control still gets this release because the press
  // began on it.
  QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(100, 5));
  EXPECT_EQ(actions, 1) << "a release outside does nothing";
  ignore = true;
  QTest::mousePress(control, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(actions, 1);
  EXPECT_TRUE(button.Show(ButtonFace::Up));
  EXPECT_FALSE(button.Show(ButtonFace::Dis)) << "this button has no disabled picture";
}

// Counts the calls of the two hooks, so the tests can tell a fade that has ended from a dialog
// that has closed.
class TestDialog : public FadingDialog {
 public:
  TestDialog(Environment& env, int alpha) : FadingDialog(env, "frmTest", 200, 100, alpha) {}
  int fadeEnds = 0, closes = 0;

 protected:
  void FadeEnded() override { ++fadeEnds; }
  void FormClose() override { ++closes; }
};

TEST(FadingDialog, FadesInOnShowOutOnCloseAndKeepsItsOpacity) {
  FakeEnvironment fake;
  TestDialog dialog(fake.env, kFadeInitialAlpha);
  dialog.FormCreate();
  EXPECT_EQ(dialog.Alpha(), 35);
  int closed = 0;
  dialog.OnClosed = [&] { ++closed; };

  dialog.show();
  // The timer ticks every 20 ms and a tick adds 20: ten ticks bring 35 to 235, and the eleventh
  // reaches 255. The fake clock moves only when told to, so the values are exact.
  fake.timers.advance(20 * 10);
  EXPECT_EQ(dialog.Alpha(), 235);
  fake.timers.advance(20);
  EXPECT_EQ(dialog.Alpha(), 255);
  EXPECT_DOUBLE_EQ(dialog.windowOpacity(), 1.0);
  EXPECT_EQ(dialog.fadeEnds, 1);
  // Enough time for 50 more ticks. A timer still running would by now have faded the dialog out,
  // because the direction has already turned.
  fake.timers.advance(1000);
  EXPECT_EQ(dialog.Alpha(), 255) << "the timer stops at the end of the fade";

  dialog.StartFade();  // the dialog's own close action
  // Eleven ticks leave alpha at 255 - 220 = 35, so the dialog must still be visible. The twelfth
  // closes it.
  fake.timers.advance(20 * 11);
  EXPECT_TRUE(dialog.isVisible());
  fake.timers.advance(20);
  EXPECT_EQ(dialog.Alpha(), 15);
  EXPECT_FALSE(dialog.isVisible()) << "it closes at exactly 15";
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(dialog.closes, 1);

  // The fade goes on from the 15 at which the dialog closed, not from the 35 it was created with,
  // so this showing takes 12 ticks.
  dialog.show();
  EXPECT_EQ(dialog.Alpha(), 15) << "the second showing fades in from 15";
  fake.timers.advance(20 * 12);
  EXPECT_EQ(dialog.Alpha(), 255);
}

TEST(FadingDialog, AWindowSystemCloseFadesOutAndAShowAlwaysFadesIn) {
  FakeEnvironment fake;
  TestDialog dialog(fake.env, kConfirmInitialAlpha);
  dialog.FormCreate();
  EXPECT_EQ(dialog.Alpha(), 15);
  dialog.show();
  fake.timers.advance(60);
  EXPECT_EQ(dialog.Alpha(), 75);
  // close() returns false because the close event is refused. It turns the running fade round at
  // 75, and three ticks later alpha is 15 and the dialog hides.
  EXPECT_FALSE(dialog.close()) << "the window system's close waits for the fade out";
  EXPECT_TRUE(dialog.isVisible());
  fake.timers.advance(60);
  EXPECT_EQ(dialog.Alpha(), 15);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(fake.timers.runningCount(), 0u) << "no timer runs for a hidden dialog";

  // Closed by the window system at full opacity: the next showing still
  // fades in instead of closing at once.
  dialog.show();
  fake.timers.advance(240);
  dialog.close();
  fake.timers.advance(240);
  EXPECT_FALSE(dialog.isVisible());
  dialog.show();
  // One tick gives 15 + 20 = 35. A showing that went on outwards would have hidden the dialog
  // instead.
  fake.timers.advance(20);
  EXPECT_EQ(dialog.Alpha(), 35);
  EXPECT_TRUE(dialog.isVisible());

  // The dialog's own close action during a fade in only lets it finish.
  dialog.StartFade();
  fake.timers.advance(20 * 11);
  EXPECT_EQ(dialog.Alpha(), 255);
  EXPECT_TRUE(dialog.isVisible());
}

TEST(FadingDialog, ShowModalReturnsWhenTheFadeOutHasClosedIt) {
  FakeEnvironment fake;
  TestDialog dialog(fake.env, kFadeInitialAlpha);
  dialog.FormCreate();
  // This runs in place of the modal loop, so it must be set before ShowModal() and must close the
  // dialog itself. 220 ms is the fade in from 35, 240 ms the fade out to 15.
  fake.loops.whileModal = [&](SkinnedForm&) {
    fake.timers.advance(220);
    dialog.StartFade();
    fake.timers.advance(240);
  };
  dialog.ShowModal();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.closes, 1);
}

// Every picture button's label keeps at least 4 pixels of its face between
// it and the button's edge, at the size the forms give the button ("CANCEL"
// on the confirmation's 42 by 16 buttons included); and its corners are
// transparent, so no key colour shows around it.
TEST(ButtonArt, LabelsFitTheirButtonsAndCornersAreTransparent) {
  const QRgb ink = qRgb(200, 230, 245);  // the label's colour on an "Up" picture
  const char* const buttons[] = {"confirm/imgCancelUp", "confirm/imgOKUp", "confirm/imgYesUp", "confirm/imgNoUp",
                                 "save/imgCancelUp",    "save/imgOKUp",    "prefer/imgCancelUp", "prefer/imgOKUp",
                                 "list/imgApplyUp_S",   "list/imgApplyUp_L", "main/imgDefUp",    "main/imgGameUp",
                                 "main/imgQuietUp",     "main/img1Up",     "main/imgSaveUp",     "main/imgHelpUp",
                                 "main/imgWebUp",       "main/imgPreferUp", "main/imgTUp",       "tune/imgRunUp",
                                 "tune/imgBweUp",       "tune/imgApyUp_A"};
  for (const char* name : buttons) {
    SCOPED_TRACE(name);
    const QImage picture(QString(":/ferrox/") + name + ".png");
    ASSERT_FALSE(picture.isNull());
    // The starting values lie outside the picture on opposite sides, so the first ink pixel sets
    // both. Without any ink right stays at -1, which the check after the loop reports.
    int left = picture.width(), right = -1;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if ((picture.pixel(x, y) & 0xFFFFFF) == (ink & 0xFFFFFF)) left = std::min(left, x), right = std::max(right, x);
    ASSERT_GE(right, 0) << "a label";
    EXPECT_GE(left, 4);
    // The last column is width - 1, so four free columns put the limit at width - 5: on a button
    // 42 wide the label may reach column 37, leaving 38 to 41.
    EXPECT_LE(right, picture.width() - 5);
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0) << "a transparent corner";
    // The centre must be opaque, or a picture that is transparent as a whole would pass the corner
    // check.
    EXPECT_EQ(qAlpha(picture.pixel(picture.width() / 2, picture.height() / 2)), 255);
  }
}

// A picture with transparent pixels shows what lies under the control
// there: a transparent corner of a button over a skin shows the skin.
TEST(PictureControlOnScreen, TransparentPixelsShowWhatLiesBelow) {
  QWidget window;
  window.resize(40, 20);
  // The window owns both controls and deletes them. Of two siblings the later one lies on top, so
  // the skin must be created before the button.
  auto* under = new PictureControl(&window, "under", 0, 0, 40, 20);
  QImage skin(40, 20, QImage::Format_RGB32);
  skin.fill(qRgb(10, 120, 200));
  under->SetPicture(skin);
  auto* button = new PictureControl(&window, "button", 0, 0, 42, 16);
  button->SetPicture(QImage(":/ferrox/confirm/imgCancelUp.png"));
  // The whole window is grabbed, not the button alone, so that the skin below is drawn first. The
  // expected 0x0A78C8 is the skin's colour 10, 120, 200 in hexadecimal.
  const QImage shown = window.grab().toImage();
  EXPECT_EQ(shown.pixel(0, 0) & 0xFFFFFF, 0x0A78C8u) << "the skin through the corner";
  EXPECT_NE(shown.pixel(20, 8) & 0xFFFFFF, 0x0A78C8u) << "the button's face";
}

}  // namespace
