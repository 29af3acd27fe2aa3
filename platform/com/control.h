// The base of an OLE control: what the class library gives a control, so the
// control's own code holds only its methods and its window messages.
//
// It answers IDispatch (from the interface description; the control invokes
// its methods), IOleObject (client site, extent, verbs, misc status),
// IOleInPlaceObject (its window in the container), IPersistStreamInit (its
// version and extent), IConnectionPointContainer (its event interface, with
// the stock DblClick raised on a double-click of the control's own window) and
// ISpecifyPropertyPages. The control's window is created by the activating
// verbs as a child of the container window, with the control as its handler.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/connection_point.h"
#include "platform/com/interfaces.h"
#include "platform/com/server.h"
#include "platform/com/type_description.h"
#include "platform/com/units.h"
#include "platform/com/window.h"

namespace platform::com {

// The persisted state: version (major in the high word), extent in HIMETRIC.
inline constexpr std::size_t kControlStateBytes = 16;
struct ControlState {
  DWORD version = 0x00010000;
  SIZEL extent;
};
std::array<std::uint8_t, kControlStateBytes> encodeControlState(const ControlState& s);
std::optional<ControlState> decodeControlState(const std::uint8_t* bytes, std::size_t size);

// CountedObject comes first: the object is deleted through it.
class ControlBase : public CountedObject,
                    public IDispatch,
                    public IOleObject,
                    public IOleInPlaceObject,
                    public IPersistStreamInit,
                    public IConnectionPointContainer,
                    public ISpecifyPropertyPages,
                    public WindowHandler {
 public:
  struct Identity {
    CLSID clsid;
    const InterfaceDescription* dispatch;  // the default interface
    IID events;
    DWORD miscStatus = 0;
    std::vector<CLSID> pages;
    std::string userTypeName;
    DWORD version = 0x00010000;
    int initialWidth = 100;  // pixels, the extent a new control starts with
    int initialHeight = 50;
  };
  ControlBase(ModuleCounter& module, Identity identity);
  ~ControlBase() override;

  // IUnknown
  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override { return addRef(); }
  ULONG Release() override;

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(const IID& iid, const OLECHAR* const* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override;

  // IOleObject
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT SetExtent(DWORD aspect, const SIZEL* size) override;
  HRESULT GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT DoVerb(LONG verb, IOleClientSite* site, Window* parent, const Rect* pos) override;
  HRESULT Close(DWORD saveOption) override;
  HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT GetUserClassID(CLSID* clsid) override;

  // IOleInPlaceObject
  HRESULT GetWindow(Window** window) override;
  HRESULT InPlaceDeactivate() override;
  HRESULT SetObjectRects(const Rect* pos) override;

  // IPersistStreamInit
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULONG* bytes) override;
  HRESULT InitNew() override;

  // IConnectionPointContainer
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

  // WindowHandler: the control's own messages. A control that handles
  // WM_CREATE runs this first (the base creation); WM_DESTROY last.
  bool onCreate(Window& window) override;
  void onDestroy(Window& window) override;
  void onDoubleClick(Window& window, int x, int y) override;

 protected:
  // Runs method `id` with its arguments in declaration order, already
  // converted to their types; writes the result.
  virtual HRESULT invokeMethod(DISPID id, std::vector<Variant>& args, VARIANT* result) = 0;

  Window* controlWindow() const { return window_; }
  // The class library's message box, captioned with the user type name.
  void messageBox(const std::string& text);
  void fireEvent(DISPID id) { events_.fire(id); }

 private:
  Window* createWindow(Window* parent, const Rect* pos);
  void destroyWindow();

  Identity identity_;
  ComPtr<IOleClientSite> site_;
  SIZEL extent_;
  bool dirty_ = false;
  bool initialised_ = false;
  Window* window_ = nullptr;
  Window* container_ = nullptr;
  ConnectionPoint events_;
};

}  // namespace platform::com
