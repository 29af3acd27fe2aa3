// Hosting a control: what a container does to put a control created by class
// id into one of its windows and call it.
//
//   ControlSite::Options opts;
//   opts.rect = {124, 71, 124 + 57, 71 + 17};               // in the container
//   HRESULT hr;
//   auto site = ControlSite::create(system, clsid, container, opts, &hr);
//   site->invoke(4, {Variant(124), Variant(71), Variant(90)}, &result);
//
// create() makes the object by class id (creation.h), sets the client site
// before loading when the control asks for it, loads the given state (or
// starts it new, with the rectangle's size as extent), and activates it in
// place: the control's window becomes a child of `container`. The site keeps
// the control until it is destroyed, which deactivates and closes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/com/interfaces.h"
#include "platform/com/window.h"
#include "platform/win/system.h"

namespace platform::com {

class ControlSite final : public IOleClientSite {
 public:
  struct Options {
    Rect rect;  // where the control's window goes, in the container's client coordinates
    // The control's persisted state (a host's control data). With it the
    // extent comes from the state and only the rectangle's corner counts.
    std::optional<std::vector<std::uint8_t>> state;
  };

  // Null on failure, with *hr the reason (the creation's, or the control's).
  static std::unique_ptr<ControlSite> create(platform::win::System& system, const CLSID& clsid, Window& container,
                                             const Options& options, HRESULT* hr = nullptr);
  ~ControlSite();
  ControlSite(const ControlSite&) = delete;
  ControlSite& operator=(const ControlSite&) = delete;

  // IUnknown: the site is owned by its host, not by references.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override { return static_cast<ULONG>(--refs_); }
  HRESULT GetContainerWindow(Window** window) override;

  IDispatch* dispatch() const { return dispatch_.get(); }
  IOleObject* object() const { return object_.get(); }
  // The control's own window (null once it has gone).
  Window* window() const;

  // IDispatch::Invoke as a method, with the arguments in their natural order
  // (the site reverses them as COM wants).
  HRESULT invoke(DISPID id, std::vector<Variant> args, Variant* result = nullptr, UINT* argErr = nullptr);
  HRESULT invoke(std::string_view name, std::vector<Variant> args, Variant* result = nullptr, UINT* argErr = nullptr);
  // The control's state as a host stores it.
  std::optional<std::vector<std::uint8_t>> saveState();
  // Connects an event sink to the control's event interface; 0 on failure.
  DWORD advise(const IID& events, IUnknown* sink);

 private:
  explicit ControlSite(Window& container) : container_(container) {}

  Window& container_;
  ComPtr<IOleObject> object_;
  ComPtr<IDispatch> dispatch_;
  ComPtr<IOleInPlaceObject> inPlace_;
  std::vector<std::pair<ComPtr<IConnectionPoint>, DWORD>> connections_;
  std::atomic<long> refs_{0};
};

}  // namespace platform::com
