// The machine's desktop: the top-level windows of all its processes, found
// by class and title from any process, and brought to the front by their
// owning process.
//
// A window that a process announces gets a socket of its own in the
// machine's folder of the user's runtime directory (mode 0700). Whoever looks
// for windows asks each socket for its class and title; bringing a window to
// the front asks its socket, and the owning process raises and activates it.
// A process that dies leaves a socket nobody answers, which the next look
// clears away. Only processes of the same user are answered.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::win {

struct DesktopWindow {
  std::string windowClass;
  std::string title;
  pid_t pid = 0;
  unsigned broughtToFront = 0;   // how often its owner was asked to raise it
  std::filesystem::path address;  // its socket
};

class Desktop {
 public:
  explicit Desktop(const std::filesystem::path& machineDir);
  // The desktop of System::current()'s machine.
  static Desktop& current();

  const std::filesystem::path& folder() const { return folder_; }

  // A window of this process, on the desktop until the entry goes.
  class Entry {
   public:
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    void setTitle(std::string title);
    const std::filesystem::path& address() const;

    struct State;  // shared with the serving thread

   private:
    friend class Desktop;
    explicit Entry(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // Announces a window. `bringToFront` runs on a thread of the desktop, so it
  // must hand the work to the window's own thread and return. Null when the
  // desktop's folder cannot be used.
  std::unique_ptr<Entry> announce(std::string windowClass, std::string title, std::function<void()> bringToFront);

  // Every window on the desktop, in no fixed order.
  std::vector<DesktopWindow> windows();
  // The first window of that class (case-blind, as class names are) and that
  // exact title; nullopt for either matches any.
  std::optional<DesktopWindow> find(std::optional<std::string_view> windowClass, std::optional<std::string_view> title);
  // Asks the owner to raise and activate the window; false when it is gone.
  bool bringToFront(const DesktopWindow& window);
  // What the window says of itself now; nullopt when it is gone.
  std::optional<DesktopWindow> query(const std::filesystem::path& address);

 private:
  std::filesystem::path folder_;
};

}  // namespace platform::win
