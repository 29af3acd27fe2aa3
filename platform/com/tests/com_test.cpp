/*
 * Tests the COM layer piece by piece: GUID text, BSTR strings, VARIANT conversion and copying,
 * connection points, the memory stream and the window tree. The tests share no state, and each
 * builds the objects it needs. Counted exposes its reference count to the checks, while Recorder
 * logs the window messages it gets and fills its window with one colour.
 */
#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/connection_point.h"
#include "platform/com/interfaces.h"
#include "platform/com/memory_stream.h"
#include "platform/com/variant.h"
#include "platform/com/window.h"

using namespace platform::com;

namespace {

TEST(Guid, TextRoundTripsAndMalformedTextIsRefused) {
  const char* text = "{F2435C92-7B15-482F-A969-464F2A0422C3}";
  auto g = guidFromString(text);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Data1, 0xF2435C92u);
  EXPECT_EQ(g->Data4[7], 0xC3);
  EXPECT_EQ(guidToString(*g), text);
  EXPECT_EQ(guidFromString("{f2435c92-7b15-482f-a969-464f2a0422c3}"), g);
  // One defect a string: empty, no braces, a digit short, a plus for the last dash, a non-hex G,
  // and text after the closing brace.
  for (const char* bad : {"", "F2435C92-7B15-482F-A969-464F2A0422C3", "{F2435C92-7B15-482F-A969-464F2A0422C}",
                          "{F2435C92-7B15-482F-A969+464F2A0422C3}", "{G2435C92-7B15-482F-A969-464F2A0422C3}",
                          "{F2435C92-7B15-482F-A969-464F2A0422C3}x"})
    EXPECT_FALSE(guidFromString(bad)) << bad;
}

TEST(Bstr, CarriesItsLengthAndAnyCharacter) {
  const OLECHAR text[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_TRUE(s);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  Bstr utf8("spin\xC3\xA9.bmp");
  // Nine UTF-16 units from ten UTF-8 bytes: the two bytes C3 A9 become one character.
  EXPECT_EQ(SysStringLen(utf8.get()), 9u);
  EXPECT_EQ(bstrToUtf8(utf8.get()), "spin\xC3\xA9.bmp");
  EXPECT_EQ(bstrToUtf8(nullptr), "");
}

// Runs a table of conversions, then an unknown type and a null reference set up by hand. True
// becomes -1 because VARIANT_TRUE is -1, and 70000 exceeds a short's 32767.
TEST(Variant, ChangeTypeConvertsIntegersAndRefusesTheRest) {
  LONG referenced = 77;
  struct Case {
    const char* what;
    Variant from;
    VARTYPE to;
    HRESULT want;
    LONG value;
  } cases[] = {
      {"short to long", Variant::i2(-5), VT_I4, S_OK, -5},
      {"bool to long", Variant::boolean(true), VT_I4, S_OK, -1},
      {"reference to long", Variant(&referenced), VT_I4, S_OK, 77},
      {"long to short, too big", Variant(70000), VT_I2, DISP_E_OVERFLOW, 0},
      {"string to long", Variant("12"), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"long to string", Variant(12), VT_BSTR, DISP_E_TYPEMISMATCH, 0},
      {"empty to long", Variant(), VT_I4, DISP_E_TYPEMISMATCH, 0},
  };
  for (Case& c : cases) {
    Variant out;
    EXPECT_EQ(VariantChangeType(out.get(), c.from.get(), 0, c.to), c.want) << c.what;
    if (c.want == S_OK) {
      // Reading lVal is enough here, as the successful cases all convert to VT_I4.
      EXPECT_EQ(out.get()->lVal, c.value) << c.what;
    }
  }
  Variant odd;
  // Clearing a variant of this type frees nothing, so the made-up tag does no harm when odd is
  // destroyed.
  odd.get()->vt = 0x0FFF;
  Variant out;
  EXPECT_EQ(VariantChangeType(out.get(), odd.get(), 0, VT_I4), DISP_E_BADVARTYPE);
  // The cast picks the LONG* constructor; a bare nullptr would fit const char* as well.
  Variant nullRef(static_cast<LONG*>(nullptr));
  EXPECT_EQ(VariantChangeType(out.get(), nullRef.get(), 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(Variant, CopiesOwnTheirStrings) {
  Variant a("dial");
  Variant b = a;
  EXPECT_NE(a.get()->bstrVal, b.get()->bstrVal);
  EXPECT_EQ(bstrToUtf8(b.get()->bstrVal), "dial");
  Variant s;
  ASSERT_EQ(VariantChangeType(s.get(), a.get(), 0, VT_BSTR), S_OK);
  EXPECT_NE(s.get()->bstrVal, a.get()->bstrVal);
}

// Lives on the stack, so Release just counts down and never deletes. The count starts at 1 for the
// test's own hold, which makes a leaked or missing reference show as another number.
struct Counted : IUnknown {
  HRESULT QueryInterface(const IID& iid, void** out) override { return answerQuery(this, IID_IUnknown, iid, out); }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
};

TEST(ConnectionPoint, RefusesASinkWithoutDispatchAndCountsItsOwner) {
  Counted owner, sink;
  ConnectionPoint point(owner, IID_IDispatch);
  // Starts nonzero so that the check below proves a failed Advise writes 0.
  DWORD cookie = 5;
  EXPECT_EQ(point.Advise(&sink, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point.Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(point.Unadvise(1), CONNECT_E_NOCONNECTION);
  point.AddRef();
  EXPECT_EQ(owner.refs, 2u);
  point.Release();
  EXPECT_EQ(sink.refs, 1u);
}

TEST(MemoryStream, ShortReadsSaySo) {
  ComPtr<MemoryStream> s(MemoryStream::create({1, 2, 3}));
  std::uint8_t buf[4] = {};
  ULONG read = 0;
  EXPECT_EQ(s->Read(buf, 2, &read), S_OK);
  // One byte is left of three, so a request for four gives one byte and S_FALSE.
  EXPECT_EQ(s->Read(buf, 4, &read), S_FALSE);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(buf[0], 3);
  ULONG written = 0;
  EXPECT_EQ(s->Write(buf, 2, &written), S_OK);
  EXPECT_EQ(s->bytes().size(), 5u);
}

// A handler whose creation can be refused, and that records its messages.
struct Recorder : WindowHandler {
  bool allowCreate = true;
  std::vector<std::string> log;
  bool onCreate(Window& w) override {
    log.push_back("create " + w.className());
    return allowCreate;
  }
  void onDestroy(Window& w) override { log.push_back("destroy " + w.className()); }
  void onDoubleClick(Window& w, int x, int y) override {
    log.push_back("dblclk " + w.className() + " " + std::to_string(x) + "," + std::to_string(y));
  }
  bool onEraseBackground(Window& w, DeviceContext& dc) override {
    auto bm = *platform::gdi::Bitmap::fromWords(std::vector<std::uint32_t>{colour}, 1, 1,
                                                 platform::gdi::PixelFormat::Rgb32);
    dc.fillRect({0, 0, w.width(), w.height()}, platform::gdi::PatternBrush(bm));
    return true;
  }
  std::uint32_t colour = 0x00112233;
};

TEST(Window, ARefusedCreationDestroysTheWindowAgain) {
  auto root = Window::createRoot(10, 10);
  Recorder r;
  r.allowCreate = false;
  EXPECT_EQ(root->createChild({0, 0, 5, 5}, WS_CHILD | WS_VISIBLE, 1, &r, "x"), nullptr);
  EXPECT_TRUE(root->children().empty());
  EXPECT_EQ(r.log, (std::vector<std::string>{"create x", "destroy x"}));
}

TEST(Window, RenderAndClicksFollowRegionsAndParents) {
  auto root = Window::createRoot(10, 10);
  Recorder outer, inner;
  inner.colour = 0x00AABBCC;
  Window* a = root->createChild({2, 2, 8, 8}, WS_CHILD | WS_VISIBLE, 1, &outer, "a");
  Window* b = a->createChild({3, 3, 9, 9}, WS_CHILD | WS_VISIBLE, 2, &inner, "b");  // reaches past a
  // Leaves a an L shape: six pixels wide in its top three rows, four in the lower three.
  a->setRegion(Region(Rect{0, 0, 6, 3}).united(Region(Rect{0, 3, 4, 6})), false);
  auto screen = root->render(0x00FFFFFF);
  auto at = [&](int x, int y) { return *screen.word(x, 9 - y); };
  EXPECT_EQ(at(1, 1), 0x00FFFFFFu);  // outside a
  EXPECT_EQ(at(2, 2), 0x00112233u);  // a
  EXPECT_EQ(at(7, 3), 0x00112233u);  // a's region, right part of its top rows
  EXPECT_EQ(at(7, 6), 0x00FFFFFFu);  // cut away by a's region
  EXPECT_EQ(at(5, 5), 0x00AABBCCu);  // b, inside a's region
  EXPECT_EQ(at(6, 6), 0x00FFFFFFu);  // b beyond a's region: clipped
  root->doubleClick(5, 5);           // b's pixel (0, 0): a's region holds it
  // In a's coordinates this is (5, 4), past the four pixels left in that row; the root has no
  // handler, so nothing is logged.
  root->doubleClick(7, 6);           // cut away from a: goes to the root
  root->doubleClick(3, 3);
  EXPECT_EQ(inner.log.back(), "dblclk b 0,0");
  EXPECT_EQ(outer.log.back(), "dblclk a 1,1");
  // The recorders are declared after root and go first at the end of the scope, so the windows
  // that point to them must be destroyed before that.
  root->destroyChild(a);
  EXPECT_EQ(outer.log.back(), "destroy a");
  EXPECT_EQ(inner.log.back(), "destroy b");
  (void)b;
}

}  // namespace
