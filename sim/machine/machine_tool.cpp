// machine: makes simulated machines and shows and edits what they hold.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/win/fs.h"
#include "platform/win/reg_tree.h"
#include "platform/win/system.h"
#include "sim/machine/machine_dir.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace {

const char* kUsage =
    "usage: machine [--machine DIR] COMMAND ...\n"
    "\n"
    "The machine is DIR, else $SIM_MACHINE, else the default machine of the build.\n"
    "\n"
    "  create DIR [--from SRC]          make a new machine: a copy of SRC, else of the default machine\n"
    "                                   as the build staged it (its template, which nothing has used)\n"
    "  assemble DIR FRAGMENT...         write DIR's description and registry from .ini and .reg fragments\n"
    "  info                             the machine's folder, description, registry and devices\n"
    "  check                            read the description and the registry; exit 1 if either is bad\n"
    "  devices                          the device files the machine's drivers provide\n"
    "  path WINDOWS-PATH                the host path a Windows path of the machine names\n"
    "  reg export [KEY]                 the registry, or one key and what lies below, as text\n"
    "  reg get KEY [VALUE]              one value's data (the default value without VALUE)\n"
    "  reg set KEY VALUE TYPE DATA...   TYPE is sz, expand_sz, multi_sz (one DATA per item),\n"
    "                                   dword (decimal or 0x hex) or binary (hex bytes, as 01,02)\n"
    "  reg delete KEY [VALUE]           remove a key (and all below it) or one value\n"
    "  reg import FILE                  merge a .reg file into the registry\n";

// Wrong command lines end with exit code 2, failures of a well-formed command with 1.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "machine: %s\n", what.c_str());
  return 1;
}

// Values given on the command line are parsed through the registry's own
// text form, so the rules are the file's rules.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Takes KEY VALUE TYPE DATA, writes them as one line of registry text, then parses that under a
// key header and imports the result. For n, dword and 0x2a the line is "n"=dword:0000002a. A type
// with the wrong number of data items falls through to the usage text.
int regSet(Registry& reg, const std::vector<std::string>& a) {
  if (a.size() < 4) return usage();
  const std::string& key = a[0];
  const std::string& name = a[1];
  const std::string& type = a[2];
  std::vector<std::string> data(a.begin() + 3, a.end());
  // An empty name or @ means the key's default value, which the text form writes as an unquoted @.
  std::string line = (name.empty() || name == "@" ? std::string("@") : quote(name)) + "=";
  if (type == "sz" && data.size() == 1) {
    line += quote(data[0]);
  } else if (type == "expand_sz" && data.size() == 1) {
    line += "expand:" + quote(data[0]);
  } else if (type == "multi_sz" && !data.empty()) {
    line += "multi:";
    // Items a and b give multi:"a","b".
    for (std::size_t i = 0; i < data.size(); ++i) line += (i ? "," : "") + quote(data[i]);
  } else if (type == "dword" && data.size() == 1) {
    unsigned long v = 0;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the number base, so 42 and 0x2a give the same value.
    v = std::strtoul(data[0].c_str(), &end, 0);
    // Text left after the number, as in 12x, is refused through end. errno catches what overflows
    // unsigned long, and the last test what fits a 64-bit unsigned long but not a dword.
    if (data[0].empty() || *end || errno || v > 0xFFFFFFFFul) return fail("'" + data[0] + "' is not a dword");
    char buf[32];
    std::snprintf(buf, sizeof buf, "dword:%08lx", v);
    line += buf;
  } else if (type == "binary" && data.size() == 1) {
    // The bytes go in as typed; judging them is left to the parser.
    line += "hex:" + data[0];
  } else {
    return usage();
  }
  auto path = parseRegPath(key);
  // A bare root such as HKLM has no parts and is refused, because a value needs a key below the
  // root.
  if (!path || path->parts.empty()) return fail("'" + key + "' is not a key path");
  // The header is written from the parsed path, not from the argument, so the parser sees the
  // path's own spelling.
  RegTree tree = RegTree::parse("[" + path->text() + "]\n" + line + "\n", "command line");
  LONG rc = reg.import(tree);
  if (rc != ERROR_SUCCESS) return fail(errorName(static_cast<DWORD>(rc)) + (reg.problem().empty() ? "" : ": " + reg.problem()));
  return 0;
}

// Prints one value to stdout: as plain text if it converts to text and is not a multi_sz,
// otherwise in the notation of the registry file. Without a value name it reads the default value.
int regGet(Registry& reg, const std::vector<std::string>& a) {
  if (a.empty() || a.size() > 2) return usage();
  HKEY key = nullptr;
  auto path = parseRegPath(a[0]);
  if (!path) return fail("'" + a[0] + "' is not a key path");
  HKEY root = path->root == kCurrentUserName ? HKEY_CURRENT_USER
              : path->root == kUsersName     ? HKEY_USERS
                                             : HKEY_LOCAL_MACHINE;
  std::string sub;
  // openKey takes the root as a handle, so the remaining parts are joined again with backslashes.
  for (const std::string& p : path->parts) sub += (sub.empty() ? "" : "\\") + p;
  LONG rc = reg.openKey(root, sub, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return fail(a[0] + ": " + errorName(static_cast<DWORD>(rc)));
  std::string name = a.size() == 2 ? a[1] : "";
  DWORD type = 0, size = 0;
  // The first call passes no buffer and learns the size; the second fetches the data into a buffer
  // of that size.
  rc = reg.queryValueW(key, name, &type, nullptr, &size);
  std::vector<BYTE> data(size);
  if (rc == ERROR_SUCCESS) rc = reg.queryValueW(key, name, &type, data.data(), &size);
  // Closed before the result is judged, so the error return below does not leave the key open.
  reg.closeKey(key);
  if (rc != ERROR_SUCCESS) return fail(a[0] + " \"" + name + "\": " + errorName(static_cast<DWORD>(rc)));
  RegValue v{name, type, data};
  if (auto text = valueAsUtf8(v); text && type != REG_MULTI_SZ) {
    std::cout << *text << "\n";
    return 0;
  }
  // Other types print as the registry file writes them.
  RegTree tree;
  // A tree holding just this value is rendered, and the part behind the equals sign is printed.
  // The search starts at the bracket of the key header, so an equals sign in the key's path is
  // passed over. A dword of 42 prints as dword:0000002a.
  tree.ensure(*path).setValue(v);
  std::string rendered = tree.render(*path);
  std::size_t eq = rendered.find("=", rendered.find(']'));
  std::cout << rendered.substr(eq + 1);
  return 0;
}

// Carries out one command and returns the exit code. The option for the machine counts only in
// front of the command. The commands that make a machine come first, since their folder need not
// exist yet; the others work on a machine that is opened once for all of them.
int run(std::vector<std::string> args) {
  fs::path machineDir = System::machineDirFromEnvironment();
  if (args.size() >= 2 && (args[0] == "--machine" || args[0] == "-m")) {
    machineDir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  const std::string cmd = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());

  if (cmd == "create") {
    if (rest.empty()) return usage();
    fs::path from = sim::machine::templateMachineDir();
    // Accepts exactly DIR, or DIR --from SRC; any other count or word gets the usage text.
    if (rest.size() == 3 && rest[1] == "--from") from = rest[2];
    else if (rest.size() != 1) return usage();
    sim::machine::copyMachine(from, rest[0]);
    std::cout << "machine made in " << fs::absolute(rest[0]).string() << "\n";
    return 0;
  }
  if (cmd == "assemble") {
    if (rest.empty()) return usage();
    std::vector<fs::path> fragments(rest.begin() + 1, rest.end());
    sim::machine::assembleMachine(rest[0], fragments);
    return 0;
  }

  // Tested before the machine is opened, so a mistyped folder gives a plain message.
  if (!fs::is_directory(machineDir)) return fail(machineDir.string() + " is not a machine directory");
  System system(machineDir);
  if (cmd == "check") {
    // Both halves are examined even if the first is bad, so one run reports both problems.
    bool bad = false;
    if (!system.problem().empty()) {
      std::fprintf(stderr, "machine: %s\n", system.problem().c_str());
      bad = true;
    }
    // The text is dropped; the export comes first so that the registry's problem is asked for
    // after a read.
    system.registry().exportText();
    if (!system.registry().problem().empty()) {
      std::fprintf(stderr, "machine: %s\n", system.registry().problem().c_str());
      bad = true;
    }
    if (!bad) std::cout << "machine in " << system.machineDir().string() << " is sound\n";
    return bad ? 1 : 0;
  }
  // A bad description is shown and the listing goes on, while a bad registry ends it with exit
  // code 1.
  if (cmd == "info") {
    std::cout << "machine: " << system.machineDir().string() << "\n";
    if (!system.problem().empty()) std::cout << "description: " << system.problem() << "\n";
    std::cout << "hardware:\n";
    for (const std::string& s : system.config().sections()) {
      auto driver = system.config().value(s, "driver");
      std::cout << "  [" << s << "]" << (driver ? "  driver " + *driver : "") << "\n";
    }
    std::cout << "devices:\n";
    for (const std::string& d : system.devices().names()) std::cout << "  \\\\.\\" << d << "\n";
    std::cout << "registry:";
    std::string text = system.registry().exportText();
    if (!system.registry().problem().empty()) {
      std::cout << " " << system.registry().problem() << "\n";
      return 1;
    }
    std::cout << "\n" << text;
    return 0;
  }
  if (cmd == "devices") {
    for (const std::string& d : system.devices().names()) std::cout << "\\\\.\\" << d << "\n";
    return 0;
  }
  if (cmd == "path") {
    if (rest.size() != 1) return usage();
    // No result means the path leads to no place in the machine, as C:\..\..\etc does; that is
    // exit code 1.
    auto host = system.paths().toHost(rest[0]);
    if (!host) return fail("'" + rest[0] + "' does not name a place in the machine");
    std::cout << host->string() << "\n";
    return 0;
  }
  if (cmd == "reg") {
    if (rest.empty()) return usage();
    Registry& reg = system.registry();
    std::string sub = rest[0];
    std::vector<std::string> a(rest.begin() + 1, rest.end());
    if (sub == "export") {
      if (a.size() > 1) return usage();
      std::string text = reg.exportText(a.empty() ? "" : a[0]);
      // Looked at before printing, so a failed export writes nothing to stdout.
      if (!reg.problem().empty()) return fail(reg.problem());
      std::cout << text;
      return 0;
    }
    if (sub == "get") return regGet(reg, a);
    if (sub == "set") return regSet(reg, a);
    if (sub == "delete") {
      if (a.empty() || a.size() > 2) return usage();
      // One argument removes the key with all below it, two remove a single value. An empty second
      // argument still counts as a value name and does not remove the key.
      LONG rc = a.size() == 1 ? reg.removeKey(a[0]) : reg.removeValue(a[0], a[1]);
      if (rc != ERROR_SUCCESS) return fail(errorName(static_cast<DWORD>(rc)));
      return 0;
    }
    if (sub == "import") {
      if (a.size() != 1) return usage();
      std::string error;
      auto text = readFileCapped(a[0], 64 * 1024 * 1024, &error);
      if (!text) return fail(error);
      // The file is parsed whole before the import starts, so a syntax error in it changes nothing
      // in the registry.
      LONG rc = reg.import(RegTree::parse(*text, a[0]));
      if (rc != ERROR_SUCCESS) return fail(errorName(static_cast<DWORD>(rc)));
      return 0;
    }
    return usage();
  }
  return usage();
}

}  // namespace

// Exceptions from any command end here as one message on stderr and exit code 1.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return run(args);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
