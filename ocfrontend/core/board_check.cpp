/*
 * Looks the product up in the board list and asks for the BIOS version only on a name match, so an
 * unknown board never causes a read. The result starts as a refusal, and a matching row either
 * replaces its message or marks the board as supported.
 */
#include "ocfrontend/core/board_check.h"

#include <cstring>

namespace ferrox {

std::vector<TBoardInfo> supportedBoards() {
  return {{"QX710", 1012}, {"QX710-E", 1001}, {"QX720", 1015}, {"QX720-E", 1015}, {"QX710SE", 1001}};
}

// "1012.B" gives 1012 and "12" gives 12, while "101A" gives nothing. Four digits at most keep the
// sum far from overflow.
std::optional<std::int32_t> biosNumber(std::string_view version) {
  std::string_view head = version.substr(0, 4);
  if (head.empty()) return std::nullopt;
  std::int32_t n = 0;
  for (char c : head) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

BoardCheckResult checkBoard(const std::vector<TBoardInfo>& boards, std::string_view product,
                            const std::function<std::string()>& readBiosVersion, const BoardCheckTexts& texts) {
  BoardCheckResult result;
  result.message = texts.notSupported;
  bool supported = false;
  for (const TBoardInfo& row : boards) {
    if (row.Name != product) continue;
    std::string version = readBiosVersion();
    auto number = biosNumber(version);
    if (!number) {
      result.verdict = BoardVerdict::VersionUnreadable;
      result.message = version.empty()
                           ? std::string("The BIOS version could not be read.")
                           : "The BIOS version \"" + printableText(version.c_str(), version.size()) +
                                 "\" could not be read.";
      return result;
    }
    // An equal number is enough: 1015 passes a minimum of 1015, 1014 does not.
    if (row.MinBios > *number) {
      std::string text = texts.tooOld;
      if (auto at = text.find("$Ver"); at != std::string::npos) text.replace(at, 4, std::to_string(row.MinBios));
      result.message = text;
      result.verdict = BoardVerdict::BiosTooOld;
    } else {
      supported = true;
    }
  }
  // One satisfied row outweighs other rows of the same name that found the BIOS too old.
  if (supported) return {BoardVerdict::Supported, {}};
  return result;
}

std::string printableText(const char* buffer, std::size_t limit) {
  std::string out;
  std::size_t n = ::strnlen(buffer, limit);
  for (std::size_t i = 0; i < n; ++i) {
    // Made unsigned first, because bytes from 0x80 up may be negative as plain char.
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return out;
}

}  // namespace ferrox
