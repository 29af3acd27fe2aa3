// A connection point for one event interface: sinks advise with an IUnknown
// that answers IDispatch (or the event interface), and events are delivered
// to each by Invoke. It lives inside its owner and counts its references there.
#pragma once

#include <map>

#include "platform/com/interfaces.h"

namespace platform::com {

class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IUnknown& owner, const IID& events) : owner_(owner), events_(events) {}
  ~ConnectionPoint();

  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override { return owner_.AddRef(); }
  ULONG Release() override { return owner_.Release(); }
  HRESULT GetConnectionInterface(IID* iid) override;
  // CONNECT_E_CANNOTCONNECT when the sink answers neither interface.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  // CONNECT_E_NOCONNECTION for an unknown cookie.
  HRESULT Unadvise(DWORD cookie) override;

  const IID& events() const { return events_; }
  // Calls the event on every sink, with no arguments.
  void fire(DISPID id);
  void releaseAll();

 private:
  IUnknown& owner_;
  IID events_;
  std::map<DWORD, IDispatch*> sinks_;
  DWORD nextCookie_ = 1;
};

}  // namespace platform::com
