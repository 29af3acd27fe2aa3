// The chipset: the bus and memory straps of the memory controller hub
// (register 0xC4) and the DRAM timing register of device 6, made visible
// through the hub's register 0xF4 and mapped through the driver.
#pragma once

#include <cstdint>

#include "oclib/gio.h"
#include "oclib/records.h"

namespace aferrox {

// The bus class (10 kHz) of a bus code, as the processor and the hub's
// straps both give it; 0 for a code of no class.
std::uint32_t BusClassOfCode(std::uint32_t code);

// The bus strap of register 0xC4 (10 kHz: 10000, 13333, 20000, or 0).
std::uint32_t ReadFsbStrap(GioClient& gio);
// The memory clock of the bus and memory-ratio straps (26600, 33300, 40000 or 0).
std::uint32_t ReadMemoryClock(GioClient& gio);
std::uint32_t MemoryClockOfStraps(std::uint32_t c4);
// The memory clock at a changed bus clock: the bus clock times the strap's
// memory clock over the bus class; 0 for a bus class of 0.
std::uint32_t ScaleMemoryFrequency(GioClient& gio, std::uint32_t busClass, std::uint32_t busFrequency);

// The DRAM timing register (its codes into `timing`, its clock untouched),
// and its two-step write. Nothing happens when the window cannot be mapped.
bool ReadDramTiming(GioClient& gio, TSpdTiming& timing);
bool WriteDramTiming(GioClient& gio, const TSpdTiming& timing);
// The register's fields to codes and back, bit 4 and bits 10-31 kept.
TSpdTiming DecodeDramTiming(std::uint32_t word);
std::uint32_t EncodeDramTiming(std::uint32_t word, const TSpdTiming& timing);

}  // namespace aferrox
