/*
 * Lets processes of one user find each other's windows through Unix sockets in a common folder.
 * announce() binds a socket, fills a State and hands it to Server, whose single thread polls the
 * listening sockets and answers "info" and "front" one client at a time. On the asking side,
 * windows() lists the folder and query() and bringToFront() send their requests through ask().
 * Entry and Server share the State, so it lives until both have let go. Locks are taken in the
 * order serveMutex_, then mutex_ or State::mutex.
 */
#include "platform/win/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/win/named_lock.h"
#include "platform/win/system.h"
#include "platform/win/text.h"

namespace fs = std::filesystem;

namespace platform::win {

namespace {

// Longer than kRequestTimeoutMs: a silent client served just before is dropped after 1000 ms,
// which leaves about another 1000 ms for the answer.
constexpr int kReplyTimeoutMs = 2000;
constexpr int kRequestTimeoutMs = 1000;
constexpr std::size_t kMaxLine = 8192;

// Class and title travel as one line of tab-separated fields.
std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes escape(): backslash-t gives a tab, backslash-n a line break, and any other escaped
// character stands for itself, which covers the doubled backslash. A lone backslash at the end is
// kept.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Gives one more piece than there are tabs, empty pieces included, so an empty text gives one
// empty piece. The views point into s, which must outlive them.
std::vector<std::string_view> splitTabs(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = s.find('\t', start);
    out.push_back(s.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

bool fillAddress(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // sun_path must also hold the closing zero: with its 108 bytes on Linux, a path of 107
  // characters fits and one of 108 is refused.
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Reads one line (without its '\n') within the time-out.
std::optional<std::string> readLine(int fd, int timeoutMs) {
  std::string line;
  char buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<std::size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
    // Tested once per chunk, after the search for the line end, so the text held does not exceed
    // kMaxLine plus one buffer: 8192 + 512 bytes.
    if (line.size() > kMaxLine) return std::nullopt;
  }
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool peerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

struct Desktop::Entry::State {
  // Guards title and broughtToFront, which change after announce(). The class, hook and address
  // are set before the state is shared and stay as they are.
  std::mutex mutex;
  std::string windowClass;
  std::string title;
  std::function<void()> bringToFront;
  unsigned broughtToFront = 0;
  int fd = -1;
  fs::path address;
  std::atomic<bool> removed{false};
};

namespace {

using State = Desktop::Entry::State;

// One thread per process answers for all the windows it announced.
class Server {
 public:
  static Server& instance() {
    static Server* server = new Server;  // lives as long as the process
    return *server;
  }

  void add(std::shared_ptr<State> state) {
    std::lock_guard lock(mutex_);
    states_.push_back(std::move(state));
    // Ends the current poll, so that the next round includes the new socket.
    wake();
  }

  // Takes the window off the desktop at once; its socket is closed by the
  // serving thread, which may still be looking at it.
  void remove(State& state) {
    // Waits for a request being answered, so the hook does not run once this returns. serve()
    // reads the request before it takes this mutex, so a slow client does not hold up a removal.
    std::lock_guard serving(serveMutex_);
    std::lock_guard lock(mutex_);
    state.removed = true;
    ::unlink(state.address.c_str());
    wake();
  }

 private:
  Server() {
    // Non-blocking at both ends: run() drains the pipe until read() fails, and a full pipe does
    // not stall wake(), since a byte already waiting is enough. Without a pipe, poll() skips the
    // entry with descriptor -1.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    std::thread([this] { run(); }).detach();
  }

  void wake() {
    if (wake_[1] >= 0) {
      char c = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }
  }

  void run() {
    for (;;) {
      std::vector<std::shared_ptr<State>> live;
      {
        std::lock_guard lock(mutex_);
        std::erase_if(states_, [](const std::shared_ptr<State>& s) {
          if (!s->removed) return false;
          ::close(s->fd);
          return true;
        });
        // The copy keeps the states alive while mutex_ is free. Their sockets are closed only
        // above, between two polls, so a descriptor number in this round cannot be reused for
        // something else.
        live = states_;
      }
      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      for (const auto& s : live) fds.push_back({s->fd, POLLIN, 0});
      int r = ::poll(fds.data(), fds.size(), -1);
      if (r < 0) {
        // A lasting poll error would otherwise spin this loop.
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (fds[0].revents) {
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
      for (std::size_t i = 0; i < live.size(); ++i) {
        // fds[0] is the wake pipe, so window i sits at i + 1.
        if (!(fds[i + 1].revents & POLLIN)) continue;
        int client = ::accept4(live[i]->fd, nullptr, nullptr, SOCK_CLOEXEC);
        // The listening socket is non-blocking, so a client that has already gone gives an error
        // here instead of a wait.
        if (client < 0) continue;
        serve(client, *live[i]);
        ::close(client);
      }
    }
  }

  void serve(int client, State& state) {
    if (!peerIsThisUser(client)) return;
    auto request = readLine(client, kRequestTimeoutMs);
    if (!request) return;
    std::lock_guard serving(serveMutex_);
    // The entry may have gone while the request was being read. The client then sees the
    // connection close without an answer, which readLine() turns into nullopt.
    if (state.removed) return;
    std::string reply;
    {
      std::lock_guard lock(state.mutex);
      if (*request == "front") {
        ++state.broughtToFront;
        // The hook runs with serveMutex_ and state.mutex held: calling setTitle() or destroying
        // the entry from inside it would lock a mutex this thread already owns.
        if (state.bringToFront) state.bringToFront();
        reply = "ok\n";
      } else if (*request == "info") {
        // Escaping the two texts keeps the line at exactly four fields, the number query() insists
        // on.
        reply = std::to_string(::getpid()) + "\t" + std::to_string(state.broughtToFront) + "\t" +
                escape(state.windowClass) + "\t" + escape(state.title) + "\n";
      } else {
        reply = "?\n";
      }
    }
    writeAll(client, reply);
  }

  std::mutex mutex_;
  std::mutex serveMutex_;
  std::vector<std::shared_ptr<State>> states_;
  int wake_[2] = {-1, -1};
};

std::atomic<unsigned> gNextWindow{1};

// Sends one request to a window's socket and returns its answer. A socket
// that nobody listens on any more is removed.
std::optional<std::string> ask(const fs::path& address, std::string_view request) {
  struct stat st {};
  // lstat() does not follow links, so a link to a socket is refused like any other file that is
  // not this user's own socket.
  if (::lstat(address.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
  sockaddr_un addr;
  if (!fillAddress(address, addr)) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    if (e == ECONNREFUSED) ::unlink(address.c_str());
    return std::nullopt;
  }
  std::optional<std::string> reply;
  if (writeAll(fd, std::string(request) + "\n")) reply = readLine(fd, kReplyTimeoutMs);
  ::close(fd);
  return reply;
}

}  // namespace

Desktop::Desktop(const fs::path& machineDir) : folder_(machineRuntimeDir(machineDir) / "desktop") {
  ::mkdir(folder_.c_str(), 0700);
}

Desktop& Desktop::current() {
  static std::mutex mutex;
  // One desktop per machine folder, not freed, so a returned reference stays valid when the
  // current machine changes.
  static std::map<fs::path, std::unique_ptr<Desktop>>* desktops = new std::map<fs::path, std::unique_ptr<Desktop>>;
  fs::path machine = System::current().machineDir();
  std::lock_guard lock(mutex);
  auto& d = (*desktops)[machine];
  if (!d) d = std::make_unique<Desktop>(machine);
  return *d;
}

Desktop::Entry::~Entry() { Server::instance().remove(*state_); }

void Desktop::Entry::setTitle(std::string title) {
  std::lock_guard lock(state_->mutex);
  state_->title = std::move(title);
}

const fs::path& Desktop::Entry::address() const { return state_->address; }

std::unique_ptr<Desktop::Entry> Desktop::announce(std::string windowClass, std::string title,
                                                  std::function<void()> bringToFront) {
  auto state = std::make_shared<State>();
  state->windowClass = std::move(windowClass);
  state->title = std::move(title);
  state->bringToFront = std::move(bringToFront);
  // The pid separates processes and the counter the windows of one process: the third window of
  // process 41 is w-41-3.sock.
  state->address = folder_ / ("w-" + std::to_string(::getpid()) + "-" + std::to_string(gNextWindow++) + ".sock");
  sockaddr_un addr;
  if (!fillAddress(state->address, addr)) {
    std::fprintf(stderr, "desktop: the path %s is too long for a socket\n", state->address.c_str());
    return nullptr;
  }
  state->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state->fd < 0) return nullptr;
  ::unlink(state->address.c_str());
  // bind() refuses a name that exists, so a socket left by an earlier process with the same pid is
  // unlinked first.
  if (::bind(state->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(state->fd, 8) != 0) {
    std::fprintf(stderr, "desktop: cannot listen on %s: %s\n", state->address.c_str(), std::strerror(errno));
    ::close(state->fd);
    return nullptr;
  }
  ::chmod(state->address.c_str(), 0600);
  Server::instance().add(state);
  return std::unique_ptr<Entry>(new Entry(state));
}

std::optional<DesktopWindow> Desktop::query(const fs::path& address) {
  auto reply = ask(address, "info");
  if (!reply) return std::nullopt;
  auto fields = splitTabs(*reply);
  if (fields.size() != 4) return std::nullopt;
  DesktopWindow w;
  w.pid = static_cast<pid_t>(std::strtol(std::string(fields[0]).c_str(), nullptr, 10));
  w.broughtToFront = static_cast<unsigned>(std::strtoul(std::string(fields[1]).c_str(), nullptr, 10));
  w.windowClass = unescape(fields[2]);
  w.title = unescape(fields[3]);
  w.address = address;
  return w;
}

std::vector<DesktopWindow> Desktop::windows() {
  std::vector<DesktopWindow> out;
  std::error_code ec;
  // A folder that cannot be listed gives an empty result. The windows are asked in turn, and a
  // silent one costs kReplyTimeoutMs.
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    if (e.path().extension() != ".sock") continue;
    if (auto w = query(e.path())) out.push_back(std::move(*w));
  }
  return out;
}

std::optional<DesktopWindow> Desktop::find(std::optional<std::string_view> windowClass,
                                           std::optional<std::string_view> title) {
  for (DesktopWindow& w : windows()) {
    if (windowClass && !equalsNoCase(w.windowClass, *windowClass)) continue;
    if (title && w.title != *title) continue;
    return std::move(w);
  }
  return std::nullopt;
}

bool Desktop::bringToFront(const DesktopWindow& window) {
  auto reply = ask(window.address, "front");
  // The answer "ok" means the owner took the request; it is also sent when the window has no hook.
  return reply && *reply == "ok";
}

}  // namespace platform::win
