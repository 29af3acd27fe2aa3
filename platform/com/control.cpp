/*
 * Implements the common part of a visual control: its interfaces, method calls by dispatch id, its
 * window, its saved size and its events. The Identity given at construction supplies the class id,
 * version, initial size, method description and property pages. A container sets a site, calls
 * InitNew or Load once, and activates the control through DoVerb, which creates the window inside
 * the container's. window_ and container_ are set and cleared together, and extent_ holds the size
 * in HIMETRIC units that Load and Save exchange with a stream.
 */
#include "platform/com/control.h"

#include "platform/com/ui.h"

namespace platform::com {

namespace {

// The largest extent a control takes: 100 m.
constexpr LONG kMaxHimetric = 10'000'000;

// An extent a window can have: positive and no larger than the largest.
bool validExtent(const SIZEL& s) { return s.cx > 0 && s.cy > 0 && s.cx <= kMaxHimetric && s.cy <= kMaxHimetric; }

}  // namespace

// Lays down four little-endian words: version, width, height and zero. Version 0x00010002 is
// stored as 02 00 01 00.
std::array<std::uint8_t, kControlStateBytes> encodeControlState(const ControlState& s) {
  std::array<std::uint8_t, kControlStateBytes> out{};
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, s.version);
  put(4, static_cast<std::uint32_t>(s.extent.cx));
  put(8, static_cast<std::uint32_t>(s.extent.cy));
  // Holds the place of the fourth word; decodeControlState does not look at it.
  put(12, 0);
  return out;
}

// Takes a record that is longer than needed and ignores the rest. The values are not judged here:
// Load checks the version and the extent.
std::optional<ControlState> decodeControlState(const std::uint8_t* b, std::size_t size) {
  if (!b || size < kControlStateBytes) return std::nullopt;
  auto get = [&](std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
  };
  ControlState s;
  s.version = get(0);
  s.extent = {static_cast<LONG>(get(4)), static_cast<LONG>(get(8))};
  return s;
}

// The parameter has been moved from once identity_ exists, so the extent and the events read the
// member. identity_ must therefore be initialised before them.
ControlBase::ControlBase(ModuleCounter& module, Identity identity)
    : CountedObject(module),
      identity_(std::move(identity)),
      extent_{pixelsToHimetric(identity_.initialWidth), pixelsToHimetric(identity_.initialHeight)},
      events_(*static_cast<IDispatch*>(this), identity_.events) {}

ControlBase::~ControlBase() = default;

ULONG ControlBase::Release() {
  // The last reference goes: the window goes first, while the control that
  // handles its messages still stands.
  ULONG left = release([this] {
    destroyWindow();
    // Gives back the references taken in Advise and SetClientSite.
    events_.releaseAll();
    site_.reset();
  });
  return left;
}

// IUnknown, IDispatch and the control's own dispatch interface get the same pointer, so a caller
// can compare IUnknown pointers to tell whether two interfaces belong to one object.
HRESULT ControlBase::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDispatch || (identity_.dispatch && iid == identity_.dispatch->iid))
    *out = static_cast<IDispatch*>(this);
  else if (iid == IID_IOleObject)
    *out = static_cast<IOleObject*>(this);
  else if (iid == IID_IOleInPlaceObject)
    *out = static_cast<IOleInPlaceObject*>(this);
  else if (iid == IID_IPersistStreamInit)
    *out = static_cast<IPersistStreamInit*>(this);
  else if (iid == IID_IConnectionPointContainer)
    *out = static_cast<IConnectionPointContainer*>(this);
  else if (iid == IID_ISpecifyPropertyPages)
    *out = static_cast<ISpecifyPropertyPages*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

HRESULT ControlBase::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;  // no type information: the description stands in for it
  return S_OK;
}

HRESULT ControlBase::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

// A control without a dispatch description knows no names.
HRESULT ControlBase::GetIDsOfNames(const IID&, const OLECHAR* const* names, UINT count, LCID, DISPID* ids) {
  if (!identity_.dispatch) return DISP_E_UNKNOWNNAME;
  return dispIdsOfNames(*identity_.dispatch, names, count, ids);
}

// Finds the method by id, lets prepareArguments check and fill the arguments, then runs
// invokeMethod. The result is handed over only on success, and only for a method declared to
// return something.
HRESULT ControlBase::Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO*, UINT* argErr) {
  const MethodDescription* method = identity_.dispatch ? identity_.dispatch->method(id) : nullptr;
  if (!method) return DISP_E_MEMBERNOTFOUND;
  std::vector<Variant> args;
  HRESULT h = prepareArguments(*method, flags, params, args, argErr);
  if (FAILED(h)) return h;
  Variant value;
  AddRef();  // the control stays while its method runs
  h = invokeMethod(id, args, value.get());
  if (SUCCEEDED(h) && result && method->result != VT_EMPTY) {
    // Frees what the caller's variant held, so it must come in initialised.
    VariantClear(result);
    *result = *value.get();
    // The struct was copied as it stands, so the caller now owns its contents; emptying the local
    // one keeps its destructor from freeing them a second time.
    VariantInit(value.get());
  }
  // This may be the last reference, so nothing after it touches a member.
  Release();
  return h;
}

// Null is accepted and drops the present site.
HRESULT ControlBase::SetClientSite(IOleClientSite* site) {
  if (site) site->AddRef();
  site_ = ComPtr<IOleClientSite>(site);
  return S_OK;
}

HRESULT ControlBase::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = site_.get();
  if (*site) (*site)->AddRef();
  return S_OK;
}

HRESULT ControlBase::SetExtent(DWORD, const SIZEL* size) {
  if (!size) return E_POINTER;
  if (!validExtent(*size)) return E_INVALIDARG;
  // Setting the size it already has does not make the control dirty.
  if (!(extent_ == *size)) dirty_ = true;
  extent_ = *size;
  return S_OK;
}

HRESULT ControlBase::GetExtent(DWORD, SIZEL* size) {
  if (!size) return E_POINTER;
  *size = extent_;
  return S_OK;
}

// Returns the existing window if there is one, whatever parent or position is given. Otherwise the
// parent comes from the caller or, failing that, from the site; with neither there is no window.
// Without a position the saved extent is converted to pixels at 0,0.
Window* ControlBase::createWindow(Window* parent, const Rect* pos) {
  if (window_) return window_;
  if (!parent && site_) site_->GetContainerWindow(&parent);
  if (!parent) return nullptr;
  Rect r = pos ? *pos : Rect{0, 0, himetricToPixels(extent_.cx), himetricToPixels(extent_.cy)};
  container_ = parent;
  window_ = parent->createChild(r, WS_CHILD | WS_VISIBLE, 0, this, "control");
  // container_ was set ahead of the creation and must not outlast a failed one.
  if (!window_) container_ = nullptr;
  return window_;
}

void ControlBase::destroyWindow() {
  if (window_ && container_) container_->destroyChild(window_);
  // Cleared here as well as in onDestroy, so a second call does nothing.
  window_ = nullptr;
  container_ = nullptr;
}

HRESULT ControlBase::DoVerb(LONG verb, IOleClientSite* site, Window* parent, const Rect* pos) {
  // A site set earlier wins over the one passed with the verb.
  if (site && !site_) SetClientSite(site);
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE:
      if (!createWindow(parent, pos)) return E_FAIL;
      // createWindow ignores the position when the window already exists, so it is applied here.
      if (pos) SetObjectRects(pos);
      if (!window_->visible()) window_->show(true);
      return S_OK;
    case OLEIVERB_HIDE:
      // Hiding a control that has no window counts as done.
      if (window_) window_->show(false);
      return S_OK;
    case OLEIVERB_PROPERTIES:
      return showPropertyFrame(platform::win::System::current(), identity_.userTypeName + " Properties",
                               static_cast<IDispatch*>(this), identity_.pages);
    default: return OLEOBJ_E_INVALIDVERB;
  }
}

HRESULT ControlBase::Close(DWORD) {
  destroyWindow();
  return S_OK;
}

HRESULT ControlBase::GetMiscStatus(DWORD, DWORD* status) {
  if (!status) return E_POINTER;
  *status = identity_.miscStatus;
  return S_OK;
}

HRESULT ControlBase::GetUserClassID(CLSID* clsid) { return GetClassID(clsid); }

HRESULT ControlBase::GetWindow(Window** window) {
  if (!window) return E_POINTER;
  *window = window_;
  // A missing window is a failure, and the caller's pointer has been set to null by then.
  return window_ ? S_OK : E_FAIL;
}

HRESULT ControlBase::InPlaceDeactivate() {
  destroyWindow();
  return S_OK;
}

HRESULT ControlBase::SetObjectRects(const Rect* pos) {
  if (!pos) return E_POINTER;
  if (!window_) return OLE_E_NOT_INPLACEACTIVE;
  window_->move(pos->left, pos->top, pos->width(), pos->height(), true);
  return S_OK;
}

HRESULT ControlBase::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = identity_.clsid;
  return S_OK;
}

HRESULT ControlBase::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

// Restores the extent from a stream, once in a control's life and instead of InitNew. The members
// change only after the checks have passed, so a refused state leaves the control as it was and
// still open to InitNew or another Load.
HRESULT ControlBase::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  if (initialised_) return E_UNEXPECTED;
  std::uint8_t bytes[kControlStateBytes];
  ULONG read = 0;
  if (FAILED(stream->Read(bytes, sizeof bytes, &read)) || read != sizeof bytes) return STG_E_READFAULT;
  // The upper half of the version is the major number: a control of version 0x00010000 accepts a
  // state of 0x00010005 and refuses one of 0x00020000.
  auto state = decodeControlState(bytes, read);
  // A state of another major version, or an extent no window can have, is refused.
  if (!state || (state->version >> 16) != (identity_.version >> 16)) return E_FAIL;
  if (!validExtent(state->extent)) return E_INVALIDARG;
  extent_ = state->extent;
  initialised_ = true;
  dirty_ = false;
  return S_OK;
}

HRESULT ControlBase::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  auto bytes = encodeControlState({identity_.version, extent_});
  ULONG written = 0;
  // A short write counts as a failure, and the control then stays dirty.
  if (FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written)) || written != bytes.size())
    return STG_E_WRITEFAULT;
  if (clearDirty) dirty_ = false;
  return S_OK;
}

HRESULT ControlBase::GetSizeMax(ULONG* bytes) {
  if (!bytes) return E_POINTER;
  *bytes = kControlStateBytes;
  return S_OK;
}

// The other way to initialise, with the size from the identity. It undoes an earlier SetExtent, so
// a container sets its own size afterwards.
HRESULT ControlBase::InitNew() {
  if (initialised_) return E_UNEXPECTED;
  extent_ = {pixelsToHimetric(identity_.initialWidth), pixelsToHimetric(identity_.initialHeight)};
  initialised_ = true;
  dirty_ = false;
  return S_OK;
}

HRESULT ControlBase::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != identity_.events) return CONNECT_E_NOCONNECTION;
  *point = &events_;
  // Counts on the control itself, so a caller that holds the connection point keeps the whole
  // control alive.
  events_.AddRef();
  return S_OK;
}

HRESULT ControlBase::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->elems = identity_.pages;
  return S_OK;
}

bool ControlBase::onCreate(Window&) { return true; }

// Also covers a window that goes without destroyWindow, for instance with its parent: forgetting
// it here keeps later calls off a dead pointer. Other windows that report here are ignored.
void ControlBase::onDestroy(Window& window) {
  if (&window == window_) {
    window_ = nullptr;
    container_ = nullptr;
  }
}

void ControlBase::onDoubleClick(Window& window, int, int) {
  // The stock DblClick: a double-click that reaches the control's own window.
  if (&window == window_) fireEvent(DISPID_DBLCLICK);
}

void ControlBase::messageBox(const std::string& text) { ui().messageBox(text, identity_.userTypeName); }

}  // namespace platform::com
