// What every fuzz target uses: a broken property stops the process the way a
// crash does, so that libFuzzer keeps the input as a reproducer, and the
// parts of an input that holds several files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace sdfuzz {

[[noreturn]] inline void propertyBroken(const char* file, int line, const char* condition, const std::string& what) {
  std::fprintf(stderr, "\n==== property broken at %s:%d: %s\n==== %s\n", file, line, condition, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The byte that separates the parts of an input (the ASCII group separator),
// and those that separate records and fields inside a part.
inline constexpr char kPartSeparator = '\x1d';
inline constexpr char kRecordSeparator = '\x1e';
inline constexpr char kFieldSeparator = '\x1f';

// `text` cut at every `separator`; with `most`, into at most that many
// pieces, the last holding the rest. Empty text gives one empty piece.
inline std::vector<std::string_view> split(std::string_view text, char separator, std::size_t most = 0) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos || (most && out.size() + 1 == most)) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Text with its control bytes written as \xNN, for messages.
inline std::string shown(std::string_view text) {
  std::string out;
  char buf[8];
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace sdfuzz

#define FUZZ_CHECK(condition, what)                                                         \
  do {                                                                                      \
    if (!(condition)) ::sdfuzz::propertyBroken(__FILE__, __LINE__, #condition, (what));     \
  } while (0)
