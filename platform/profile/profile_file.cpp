/*
 * Reads and edits profile files as a list of lines, so that a change touches just the lines it
 * concerns and comments and order survive. A call resolves the path, gets the lines through load
 * or edit, finds the section and then the key in it, and returns the unquoted value or changes the
 * lines and passes them to store. Outside a batch the lines are read anew into scratch_ and stored
 * at once; in a batch the calls share batch_, and the Batch's end writes it. Loading also
 * refreshes problem_, which the writing methods check before they change anything.
 */
#include "platform/profile/profile_file.h"

#include <charconv>
#include <climits>
#include <system_error>

#include "platform/win/fs.h"
#include "platform/win/ini_text.h"
#include "platform/win/text.h"

namespace fs = std::filesystem;
using platform::win::equalsNoCase;
using platform::win::IniDocument;
using platform::win::IniLine;

namespace platform::profile {

namespace {

constexpr std::size_t kMaxProfileBytes = 16 * 1024 * 1024;

// The lines [begin, end) of the first section named `section`: begin is the
// header line's index; npos when there is none.
struct SectionSpan {
  std::size_t header = std::string::npos;
  std::size_t end = 0;
};

// Names are looked up trimmed, as they are written: a key written as " k"
// lands as "k" and reads back by either name.
SectionSpan findSection(const IniDocument& doc, std::string_view section) {
  // The span ends at the next header of whatever name, so equal sections are not merged. With the
  // lines [A], k=1, [B], [a], k=2, a search for "a" gives header 0 and end 2, and k=2 is never
  // found.
  section = platform::win::trimBlanks(section);
  SectionSpan span;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const IniLine& l = doc.lines[i];
    if (span.header == std::string::npos) {
      if (l.kind == IniLine::Kind::Section && equalsNoCase(l.section, section)) span.header = i;
    } else if (l.kind == IniLine::Kind::Section) {
      span.end = i;
      return span;
    }
  }
  span.end = doc.lines.size();
  return span;
}

// An absent section gives npos here too, so callers need not check the span first. The first
// matching key wins.
std::size_t findKey(const IniDocument& doc, const SectionSpan& span, std::string_view key) {
  if (span.header == std::string::npos) return std::string::npos;
  key = platform::win::trimBlanks(key);
  for (std::size_t i = span.header + 1; i < span.end; ++i) {
    const IniLine& l = doc.lines[i];
    if (l.kind == IniLine::Kind::Pair && equalsNoCase(l.key, key)) return i;
  }
  return std::string::npos;
}

// The length is given because the set itself contains a NUL; without it the view would stop before
// that character and NULs would pass.
bool safeText(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// The line as the parser would make it of its text, so that reads inside a
// batch (which see the lines, not the file) find what the file will hold;
// it ends with `ending`.
IniLine pairLine(std::string_view key, std::string_view value, std::string ending) {
  // The raw text keeps the blanks around the value while the parsed value loses them: " 5 " is
  // written as "k= 5 " and reads as "5". Quotes stay in both, as value() strips them.
  IniLine l;
  l.ending = std::move(ending);
  l.kind = IniLine::Kind::Pair;
  l.key = std::string(platform::win::trimBlanks(key));
  l.value = std::string(platform::win::trimBlanks(value));
  l.raw = std::string(key) + "=" + std::string(value);
  return l;
}

}  // namespace

// Just one matching pair goes: ""a"" becomes "a" with one pair left. A lone quote stays, since it
// cannot be both the opening and the closing one.
std::string unquoteProfileValue(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

// Hexadecimal is taken as a bit pattern, so 0xFFFFFFFF gives -1 and 0x80000000 gives -2147483648.
// In decimal the range is that of a signed 32-bit number: -2147483648 is accepted, 2147483648 is
// not.
std::optional<long> parseWholeInteger(std::string_view text) {
  auto n = platform::win::parseWholeNumber(platform::win::trimBlanks(text), true);
  if (!n) return std::nullopt;
  // 32-bit integers, as the tools' Longint; hexadecimal may name the top bit.
  if (n->base == 16 && !n->negative && n->magnitude <= 0xFFFFFFFFULL)
    return static_cast<long>(static_cast<int32_t>(n->magnitude));
  if (n->negative ? n->magnitude > 2147483648ULL : n->magnitude > 2147483647ULL) return std::nullopt;
  return n->negative ? -static_cast<long>(n->magnitude) : static_cast<long>(n->magnitude);
}

// Reads as far as the digits go and clamps what does not fit, where parseWholeInteger refuses it.
// A sign with no digit after it is no number.
std::optional<long> parseLeadingInteger(std::string_view text) {
  std::string_view s = platform::win::trimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  long long v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    v = v * 10 + (s[i] - '0');
    // The cap is one above the largest positive value, so that a negative number can still reach
    // -2147483648; the positive case is cut to 2147483647 below. Capping at each digit also keeps
    // v from overflowing on a long row of digits.
    if (v > 2147483648LL) v = 2147483648LL;  // saturate, as a 32-bit reader would clamp
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<long>(v);
}

ProfileFile::ProfileFile(fs::path file) : file_(std::move(file)) {}

// Resolved on each call, as the file may appear or change its case in between. A bare file name
// has no parent path and is looked for in the current folder.
fs::path ProfileFile::path() const {
  fs::path folder = file_.parent_path();
  return platform::win::resolveNoCase(folder.empty() ? fs::path(".") : folder, file_.filename().string());
}

bool ProfileFile::exists() const {
  std::error_code ec;
  return fs::is_regular_file(path(), ec);
}

// One reading of the file. Both an unreadable file and a non-empty problem forbid writing; dirty
// is used by a batch alone, to tell whether there is something to write.
struct ProfileFile::Loaded {
  IniDocument doc;
  bool readable = true;
  bool dirty = false;
  std::string problem;  // why the file cannot be read or was found malformed
};

// The reference points into batch_ or scratch_. Outside a batch the next load replaces scratch_,
// so a result must not be used after another call that reads the file.
const ProfileFile::Loaded& ProfileFile::load(const fs::path& p) const {
  if (!batch_) scratch_ = std::make_shared<Loaded>(read(p));
  const Loaded& loaded = batch_ ? *batch_ : *scratch_;
  problem_ = loaded.problem;
  return loaded;
}

// Loads for the side effects, the fresh scratch_ and problem_, and then gives the same lines for
// changing. The change stays in memory until store is called.
ProfileFile::Loaded& ProfileFile::edit(const fs::path& p) {
  load(p);
  return batch_ ? *batch_ : *scratch_;
}

// In a batch, true means that the lines were changed, not that they are on disk; a failure to
// write at the batch's end cannot reach this result.
bool ProfileFile::store(const fs::path& p, Loaded& loaded) {
  if (batch_) {
    // The batch's text was changed in place; it is written at the end.
    loaded.dirty = true;
    return true;
  }
  return platform::win::writeFileAtomic(p, platform::win::renderIni(loaded.doc), &problem_,
                                       platform::win::FileSync::Deferred);
}

// A batch that is already open is kept, since reading the file again would lose its unwritten
// changes.
ProfileFile::Batch::Batch(ProfileFile& file) : file_(file) {
  if (!file_.batch_) {
    file_.batch_ = std::make_shared<Loaded>(read(file_.path()));
    file_.problem_ = file_.batch_->problem;
  }
}

// Moving the lines out closes the batch, so later calls read the file again. A batch that changed
// nothing, or whose file was unreadable or malformed, writes nothing.
ProfileFile::Batch::~Batch() {
  std::shared_ptr<Loaded> pending = std::move(file_.batch_);
  if (pending && pending->dirty && pending->readable && pending->problem.empty())
    platform::win::writeFileAtomic(file_.path(), platform::win::renderIni(pending->doc), &file_.problem_,
                                  platform::win::FileSync::Deferred);
}

// A missing file gives an empty, readable document with no problem, which is what lets the first
// write create it.
ProfileFile::Loaded ProfileFile::read(const fs::path& p) {
  Loaded out;
  std::error_code ec;
  if (!fs::exists(p, ec)) return out;
  auto text = platform::win::readFileCapped(p, kMaxProfileBytes, &out.problem);
  if (!text) {
    out.readable = false;
    return out;
  }
  out.doc = platform::win::parseIni(*text);
  // The first malformed line is the one reported, and it blocks writing; the other problems do
  // not. The document is kept either way, so reads still work.
  for (const auto& pr : out.doc.problems) {
    if (pr.malformed) {
      out.problem = p.string() + ":" + std::to_string(pr.line) + ": " + pr.what;
      break;
    }
  }
  return out;
}

// An absent key gives nullopt, while a key with nothing after its '=' gives an empty string;
// readString therefore uses its fallback for the absent key alone.
std::optional<std::string> ProfileFile::value(std::string_view section, std::string_view key) const {
  const Loaded& l = load(path());
  SectionSpan span = findSection(l.doc, section);
  std::size_t i = findKey(l.doc, span, key);
  if (i == std::string::npos) return std::nullopt;
  return unquoteProfileValue(l.doc.lines[i].value);
}

std::string ProfileFile::readString(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto v = value(section, key);
  return v ? *v : std::string(fallback);
}

// Stricter than profileInt: "12abc" gives the fallback here and 12 there, while "0x1F" gives 31
// here and 0 there.
long ProfileFile::readInteger(std::string_view section, std::string_view key, long fallback) const {
  auto v = value(section, key);
  if (!v) return fallback;
  return parseWholeInteger(*v).value_or(fallback);
}

long ProfileFile::profileInt(std::string_view section, std::string_view key, long fallback) const {
  auto v = value(section, key);
  if (!v) return fallback;
  return parseLeadingInteger(*v).value_or(fallback);
}

// Words are not understood: "true" is no integer and gives the fallback, while "2" is true.
bool ProfileFile::readBool(std::string_view section, std::string_view key, bool fallback) const {
  return readInteger(section, key, fallback ? 1 : 0) != 0;
}

double ProfileFile::readFloat(std::string_view section, std::string_view key, double fallback) const {
  auto v = value(section, key);
  if (!v) return fallback;
  std::string_view s = platform::win::trimBlanks(*v);
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The number must fill the whole value, so "1,5" gives the fallback, and so does "+1.5", because
  // from_chars takes no plus sign.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return fallback;
  return d;
}

bool ProfileFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
  if (!safeText(section) || !safeText(key) || !safeText(value)) return false;
  // The parser would end the key at the first '=' and the header at the first ']', so the names
  // would not read back as given.
  if (key.find('=') != std::string_view::npos || section.find(']') != std::string_view::npos) return false;
  std::string_view tkey = platform::win::trimBlanks(key);
  std::string_view tsection = platform::win::trimBlanks(section);
  // A key line that starts like a section header or a comment would read
  // back as one: "[x=v" makes the file malformed, ";x=v" is a comment.
  if (tkey.empty() || tkey.front() == '[' || tkey.front() == ';' || tkey.front() == '#') return false;
  fs::path p = path();
  Loaded& l = edit(p);
  // Must come after edit, which has just set problem_ for this reading; before it, the text would
  // belong to an earlier call.
  if (!l.readable || !problem_.empty()) return false;
  IniDocument& doc = l.doc;
  // New lines take the file's own line break; a last line that had none
  // gets one when a line comes after it.
  auto lineBreak = [&](std::size_t before) {
    if (before > 0 && before == doc.lines.size() && doc.lines[before - 1].ending.empty())
      doc.lines[before - 1].ending = doc.newline;
  };
  SectionSpan span = findSection(doc, tsection);
  if (span.header == std::string::npos) {
    lineBreak(doc.lines.size());
    // An empty line sets the new section off from what precedes it, unless the file is empty or
    // already ends in a blank line.
    if (!doc.lines.empty() && !platform::win::trimBlanks(doc.lines.back().raw).empty()) {
      IniLine blank;
      blank.ending = doc.newline;
      doc.lines.push_back(blank);
    }
    IniLine header;
    header.kind = IniLine::Kind::Section;
    header.section = std::string(tsection);
    header.raw = "[" + std::string(tsection) + "]";
    header.ending = doc.newline;
    doc.lines.push_back(header);
    doc.lines.push_back(pairLine(tkey, value, doc.newline));
  } else if (std::size_t i = findKey(doc, span, tkey); i != std::string::npos) {
    // The key keeps the spelling and line break it has in the file: writing "NAME" over "Name=1"
    // gives "Name=2".
    doc.lines[i] = pairLine(doc.lines[i].key, value, doc.lines[i].ending);
  } else {
    // Steps back over the blank lines at the section's end, so that the new key joins its section
    // and the gap before the next one remains. With [A], x=1, an empty line and [B], end is 3 and
    // the key goes in at 2. It never moves above the line after the header.
    std::size_t at = span.end;
    while (at > span.header + 1 && platform::win::trimBlanks(doc.lines[at - 1].raw).empty()) --at;
    lineBreak(at);
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), pairLine(tkey, value, doc.newline));
  }
  return store(p, l);
}

bool ProfileFile::writeInteger(std::string_view section, std::string_view key, long value) {
  return writeString(section, key, std::to_string(value));
}

bool ProfileFile::writeBool(std::string_view section, std::string_view key, bool value) {
  return writeString(section, key, value ? "1" : "0");
}

bool ProfileFile::sectionExists(std::string_view section) const {
  const Loaded& l = load(path());
  return findSection(l.doc, section).header != std::string::npos;
}

bool ProfileFile::valueExists(std::string_view section, std::string_view key) const {
  return value(section, key).has_value();
}

// Names that differ only in case are listed once, in the first spelling, since lookups reach only
// the first such section.
std::vector<std::string> ProfileFile::sectionNames() const {
  const Loaded& l = load(path());
  std::vector<std::string> out;
  for (const IniLine& line : l.doc.lines) {
    if (line.kind != IniLine::Kind::Section) continue;
    bool seen = false;
    for (const std::string& s : out) seen = seen || equalsNoCase(s, line.section);
    if (!seen) out.push_back(line.section);
  }
  return out;
}

// Lists the first section of that name alone; an absent section and one without keys both give an
// empty list.
std::vector<std::string> ProfileFile::keyNames(std::string_view section) const {
  const Loaded& l = load(path());
  SectionSpan span = findSection(l.doc, section);
  std::vector<std::string> out;
  if (span.header == std::string::npos) return out;
  for (std::size_t i = span.header + 1; i < span.end; ++i) {
    const IniLine& line = l.doc.lines[i];
    if (line.kind != IniLine::Kind::Pair) continue;
    bool seen = false;
    for (const std::string& k : out) seen = seen || equalsNoCase(k, line.key);
    if (!seen) out.push_back(line.key);
  }
  return out;
}

// Removes the header and everything up to the next one, comments and blank lines included. If the
// same name occurs again further down, that section is the one found from then on. An absent
// section counts as success and writes nothing, so no file is created.
bool ProfileFile::eraseSection(std::string_view section) {
  fs::path p = path();
  Loaded& l = edit(p);
  if (!l.readable || !problem_.empty()) return false;
  SectionSpan span = findSection(l.doc, section);
  if (span.header == std::string::npos) return true;
  l.doc.lines.erase(l.doc.lines.begin() + static_cast<std::ptrdiff_t>(span.header),
                    l.doc.lines.begin() + static_cast<std::ptrdiff_t>(span.end));
  return store(p, l);
}

// Removes one line: a second equal key in the section becomes visible afterwards, and a section
// left without keys keeps its header.
bool ProfileFile::deleteKey(std::string_view section, std::string_view key) {
  fs::path p = path();
  Loaded& l = edit(p);
  if (!l.readable || !problem_.empty()) return false;
  SectionSpan span = findSection(l.doc, section);
  std::size_t i = findKey(l.doc, span, key);
  if (i == std::string::npos) return true;
  l.doc.lines.erase(l.doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
  return store(p, l);
}

}  // namespace platform::profile
