// A request's own record of where its step program stands, kept in the
// room of its work record (the configuration read and write keep their
// loop there).
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "raiddriver/engine/base/req.h"
#include "raiddriver/engine/base/work_record.h"

namespace kalvport {

[[noreturn]] void driverFault(const char* what);

template <typename State>
State* workState(REQ* r) {
  if (!r || !r->workRecord) driverFault("a step program without its work record");
  void* at = r->workRecord->room;
  std::size_t room = sizeof r->workRecord->room;
  if (!std::align(alignof(State), sizeof(State), at, room)) driverFault("a work state larger than its room");
  return static_cast<State*>(at);
}

// A fresh state in the request's work record.
template <typename State>
State* newWorkState(REQ* r) {
  return new (workState<State>(r)) State{};
}

}  // namespace kalvport
