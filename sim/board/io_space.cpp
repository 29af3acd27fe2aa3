/*
 * Routes port accesses to the chip that claimed the port and records them on the trace. Each
 * access goes through route(), which rejects ports out of range and width mismatches; a rejected
 * or unclaimed read gives all ones, and such a write goes nowhere. Claims hold plain pointers, so
 * a handler must be released before it is destroyed.
 */
#include "sim/board/io_space.h"

#include <algorithm>

namespace sim::board {

void IoSpace::claim(std::uint16_t first, std::uint16_t last, IoHandler* handler) {
  claims_.push_back({first, last, handler});
}

void IoSpace::release(IoHandler* handler) {
  std::erase_if(claims_, [&](const Claim& c) { return c.handler == handler; });
}

IoHandler* IoSpace::owner(std::uint16_t port) const {
  // The first claim wins when ranges overlap, so the order of claim() calls matters.
  for (const Claim& c : claims_) {
    if (port >= c.first && port <= c.last) return c.handler;
  }
  return nullptr;
}

IoHandler* IoSpace::route(std::uint32_t port, bool dword, const char* access) {
  const char* width = dword ? "dword" : "byte";
  // A dword covers four ports, so 0xFFFC is its last start. Without this check the cast below
  // would fold 0x10295 onto port 0x295.
  if (port > (dword ? 0xFFFCu : 0xFFFFu)) {
    trace_.problem(std::string(width) + " " + access + " of port " + hexText(port) + ", beyond the 64 KiB port space");
    return nullptr;
  }
  IoHandler* h = owner(static_cast<std::uint16_t>(port));
  if (h && h->dwordWide() != dword) {
    trace_.problem(std::string(width) + " " + access + " of port " + hexText(port) + ": the " + h->name() + " decodes " +
                   (dword ? "bytes" : "dwords"));
    return nullptr;
  }
  return h;
}

std::uint8_t IoSpace::in8(std::uint32_t port) {
  IoHandler* h = route(port, false, "read");
  std::uint8_t v = h ? h->in8(static_cast<std::uint16_t>(port)) : 0xFF;
  trace_.record({Access::Kind::In8, port, v});
  return v;
}

void IoSpace::out8(std::uint32_t port, std::uint8_t value) {
  // Recorded before the handler runs, whereas a read has to wait for its value.
  trace_.record({Access::Kind::Out8, port, value});
  if (IoHandler* h = route(port, false, "write")) h->out8(static_cast<std::uint16_t>(port), value);
}

std::uint32_t IoSpace::in32(std::uint32_t port) {
  IoHandler* h = route(port, true, "read");
  std::uint32_t v = h ? h->in32(static_cast<std::uint16_t>(port)) : 0xFFFFFFFF;
  trace_.record({Access::Kind::In32, port, v});
  return v;
}

void IoSpace::out32(std::uint32_t port, std::uint32_t value) {
  trace_.record({Access::Kind::Out32, port, value});
  if (IoHandler* h = route(port, true, "write")) h->out32(static_cast<std::uint16_t>(port), value);
}

}  // namespace sim::board
