/*
 * Turns an offset in the register window into readable text for messages and traces. blockName()
 * finds the block that the offset lies in and looks up the rest of the offset in that block's
 * table; registerName() adds the number and describe() the direction, width and value. Tables hold
 * offsets relative to their block, apart from the global one, which holds window offsets.
 */
#include "sim/raid/register_names.h"

#include <cstdio>

#include "sim/raid/controller.h"

namespace sim::raid {

namespace {

// Covers the bytes from `at` up to, but not including, `at + bytes`.
struct Named {
  std::uint32_t at;
  std::uint32_t bytes;
  const char* name;
};

// The global registers past the sequence registers.
constexpr Named kGlobal[] = {
    {0x40, 4, "interrupt status"},   {0x44, 1, "chip control"},      {0x45, 1, "variant byte"},
    {0x46, 2, "chip control, upper half"}, {0x48, 1, "configuration value"}, {0x49, 1, "reset lines"},
    {0x4A, 2, "configuration value, upper half"}, {0x51, 1, "serial-bus control"},
    {0x52, 1, "serial-bus read count"}, {0x53, 1, "serial-bus write count"}, {0x54, 4, "serial-bus frame"},
    {0x58, 4, "serial-bus read data"},
    {0x68, 1, "kind probe"},         {0x6C, 1, "plug events"},       {0x6D, 1, "links"},
    {0x6E, 1, "event mask"},         {0x6F, 1, "event mask, upper byte"},
};

// The XOR engine's block.
constexpr Named kXor[] = {
    {0x00, 4, "XOR start"}, {0x06, 1, "XOR error code"}, {0x3C, 4, "XOR control"},
};

// The non-volatile store's block.
constexpr Named kNv[] = {
    {0x00, 4, "store address"}, {0x04, 4, "store offset"}, {0x08, 4, "store length"},
    {0x0C, 1, "store command"}, {0x0D, 1, "store status"},
};

// A channel block's registers.
constexpr Named kChannel[] = {
    {0x00, 2, "data"},          {0x04, 1, "error/features"}, {0x08, 1, "sector count"},
    {0x0C, 1, "LBA low"},       {0x10, 1, "LBA mid"},        {0x14, 1, "LBA high"},
    {0x18, 1, "device"},        {0x1C, 1, "status/command"}, {0x38, 1, "alternate status/device control"},
    {0x40, 4, "packet start"},  {0x48, 1, "engine stop"},    {0x4A, 1, "packet error code"},
    {0x4B, 1, "engine state"},  {0x50, 4, "SATA setting"},   {0x60, 1, "channel control"},
    {0x61, 1, "channel control, module reset"}, {0x62, 1, "channel control, byte 2"},
    {0x63, 1, "interrupt pending"},
};

// A SATA port block's registers.
constexpr Named kPort[] = {
    {0x04, 4, "SError"}, {0x0C, 4, "port control"}, {0x1C, 4, "PHY setup"}, {0x30, 4, "link setting"},
    {0x70, 4, "PHY tuning"}, {0x74, 4, "PHY value"},
};

// Three digits at least; a larger offset prints in full.
std::string hex3(std::uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%03X", v);
  return t;
}

// An offset inside a wider register gets its place added: 0x42 in the global table gives
// "interrupt status +2". Offsets between entries give an empty string, which the callers read as
// no name.
template <std::size_t N>
std::string lookup(const Named (&table)[N], std::uint32_t at) {
  for (const Named& n : table) {
    if (at < n.at || at >= n.at + n.bytes) continue;
    return at == n.at ? std::string(n.name) : std::string(n.name) + " +" + std::to_string(at - n.at);
  }
  return {};
}

// The ranges are tried in turn, and the global table takes what none of them claims. An empty
// result means that the offset has no name.
std::string blockName(std::uint32_t offset) {
  if (offset < Controller::kInterruptStatus) {
    // Four bytes a register: offset 13 is byte 1 of register 3 and reads "sequence register 3 +1".
    unsigned id = offset / 4;
    std::string name = "sequence register " + std::to_string(id);
    return offset % 4 ? name + " +" + std::to_string(offset % 4) : name;
  }
  if (offset >= 0x180 && offset < 0x1C0) {
    std::string n = lookup(kXor, offset - 0x180);
    // Unnamed bytes of this block still say where they are: 0x190 gives "XOR block +16". Channel
    // and port blocks return an empty string instead.
    return n.empty() ? "XOR block +" + std::to_string(offset - 0x180) : n;
  }
  if (offset >= Controller::kNvBlock && offset < Controller::kNvBlock + NonVolatileStore::kBlockBytes) {
    std::string n = lookup(kNv, offset - Controller::kNvBlock);
    return n.empty() ? "store block +" + std::to_string(offset - Controller::kNvBlock) : n;
  }
  if (offset >= Controller::kChannelBlocks && offset < Controller::kPortBlocks) {
    // The quotient is the port and the remainder the register within its block, so one table
    // serves all ports. The port blocks further down work the same way with their own size.
    std::uint32_t p = (offset - Controller::kChannelBlocks) / AtaChannel::kBlockBytes;
    std::string n = lookup(kChannel, (offset - Controller::kChannelBlocks) % AtaChannel::kBlockBytes);
    return n.empty() ? std::string() : "port " + std::to_string(p) + " " + n;
  }
  if (offset >= Controller::kPortBlocks && offset < Controller::kPortBlocks + 4 * AtaChannel::kPortBlockBytes) {
    std::uint32_t p = (offset - Controller::kPortBlocks) / AtaChannel::kPortBlockBytes;
    std::string n = lookup(kPort, (offset - Controller::kPortBlocks) % AtaChannel::kPortBlockBytes);
    return n.empty() ? std::string() : "port " + std::to_string(p) + " " + n;
  }
  return lookup(kGlobal, offset);
}

}  // namespace

std::string registerName(std::uint32_t offset) {
  std::string n = blockName(offset);
  // The number is added in both cases, so an unassigned offset can still be told from another.
  return (n.empty() ? std::string("unassigned") : n) + " (" + hex3(offset) + ")";
}

std::string describe(const RegisterAccess& a) {
  char v[16];
  // Two digits a byte: the value 5 prints as 0x05 for a width of 1 and as 0x00000005 for a width
  // of 4. The star takes an int, hence the cast.
  std::snprintf(v, sizeof v, "0x%0*X", int(a.width * 2), a.value);
  return std::string(a.write ? "write " : "read ") + registerName(a.offset) + ", " + std::to_string(a.width) +
         (a.width == 1 ? " byte: " : " bytes: ") + v;
}

// Writes no line end, and `out` must not be null.
void PrintTo(const RegisterAccess& a, std::ostream* out) { *out << describe(a); }

}  // namespace sim::raid
