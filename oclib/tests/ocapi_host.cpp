// A small host of AFerrox, as the front end uses it: it loads the library
// from its own folder by full path, resolves the exports by name and calls
// them. Each argument is one call; each prints one line. The process runs on
// a virtual clock, so the library's waits cost no time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "oclib/ocapi.h"
#include "platform/win/clock.h"
#include "platform/win/modules.h"

int main(int argc, char** argv) {
  // Set up before the library is loaded, so that waits made while it attaches also run on this
  // clock. Being declared first, it also outlives the module.
  platform::win::VirtualClock clock;
  platform::win::ScopedClock scoped(clock);
  platform::win::DWORD error = 0;
  // The link gives the real path of this executable, whatever the working directory is. The
  // library is therefore taken from the folder the host was copied to.
  std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  auto module = platform::win::Module::loadFrom(folder, "AFerrox.dll", &error);
  if (!module) {
    std::printf("load failed %s\n", platform::win::errorName(error).c_str());
    // Code 2 is used only for a failed load. Missing exports and unknown commands are printed, and
    // the process still ends with 0, so a caller has to read the lines.
    return 2;
  }
  int missing = 0;
  for (const char* name : kOcapiExportNames) {
    if (!module->symbol(name)) {
      std::printf("missing %s\n", name);
      ++missing;
    }
  }
  // 30 is the number of names in the list and has to change with it. A full set prints exports=30.
  std::printf("exports=%d\n", 30 - missing);
  // The pointers lead into the loaded module and are good only until module.reset() below.
  auto freq = module->function<PFN_OCAPI_GetCurrentCpuFrequency>("OCAPI_GetCurrentCpuFrequency");
  auto health = module->function<PFN_OCAPI_GetHealthData>("OCAPI_GetHealthData");
  auto grade = module->function<PFN_OCAPI_SetCpuFanSpeedGrade>("OCAPI_SetCpuFanSpeedGrade");
  auto whirr = module->function<PFN_OCAPI_EnableWhirr>("OCAPI_EnableWhirr");
  auto whirrInfo = module->function<PFN_OCAPI_GetWhirrInfo>("OCAPI_GetWhirrInfo");
  auto initial = module->function<PFN_OCAPI_DMI_Initial>("OCAPI_DMI_Initial");
  auto product = module->function<PFN_OCAPI_DMI_GetMBProduct>("OCAPI_DMI_GetMBProduct");
  auto version = module->function<PFN_OCAPI_DMI_GetBiosVersion>("OCAPI_DMI_GetBiosVersion");
  auto close = module->function<PFN_OCAPI_DMI_Close>("OCAPI_DMI_Close");
  auto init = module->function<PFN_OCAPI_Initialization>("OCAPI_Initialization");
  auto presets = module->function<PFN_OCAPI_GetPresetList>("OCAPI_GetPresetList");
  auto applyPreset = module->function<PFN_OCAPI_ApplyPreset>("OCAPI_ApplyPreset");
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    // Splits at the first colon: "grade:15" becomes command grade and argument 15. Without a colon
    // the argument is empty, which atoi turns into 0.
    std::string arg = cmd.find(':') == std::string::npos ? "" : cmd.substr(cmd.find(':') + 1);
    cmd = cmd.substr(0, cmd.find(':'));
    if (cmd == "freq") {
      std::printf("freq=%u\n", freq());
    } else if (cmd == "health") {
      THealthData h{};
      int r = health(&h);
      std::printf("health=%d %d %d %d %d %d %d %d\n", r, h.CpuTemperature, h.SystemTemperature, h.Vcore,
                  h.CpuFanRpm, h.CpuFanSpeedGrade, h.ChassisFanRpm, h.PowerFanRpm);
    } else if (cmd == "grade") {
      // The number is narrowed to a byte, so values from 0 to 255 arrive as given and 256 would
      // arrive as 0.
      std::printf("grade=%d\n", grade(static_cast<std::uint8_t>(std::atoi(arg.c_str()))));
    } else if (cmd == "whirr") {
      std::printf("whirr=%d\n", whirr(static_cast<std::uint8_t>(std::atoi(arg.c_str()))));
    } else if (cmd == "whirrinfo") {
      std::int32_t target = 0, tolerance = 0;
      int r = whirrInfo(&target, &tolerance);
      std::printf("whirrinfo=%d %d %d\n", r, target, tolerance);
    } else if (cmd == "dmi") {
      // Zeroed because the product call leaves its buffer alone when no identity was read. The
      // line then prints an empty string.
      char p[256] = {}, v[256] = {};
      int r = initial();
      product(p);
      version(v);
      close();
      std::printf("dmi=%d product=%s version=%s\n", r, p, v);
    } else if (cmd == "init") {
      // Kind 2 with a null buffer is the size query of the performance presets: rows in the high
      // word, bytes per name in the low word.
      std::printf("init=%d presets=0x%x\n", init(), static_cast<unsigned>(presets(2, nullptr)));
    } else if (cmd == "performance") {
      // Kind 2 selects the performance rows, the argument is the row, and the last 0 asks for a
      // live change instead of one through the BIOS.
      std::printf("performance=%d\n", applyPreset(2, std::atoi(arg.c_str()), 0));
    } else if (cmd == "wait") {
      // Takes milliseconds. wait:300000 moves the simulated machine on by five minutes at once,
      // enough for fan and temperature to settle.
      clock.advance(std::strtoull(arg.c_str(), nullptr, 10));
      std::printf("waited\n");
    } else {
      std::printf("unknown %s\n", cmd.c_str());
    }
  }
  // Unloaded by hand and not at the end of main, so that the last line is printed only after the
  // library has detached, and while the virtual clock is still in force.
  module.reset();
  std::printf("unloaded\n");
  return 0;
}
