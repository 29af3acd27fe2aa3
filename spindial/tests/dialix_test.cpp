/*
 * Drives the control as a container does: the fixture creates it by class id inside a root window,
 * and calls reach it through dispatch ids. SetBkBmp has to load a dial before SpinToEx can compose
 * it, centre the window on the given point and cut the window to a region. Results are then read
 * from the window's rectangle, region, child and rendered pixels, from the messages and dialogs
 * the headless user interface collects, or from the saved state. The remaining tests cover the
 * surroundings of that path: refused calls, stored state, events, property page, deactivation,
 * unloading and resources.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/com/control.h"
#include "platform/com/creation.h"
#include "platform/com/memory_stream.h"
#include "platform/gdi/display.h"
#include "spindial/compose/compose_dial.h"
#include "spindial/compose/region_from_bitmap.h"
#include "spindial/control/dialix_ctrl.h"
#include "spindial/control/dialix_resources.h"
#include "spindial/tests/dialix_fixture.h"
#include "spindial/tests/fixtures.h"

using namespace spindial;
using namespace spindial::testing;
using namespace platform::com;
using platform::gdi::Bitmap;
using platform::gdi::PixelFormat;

namespace {

std::optional<Bitmap> loadArt(const char* name) {
  // Reads from the folder SetUp copies the host's pictures from, so a test can compose by itself
  // what the control should show.
  return platform::gdi::qt::loadBitmapFile(fs::path(SD_ART_DIR) / name, platform::gdi::screenFormat());
}

TEST_F(DialixTest, SpinToExTurnsCentresAndShapesTheWindow) {
  auto site = create();
  ASSERT_TRUE(site);
  ASSERT_TRUE(setBkBmp(*site, "spin.bmp", "mask.bmp", "dot.bmp"));
  ASSERT_TRUE(spinToEx(*site, 124, 71, 30));
  Window* w = site->window();
  ASSERT_TRUE(w);
  // A 49-pixel dial centred at (124, 71): 124 - 24, 71 - 24.
  EXPECT_EQ(w->rect(), (Rect{100, 47, 149, 96}));
  ASSERT_EQ(w->children().size(), 1u);
  // The child window shows the picture. Its rectangle is relative to the control, so it starts at
  // (0, 0) and covers it.
  EXPECT_EQ(w->children()[0]->rect(), (Rect{0, 0, 49, 49}));

  auto dial = loadArt("spin.bmp"), orBm = loadArt("mask.bmp"), andBm = loadArt("dot.bmp");
  // Key 0 here and in the region below matches the key setBkBmp passes by default; another key
  // would give a different shape.
  auto composed = ComposeDial({&*dial, &*orBm, &*andBm, 49, 49}, 30, 0);
  ASSERT_TRUE(composed);
  auto region = BuildRegionFromBitmap(*composed, 0, nullptr);
  ASSERT_TRUE(w->region());
  EXPECT_EQ(*w->region(), *region);
  // On screen: the composed dial inside its region, the container elsewhere.
  Bitmap screen = root->render(0x00FF00FF);
  for (int y = 0; y < 49; ++y)
    for (int x = 0; x < 49; ++x) {
      // Window rows count from the top and bitmap rows from the bottom. For y = 0 the picture row
      // is 48 and the row in the 200-pixel-high screen is 199 - 47 = 152.
      std::uint32_t want = region->contains(x, y) ? *composed->word(x, 48 - y) : 0x00FF00FFu;
      // Stops at the first wrong pixel instead of reporting up to 49 * 49 of them.
      ASSERT_EQ(*screen.word(100 + x, 199 - (47 + y)), want) << x << "," << y;
    }
}

// A square dial of `side` pixels written into the host folder.
void writeDial(const fs::path& dir, const char* name, int side) {
  writeBmp(dir / name, dialFixture(side));
}

// The size is halved first and then taken from the centre: 57 / 2 = 28 and 124 - 28 = 96. Halving
// the difference instead, (248 - 57) / 2, would give 95. With a negative centre, -45 - 28 = -73,
// and the right edge is -73 + 57 = -16.
TEST_F(DialixTest, PlacementHalvesTheComposedSizeTowardZero) {
  writeDial(hostDir(), "d57.bmp", 57);
  writeDial(hostDir(), "d56.bmp", 56);
  struct Case {
    const char* file;
    LONG cx, cy;
    Rect want;
  } cases[] = {
      {"d57.bmp", 124, 71, {96, 43, 153, 100}},    // 124 - 28
      {"d56.bmp", 124, 71, {96, 43, 152, 99}},     // 124 - 28
      {"d57.bmp", -45, 147, {-73, 119, -16, 176}}, // halves of a negative centre: still the size's half
  };
  for (const Case& c : cases) {
    // Each case gets a new control, so no position or picture carries over from the one before.
    auto site = create();
    ASSERT_TRUE(setBkBmp(*site, c.file));
    ASSERT_TRUE(spinToEx(*site, c.cx, c.cy, 90));
    EXPECT_EQ(site->window()->rect(), c.want) << c.file;
  }
}

TEST_F(DialixTest, AnAngleOutsideTheRangeOrNoDialChangesNothing) {
  auto site = create();
  ASSERT_TRUE(setBkBmp(*site, "spin.bmp"));
  ASSERT_TRUE(spinToEx(*site, 124, 71, 45));
  Window* w = site->window();
  // The state to compare with is taken after a good turn, so a refused call has something to
  // spoil.
  const Rect rect = w->rect();
  const auto region = w->region();
  const Bitmap before = root->render();
  for (LONG angle : {-1, 181, 1000, -90}) {
    // The refused call names another centre as well, so a window moved before the angle is checked
    // would be caught.
    EXPECT_FALSE(spinToEx(*site, 10, 10, angle)) << angle;
    EXPECT_EQ(w->rect(), rect);
    EXPECT_EQ(w->region(), region);
  }
  // The dial goes (a failed load): the next turn fails and the window keeps
  // its last picture, which the brush holds a copy of.
  EXPECT_TRUE(setBkBmp(*site, "missing.bmp"));
  // 90 is a valid angle, so this failure comes from the lost dial alone.
  EXPECT_FALSE(spinToEx(*site, 10, 10, 90));
  EXPECT_EQ(w->rect(), rect);
  EXPECT_EQ(w->region(), region);
  EXPECT_EQ(root->render(), before);
}

TEST_F(DialixTest, SetBkBmpReportsAMissingDialOnceAndStillSaysTrue) {
  auto site = create();
  // Recognisable values: a failing GetBmpSize must leave the caller's variables as they were.
  LONG cx = -7, cy = -9;
  EXPECT_FALSE(callBool(*site, DISPID_GetBmpSize, {Variant(&cx), Variant(&cy)}));  // before any load
  EXPECT_EQ(cx, -7);
  // The return value does not tell whether the dial loaded. A host learns that from the message,
  // from GetBmpSize or from the next SpinToEx.
  EXPECT_TRUE(setBkBmp(*site, "nothing.bmp", "mask.bmp", "dot.bmp"));
  // The overlays named here exist, so the single message belongs to the dial.
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0], "Load bmp file failed.\n");
  EXPECT_FALSE(callBool(*site, DISPID_GetBmpSize, {Variant(&cx), Variant(&cy)}));
  EXPECT_EQ(cx, -7);
  EXPECT_EQ(cy, -9);
  EXPECT_FALSE(spinToEx(*site, 124, 71, 90));
  // A missing overlay is silent.
  EXPECT_TRUE(setBkBmp(*site, "spin.bmp", "nothing.bmp", "nothing.bmp"));
  // Still the one message from the first load, although two overlay files were missing this time.
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_TRUE(callBool(*site, DISPID_GetBmpSize, {Variant(&cx), Variant(&cy)}));
  EXPECT_EQ(cx, 49);
  EXPECT_EQ(cy, 49);
}

TEST_F(DialixTest, BadPictureFilesFailTheLoadLikeAMissingOne) {
  // The bytes of a good picture, from which the damaged files below are cut.
  const std::string good = [&] {
    std::ifstream in(hostDir() / "spin.bmp", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // Sixty bytes get past the 14-byte file header but are far too few for 49 rows of pixels. The
  // temporary stream is closed at the end of the statement, so the file is complete on disk before
  // a control opens it.
  std::ofstream(hostDir() / "truncated.bmp", std::ios::binary) << good.substr(0, 60);
  // Ten bytes end inside the file header itself.
  std::ofstream(hostDir() / "header.bmp", std::ios::binary) << good.substr(0, 10);
  std::ofstream(hostDir() / "text.bmp") << "not a picture at all\n";
  std::ofstream(hostDir() / "empty.bmp");
  {
    // A picture of another kind under a bitmap's name.
    QImage png(8, 8, QImage::Format_RGB32);
    png.fill(Qt::red);
    // The format named in the call decides what is written, whatever the file's extension says.
    ASSERT_TRUE(png.save(QString::fromStdString((hostDir() / "png.bmp").string()), "PNG"));
  }
  // A name that, joined to the folder, does not fit 260 characters.
  const std::string longName = std::string(300, 'a') + ".bmp";
  for (const std::string& name : {std::string("truncated.bmp"), std::string("header.bmp"), std::string("text.bmp"),
                                  std::string("empty.bmp"), std::string("png.bmp"), longName,
                                  std::string("..\\..\\Windows\\win.ini"), std::string("")}) {
    auto site = create();
    // Messages gather over the whole test, so they are emptied to count those of one name.
    ui.messages.clear();
    EXPECT_TRUE(setBkBmp(*site, name.c_str()));
    EXPECT_EQ(ui.messages.size(), 1u) << name.substr(0, 20);
    LONG cx = 0, cy = 0;
    EXPECT_FALSE(callBool(*site, DISPID_GetBmpSize, {Variant(&cx), Variant(&cy)})) << name.substr(0, 20);
  }
}

TEST_F(DialixTest, PathsLongerThanTheBufferFailAndTheLastThatFitsLoads) {
  // The limit includes the terminator: 4 characters, a backslash and 5 more make 10, so a limit of
  // 11 fits and 10 does not.
  EXPECT_EQ(formatBoundedPath("C:\\a", "b.bmp", 11), "C:\\a\\b.bmp");  // 10 characters and the terminator
  EXPECT_EQ(formatBoundedPath("C:\\a", "b.bmp", 10), std::nullopt);
  EXPECT_EQ(folderOfModuleFileName("C:\\Program Files\\Host\\Host.exe"), "C:\\Program Files\\Host");
  // Without a backslash there is nothing to cut, and the whole name comes back as the folder.
  EXPECT_EQ(folderOfModuleFileName("/no/backslash/here"), "/no/backslash/here");
}

TEST_F(DialixTest, ThePicturesComeFromTheHostsFolderNotTheLibrarys) {
  // The library's own folder holds a dial of another size; the host's wins.
  writeDial(machine.drivePath("Windows/System32"), "spin.bmp", 21);
  auto site = create();
  ASSERT_TRUE(setBkBmp(*site, "spin.bmp"));
  LONG cx = 0, cy = 0;
  ASSERT_TRUE(callBool(*site, DISPID_GetBmpSize, {Variant(&cx), Variant(&cy)}));
  EXPECT_EQ(cx, 49);
  // A host outside the machine names no folder of it: nothing loads.
  ScopedHostModuleFileName outside("/usr/bin/somewhere");
  // The host's name is looked up at each load, not kept from creation: the control that has just
  // loaded this file now fails, and its 49-pixel dial is gone too.
  EXPECT_TRUE(setBkBmp(*site, "spin.bmp"));
  EXPECT_FALSE(callBool(*site, DISPID_GetBmpSize, {Variant(&cx), Variant(&cy)}));
}

TEST_F(DialixTest, EmptyOverlayNamesRemoveTheOverlays) {
  auto site = create();
  // Turns to the same centre and angle each time, so two renderings can differ just by the
  // overlays.
  auto plainOf = [&] {
    EXPECT_TRUE(spinToEx(*site, 124, 71, 60));
    return root->render();
  };
  ASSERT_TRUE(setBkBmp(*site, "spin.bmp"));
  Bitmap plain = plainOf();
  ASSERT_TRUE(setBkBmp(*site, "spin.bmp", "mask.bmp", "dot.bmp"));
  Bitmap overlaid = plainOf();
  // Without this the last comparison would prove nothing, since overlays with no visible effect
  // would pass it too.
  EXPECT_NE(plain, overlaid);
  ASSERT_TRUE(setBkBmp(*site, "spin.bmp", "", ""));
  EXPECT_EQ(plainOf(), plain);
}

TEST_F(DialixTest, StartSpinAndSpinToDoNothing) {
  auto site = create();
  ASSERT_TRUE(setBkBmp(*site, "spin.bmp"));
  ASSERT_TRUE(spinToEx(*site, 124, 71, 10));
  Window* w = site->window();
  const Rect rect = w->rect();
  // Counts repaint requests of the control and its picture child together, so a redraw that left
  // the rectangle alone would still be noticed.
  const int paints = w->invalidations() + w->children()[0]->invalidations();
  Variant result;
  EXPECT_EQ(site->invoke(DISPID_StartSpin, {Variant(1), Variant(2), Variant(3), Variant(4), Variant(5), Variant(6)},
                         &result),
            S_OK);
  // StartSpin succeeds but has no return value, so the result stays empty, whereas SpinTo below
  // answers TRUE without turning anything.
  EXPECT_EQ(result.vt(), VT_EMPTY);
  EXPECT_TRUE(callBool(*site, DISPID_SpinTo, {Variant(170)}));
  EXPECT_EQ(w->rect(), rect);
  EXPECT_EQ(w->invalidations() + w->children()[0]->invalidations(), paints);
}

TEST_F(DialixTest, InvokeRefusesWrongCallsWithDispatchErrors) {
  auto site = create();
  IDispatch* d = site->dispatch();
  auto invoke = [&](DISPID id, std::vector<Variant> args, WORD flags = DISPATCH_METHOD, UINT named = 0) {
    std::vector<VARIANT> rev;
    // DISPPARAMS holds its arguments last first. The VARIANTs are copied bit by bit, so args has
    // to outlive the call because it still owns the strings.
    for (auto it = args.rbegin(); it != args.rend(); ++it) rev.push_back(*it->get());
    DISPID namedIds[] = {0, 1, 2, 3};
    DISPPARAMS p{rev.empty() ? nullptr : rev.data(), named ? namedIds : nullptr, static_cast<UINT>(rev.size()), named};
    Variant result;
    // 99 marks an index that was never set: errors that concern no single argument leave it alone.
    UINT argErr = 99;
    HRESULT h = d->Invoke(id, GUID_NULL, 0, flags, &p, result.get(), nullptr, &argErr);
    return std::pair{h, argErr};
  };
  LONG out = 0;
  struct Case {
    const char* what;
    DISPID id;
    std::vector<Variant> args;
    WORD flags;
    UINT named;
    HRESULT want;
    // Counted in the reversed order. The middle of three arguments is 1, the first of four is 3,
    // and the last one is 0.
    UINT argErr;
  } cases[] = {
      {"too few", DISPID_SpinToEx, {Variant(1), Variant(2)}, DISPATCH_METHOD, 0, DISP_E_BADPARAMCOUNT, 99},
      {"too many", DISPID_SpinTo, {Variant(1), Variant(2)}, DISPATCH_METHOD, 0, DISP_E_BADPARAMCOUNT, 99},
      {"none", DISPID_SetBkBmp, {}, DISPATCH_METHOD, 0, DISP_E_BADPARAMCOUNT, 99},
      {"string for long", DISPID_SpinToEx, {Variant(1), Variant("two"), Variant(3)}, DISPATCH_METHOD, 0,
       DISP_E_TYPEMISMATCH, 1},
      {"long for string", DISPID_SetBkBmp, {Variant(5), Variant(0), Variant(""), Variant("")}, DISPATCH_METHOD, 0,
       DISP_E_TYPEMISMATCH, 3},
      {"value for reference", DISPID_GetBmpSize, {Variant(1), Variant(&out)}, DISPATCH_METHOD, 0,
       DISP_E_TYPEMISMATCH, 1},
      {"null reference", DISPID_GetBmpSize, {Variant(&out), Variant(static_cast<LONG*>(nullptr))}, DISPATCH_METHOD,
       0, E_POINTER, 0},
      {"named arguments", DISPID_SpinTo, {Variant(1)}, DISPATCH_METHOD, 1, DISP_E_NONAMEDARGS, 99},
      {"unknown member", 77, {}, DISPATCH_METHOD, 0, DISP_E_MEMBERNOTFOUND, 99},
      {"property put", DISPID_SpinTo, {Variant(1)}, DISPATCH_PROPERTYPUT, 0, DISP_E_MEMBERNOTFOUND, 99},
      {"short fits a long", DISPID_SpinTo, {Variant::i2(7)}, DISPATCH_METHOD, 0, S_OK, 99},
      {"bool fits a long", DISPID_SpinTo, {Variant::boolean(true)}, DISPATCH_METHOD, 0, S_OK, 99},
  };
  for (const Case& c : cases) {
    auto [h, argErr] = invoke(c.id, c.args, c.flags, c.named);
    EXPECT_EQ(h, c.want) << c.what << ": " << hresultName(h);
    EXPECT_EQ(argErr, c.argErr) << c.what;
  }
  // Names are found case-blind; anything else is unknown.
  DISPID id = 0;
  // The second name is the start of several members' names, but a name has to match in full.
  std::u16string spin = u"spintoex", bad = u"Spin";
  const OLECHAR* names[] = {spin.c_str()};
  EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_SpinToEx);
  names[0] = bad.c_str();
  EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // The id found just before is overwritten on failure, so a caller cannot go on with the old one.
  EXPECT_EQ(id, DISPID_UNKNOWN);
  UINT count = 5;
  EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
  // The call succeeds with a count of 0: callers have to find members by name or id, as there is
  // no type information to read.
  EXPECT_EQ(count, 0u);
}

TEST_F(DialixTest, TheStateIsSixteenBytesAndItsExtentSizesTheWindow) {
  ControlSite::Options options;
  // An empty rectangle gives a position but no size, which leaves the size to the stored extent.
  options.rect = {10, 20, 10, 20};
  options.state = std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x00, 0x10, 0x05, 0x00, 0x00,
                                            0xC2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // 1296 x 450
  HRESULT h = E_FAIL;
  auto site = ControlSite::create(machine.system(), CLSID_Dialix, *root, options, &h);
  ASSERT_TRUE(site) << hresultName(h);
  // The corner stays at (10, 20), and 49 and 17 are added to it.
  EXPECT_EQ(site->window()->rect(), (Rect{10, 20, 59, 37}));  // 49 x 17 pixels
  // Loading and saving again gives back the same bytes, so sizing the window does not alter the
  // stored extent.
  EXPECT_EQ(site->saveState(), options.state);

  struct Bad {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } bad[] = {
      {"short", {0x00, 0x00, 0x01, 0x00, 0x10, 0x05}},
      {"other major version", {0x00, 0x00, 0x02, 0x00, 0x10, 0x05, 0, 0, 0xC2, 0x01, 0, 0, 0, 0, 0, 0}},
      {"negative extent", {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x01, 0, 0, 0, 0, 0, 0}},
      {"zero extent", {0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0xC2, 0x01, 0, 0, 0, 0, 0, 0}},
  };
  for (const Bad& b : bad) {
    options.state = b.bytes;
    // A state that cannot be accepted fails the whole creation; the control does not fall back to
    // its default extent.
    EXPECT_FALSE(ControlSite::create(machine.system(), CLSID_Dialix, *root, options, &h)) << b.what;
    EXPECT_TRUE(FAILED(h)) << b.what;
  }
  // These values fit 2540 units and 96 pixels to the inch: 1296 * 96 / 2540 = 48.98, which becomes
  // 49.
  EXPECT_EQ(himetricToPixels(1296), 49);
  EXPECT_EQ(himetricToPixels(450), 17);
  EXPECT_EQ(pixelsToHimetric(49), 1296);
  // Rounded to the nearest unit, not cut: 17 * 2540 / 96 = 449.8 becomes 450, while 49 pixels give
  // 1296.5 just under the half and become 1296.
  EXPECT_EQ(pixelsToHimetric(17), 450);
}

TEST_F(DialixTest, BeforeTheFirstTurnTheWindowKeepsTheHostsExtentAndNoRegion) {
  auto site = create({124, 71, 181, 88});
  Window* w = site->window();
  EXPECT_EQ(w->rect(), (Rect{124, 71, 181, 88}));
  EXPECT_FALSE(w->region());
  ASSERT_EQ(w->children().size(), 1u);
  // The picture child exists and is visible from the start, but stays empty until a turn gives it
  // a size.
  EXPECT_EQ(w->children()[0]->rect(), (Rect{0, 0, 0, 0}));
  EXPECT_EQ(w->children()[0]->id(), -1);
  EXPECT_TRUE(w->children()[0]->visible());
  DWORD misc = 0;
  site->object()->GetMiscStatus(1, &misc);
  EXPECT_EQ(misc, 131473u);
  // Given no size, a new control takes its default extent of 100 x 50 pixels.
  auto unsized = create({5, 6, 5, 6});
  // 5 + 100 and 6 + 50.
  EXPECT_EQ(unsized->window()->rect(), (Rect{5, 6, 105, 56}));
  EXPECT_EQ(unsized->saveState()->size(), 16u);
}

// An event sink that counts what it is called with.
class Sink final : public IDispatch {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return answerQuery(static_cast<IDispatch*>(this), IID_IDispatch, iid, out);
  }
  ULONG AddRef() override { return ++refs; }
  // Does not delete at zero: the sink lives on the test's stack, and the count serves to check
  // that references are given back.
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(const IID&, const OLECHAR* const*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, const IID&, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    calls.push_back(id);
    // Adds up the argument counts over the calls, and allows for a null parameter block.
    args += p ? p->cArgs : 0;
    return S_OK;
  }
  ULONG refs = 1;
  std::vector<DISPID> calls;
  UINT args = 0;
};

TEST_F(DialixTest, DblClickReachesTheSinkOnlyWhileNoDialCoversTheControl) {
  // Declared outside the inner block so that it outlives the control, which holds a pointer to it
  // until the site is destroyed.
  Sink sink;
  {
    auto site = create({124, 71, 181, 88});
    DWORD cookie = site->advise(DIID__DDialixEvents, &sink);
    ASSERT_NE(cookie, 0u);
    // The point lies inside the control's rectangle of 124 to 181 by 71 to 88, where the picture
    // child is still empty.
    root->doubleClick(130, 75);
    EXPECT_EQ(sink.calls, std::vector<DISPID>{DISPID_DBLCLICK});
    EXPECT_EQ(sink.args, 0u);
    ASSERT_TRUE(setBkBmp(*site, "spin.bmp"));
    ASSERT_TRUE(spinToEx(*site, 124, 71, 90));
    root->doubleClick(124, 71);  // the picture covers the control and takes the click
    EXPECT_EQ(sink.calls.size(), 1u);

    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(queryInterface(site->object(), IID_IConnectionPointContainer, cpc.put()), S_OK);
    ComPtr<IConnectionPoint> cp;
    // The control's own dispatch interface is one it answers, not one it calls, so it has no
    // connection point.
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__DDialix, cp.put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__DDialixEvents, cp.put()), S_OK);
    // A cookie that was not handed out is refused, and the real connection stays until the site
    // ends.
    EXPECT_EQ(cp->Unadvise(cookie + 100), CONNECT_E_NOCONNECTION);
  }
  EXPECT_EQ(sink.refs, 1u);  // the site let go of the sink
}

TEST_F(DialixTest, ThePropertiesVerbShowsTheOnePageDialog) {
  auto site = create();
  ComPtr<ISpecifyPropertyPages> spp;
  ASSERT_EQ(queryInterface(site->object(), IID_ISpecifyPropertyPages, spp.put()), S_OK);
  CAUUID pages;
  ASSERT_EQ(spp->GetPages(&pages), S_OK);
  EXPECT_EQ(pages.elems, std::vector<GUID>{CLSID_DialixPropPage});
  // Showing the dialog does not block here: the installed headless interface records the frame,
  // and the checks below read it.
  ASSERT_EQ(site->object()->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(ui.frames.size(), 1u);
  const auto& frame = ui.frames[0];
  EXPECT_EQ(frame.titles, std::vector<std::string>{"General"});
  EXPECT_EQ(frame.width, 375);   // 250 dialog units
  // A dialog unit is 6/4 pixels across and 13/8 down: 250 * 6 / 4 = 375, and 62 * 13 / 8 = 100.75,
  // rounded to 101.
  EXPECT_EQ(frame.height, 101);  // 62 dialog units
  ASSERT_EQ(frame.pages.size(), 1u);
  ASSERT_EQ(frame.pages[0].size(), 2u);  // the dialog and its one text
  EXPECT_EQ(frame.pages[0][1].className, "STATIC");
  EXPECT_EQ(frame.pages[0][1].text,
            "TODO: Place controls to manipulate properties of Dialix Control on this dialog.");
  // Position and size are rounded separately: 7 gives 10.5 and so 11, 229 gives 343.5 and so 344,
  // and the right edge is 11 + 344 = 355. Converting the edge at 236 units would give 354.
  EXPECT_EQ(frame.pages[0][1].rect, (Rect{11, 41, 355, 67}));  // (7, 25), 229 x 16 dialog units
}

TEST_F(DialixTest, DestroyingTheWindowReleasesThePictures) {
  auto site = create();
  ASSERT_TRUE(setBkBmp(*site, "spin.bmp"));
  ComPtr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(queryInterface(site->object(), IID_IOleInPlaceObject, inPlace.put()), S_OK);
  // Deactivating destroys the control's window but not the control, which the site still holds.
  ASSERT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  EXPECT_TRUE(root->children().empty());
  EXPECT_FALSE(spinToEx(*site, 10, 10, 90));
  Rect r{0, 0, 49, 17};
  ASSERT_EQ(site->object()->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, root.get(), &r), S_OK);
  LONG cx = 0, cy = 0;
  // The new window starts without pictures, so a host that reactivates the control has to call
  // SetBkBmp again.
  EXPECT_FALSE(callBool(*site, DISPID_GetBmpSize, {Variant(&cx), Variant(&cy)}));
}

TEST_F(DialixTest, DialsWorkOnEveryScreenFormat) {
  for (PixelFormat f : {PixelFormat::Rgb24, PixelFormat::Rgb555, PixelFormat::Rgb565, PixelFormat::Pal8}) {
    // Set before the control is created, so that loading and composing both run in this format.
    // The site is declared later and so is destroyed before the former format returns.
    platform::gdi::ScopedScreenFormat screen({f, platform::gdi::standardPalette()});
    auto site = create();
    ASSERT_TRUE(setBkBmp(*site, "spin.bmp", "mask.bmp", "dot.bmp"));
    ASSERT_TRUE(spinToEx(*site, 124, 71, 120)) << formatName(f);
    Window* w = site->window();
    ASSERT_TRUE(w->region()) << formatName(f);
    // The dot overlay cuts the corners away in every format; the centre shows.
    EXPECT_FALSE(w->region()->contains(0, 0)) << formatName(f);
    // (24, 24) is the middle pixel of the 49-pixel dial.
    EXPECT_TRUE(w->region()->contains(24, 24)) << formatName(f);
  }
}

TEST_F(DialixTest, TheLibraryUnloadsOnceNothingIsLive) {
  {
    auto site = create();
    freeUnusedLibraries();
    EXPECT_GE(loadedServerCount(), 1u);  // a live control keeps its library
  }
  // Comes after the inner block, whose end has destroyed the site and released the control.
  freeUnusedLibraries();
  EXPECT_EQ(loadedServerCount(), 0u);
  auto again = create();  // and it loads again
  EXPECT_TRUE(again);
}

}  // namespace

namespace {

TEST(DialixResources, StringsToolboxBitmapAndDialog) {
  EXPECT_EQ(loadResourceString(IDS_DIALIX), "Dialix Control");
  EXPECT_EQ(loadResourceString(IDS_DIALIX_PPG), "Dialix Property Page");
  EXPECT_EQ(loadResourceString(IDS_DIALIX_PPG_CAPTION), "General");
  // An unknown string id gives an empty string, and an unknown bitmap id further down gives no
  // bytes.
  EXPECT_EQ(loadResourceString(3), "");
  auto bytes = resourceBitmap(IDB_DIALIX);
  ASSERT_FALSE(bytes.empty());
  QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "BMP");
  EXPECT_EQ(image.size(), QSize(16, 15));
  EXPECT_EQ(image.colorCount(), 16);  // 16 colours
  EXPECT_TRUE(resourceBitmap(2).empty());
  const auto& dialog = propPageDialog();
  // Dialog units, not pixels; the property page test checks the converted size.
  EXPECT_EQ(dialog.cx, 250);
  EXPECT_EQ(dialog.cy, 62);
  EXPECT_EQ(dialog.font, "MS Sans Serif");
  ASSERT_EQ(dialog.items.size(), 1u);
  // -1 in 16 bits, the usual id for static text that no code needs to find.
  EXPECT_EQ(dialog.items[0].id, 0xFFFF);
}

}  // namespace
