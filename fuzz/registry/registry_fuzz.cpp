// The registry's text form (".reg"): any text through the parser; what it
// reads is rendered, parsed again, and served by the registry API from a file.
//
// Properties:
// - a refusal is a RegFormatError that names the file and a line of the text;
// - parse, render, parse gives the same tree (names, value order, types and
//   bytes), and rendering that tree again gives the same text;
// - the registry reading the rendered file reports exactly that tree through
//   its API: every key opens, its counts, subkey names in order, value names,
//   types and bytes by enumeration and by query; the export is the same text;
//   no handle stays open.
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/common/check.h"
#include "fuzz/common/scratch.h"
#include "platform/win/reg_tree.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"

using namespace platform::win;
using sdfuzz::shown;

namespace {

// Returns -1 when the message does not start with the file name, and 0 when no digit follows it;
// the caller's test for a line of at least 1 refuses both. The bound on `line` is tested before
// each multiplication, so the largest result is 99999999 * 10 + 9 = 999999999, which fits an int.
int lineOf(const std::string& what) {
  const std::string prefix = "registry.reg:";
  if (what.rfind(prefix, 0) != 0) return -1;
  int line = 0;
  for (std::size_t at = prefix.size(); at < what.size() && what[at] >= '0' && what[at] <= '9' && line < 100000000; ++at)
    line = line * 10 + (what[at] - '0');
  return line;
}

// Compares two trees depth first and lengthens `path` on the way down, so that a failure names the
// exact key. Names must match to the letter, and values and subkeys must match in order as well as
// in content.
void sameKey(const RegKey& a, const RegKey& b, const std::string& path) {
  FUZZ_CHECK(a.name == b.name, "key " + shown(path) + " is named " + shown(b.name));
  FUZZ_CHECK(a.values.size() == b.values.size(), "key " + shown(path) + ": the number of values changed");
  // The loop is bounded by `a` alone, so the size check above has to come first.
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    const RegValue &x = a.values[i], &y = b.values[i];
    FUZZ_CHECK(x.name == y.name && x.type == y.type && x.data == y.data,
               "key " + shown(path) + ": value '" + shown(x.name) + "' of type " + std::to_string(x.type) +
                   " came back as '" + shown(y.name) + "' of type " + std::to_string(y.type));
  }
  FUZZ_CHECK(a.subkeys.size() == b.subkeys.size(), "key " + shown(path) + ": the number of subkeys changed");
  auto i = a.subkeys.begin();
  auto j = b.subkeys.begin();
  // `j` moves in step with `i` and is never tested against its own end; the equal subkey counts
  // just checked keep it in range.
  for (; i != a.subkeys.end(); ++i, ++j) sameKey(*i->second, *j->second, path + "\\" + i->second->name);
}

// Checks one key through the API against its node in the tree, then calls itself for the children.
// `path` is counted from `root`, so every level is opened by its full path and not through the
// parent's handle.
void servedAsTree(Registry& reg, HKEY root, const std::string& path, const RegKey& key) {
  HKEY h = nullptr;
  LONG rc = reg.openKey(root, path, KEY_READ, &h);
  FUZZ_CHECK(rc == ERROR_SUCCESS, "key " + shown(path) + " does not open: " + std::to_string(rc));
  RegKeyInfo info;
  FUZZ_CHECK(reg.queryInfoKey(h, &info) == ERROR_SUCCESS, "no information on " + shown(path));
  FUZZ_CHECK(info.subKeys == key.subkeys.size() && info.values == key.values.size(),
             "key " + shown(path) + " reports other counts");

  // After the loop `index` equals the number of subkeys, and the probe below uses it to ask for
  // one more. With two subkeys, 0 and 1 must succeed and 2 must give ERROR_NO_MORE_ITEMS.
  DWORD index = 0;
  for (const auto& [folded, child] : key.subkeys) {
    char16_t name[kMaxKeyNameChars + 1];
    // Goes in as the buffer's size with room for the terminator and comes back as the length of
    // the name, so it is set afresh for each call.
    DWORD chars = kMaxKeyNameChars + 1;
    rc = reg.enumKeyW(h, index++, name, &chars);
    FUZZ_CHECK(rc == ERROR_SUCCESS && std::u16string(name, chars) == utf8ToUtf16(child->name),
               "subkey " + std::to_string(index - 1) + " of " + shown(path) + " is not " + shown(child->name));
  }
  {
    char16_t name[kMaxKeyNameChars + 1];
    DWORD chars = kMaxKeyNameChars + 1;
    FUZZ_CHECK(reg.enumKeyW(h, index, name, &chars) == ERROR_NO_MORE_ITEMS, "more subkeys than the tree has");
  }

  std::vector<char16_t> name(kMaxValueNameChars + 1);
  // The extra byte keeps the buffer from being empty when the longest value has no data.
  std::vector<BYTE> data(info.maxValueLen + 1);
  for (DWORD i = 0; i < key.values.size(); ++i) {
    const RegValue& v = key.values[i];
    DWORD chars = static_cast<DWORD>(name.size()), type = 0, bytes = static_cast<DWORD>(data.size());
    rc = reg.enumValueW(h, i, name.data(), &chars, &type, data.data(), &bytes);
    FUZZ_CHECK(rc == ERROR_SUCCESS, "value " + std::to_string(i) + " of " + shown(path) + ": " + std::to_string(rc));
    FUZZ_CHECK(std::u16string(name.data(), chars) == utf8ToUtf16(v.name) && type == v.type &&
                   std::vector<BYTE>(data.begin(), data.begin() + bytes) == v.data,
               "value '" + shown(v.name) + "' of " + shown(path) + " is enumerated otherwise");
    // The enumeration left this value's own length in `bytes`; the query needs the full capacity
    // again.
    bytes = static_cast<DWORD>(data.size());
    rc = reg.queryValueW(h, v.name, &type, data.data(), &bytes);
    FUZZ_CHECK(rc == ERROR_SUCCESS && type == v.type && std::vector<BYTE>(data.begin(), data.begin() + bytes) == v.data,
               "value '" + shown(v.name) + "' of " + shown(path) + " queries otherwise: " + std::to_string(rc));
  }
  // Closed before going down, so the walk holds one handle at a time however deep the tree is, and
  // the count of open handles can be zero at the end.
  reg.closeKey(h);
  for (const auto& [folded, child] : key.subkeys) servedAsTree(reg, root, path + "\\" + child->name, *child);
}

}  // namespace

// A refused text ends the run once its line number is checked. An accepted one goes through the
// round trip in memory first and then through the file, so a fault of the parser or renderer shows
// up before the registry is involved.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = sdfuzz::asText(data, size);
  RegTree tree;
  try {
    tree = RegTree::parse(text, "registry.reg");
  } catch (const RegFormatError& e) {
    int line = lineOf(e.what());
    // Counts one more than the newlines: "a\nb" has 2 lines, and a text that ends in a newline has
    // an empty last line which an error may name.
    int lines = 1;
    for (char c : text) lines += c == '\n';
    FUZZ_CHECK(line >= 1 && line <= lines, "a refusal that names no line of the text: " + shown(e.what()));
    return 0;
  }

  std::string rendered = tree.render();
  RegTree again;
  try {
    again = RegTree::parse(rendered, "registry.reg");
  } catch (const RegFormatError& e) {
    FUZZ_CHECK(false, "the rendered tree does not parse: " + shown(e.what()) + "\n" + shown(rendered));
  }
  const std::pair<std::string_view, HKEY> roots[] = {
      {kLocalMachineName, HKEY_LOCAL_MACHINE}, {kCurrentUserName, HKEY_CURRENT_USER}, {kUsersName, HKEY_USERS}};
  // The trees are compared as well as the texts: if render dropped a value, both renderings would
  // still agree, and only this comparison would show the loss.
  for (const auto& [rootName, handle] : roots) sameKey(tree.root(rootName), again.root(rootName), std::string(rootName));
  FUZZ_CHECK(again.render() == rendered, "rendering is not stable:\n" + shown(rendered));

  // The stream below is a temporary that closes at the end of its statement, so the file is
  // complete before the registry reads it. Binary mode keeps the bytes as rendered, and truncation
  // removes what an earlier input left under the same name.
  const std::filesystem::path file = sdfuzz::scratch().path() / "registry.reg";
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << rendered; }
  Registry reg(file);
  for (const auto& [rootName, handle] : roots) {
    // Paths start at the child's name because the root is already given by its handle.
    for (const auto& [folded, child] : tree.root(rootName).subkeys) servedAsTree(reg, handle, child->name, *child);
  }
  // Exported after all the reading above, so this also shows that opening, enumerating and
  // querying changed nothing.
  FUZZ_CHECK(reg.exportText() == rendered, "the registry exports another text");
  FUZZ_CHECK(reg.openKeyCount() == 0, "a key handle stayed open");
  return 0;
}
