// The processor and the chipset: CPU identification (CPUID leaf 1 and the
// frequency-ID registers), the offered ratios, the bus and memory straps of
// the memory controller hub, and the DRAM timing register of device 6.
#pragma once

#include <cstdint>
#include <vector>

#include "oclib/gio.h"
#include "oclib/ocapi.h"
#include "oclib/records.h"

namespace aferrox {

// CPUID and the frequency-ID register into `info`. The ratio fields of an
// unknown processor keep what `info` held. False without the device or on a
// failed request.
bool IdentifyCpu(GioClient& gio, TCpuInfo& info);

// The offered ratios of a CPU record, or empty when the ratio is locked.
std::vector<std::uint16_t> MultiplierList(const TCpuInfo& info);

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
