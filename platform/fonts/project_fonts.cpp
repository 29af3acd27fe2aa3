/*
 * Builds a fontconfig configuration from an embedded template and makes it current for the whole
 * process. The template's folder mark is replaced by the real folder, the result is parsed from
 * memory, and it goes live only after the font files and the loaded font set have been checked. On
 * failure the new configuration is released and the reason comes back as text. Lookups pass a null
 * configuration, so they answer from whichever one is current at that moment.
 */
#include "platform/fonts/project_fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstddef>
#include <cstdio>
#include <system_error>

namespace platform::fonts {

extern const unsigned char kProjectFontsConf[];
extern const std::size_t kProjectFontsConfSize;

namespace {

constexpr std::string_view kFolderMark = "@FONT_DIR@";

std::string missing(const std::filesystem::path& what) {
  return "the fonts the windows are drawn in are missing (" + what.string() + "): install the Debian package " +
         std::string(kFontPackage) + " (scripts/install-deps)";
}

}  // namespace

std::string configurationText(const std::filesystem::path& folder) {
  // The length comes from the separate size constant, so the embedded bytes need no terminating
  // zero.
  std::string text(reinterpret_cast<const char*>(kProjectFontsConf), kProjectFontsConfSize);
  // Each search resumes where the folder was just inserted, so `folder` must not contain the mark
  // itself, or the loop would not end.
  for (std::size_t at = text.find(kFolderMark); at != std::string::npos; at = text.find(kFolderMark, at))
    text.replace(at, kFolderMark.size(), folder.string());
  return text;
}

const std::vector<FaceFile>& faceFiles() {
  static const std::vector<FaceFile> table = {
      {"Arial", "LiberationSans-Regular.ttf"},
      {"MS Sans Serif", "LiberationSans-Regular.ttf"},
      {"Microsoft Sans Serif", "LiberationSans-Regular.ttf"},
      {"MS Shell Dlg", "LiberationSans-Regular.ttf"},
      {"MS Shell Dlg 2", "LiberationSans-Regular.ttf"},
      {"Sans Serif", "LiberationSans-Regular.ttf"},
      {"sans-serif", "LiberationSans-Regular.ttf"},
      {"Times New Roman", "LiberationSerif-Regular.ttf"},
      {"serif", "LiberationSerif-Regular.ttf"},
      {"Courier New", "LiberationMono-Regular.ttf"},
      {"monospace", "LiberationMono-Regular.ttf"},
  };
  return table;
}

std::string useProjectFonts(const std::filesystem::path& folder) {
  std::error_code ec;
  // The files are checked before fontconfig is touched, so this return has nothing to release.
  // With `ec`, a path that cannot be examined counts as missing instead of throwing.
  for (const FaceFile& f : faceFiles()) {
    const std::filesystem::path file = folder / f.file;
    if (!std::filesystem::is_regular_file(file, ec)) return missing(file);
  }
  FcConfig* config = FcConfigCreate();
  if (!config) return "fontconfig could not make a configuration";
  const std::string text = configurationText(folder);
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(text.c_str()), FcTrue) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return "fontconfig refused the project's font configuration";
  }
  // The set belongs to `config` and is not freed here. Parsing can succeed and still find no
  // fonts, hence the count.
  FcFontSet* fonts = FcConfigGetFonts(config, FcSetSystem);
  if (!fonts || fonts->nfont == 0) {
    FcConfigDestroy(config);
    return missing(folder);
  }
  // The current configuration takes its own reference.
  const bool made = FcConfigSetCurrent(config);
  FcConfigDestroy(config);
  return made ? std::string() : "fontconfig would not take the project's font configuration";
}

void useProjectFontsOrSay(std::string_view program) {
  const std::string why = useProjectFonts();
  if (!why.empty())
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), why.c_str());
}

std::string resolvedFile(std::string_view face) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return {};
  const std::string name(face);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  FcChar8* path = nullptr;
  // `path` points into `match`, so the text is copied before the pattern is destroyed.
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<char*>(path);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return file;
}

}  // namespace platform::fonts
