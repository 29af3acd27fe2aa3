// loadgauge, the outside CPU-usage library, as the front end binds it:
// "lgInit" (state) is called once with a 4-byte buffer that the caller keeps;
// "lgUpdate" (usage, count) fills exactly three floats, element 0 the whole
// machine's usage and elements 1 and 2 the first two processors' usage in
// percent (0 for a processor that does not exist), and sets the count to the
// number of processors. It never writes more than those three values.
#pragma once

namespace platform::outside {

inline constexpr int kUsageSlots = 3;

using LgInitFn = int (*)(void* state);
using LgUpdateFn = int (*)(float* usage, int* count);

inline constexpr const char* kLoadgaugeFile = "loadgauge.dll";
inline constexpr const char* kLgInit = "lgInit";
inline constexpr const char* kLgUpdate = "lgUpdate";

}  // namespace platform::outside
