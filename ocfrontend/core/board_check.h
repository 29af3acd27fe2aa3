// The board check at start-up: the board's model name and BIOS version
// (read through the library's identification exports) against the list of
// supported boards and the lowest BIOS number each needs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrox {

struct TBoardInfo {
  std::string Name;
  std::int32_t MinBios = 0;
};

// The supported boards, in the order the list is filled.
std::vector<TBoardInfo> supportedBoards();

enum class BoardVerdict { Supported, NotSupported, BiosTooOld, VersionUnreadable };

struct BoardCheckTexts {
  std::string notSupported;  // "This Application does not support this model."
  std::string tooOld;        // "The BIOS version is too old, please update greater than $Ver."
};

struct BoardCheckResult {
  BoardVerdict verdict = BoardVerdict::NotSupported;
  std::string message;  // what the refusal shows; empty when supported
};

// The BIOS number: the first four characters of the version read as a
// decimal number; nullopt when they are not all digits (or there are none).
std::optional<std::int32_t> biosNumber(std::string_view version);

// Walks every row of `boards`; a row whose name equals `product` exactly
// (case counts) asks for the version and compares. A version that cannot be
// read ends the walk with VersionUnreadable and a message that says so.
BoardCheckResult checkBoard(const std::vector<TBoardInfo>& boards, std::string_view product,
                            const std::function<std::string()>& readBiosVersion, const BoardCheckTexts& texts);

// A text read from the firmware, fit to be shown: at most `limit` bytes up
// to its terminator, anything unprintable as '?'.
std::string printableText(const char* buffer, std::size_t limit);

}  // namespace ferrox
