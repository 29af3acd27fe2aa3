/*
 * Hosts the spin dials as COM controls and hides them behind the DialSet and SpinDialControl
 * interfaces. MakeComDials builds a set whose container creates one site per rectangle, and a
 * ComDial then owns that site. Calls to a dial become dispatch calls by id or act on the site's
 * window.
 */
#include "ocfrontend/ui/dial_set.h"

#include <cstdio>
#include <vector>

#include "platform/com/qt/qt_container.h"
#include "platform/com/qt/window_widget.h"
#include "platform/com/variant.h"
#include "spindial/control/dialix_ids.h"

namespace ferrox {

namespace {

using platform::com::HRESULT;
using platform::com::S_OK;
using platform::com::SUCCEEDED;
using platform::com::Variant;

class ComDial : public SpinDialControl {
 public:
  explicit ComDial(std::unique_ptr<platform::com::ControlSite> site) : site_(std::move(site)) {}

  void SetBkBmp(const std::string& picture, int key, const std::string& overlayOr,
                const std::string& overlayAnd) override {
    // The names go as automation strings, made and freed around the call.
    site_->invoke(spindial::DISPID_SetBkBmp, {Variant(picture.c_str()), Variant(key), Variant(overlayOr.c_str()),
                                              Variant(overlayAnd.c_str())});
  }
  // True needs three things: the call succeeded, the result is a VT_BOOL, and its value is
  // VARIANT_TRUE, which is -1 in COM and not 1. A result left empty by the control therefore
  // counts as false.
  bool SpinToEx(int x, int y, int angle) override {
    Variant result;
    HRESULT hr = site_->invoke(spindial::DISPID_SpinToEx, {Variant(x), Variant(y), Variant(angle)}, &result);
    return SUCCEEDED(hr) && result.vt() == platform::com::VT_BOOL && result.get()->boolVal == platform::com::VARIANT_TRUE;
  }
  void Move(int left, int top) override {
    // Only the position changes, as the current width and height are passed back; without a window
    // the call does nothing.
    if (platform::com::Window* w = site_->window()) w->move(left, top, w->width(), w->height(), true);
  }
  QWidget* Widget() const override {
    platform::com::Window* w = site_->window();
    return w ? platform::com::qt::widgetOf(*w) : nullptr;
  }

 private:
  std::unique_ptr<platform::com::ControlSite> site_;
};

class ComDialSet : public DialSet {
 public:
  ComDialSet(QWidget& host, const std::vector<QRect>& places) : container_(&host) {
    for (const QRect& place : places) {
      HRESULT hr = S_OK;
      auto site = container_.createControl(spindial::CLSID_Dialix, place, &hr);
      if (!site) {
        std::fprintf(stderr, "Ferrox: the spin dial could not be made (%s)\n", platform::com::hresultName(hr).c_str());
        // The null entry holds the failed dial's place, so later indexes still match their
        // rectangles: if the second of three fails, Dial(1) is null and Dial(2) is the third.
        dials_.push_back(nullptr);
        continue;
      }
      dials_.push_back(std::make_unique<ComDial>(std::move(site)));
    }
  }
  // The sites go before their container.
  ~ComDialSet() override { dials_.clear(); }

  SpinDialControl* Dial(int index) override {
    // The negative test comes before the cast, which would turn -1 into a huge unsigned value.
    if (index < 0 || static_cast<std::size_t>(index) >= dials_.size()) return nullptr;
    return dials_[static_cast<std::size_t>(index)].get();
  }

 private:
  platform::com::qt::QtContainer container_;
  std::vector<std::unique_ptr<ComDial>> dials_;
};

}  // namespace

std::unique_ptr<DialSet> MakeComDials(QWidget& host, const std::vector<QRect>& places) {
  return std::make_unique<ComDialSet>(host, places);
}

}  // namespace ferrox
