// The simulated chip's own map of its register window, by name: what its
// fault messages and trace entries call a register. Kept apart from the
// driver's map on purpose: the chip model is written from the chip's side.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace sim::raid {

struct RegisterAccess;

// "chip control (0x044)", "port 2 LBA mid (0x310)", "port 1 SError (0x504)";
// a byte of a multi-byte register carries its place ("interrupt status +1
// (0x041)"); an offset the chip decodes as nothing is "unassigned (0x07C)".
std::string registerName(std::uint32_t offset);

// "write chip control (0x044), 4 bytes: 0x00012000".
std::string describe(const RegisterAccess& access);
void PrintTo(const RegisterAccess& access, std::ostream* out);

}  // namespace sim::raid
