// The interfaces of this COM layer. IUnknown, IClassFactory and IDispatch
// have their usual methods and identifiers; the OLE control interfaces hold
// only the methods a control and its host need here, so they carry
// identifiers of this project's own.
#pragma once

#include <vector>

#include "platform/com/com_types.h"
#include "platform/com/variant.h"
#include "platform/gdi/region.h"

namespace platform::com {

// Declared only, since the interfaces pass windows by pointer; code that calls into a window needs
// window.h.
class Window;
using platform::gdi::Rect;

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IStream{0x7518F015, 0x0789, 0x4243, {0xB8, 0x51, 0x9C, 0xA7, 0xAB, 0x16, 0x78, 0x75}};
inline constexpr IID IID_IPersistStreamInit{0x14717B88, 0xEEF8, 0x43FC, {0xB1, 0x53, 0x92, 0x5D, 0x62, 0x85, 0x5B, 0x9C}};
inline constexpr IID IID_IOleClientSite{0x7AE2BA9D, 0xDBE2, 0x4470, {0x9B, 0x75, 0xED, 0x2A, 0xC4, 0xCD, 0xA2, 0xFC}};
inline constexpr IID IID_IOleObject{0x870382D0, 0x4308, 0x47A5, {0x83, 0xF8, 0x26, 0x75, 0xD8, 0x10, 0x37, 0xEE}};
inline constexpr IID IID_IOleInPlaceObject{0xAC76657D, 0x3972, 0x4CFD, {0xAD, 0x8A, 0x59, 0xEB, 0xF3, 0xA4, 0x06, 0x03}};
inline constexpr IID IID_IConnectionPointContainer{0x65F02794, 0x109C, 0x41A7, {0x8F, 0x43, 0x63, 0x1F, 0x7A, 0x0C, 0xA4, 0x30}};
inline constexpr IID IID_IConnectionPoint{0x0B7AA594, 0xA44B, 0x4174, {0xB7, 0xE1, 0x4B, 0x54, 0xC2, 0x10, 0x8B, 0xB9}};
inline constexpr IID IID_ISpecifyPropertyPages{0x89F3CB69, 0x1ADF, 0x4EA3, {0x92, 0x89, 0x63, 0xD1, 0x94, 0x8A, 0x84, 0xDC}};
inline constexpr IID IID_IPropertyPage{0x37A48E7E, 0xB6BF, 0x4173, {0x95, 0x01, 0x09, 0x86, 0x59, 0x0D, 0x96, 0xCB}};

// Servers are separately loaded libraries, so the order and signatures of the virtual methods here
// and in the derived interfaces are a binary contract. Inserting or moving a method shifts the
// slots after it and breaks a server built against the old layout.
struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected and non-virtual: an object cannot be deleted through an interface pointer, only
  // given up with Release, and the destructor takes no slot in the method table. The derived
  // interfaces repeat this.
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  // Keeps the server loaded while a client holds no object of it, balanced by a second call with a
  // false value.
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// These are bits and may be combined: a caller that cannot tell a method from a property read
// passes 1 | 2 = 3.
inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_DBLCLICK = -601;

// The arrays belong to the caller and need to last only for the call. Named arguments, if there
// are any, come first in rgvarg, with their ids in rgdispidNamedArgs.
struct DISPPARAMS {
  VARIANTARG* rgvarg = nullptr;  // the arguments, last one first
  DISPID* rgdispidNamedArgs = nullptr;
  UINT cArgs = 0;
  UINT cNamedArgs = 0;
};

// Filled in by Invoke when it reports an exception; the caller then frees the two strings. A
// caller with no use for the details passes null, as ControlSite::invoke does.
struct EXCEPINFO {
  WORD wCode = 0;
  BSTR bstrSource = nullptr;
  BSTR bstrDescription = nullptr;
  SCODE scode = 0;
};

struct ITypeInfo;  // no type information is handed out (see GetTypeInfoCount)

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  // names[0] is the member and any further names are its parameters; ids needs room for count
  // entries.
  virtual HRESULT GetIDsOfNames(const IID& iid, const OLECHAR* const* names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  // argErr receives an index into rgvarg, which is reversed: with three arguments, 0 means the
  // third one as written.
  virtual HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

// There is no seek, so a reader has to take the data in the order it was written.
struct IStream : IUnknown {
  virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) = 0;

 protected:
  ~IStream() = default;
};

// A host calls either Load or InitNew, once, before it activates the object; ControlSite::create
// chooses by whether it was given a state.
struct IPersistStreamInit : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULONG* bytes) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

// The host's side of one control: where it lives.
struct IOleClientSite : IUnknown {
  // The container window the control's window goes into.
  virtual HRESULT GetContainerWindow(Window** window) = 0;

 protected:
  ~IOleClientSite() = default;
};

// Sizes in HIMETRIC (0.01 mm).
struct SIZEL {
  // An inch is 2540 units, so an extent stays the same whatever the screen's resolution, and hosts
  // convert to and from pixels.
  LONG cx = 0;
  LONG cy = 0;
  bool operator==(const SIZEL&) const = default;
};

// Zero and the negative numbers are the predefined verbs; positive ones are left for an object's
// own.
inline constexpr LONG OLEIVERB_PRIMARY = 0;
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_HIDE = -3;
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr LONG OLEIVERB_PROPERTIES = -7;

// Bits of one status word, tested singly: a control reporting 0x20180 has the last three set.
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
// For a control that needs its site while loading. ControlSite::create tests this bit both before
// and after loading, so the site is set once in either case.
inline constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

struct IOleObject : IUnknown {
  // A null site detaches the object, which a host must do before its site goes away.
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT SetExtent(DWORD aspect, const SIZEL* size) = 0;
  virtual HRESULT GetExtent(DWORD aspect, SIZEL* size) = 0;
  // `parent` and `pos` (in the parent's client coordinates) place the
  // control's window for the activating verbs.
  virtual HRESULT DoVerb(LONG verb, IOleClientSite* site, Window* parent, const Rect* pos) = 0;
  virtual HRESULT Close(DWORD saveOption) = 0;
  virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;

 protected:
  ~IOleObject() = default;
};

struct IOleInPlaceObject : IUnknown {
  // The window is lent, not counted: the caller releases nothing and should ask again rather than
  // keep the pointer.
  virtual HRESULT GetWindow(Window** window) = 0;
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT SetObjectRects(const Rect* pos) = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  // The cookie identifies this connection for Unadvise. ControlSite::advise returns 0 for failure,
  // so a point should hand out nonzero cookies.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// A counted array of GUIDs, owned by the caller once returned.
struct CAUUID {
  // The vector frees its own storage, so the caller has no separate release call to make.
  std::vector<GUID> elems;
};

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

struct PROPPAGEINFO {
  std::string title;
  LONG cx = 0;  // pixels
  LONG cy = 0;
};

// A page is given its objects with SetObjects before Activate shows it, and edits reach those
// objects on Apply.
struct IPropertyPage : IUnknown {
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  virtual HRESULT Activate(Window* parent, const Rect* rect, BOOL modal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT Show(UINT cmdShow) = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;

 protected:
  ~IPropertyPage() = default;
};

// The QueryInterface of an object that answers IUnknown and one interface T
// (identified by `own`): the object itself, with a reference added.
template <typename T>
HRESULT answerQuery(T* self, const IID& own, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // self is stored as a T pointer even when IUnknown was asked for, so T has to be an interface
  // whose IUnknown part sits at the same address. A class with several bases casts itself to one
  // interface first, as ControlSite does.
  if (iid != IID_IUnknown && iid != own) return E_NOINTERFACE;
  *out = self;
  self->AddRef();
  return S_OK;
}

// QueryInterface into a typed pointer.
template <typename T>
HRESULT queryInterface(IUnknown* unknown, const IID& iid, T** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!unknown) return E_POINTER;
  // Nothing checks that T is the interface iid names; a mismatched pair compiles and yields a
  // pointer to the wrong method table.
  return unknown->QueryInterface(iid, reinterpret_cast<void**>(out));
}

// Holds one reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already owns, without adding one. A borrowed pointer needs
  // an AddRef first, or the destructor gives up a reference that was never held.
  explicit ComPtr(T* adopted) : p_(adopted) {}
  // Declaring the copy leaves the class without a move constructor, so std::move also lands here
  // and adds a reference.
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& o) {
    if (o.p_) o.p_->AddRef();
    reset();
    p_ = o.p_;
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up the old reference first, so a pointer can be reused without leaking. The callee
  // writes an already counted pointer into p_, which is therefore not counted again.
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

}  // namespace platform::com
