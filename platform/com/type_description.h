// The static description of a library's automation interfaces, standing in
// for a type library: the registration writes its records from it, and the
// dispatch of a control checks and converts its calls' arguments with it.
#pragma once

#include <string>
#include <vector>

#include "platform/com/interfaces.h"

namespace platform::com {

struct ParamDescription {
  std::string name;
  VARTYPE vt;  // VT_I4, VT_BSTR, VT_I4 | VT_BYREF, ...
};

struct MethodDescription {
  std::string name;
  DISPID id;
  VARTYPE result;  // VT_EMPTY for none
  std::vector<ParamDescription> params;
};

struct InterfaceDescription {
  std::string name;
  IID iid;
  std::string helpString;
  bool hidden = false;
  bool dispatchOnly = true;
  std::vector<MethodDescription> methods;
  const MethodDescription* method(DISPID id) const;
};

struct CoclassDescription {
  std::string name;
  CLSID clsid;
  std::string helpString;
  IID defaultInterface;
  IID defaultSource;
};

inline constexpr WORD LIBFLAG_FCONTROL = 0x2;

struct TypeLibDescription {
  std::string name;
  GUID libid;
  WORD major = 1;
  WORD minor = 0;
  std::string helpString;
  std::string helpFile;
  WORD flags = 0;
  std::vector<InterfaceDescription> interfaces;
  std::vector<CoclassDescription> coclasses;
  const InterfaceDescription* find(const IID& iid) const;
};

// GetIDsOfNames over one interface: the first name is a member, found
// case-blind; parameter names are not supported (DISPID_UNKNOWN, and
// DISP_E_UNKNOWNNAME).
HRESULT dispIdsOfNames(const InterfaceDescription& itf, const OLECHAR* const* names, UINT count, DISPID* ids);

// Checks an Invoke against a method's description and gives its arguments in
// the order the method lists them, each converted to the parameter's type
// (by-reference parameters must be passed as that reference exactly).
// Errors: DISP_E_NONAMEDARGS, DISP_E_BADPARAMCOUNT, DISP_E_MEMBERNOTFOUND (a
// property access of a method), DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW with
// *argErr the argument's index in rgvarg, E_POINTER for a null reference.
HRESULT prepareArguments(const MethodDescription& method, WORD flags, const DISPPARAMS* params,
                         std::vector<Variant>& args, UINT* argErr);

}  // namespace platform::com
