/*
 * Brings a control up inside a container window, calls it, and takes it down again. create builds
 * a bare site and fills it step by step; an early return destroys it, so the destructor must cope
 * with interfaces not yet fetched. After that both invoke forms go through dispatch_, window asks
 * inPlace_, and saveState and advise query object_ for the interface they need. Connections made
 * by advise are kept in connections_ and undone first at destruction.
 */
#include "platform/com/control_site.h"

#include "platform/com/creation.h"
#include "platform/com/memory_stream.h"
#include "platform/com/control.h"
#include "platform/win/text.h"

namespace platform::com {

std::unique_ptr<ControlSite> ControlSite::create(platform::win::System& system, const CLSID& clsid,
                                                 Window& container, const Options& options, HRESULT* hrOut) {
  HRESULT h = S_OK;
  auto fail = [&](HRESULT code) -> std::unique_ptr<ControlSite> {
    if (hrOut) *hrOut = code;
    return nullptr;
  };
  std::unique_ptr<ControlSite> site(new ControlSite(container));
  if (FAILED(h = createInstance(system, clsid, nullptr, IID_IOleObject, site->object_.putVoid()))) return fail(h);
  DWORD misc = 0;
  // misc starts at 0, so a control that reports nothing gets its site after loading.
  site->object_->GetMiscStatus(1, &misc);
  if (misc & OLEMISC_SETCLIENTSITEFIRST) site->object_->SetClientSite(site.get());

  ComPtr<IPersistStreamInit> persist;
  // Persistence is optional: an object without this interface is neither loaded nor initialised,
  // and creation goes on.
  if (SUCCEEDED(queryInterface(site->object_.get(), IID_IPersistStreamInit, persist.put()))) {
    if (options.state) {
      ComPtr<MemoryStream> stream(MemoryStream::create(*options.state));
      h = persist->Load(stream.get());
    } else {
      h = persist->InitNew();
    }
    if (FAILED(h)) return fail(h);
  }
  if (!(misc & OLEMISC_SETCLIENTSITEFIRST)) site->object_->SetClientSite(site.get());

  // The window takes the rectangle's size, which becomes the extent; with a
  // stored state, or no size given, it takes the control's extent instead.
  Rect rect = options.rect;
  // For the rectangle {124, 71, 181, 88} and no state, the else branch sets an extent from 57 by
  // 17 pixels and leaves rect alone. With a state only 124 and 71 survive; right and bottom come
  // from the loaded extent, so loading has to come first.
  if (options.state || rect.empty()) {
    SIZEL extent;
    site->object_->GetExtent(1, &extent);
    rect.right = rect.left + himetricToPixels(extent.cx);
    rect.bottom = rect.top + himetricToPixels(extent.cy);
  } else {
    SIZEL extent{pixelsToHimetric(rect.width()), pixelsToHimetric(rect.height())};
    if (FAILED(h = site->object_->SetExtent(1, &extent))) return fail(h);
  }
  if (FAILED(h = site->object_->DoVerb(OLEIVERB_INPLACEACTIVATE, site.get(), &container, &rect))) return fail(h);
  queryInterface(site->object_.get(), IID_IOleInPlaceObject, site->inPlace_.put());
  // IDispatch is required, unlike the in-place interface: without it the site's destructor takes
  // the active control down again.
  if (FAILED(h = queryInterface(site->object_.get(), IID_IDispatch, site->dispatch_.put()))) return fail(h);
  if (hrOut) *hrOut = S_OK;
  return site;
}

ControlSite::~ControlSite() {
  // Sinks go first so that closing fires nothing at them. The site pointer is cleared last because
  // the site's reference count does not keep it alive.
  for (auto& [point, cookie] : connections_) point->Unadvise(cookie);
  connections_.clear();
  if (inPlace_) inPlace_->InPlaceDeactivate();
  if (object_) {
    object_->Close(0);
    object_->SetClientSite(nullptr);
  }
  inPlace_.reset();
  dispatch_.reset();
  object_.reset();
}

HRESULT ControlSite::QueryInterface(const IID& iid, void** out) {
  return answerQuery(static_cast<IOleClientSite*>(this), IID_IOleClientSite, iid, out);
}

HRESULT ControlSite::GetContainerWindow(Window** window) {
  if (!window) return E_POINTER;
  *window = &container_;
  return S_OK;
}

Window* ControlSite::window() const {
  Window* w = nullptr;
  if (inPlace_) inPlace_->GetWindow(&w);
  return w;
}

HRESULT ControlSite::invoke(DISPID id, std::vector<Variant> args, Variant* result, UINT* argErr) {
  if (!dispatch_) return E_UNEXPECTED;
  std::vector<VARIANT> reversed;
  // The copies are never cleared here; args keeps the values alive until Invoke returns. Arguments
  // 124, 71, 90 are passed as 90, 71, 124.
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  Variant scratch;
  Variant* out = result ? result : &scratch;
  // Releases whatever an earlier call left in result.
  VariantClear(out->get());
  return dispatch_->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, out->get(), nullptr, argErr);
}

HRESULT ControlSite::invoke(std::string_view name, std::vector<Variant> args, Variant* result, UINT* argErr) {
  if (!dispatch_) return E_UNEXPECTED;
  std::u16string wide = platform::win::utf8ToUtf16(name);
  const OLECHAR* names[] = {wide.c_str()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT h = dispatch_->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(h)) return h;
  return invoke(id, std::move(args), result, argErr);
}

std::optional<std::vector<std::uint8_t>> ControlSite::saveState() {
  ComPtr<IPersistStreamInit> persist;
  if (FAILED(queryInterface(object_.get(), IID_IPersistStreamInit, persist.put()))) return std::nullopt;
  ComPtr<MemoryStream> stream(MemoryStream::create());
  if (FAILED(persist->Save(stream.get(), TRUE))) return std::nullopt;
  return stream->bytes();
}

DWORD ControlSite::advise(const IID& events, IUnknown* sink) {
  ComPtr<IConnectionPointContainer> container;
  if (FAILED(queryInterface(object_.get(), IID_IConnectionPointContainer, container.put()))) return 0;
  ComPtr<IConnectionPoint> point;
  if (FAILED(container->FindConnectionPoint(events, point.put()))) return 0;
  DWORD cookie = 0;
  if (FAILED(point->Advise(sink, &cookie))) return 0;
  // The stored copy holds its own reference to the connection point, so the destructor can still
  // call Unadvise on it.
  connections_.emplace_back(point, cookie);
  return cookie;
}

}  // namespace platform::com
