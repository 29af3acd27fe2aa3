/*
 * Keeps the sinks of one event interface under cookies and calls them when an event fires. Advise
 * stores a sink with the reference its QueryInterface gave; Unadvise or releaseAll gives that
 * reference back.
 */
#include "platform/com/connection_point.h"

#include <vector>

namespace platform::com {

ConnectionPoint::~ConnectionPoint() { releaseAll(); }

void ConnectionPoint::releaseAll() {
  // The map is emptied before the first Release, so a sink that calls back finds no stale entries.
  auto sinks = std::move(sinks_);
  sinks_.clear();
  for (auto& [cookie, sink] : sinks) sink->Release();
}

HRESULT ConnectionPoint::QueryInterface(const IID& iid, void** out) {
  return answerQuery(static_cast<IConnectionPoint*>(this), IID_IConnectionPoint, iid, out);
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = events_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  IDispatch* dispatch = nullptr;
  // The event interface is tried first, then plain IDispatch; either way the pointer is used as an
  // IDispatch.
  if (FAILED(sink->QueryInterface(events_, reinterpret_cast<void**>(&dispatch))) &&
      FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
    return CONNECT_E_CANNOTCONNECT;
  *cookie = nextCookie_++;
  sinks_[*cookie] = dispatch;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  auto it = sinks_.find(cookie);
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  IDispatch* sink = it->second;
  // Erased before Release, which may run the sink's own code.
  sinks_.erase(it);
  sink->Release();
  return S_OK;
}

void ConnectionPoint::fire(DISPID id) {
  // A sink may unadvise while it is called: deliver to a snapshot.
  std::vector<IDispatch*> targets;
  for (auto& [cookie, sink] : sinks_) {
    // Keeps a sink alive through the round even if it is unadvised meanwhile.
    sink->AddRef();
    targets.push_back(sink);
  }
  for (IDispatch* sink : targets) {
    DISPPARAMS none;
    sink->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    sink->Release();
  }
}

}  // namespace platform::com
