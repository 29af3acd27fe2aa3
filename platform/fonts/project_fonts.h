// The fonts the windows are drawn and measured in.
//
// The windows were laid out in the faces of the machine they were made for
// ("Arial", "MS Sans Serif", "MS Shell Dlg" and the default sans face). Each
// of them is drawn here in one known font of the same widths, from one Debian
// package, and a program sees no other font of the machine: what a test
// measures is what every machine shows, whatever else is installed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fonts {

// The Debian package that holds the fonts, and the folder it puts them in.
inline constexpr std::string_view kFontPackage = "fonts-liberation";
inline constexpr std::string_view kFontFolder = "/usr/share/fonts/truetype/liberation";

// A face a window asks for and the file of the package it is drawn in.
struct FaceFile {
  std::string_view face;
  std::string_view file;
};
const std::vector<FaceFile>& faceFiles();

// The configuration (project_fonts.conf) with the fonts' folder filled in.
std::string configurationText(const std::filesystem::path& folder);

// Makes the project's configuration fontconfig's current one, so that the
// toolkit made after it sees only the fonts of `folder`, with every face of
// faceFiles() mapped to its file. Call before the Qt application is made.
// Returns an empty text, or why the fonts cannot be used (naming the package
// to install); the caller decides whether that is fatal.
std::string useProjectFonts(const std::filesystem::path& folder = std::filesystem::path(kFontFolder));

// The same, and a missing font said on standard error as "<program>: ...".
// The program goes on in whatever fonts the machine gives it.
void useProjectFontsOrSay(std::string_view program);

// The file the current configuration draws `face` in (regular, upright).
std::string resolvedFile(std::string_view face);

}  // namespace platform::fonts
