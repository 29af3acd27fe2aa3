// Profile (INI) files with the rules of the Windows profile API and of the
// class library's ini-file object built on it:
// - sections and keys are matched case-blind and trimmed of blanks, as they
//   are written; the first of two equal sections or keys is the one that
//   counts;
// - values are trimmed, and one pair of surrounding quotes is stripped;
// - the file is read afresh for every call and every write lands in the file
//   at once, by atomic replacement; the first write creates the file; the
//   file is flushed to the disk when the process exits (platform/win/fs.h,
//   FileSync::Deferred), not on every write;
// - the file name is found case-blind in its folder, so "config.ini" and
//   "Config.ini" are one file.
// A file with a malformed line (a NUL byte, a section header without ']') is
// still read where it can be, but never written: problem() names the file and
// the line, and the file stays as it is.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::profile {

class ProfileFile {
 public:
  explicit ProfileFile(std::filesystem::path file);

  // The file as it is found on disk now (case-blind), or as it will be created.
  std::filesystem::path path() const;
  bool exists() const;
  // Why the last read or write found the file malformed; empty when it was not.
  const std::string& problem() const { return problem_; }

  // ReadString / GetPrivateProfileString.
  std::string readString(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // The class library's ReadInteger: the whole value must be a decimal number
  // (or hexadecimal with "0x" or "$"), else the default.
  long readInteger(std::string_view section, std::string_view key, long fallback) const;
  // GetPrivateProfileInt: the leading digits of the value (after an optional
  // sign), else the default; "12abc" reads 12.
  long profileInt(std::string_view section, std::string_view key, long fallback) const;
  // ReadBool: an integer, non-zero is true.
  bool readBool(std::string_view section, std::string_view key, bool fallback) const;
  // A decimal number with '.' whatever the locale, else the default.
  double readFloat(std::string_view section, std::string_view key, double fallback) const;

  // WriteString / WritePrivateProfileString. False when the file cannot be
  // written, is malformed, or the section, key or value holds a line break or
  // a NUL (which would corrupt the file), the section a ']', or the key an
  // '=' or, once trimmed, nothing or a first '[', ';' or '#' (it would read
  // back as a section header or a comment).
  bool writeString(std::string_view section, std::string_view key, std::string_view value);
  bool writeInteger(std::string_view section, std::string_view key, long value);
  bool writeBool(std::string_view section, std::string_view key, bool value);

  bool sectionExists(std::string_view section) const;
  bool valueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> sectionNames() const;
  std::vector<std::string> keyNames(std::string_view section) const;
  bool eraseSection(std::string_view section);
  bool deleteKey(std::string_view section, std::string_view key);

  // A group of writes that lands in the file once, at the end of the group:
  // while a Batch lives, the writes through this object change the file's
  // text in memory (and its reads see them), and the Batch's end writes the
  // file, atomically as every write. For a caller that writes hundreds of
  // keys in one operation of its own.
  class Batch {
   public:
    explicit Batch(ProfileFile& file);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    ProfileFile& file_;
  };

 private:
  struct Loaded;
  static Loaded read(const std::filesystem::path& p);
  // The file's text: the batch's, or read afresh (into scratch_).
  const Loaded& load(const std::filesystem::path& p) const;
  Loaded& edit(const std::filesystem::path& p);
  bool store(const std::filesystem::path& p, Loaded& loaded);

  std::filesystem::path file_;
  mutable std::string problem_;
  std::shared_ptr<Loaded> batch_;
  mutable std::shared_ptr<Loaded> scratch_;
};

// The value rules on their own, for callers that hold a value already.
std::string unquoteProfileValue(std::string_view trimmedValue);
std::optional<long> parseWholeInteger(std::string_view text);
std::optional<long> parseLeadingInteger(std::string_view text);

}  // namespace platform::profile
