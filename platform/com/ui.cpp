/*
 * Shows message boxes and property frames through whichever Ui is installed, falling back to one
 * shared headless instance. showPropertyFrame creates and loads the pages first, because the
 * frame's size depends on all of them, then hands the Ui a callback that activates a page in a
 * parent window. The headless Ui calls it once for each title and records the windows it finds.
 */
#include "platform/com/ui.h"

#include <algorithm>
#include <cstdio>

#include "platform/com/creation.h"

namespace platform::com {

namespace {
Ui*& installed() {
  static Ui* current = nullptr;
  return current;
}
}  // namespace

HeadlessUi& headlessUi() {
  static HeadlessUi ui;
  return ui;
}

Ui& ui() { return installed() ? *installed() : headlessUi(); }

// Guards nest: each puts back what it found, so they must end in reverse order.
ScopedUi::ScopedUi(Ui* ui) : previous_(installed()) { installed() = ui; }
ScopedUi::~ScopedUi() { installed() = previous_; }

void HeadlessUi::messageBox(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "[%s] %s", caption.c_str(), text.c_str());
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  messages.push_back(text);
}

bool HeadlessUi::runPropertyFrame(const std::string& caption, const std::vector<std::string>& titles, int width,
                                  int height, const std::function<void(Window&, std::size_t)>& activate) {
  Frame frame{caption, titles, width, height, {}};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    auto root = Window::createRoot(width, height);
    activate(*root, i);
    std::vector<Frame::Item> items;
    // Child rectangles are relative to their parent, so the offsets add up: a child at (10, 20)
    // inside one at (5, 5) is recorded at (15, 25).
    std::function<void(const Window&, int, int)> walk = [&](const Window& w, int ox, int oy) {
      for (const auto& c : w.children()) {
        Rect r = c->rect();
        items.push_back({c->className(), c->text(), {r.left + ox, r.top + oy, r.right + ox, r.bottom + oy}});
        walk(*c, r.left + ox, r.top + oy);
      }
    };
    walk(*root, 0, 0);
    frame.pages.push_back(std::move(items));
  }
  frames.push_back(std::move(frame));
  return true;
}

HRESULT showPropertyFrame(platform::win::System& system, const std::string& caption, IUnknown* object,
                          const std::vector<CLSID>& pageIds) {
  if (!object) return E_POINTER;
  std::vector<ComPtr<IPropertyPage>> pages;
  std::vector<std::string> titles;
  int width = 0, height = 0;
  for (const CLSID& id : pageIds) {
    ComPtr<IPropertyPage> page;
    HRESULT h = createInstance(system, id, nullptr, IID_IPropertyPage, page.putVoid());
    if (FAILED(h)) return h;
    IUnknown* objects[] = {object};
    if (FAILED(h = page->SetObjects(1, objects))) return h;
    PROPPAGEINFO info;
    if (FAILED(h = page->GetPageInfo(&info))) return h;
    titles.push_back(info.title);
    // Pages of 200 × 100 and 150 × 120 give a frame of 200 × 120.
    width = std::max<int>(width, info.cx);
    height = std::max<int>(height, info.cy);
    pages.push_back(page);
  }
  bool ok = ui().runPropertyFrame(caption, titles, width, height, [&](Window& parent, std::size_t i) {
    Rect r{0, 0, width, height};
    pages[i]->Activate(&parent, &r, TRUE);
  });
  for (auto& page : pages) {
    // Apply comes while the page is still active and has its object; the empty SetObjects then
    // ends its hold on the object.
    if (ok) page->Apply();
    page->Deactivate();
    page->SetObjects(0, nullptr);
  }
  return S_OK;
}

}  // namespace platform::com
