// kalvhost --json as a script reads it: every command of a session, every
// line on standard output and standard error one JSON object, read by
// Python's own parser and checked against the objects and fields that
// docs/kalvhost.md lists (no field missing, none more, each of its type,
// every state a word of the one vocabulary), with names and paths of
// non-ASCII and non-UTF-8 bytes given back byte for byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "platform/win/process.h"
#include "sim/machine/machine_dir.h"
#include "sim/machine/temp_machine.h"
#include "tools/kalvhost/tests/host_run.h"

namespace fs = std::filesystem;
using namespace raidhost::testing;
using sim::machine::TempMachine;

namespace {

// Reads kalvhost's output files (standard output, then standard error, of
// each run) and checks each line against the tables of the document.
const char kChecker[] = R"PY(import json, re, sys
doc = open(sys.argv[1], encoding='utf-8').read()
tables, cur = {}, None
for line in doc.splitlines():
    m = re.match(r'### `(\w+)`( \(value\))?$', line)
    if m:
        cur = m.group(1)
        tables[cur] = {'value': bool(m.group(2)), 'fields': {}}
        continue
    if line.startswith('## '):
        cur = None
    if cur and line.startswith('| `'):
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        kind = cells[1]
        tables[cur]['fields'][cells[0].strip('`')] = (kind.replace(', optional', ''), kind.endswith(', optional'))
states = re.findall(r'^\| `([a-z-]+)`(?:, `([a-z-]+)`)?(?:, `([a-z-]+)`)? \|', doc.split('## Array states')[1].split('##')[0], re.M)
array_states = {w for row in states for w in row if w}
member_states = {'good', 'rebuilding', 'recoverable', 'missing', 'other'}
disk_states = {'member', 'free', 'absent', 'lost', 'not-in-service'}
aliases = {'write': 'read', 'tur': 'inquiry', 'unplug': 'plug'}
errors, seen = [], set()

def is_type(v, t, where):
    for alt in t.split(' or '):
        alt = alt.strip()
        if alt == 'null' and v is None: return True
        if alt == 'text' and isinstance(v, str): return True
        if alt == 'integer' and isinstance(v, int) and not isinstance(v, bool): return True
        if alt == 'number' and isinstance(v, (int, float)) and not isinstance(v, bool): return True
        if alt == 'boolean' and isinstance(v, bool): return True
        if alt.startswith('[') and isinstance(v, list):
            return all(is_type(x, alt[1:-1], where + '[]') for x in v)
        if alt.startswith('{') and isinstance(v, dict):
            check(v, alt[1:-1], where)
            return True
    return False

def check(o, name, where):
    seen.add(name)
    table = tables.get(name)
    if table is None:
        errors.append(where + ': no table ' + name); return
    fields = table['fields']
    for k in o:
        if k not in fields: errors.append('%s: field %s is not in the table of %s' % (where, k, name))
    for k, (t, optional) in fields.items():
        if k not in o:
            if not optional: errors.append('%s: %s has no %s' % (where, name, k))
            continue
        if not is_type(o[k], t, where + '.' + k):
            errors.append('%s: %s.%s = %r is not %s' % (where, name, k, o[k], t))
        if k == 'state' and isinstance(o[k], str):
            words = member_states if name in ('member', 'listMember') else disk_states if name == 'disk' else array_states
            if o[k] not in words: errors.append('%s: %s.state %r is no word of its vocabulary' % (where, name, o[k]))

objects = []
for path in sys.argv[2:]:
    raw = open(path, 'rb').read()
    text = raw.decode('utf-8')  # what kalvhost writes is UTF-8, whatever the names hold
    for n, line in enumerate(text.splitlines(), 1):
        where = '%s:%d' % (path, n)
        try:
            o = json.loads(line)
        except ValueError as e:
            errors.append('%s: not JSON (%s): %r' % (where, e, line)); continue
        if not isinstance(o, dict) or 'object' not in o:
            errors.append(where + ': not an object naming itself'); continue
        objects.append(o)
        check(o, aliases.get(o['object'], o['object']), where)
for name, table in tables.items():
    if name not in seen: errors.append('no output had a ' + name)
# The bytes' own text: a name of UTF-8 letters, a path of a byte that is no UTF-8.
names = [a['name'] for o in objects if o['object'] == 'arrays' for a in o['arrays']]
if 'Ünï ☃' not in names: errors.append('the name is not given back: %r' % names)
files = [o['file'].encode('utf-8', 'surrogateescape') for o in objects if o['object'] == 'read']
if b'back-\xff\xfe.bin' not in files: errors.append('the file name is not given back: %r' % files)
for e in errors: print(e)
print(len(objects), 'objects')
sys.exit(1 if errors else 0)
)PY";

template <typename Machine>
void smallDefault(Machine& m) {
  std::string ini = fileBytes(m.dir() / "machine.ini");
  for (std::size_t at; (at = ini.find("sectors = 16777216")) != std::string::npos;)
    ini.replace(at, 18, "sectors = 100000");
  m.writeDescription(ini);
}

}  // namespace

TEST(KalvhostJson, EveryLineOfEveryCommandIsADocumentedObject) {
  // A machine folder with "ü" in its name: its path is in the start object.
  TempMachine parent(TempMachine::From::Empty);
  const fs::path dir = parent.dir() / "Maschine-\xc3\xbc";
  sim::machine::copyMachine(sim::machine::templateMachineDir(), dir);
  struct {
    fs::path d;
    const fs::path& dir() const { return d; }
    void writeDescription(const std::string& ini) const { std::ofstream(d / "machine.ini") << ini; }
  } m{dir};
  smallDefault(m);
  noiseFile(m.dir() / "data.bin", 64 * 512, 3);
  std::vector<fs::path> outputs;
  int n = 0;
  auto run = [&](const std::vector<std::string>& args, int code, const fs::path& input = {}) {
    const fs::path out = m.dir() / ("out" + std::to_string(n) + ".txt"), err = m.dir() / ("err" + std::to_string(n) + ".txt");
    ++n;
    std::string command = "'" SD_KALVHOST "' --json --machine '" + m.dir().string() + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " > '" + out.string() + "' 2> '" + err.string() + "'";
    if (!input.empty()) command += " < '" + input.string() + "'";
    auto r = sim::machine::runProgram("/bin/sh", {"-c", command}, m.dir());
    EXPECT_EQ(r.code, code) << command << "\n" << fileBytes(out) << fileBytes(err);
    outputs.push_back(out);
    outputs.push_back(err);
  };
  // A leftover of a killed read, named in the machine's list of temporary files.
  fs::create_directories(m.dir() / "state");
  std::ofstream(m.dir() / ".old.bin.kalvhost-AbCdEf") << "left";
  std::ofstream(m.dir() / "state/kalvhost.temporary") << (m.dir() / ".old.bin.kalvhost-AbCdEf").string() << "\n";
  run({"undefine", "2,3"}, 0);
  run({"define", "stripe", "2,3", "--block", "16"}, 0);
  EXPECT_FALSE(fs::exists(m.dir() / ".old.bin.kalvhost-AbCdEf"));
  std::ofstream(m.dir() / "script.txt")
      << "list\ncontrollers\narrays\ndisks\nenclosures\ninquiry 0 0\ntur 0 3\n"
         "write 0 0 0 data.bin\nread 0 0 0 8 \"back-\xff\xfe.bin\"\n"
         "rename 0 0 \"Ünï ☃\"\narrays\nhotspare off\nrates --sync 9\ncache on\n"
         "check 0 0 start\ncheck 0 0 stop\nwait 4\n"
         "unplug 1\nwait 0 0 degraded 30\nwait 2\nsleep 0.1\nevents --wait 10\n"
         "plug 1\nevents --wait 30\nrebuild 0 0 start 1\nprogress 0 0 600\n"
         "delete 0 1\ncreate stripe 2,3 --name Again --block 32\n"
         "events --clear\nwait 0 0 absent 1\n";
  run({"session", "script.txt"}, 1);  // its last line fails: an error object
  std::ofstream(m.dir() / "bad.txt") << "create parity 2,3\n";
  run({"session", "bad.txt"}, 2);
  // The machine held by another: the wait is said, then the refusal.
  {
    int fd = ::open((m.dir() / "state/kalvhost.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    run({"--wait-lock", "0.3", "arrays"}, 4);
    ::close(fd);
  }
  // A parallel channel's drive box: its LED.
  fs::remove_all(m.dir() / "state");
  m.writeDescription("[raid.0]\nkind = parallel\n[raid.0.disk.0]\nport = 0\nsectors = 100000\n[raid.0.box.0]\nfull = yes\n");
  run({"enclosures"}, 0);
  // An array the driver holds but does not serve (its second disk is gone
  // from the machine): an INQUIRY that ends with sense data.
  fs::remove_all(m.dir() / "state");
  m.writeDescription(smallDisks(4) + "[raid.0.array.0]\nlayout = stripe\ndisks = 2, 3\nslot = 1\n");
  run({"tur", "0", "1"}, 0);
  m.writeDescription(smallDisks(3));
  run({"inquiry", "0", "1"}, 0);
  // A check on its own, followed to its end, stopped by Ctrl-C: the chore
  // it stopped is named.
  fs::remove_all(m.dir() / "state");
  m.writeDescription("[raid.0]\n[raid.0.disk.0]\nport = 0\nsectors = 16777216\n[raid.0.disk.1]\nport = 1\nsectors = 16777216\n"
                     "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n");
  {
    const fs::path out = m.dir() / "out-stopped.txt", err = m.dir() / "err-stopped.txt";
    std::string command = "exec '" SD_KALVHOST "' --json --machine '" + m.dir().string() + "' check 0 0 start > '" +
                          out.string() + "' 2> '" + err.string() + "'";
    platform::win::DWORD error = 0;
    auto p = platform::win::startProcess("/bin/sh", {"-c", command}, m.dir(), &error, m.dir() / "sh.txt");
    ASSERT_TRUE(p);
    for (int i = 0; i < 2000 && fileBytes(out).find("\"object\":\"chore\"") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(p->pid(), SIGINT);
    EXPECT_EQ(p->wait(std::chrono::seconds(120)).value_or(-1), 3) << fileBytes(out) << fileBytes(err);
    EXPECT_NE(fileBytes(err).find("\"chores\":[{\"array\":\"0.0\",\"chore\":\"check\""), std::string::npos)
        << fileBytes(err);
    outputs.push_back(out);
    outputs.push_back(err);
  }
  std::ofstream(m.dir() / "check.py") << kChecker;
  std::vector<std::string> args = {(m.dir() / "check.py").string(), KALVHOST_DOC};
  for (const fs::path& p : outputs) args.push_back(p.string());
  auto checked = sim::machine::runProgram("/usr/bin/python3", args, m.dir());
  std::string said;
  for (const fs::path& p : outputs) said += p.filename().string() + ":\n" + fileBytes(p);
  EXPECT_EQ(checked.code, 0) << checked.output << said;
}
