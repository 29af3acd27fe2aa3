/*
 * Looks up interfaces and members in a library's description and turns a call's raw arguments into
 * a typed list. Names lead to ids, ids to methods, and a method's parameter list then drives
 * prepareArguments. The lookups return pointers into the description's vectors, which hold until
 * those vectors change.
 */
#include "platform/com/type_description.h"

#include "platform/win/text.h"

namespace platform::com {

const MethodDescription* InterfaceDescription::method(DISPID id) const {
  for (const auto& m : methods)
    if (m.id == id) return &m;
  return nullptr;
}

const InterfaceDescription* TypeLibDescription::find(const IID& iid) const {
  for (const auto& i : interfaces)
    if (i.iid == iid) return &i;
  return nullptr;
}

HRESULT dispIdsOfNames(const InterfaceDescription& itf, const OLECHAR* const* names, UINT count, DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  // Set before any lookup, so slots past the first stay unknown: a known name with count 3 gives
  // {id, DISPID_UNKNOWN, DISPID_UNKNOWN}.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0]) return DISP_E_UNKNOWNNAME;
  std::u16string_view w(names[0]);
  std::string name = platform::win::utf16ToUtf8(w);
  for (const auto& m : itf.methods)
    if (platform::win::equalsNoCase(m.name, name)) {
      ids[0] = m.id;
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  return DISP_E_UNKNOWNNAME;
}

HRESULT prepareArguments(const MethodDescription& method, WORD flags, const DISPPARAMS* params,
                         std::vector<Variant>& args, UINT* argErr) {
  args.clear();
  if (!(flags & DISPATCH_METHOD)) {
    // A method may be called as a property get (as some hosts do) only when
    // it takes no arguments beyond what is given; a put never reaches it.
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  }
  DISPPARAMS none;
  if (!params) params = &none;
  if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  if (params->cArgs != method.params.size()) return DISP_E_BADPARAMCOUNT;
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  const UINT n = params->cArgs;
  for (UINT k = 0; k < n; ++k) {
    // With three arguments, k = 0 reads rgvarg[2], and a mismatch there reports 2.
    const UINT index = n - 1 - k;  // rgvarg holds the last argument first
    const VARIANT& given = params->rgvarg[index];
    const VARTYPE want = method.params[k].vt;
    auto mismatch = [&](HRESULT h) {
      if (argErr) *argErr = index;
      // The caller gets no half-converted list.
      args.clear();
      return h;
    };
    Variant arg;
    if (want & VT_BYREF) {
      if (given.vt != want) return mismatch(DISP_E_TYPEMISMATCH);
      if (!given.byref) return mismatch(E_POINTER);
      *arg.get() = given;  // a reference: nothing owned
    } else {
      HRESULT h = VariantChangeType(arg.get(), &given, 0, want);
      // Callers see a type this layer doesn't know as a plain mismatch at this argument.
      if (FAILED(h)) return mismatch(h == DISP_E_BADVARTYPE ? DISP_E_TYPEMISMATCH : h);
    }
    args.push_back(arg);
  }
  return S_OK;
}

}  // namespace platform::com
