// The overclocking library's two files, "CpuVco.ini" and "Config.ini", of
// any text, through its start-up (the board's identity, Initialization) and
// its preset exports on the simulated board of a fresh machine.
//
// Input: the text of "CpuVco.ini", a group separator (0x1D), the text of
// "Config.ini", another, then the preset calls, three bytes each: the kind
// (0 Default, 1 silent, 2 performance, 3 user, 98 Current, or any other),
// the index, and a third byte: bit 0 through the BIOS settings, bit 1 a
// check only, bit 2 a save of the running state instead.
//
// Properties:
// - the VCO table holds at most 4096 rows, each with its own index;
// - Initialization writes the factory profiles and nothing else: the keys of
//   the other sections read as before, and "Default" holds the profile the
//   library built; a malformed file is left byte for byte as it was, and a
//   file that was sound stays sound;
// - a check answers 0 or 1; a preset that does not exist (or a user preset
//   holding values outside their ranges) applies nothing: the board's CMOS
//   is as it was;
// - whatever was applied, the board never saw a request or a port access it
//   refuses, and the CMOS checksums stay valid.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fuzz/common/check.h"
#include "fuzz/common/scratch.h"
#include "oclib/library.h"
#include "platform/profile/profile_file.h"
#include "platform/win/clock.h"
#include "platform/win/ini_text.h"
#include "platform/win/system.h"
#include "platform/win/text.h"
#include "sim/board/bios.h"
#include "sim/board/gio_device.h"
#include "sim/machine/machine_dir.h"

namespace fs = std::filesystem;
using platform::profile::ProfileFile;
using sdfuzz::shown;

namespace {

const fs::path kFerrox = "drive_c/Program Files/Ferrox";

// A machine with the default machine's board and nothing else, made once;
// every input runs on a fresh copy of it.
const fs::path& pristine() {
  static const fs::path dir = [] {
    fs::path d = sdfuzz::scratch().path() / "pristine";
    const fs::path fragments = fs::path(SD_SOURCE_DIR) / "sim/machine/default";
    sim::machine::assembleMachine(d, {fragments / "00-base.ini", fragments / "20-board.ini", fragments / "00-base.reg"});
    fs::create_directories(d / kFerrox);
    fs::copy_file(fs::path(SD_SOURCE_DIR) / "sim/board/image/VanoGIO.sys", d / kFerrox / "VanoGIO.sys");
    return d;
  }();
  return dir;
}

bool malformed(const std::string& text) {
  for (const auto& p : platform::win::parseIni(text).problems)
    if (p.malformed) return true;
  return false;
}

// The sections Initialization writes.
bool factorySection(std::string_view s) {
  if (platform::win::equalsNoCase(s, "Default") || platform::win::equalsNoCase(s, "NONE")) return true;
  for (int i = 0; i < 12; ++i) {
    if (i < 7 && platform::win::equalsNoCase(s, aferrox::SectionOf(1, i))) return true;
    if (platform::win::equalsNoCase(s, aferrox::SectionOf(2, i))) return true;
  }
  return false;
}

using View = std::map<std::pair<std::string, std::string>, std::string>;
View otherSections(const ProfileFile& f) {
  View v;
  for (const std::string& s : f.sectionNames()) {
    if (factorySection(s)) continue;
    for (const std::string& k : f.keyNames(s)) v[{platform::win::foldCase(s), platform::win::foldCase(k)}] = *f.value(s, k);
  }
  return v;
}

std::vector<std::uint8_t> cmosBytes(sim::board::Board& b) {
  auto lock = b.lock();
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 128; ++i) {
    out.push_back(b.cmos().standard(static_cast<std::uint8_t>(i)));
    out.push_back(b.cmos().extended(static_cast<std::uint8_t>(i)));
  }
  return out;
}

void boardSound(sim::board::Board& b, const std::string& after) {
  auto problems = b.trace().problems();
  FUZZ_CHECK(problems.empty(), after + ": the board refused " + shown(problems.front()));
  auto lock = b.lock();
  FUZZ_CHECK(sim::board::checksumsValid(b.cmos()), after + ": the CMOS checksums are broken");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = sdfuzz::split(sdfuzz::asText(data, size), sdfuzz::kPartSeparator, 3);
  const fs::path machine = sdfuzz::scratch().path() / "machine";
  fs::remove_all(machine);
  sim::machine::copyMachine(pristine(), machine);
  const fs::path folder = machine / kFerrox;
  { std::ofstream(folder / "CpuVco.ini", std::ios::binary) << parts[0]; }
  const std::string config = parts.size() > 1 ? std::string(parts[1]) : std::string();
  { std::ofstream(folder / "Config.ini", std::ios::binary) << config; }

  platform::win::VirtualClock clock;
  platform::win::ScopedClock scoped(clock);
  {
    platform::win::System system(machine);
    aferrox::LibraryOptions options;
    options.baseFolder = folder;
    aferrox::Library lib(system, clock, options);
    lib.Attach();
    std::shared_ptr<sim::board::Board> board = (system.devices().has("VanoGIO"), sim::board::boardOf(system.devices()));
    FUZZ_CHECK(board != nullptr, "the board did not come up");

    char product[256] = {};
    lib.DMI_Initial();
    lib.DMI_GetMBProduct(product);
    lib.DMI_Close();
    View before = otherSections(ProfileFile(folder / "Config.ini"));
    FUZZ_CHECK(lib.Initialization() == 1, "Initialization failed");
    std::uint32_t rows = 0;
    const TsmValueT1* vco = lib.GetVcoList(&rows);
    FUZZ_CHECK(rows <= static_cast<std::uint32_t>(aferrox::kMaxVcoRows) && (rows == 0) == (vco == nullptr),
               std::to_string(rows) + " VCO rows");
    for (std::uint32_t i = 0; i < rows; ++i)
      FUZZ_CHECK(vco[i].Index >= 0 && static_cast<std::uint32_t>(vco[i].Index) <= i, "VCO row " + std::to_string(i));

    std::string written = fileText(folder / "Config.ini");
    if (malformed(config)) {
      FUZZ_CHECK(written == config, "a malformed Config.ini was written");
    } else {
      FUZZ_CHECK(!malformed(written), "Initialization made Config.ini malformed:\n" + shown(written));
      ProfileFile file(folder / "Config.ini");
      View after = otherSections(file);
      FUZZ_CHECK(after == before, "Initialization changed a section that is not a factory profile's");
      // A few of the 33 keys; "Multipiler" and "MemoryFrequencySelect" come
      // twice, and the profile's own field is what stays.
      const aferrox::TOcParameters& d = lib.defaultProfile();
      for (const auto& [key, value] : std::initializer_list<std::pair<const char*, std::int32_t>>{
               {"PLL1_M", d.ClockGen.PLL1_M}, {"PLL1_N", d.ClockGen.PLL1_N}, {"Multipiler", d.Multipiler},
               {"SystemBusFrequency", d.SystemBusFrequency}, {"CpuVoltage", d.CpuVoltage},
               {"MemoryFrequencySelect", d.MemoryFrequencySelect}, {"CpuFanSpeedGrade", d.CpuFanSpeedGrade}}) {
        FUZZ_CHECK(file.readInteger("Default", key, -1) == value,
                   std::string("Default ") + key + " reads " + std::to_string(file.readInteger("Default", key, -1)) +
                       ", the profile holds " + std::to_string(value));
      }
    }
    boardSound(*board, "Initialization");

    std::string_view calls = parts.size() > 2 ? parts[2] : std::string_view();
    for (std::size_t at = 0; at + 3 <= calls.size() && at < 3 * 8; at += 3) {
      std::int32_t kind = static_cast<unsigned char>(calls[at]);
      std::int32_t index = static_cast<unsigned char>(calls[at + 1]);
      unsigned how = static_cast<unsigned char>(calls[at + 2]);
      std::string what = "kind " + std::to_string(kind) + " index " + std::to_string(index);
      std::string fileBefore = fileText(folder / "Config.ini");
      if (how & 4) {
        FUZZ_CHECK(lib.SaveCurrentOcParameters(kind, index) == 1, what + ": the save failed");
        if (!malformed(fileBefore))
          FUZZ_CHECK(!malformed(fileText(folder / "Config.ini")), what + ": the save made Config.ini malformed");
      } else if (how & 2) {
        std::int32_t answer = lib.ApplyPresetCheck(kind, index);
        FUZZ_CHECK(answer == 0 || answer == 1, what + ": the check answers " + std::to_string(answer));
      } else {
        std::vector<std::uint8_t> cmos = cmosBytes(*board);
        std::int32_t applied = lib.ApplyPreset(kind, index, how & 1);
        FUZZ_CHECK(applied == 0 || applied == 1, what + ": the apply answers " + std::to_string(applied));
        if (applied == 0) FUZZ_CHECK(cmosBytes(*board) == cmos, what + ": refused, but the CMOS changed");
      }
      boardSound(*board, what);
    }
    lib.Detach();
  }
  return 0;
}
