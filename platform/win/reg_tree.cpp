/*
 * Holds a registry tree in memory and converts it to and from text. RegTree::parse() goes line by
 * line: a key line selects the key that the value lines after it fill, and a malformed line throws
 * RegFormatError with file and line number. Rendering walks the tree and writes a value as
 * readable text where its bytes allow that, otherwise as hex with its type. Strings are stored as
 * little-endian UTF-16 bytes, so the helpers convert between bytes, code units and quoted text for
 * both directions.
 */
#include "platform/win/reg_tree.h"

#include <charconv>
#include <cstdio>

namespace platform::win {

namespace {

// Low byte first: "A" becomes 41 00, followed by 00 00 when `terminate` is set.
std::vector<BYTE> utf16Bytes(std::u16string_view s, bool terminate) {
  std::vector<BYTE> out;
  out.reserve((s.size() + 1) * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminate) {
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

std::u16string unitsOf(const std::vector<BYTE>& data) {
  std::u16string out;
  // An odd last byte is dropped: five bytes give two units.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Only these two characters are escaped, and LineParser::quoted() accepts no other escape.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string hexList(const std::vector<BYTE>& data) {
  std::string out;
  // Two digits and the terminating NUL fit.
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    if (i) out += ',';
    out += buf;
  }
  return out;
}

// A string value is written as text only when its bytes are exactly UTF-16
// text with one terminator and the text has no line break or NUL in it.
std::optional<std::string> plainText(const RegValue& v) {
  // At least one unit is needed for back() below. The bytes 00 00 alone are the empty string.
  if (v.data.size() < 2 || v.data.size() % 2) return std::nullopt;
  std::u16string units = unitsOf(v.data);
  if (units.back() != 0) return std::nullopt;
  units.pop_back();
  for (char16_t c : units) {
    if (c == 0 || c == '\n' || c == '\r') return std::nullopt;
    // Surrogates are refused even in valid pairs, so text with a character above U+FFFF is written
    // as hex.
    if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;
  }
  return utf16ToUtf8(units);
}

// Splits a list that ends in two zero units. For a, 0, b, 0, 0 the last two are cut; the zero left
// inside ends "a", and "b" is added after the loop. Null means that the value has to be written as
// hex.
std::optional<std::vector<std::string>> multiText(const RegValue& v) {
  if (v.data.size() < 4 || v.data.size() % 2) return std::nullopt;
  std::u16string units = unitsOf(v.data);
  if (units[units.size() - 1] != 0 || units[units.size() - 2] != 0) return std::nullopt;
  units.resize(units.size() - 2);
  std::vector<std::string> items;
  std::u16string cur;
  for (char16_t c : units) {
    if (c == '\n' || c == '\r' || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    if (c == 0) {
      // An empty item would read as the end of the list.
      if (cur.empty()) return std::nullopt;
      items.push_back(utf16ToUtf8(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last item lost its terminator above, so it must still be in `cur`. It is empty for a list
  // without items or one with a surplus zero at the end.
  if (cur.empty()) return std::nullopt;
  items.push_back(utf16ToUtf8(cur));
  return items;
}

std::string renderValue(const RegValue& v) {
  std::string line = v.name.empty() ? "@" : quote(v.name);
  line += '=';
  char buf[32];
  if (v.type == REG_SZ) {
    // When the text form is refused, control falls through to the hex(type) line at the end, which
    // keeps type and bytes unchanged.
    if (auto t = plainText(v)) return line + quote(*t);
  } else if (v.type == REG_EXPAND_SZ) {
    if (auto t = plainText(v)) return line + "expand:" + quote(*t);
  } else if (v.type == REG_MULTI_SZ) {
    if (auto items = multiText(v)) {
      // Added only after multiText() succeeded, so the hex fallback starts from a clean "name=".
      line += "multi:";
      for (std::size_t i = 0; i < items->size(); ++i) {
        if (i) line += ',';
        line += quote((*items)[i]);
      }
      return line;
    }
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    // Bytes 78 56 34 12 give 12345678. The cast keeps the top byte's shift unsigned, as a value of
    // 0x80 or more would reach the sign bit of an int.
    DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    return line + buf;
  } else if (v.type == REG_BINARY) {
    return line + "hex:" + hexList(v.data);
  }
  // Also takes a REG_DWORD whose data is not four bytes long.
  std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
  return line + buf + hexList(v.data);
}

// Writes the key's header even when it has no values, so empty keys survive being parsed again.
// Parents come before their subkeys.
void renderKey(const RegKey& key, const std::string& path, std::string& out) {
  out += "\n[" + path + "]\n";
  for (const RegValue& v : key.values) out += renderValue(v) + "\n";
  for (const auto& [name, child] : key.subkeys) renderKey(*child, path + "\\" + child->name, out);
}

// A cursor over one line, with `pos_` at the next unread character. It holds a view of the text
// and a reference to the file name, so both must outlive it.
class LineParser {
 public:
  LineParser(std::string_view s, const std::string& file, int line) : s_(s), file_(file), line_(line) {}
  [[noreturn]] void fail(const std::string& what) const {
    throw RegFormatError(file_ + ":" + std::to_string(line_) + ": " + what);
  }
  bool atEnd() const { return pos_ >= s_.size(); }
  void skipBlanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  // Moves on only after a match, which lets the caller try one prefix after another.
  bool eat(std::string_view token) {
    if (s_.substr(pos_, token.size()) == token) {
      pos_ += token.size();
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }
  std::string quoted() {
    expect('"');
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c == '\\') {
        if (pos_ >= s_.size()) fail("unfinished escape");
        // Taking the escaped character here keeps an escaped quote from ending the loop.
        c = s_[pos_++];
        if (c != '\\' && c != '"') fail(std::string("unknown escape \\") + c);
      }
      out += c;
    }
    if (pos_ >= s_.size()) fail("unterminated string");
    ++pos_;
    return out;
  }
  // Consumes the whole rest of the line. Nothing but blanks means an empty value.
  std::vector<BYTE> hexBytes() {
    std::vector<BYTE> out;
    std::string_view rest = s_.substr(pos_);
    pos_ = s_.size();
    if (trimBlanks(rest).empty()) return out;
    std::size_t start = 0;
    // With <=, a trailing comma yields one more, empty item, which is refused: "01," fails instead
    // of passing as one byte.
    while (start <= rest.size()) {
      std::size_t comma = rest.find(',', start);
      if (comma == std::string_view::npos) comma = rest.size();
      std::string_view item = trimBlanks(rest.substr(start, comma - start));
      unsigned v = 0;
      auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), v, 16);
      // from_chars stops at the first character that is no digit, so comparing `p` with the end
      // refuses "1g".
      if (item.empty() || item.size() > 2 || ec != std::errc() || p != item.data() + item.size())
        fail("'" + std::string(item) + "' is not a hex byte");
      out.push_back(static_cast<BYTE>(v));
      start = comma + 1;
    }
    return out;
  }
  std::string_view rest() {
    std::string_view r = s_.substr(pos_);
    pos_ = s_.size();
    return r;
  }

 private:
  std::string_view s_;
  const std::string& file_;
  int line_;
  std::size_t pos_ = 0;
};

}  // namespace

RegKey* RegKey::child(std::string_view n) {
  auto it = subkeys.find(n);
  return it == subkeys.end() ? nullptr : it->second.get();
}
const RegKey* RegKey::child(std::string_view n) const {
  auto it = subkeys.find(n);
  return it == subkeys.end() ? nullptr : it->second.get();
}
RegKey& RegKey::ensureChild(std::string_view n) {
  if (RegKey* c = child(n)) return *c;
  auto k = std::make_unique<RegKey>();
  k->name = std::string(n);
  // Taken before the move; the key stays at this address while the map owns it.
  RegKey& ref = *k;
  subkeys.emplace(std::string(n), std::move(k));
  return ref;
}
RegValue* RegKey::value(std::string_view n) {
  // Values are searched in order and without regard to case.
  for (RegValue& v : values) {
    if (equalsNoCase(v.name, n)) return &v;
  }
  return nullptr;
}
const RegValue* RegKey::value(std::string_view n) const {
  for (const RegValue& v : values) {
    if (equalsNoCase(v.name, n)) return &v;
  }
  return nullptr;
}
void RegKey::setValue(RegValue v) {
  if (RegValue* existing = value(v.name)) {
    // An overwritten value keeps its place in the list and the spelling of its name.
    existing->type = v.type;
    existing->data = std::move(v.data);
  } else {
    values.push_back(std::move(v));
  }
}
bool RegKey::removeValue(std::string_view n) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (equalsNoCase(it->name, n)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}
std::unique_ptr<RegKey> RegKey::clone() const {
  auto k = std::make_unique<RegKey>();
  k->name = name;
  k->values = values;
  // Subkeys are held by unique_ptr, so each is copied recursively and the two trees share nothing.
  for (const auto& [n, c] : subkeys) k->subkeys.emplace(n, c->clone());
  return k;
}

std::string RegPath::text() const {
  std::string out = root;
  for (const std::string& p : parts) out += "\\" + p;
  return out;
}

// Splits at backslashes, dropping empty parts, and maps long or short root names to one form.
// HKCR\.txt becomes the local-machine root with the parts SOFTWARE, Classes and .txt. Null for a
// path without parts or with an unknown root.
std::optional<RegPath> parseRegPath(std::string_view path) {
  RegPath out;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t bs = path.find('\\', start);
    if (bs == std::string_view::npos) bs = path.size();
    std::string_view part = path.substr(start, bs - start);
    if (!part.empty()) parts.emplace_back(part);
    start = bs + 1;
  }
  if (parts.empty()) return std::nullopt;
  const std::string& r = parts.front();
  std::vector<std::string> prefix;
  if (equalsNoCase(r, kLocalMachineName) || equalsNoCase(r, "HKLM")) {
    out.root = std::string(kLocalMachineName);
  } else if (equalsNoCase(r, kCurrentUserName) || equalsNoCase(r, "HKCU")) {
    out.root = std::string(kCurrentUserName);
  } else if (equalsNoCase(r, kUsersName) || equalsNoCase(r, "HKU")) {
    out.root = std::string(kUsersName);
  } else if (equalsNoCase(r, "HKEY_CLASSES_ROOT") || equalsNoCase(r, "HKCR")) {
    out.root = std::string(kLocalMachineName);
    prefix = {"SOFTWARE", "Classes"};
  } else {
    return std::nullopt;
  }
  out.parts = prefix;
  out.parts.insert(out.parts.end(), parts.begin() + 1, parts.end());
  return out;
}

RegTree::RegTree() {
  // These roots exist from the start, and parseRegPath() yields no others.
  for (std::string_view r : {kLocalMachineName, kCurrentUserName, kUsersName}) {
    auto k = std::make_unique<RegKey>();
    k->name = std::string(r);
    roots_.emplace(std::string(r), std::move(k));
  }
}

RegTree::RegTree(const RegTree& other) {
  for (const auto& [n, k] : other.roots_) roots_.emplace(n, k->clone());
}

RegTree& RegTree::operator=(const RegTree& other) {
  // Without this test, clear() would destroy the source of a self-assignment.
  if (this != &other) {
    roots_.clear();
    for (const auto& [n, k] : other.roots_) roots_.emplace(n, k->clone());
  }
  return *this;
}

// at() throws std::out_of_range for a name that is not a root; ensure() passes that on.
RegKey& RegTree::root(std::string_view rootName) { return *roots_.at(std::string(rootName)); }

const RegKey* RegTree::find(const RegPath& path) const {
  auto it = roots_.find(path.root);
  if (it == roots_.end()) return nullptr;
  const RegKey* k = it->second.get();
  // A path without parts gives the root key itself.
  for (const std::string& p : path.parts) {
    k = k->child(p);
    if (!k) return nullptr;
  }
  return k;
}

RegKey* RegTree::find(const RegPath& path) {
  return const_cast<RegKey*>(static_cast<const RegTree*>(this)->find(path));
}

RegKey& RegTree::ensure(const RegPath& path) {
  RegKey* k = &root(path.root);
  for (const std::string& p : path.parts) k = &k->ensureChild(p);
  return *k;
}

bool RegTree::remove(const RegPath& path) {
  // A root key cannot be removed.
  if (path.parts.empty()) return false;
  RegPath parentPath{path.root, {path.parts.begin(), path.parts.end() - 1}};
  RegKey* parent = find(parentPath);
  if (!parent) return false;
  // Erasing the entry frees the whole subtree, so pointers to keys inside it become invalid.
  return parent->subkeys.erase(path.parts.back()) > 0;
}

namespace {
// Values of `from` replace those of the same name; whatever exists only in `into` stays.
void mergeKey(RegKey& into, const RegKey& from) {
  for (const RegValue& v : from.values) into.setValue(v);
  for (const auto& [n, c] : from.subkeys) mergeKey(into.ensureChild(c->name), *c);
}
}  // namespace

void RegTree::merge(const RegTree& other) {
  for (const auto& [n, k] : other.roots_) mergeKey(root(n), *k);
}

std::string RegTree::render() const {
  std::string out = "; The registry of a simulated machine.\n";
  for (const auto& [n, k] : roots_) {
    // Starts at the roots' children, since parse() refuses a line that names only a root.
    for (const auto& [cn, c] : k->subkeys) renderKey(*c, k->name + "\\" + c->name, out);
  }
  return out;
}

std::string RegTree::render(const RegPath& below) const {
  std::string out;
  if (const RegKey* k = find(below)) renderKey(*k, below.text(), out);
  return out;
}

RegTree RegTree::parse(std::string_view text, const std::string& fileName) {
  RegTree tree;
  RegKey* current = nullptr;
  std::vector<std::string> seenKeys;
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // A last line without a line break is still handled, and the loop then ends.
    pos = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    LineParser lp(raw, fileName, number);
    if (raw.find('\0') != std::string_view::npos) lp.fail("NUL byte in line");
    std::string_view t = trimBlanks(raw);
    if (t.empty() || t.front() == ';') continue;
    if (t.front() == '[') {
      // A lone "[" fails here too, so substr() below has at least two characters to work with.
      if (t.back() != ']') lp.fail("key line without ']'");
      std::string_view inner = t.substr(1, t.size() - 2);
      auto path = parseRegPath(inner);
      if (!path) lp.fail("'" + std::string(inner) + "' does not start with a known root key");
      if (path->parts.empty()) lp.fail("a root key cannot hold values here");
      for (const std::string& p : path->parts) {
        if (p.size() > 255) lp.fail("key name longer than 255 characters");
      }
      // The normalized path is compared, so HKCR\x and HKLM\SOFTWARE\Classes\x count as the same
      // key.
      std::string folded = foldCase(path->text());
      for (const std::string& s : seenKeys) {
        if (s == folded) lp.fail("key [" + path->text() + "] appears twice");
      }
      seenKeys.push_back(folded);
      // Stays valid while later lines add keys, because each key is a heap object of its own.
      current = &tree.ensure(*path);
      continue;
    }
    if (!current) lp.fail("value before any key");
    LineParser vp(t, fileName, number);
    RegValue v;
    if (vp.eat("@")) {
      v.name.clear();
    } else {
      v.name = vp.quoted();
    }
    vp.skipBlanks();
    vp.expect('=');
    vp.skipBlanks();
    // value() ignores case, so "A" and "a" in one key are duplicates, as are two "@" lines.
    if (current->value(v.name)) vp.fail("value '" + v.name + "' appears twice in its key");
    if (vp.eat("dword:")) {
      std::string_view digits = trimBlanks(vp.rest());
      DWORD d = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d, 16);
      // Eight digits at most, so the number fits a DWORD. Fewer are accepted: "dword:1" is 1.
      if (digits.empty() || digits.size() > 8 || ec != std::errc() || p != digits.data() + digits.size())
        vp.fail("'" + std::string(digits) + "' is not a dword");
      v = makeDwordValue(v.name, d);
    } else if (vp.eat("hex(")) {
      std::string_view rest = vp.rest();
      std::size_t close = rest.find("):");
      if (close == std::string_view::npos) vp.fail("hex(type) without '):'");
      DWORD type = 0;
      std::string_view tdigits = rest.substr(0, close);
      auto [p, ec] = std::from_chars(tdigits.data(), tdigits.data() + tdigits.size(), type, 16);
      if (tdigits.empty() || ec != std::errc() || p != tdigits.data() + tdigits.size())
        vp.fail("'" + std::string(tdigits) + "' is not a value type");
      // vp.rest() has already taken everything, so a second parser reads the bytes after "):" and
      // does its own checking up to the line's end.
      LineParser hp(rest.substr(close + 2), fileName, number);
      v.type = type;
      v.data = hp.hexBytes();
    } else if (vp.eat("hex:")) {
      v.type = REG_BINARY;
      v.data = vp.hexBytes();
    } else if (vp.eat("expand:")) {
      v = makeStringValue(v.name, vp.quoted(), REG_EXPAND_SZ);
    } else if (vp.eat("multi:")) {
      std::u16string all;
      // Needs at least one string. "a","b" is stored as a, 0, b, 0, 0, the layout multiText()
      // takes apart.
      do {
        all += utf8ToUtf16(vp.quoted());
        all.push_back(0);
      } while (vp.eat(","));
      all.push_back(0);
      v.type = REG_MULTI_SZ;
      // The terminators are already in `all`, so none is added.
      v.data = utf16Bytes(all, false);
    } else {
      // Without a known prefix the value must be a quoted string; anything else fails at the
      // missing quote.
      v = makeStringValue(v.name, vp.quoted(), REG_SZ);
    }
    if (!trimBlanks(vp.rest()).empty()) vp.fail("text after the value");
    // Added directly, as the duplicate check above has already run.
    current->values.push_back(std::move(v));
  }
  return tree;
}

RegValue makeStringValue(std::string name, std::string_view utf8, DWORD type) {
  RegValue v;
  v.name = std::move(name);
  v.type = type;
  v.data = utf16Bytes(utf8ToUtf16(utf8), true);
  return v;
}

RegValue makeDwordValue(std::string name, DWORD d) {
  RegValue v;
  v.name = std::move(name);
  v.type = REG_DWORD;
  // Low byte first, whatever the host's byte order: 0x100 is stored as 00 01 00 00.
  v.data = {static_cast<BYTE>(d), static_cast<BYTE>(d >> 8), static_cast<BYTE>(d >> 16), static_cast<BYTE>(d >> 24)};
  return v;
}

std::optional<std::string> valueAsUtf8(const RegValue& v) {
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ && v.type != REG_MULTI_SZ) return std::nullopt;
  // All trailing zero units are cut, but the zeros between the items of a REG_MULTI_SZ stay in the
  // result.
  std::u16string units = unitsOf(v.data);
  while (!units.empty() && units.back() == 0) units.pop_back();
  return utf16ToUtf8(units);
}

}  // namespace platform::win
