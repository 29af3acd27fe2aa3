// Window messages inside one process: a window is a receiver with a handle,
// and a message posted to it (a number and two 32-bit parameters) waits in
// the queue until the GUI thread dispatches it. Posting works from any
// thread and never runs the receiver itself; dispatching delivers messages
// in the order they were posted. Messages to a window that is gone by then
// are dropped, as the system drops them.
//
// The queue does not run a loop of its own: the program's event loop calls
// dispatchPending() when the wake hook tells it that something arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/win/window_types.h"

namespace platform::win {

inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 7;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

struct Message {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

using MessageReceiver = std::function<void(const Message&)>;

class MessageQueue {
 public:
  MessageQueue() = default;
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // The queue of this process, shared by the program and the libraries it
  // loads (this layer is one shared library per process).
  static MessageQueue& instance();

  // A new window handle whose messages go to `receiver`, on the thread that
  // dispatches. Handles come from the process's one source (window_handles.h):
  // no window of the window table or of another queue has the same.
  HWND createWindow(MessageReceiver receiver);
  // Drops the window and the messages still queued for it.
  void destroyWindow(HWND window);
  bool isWindow(HWND window) const;

  // PostMessage. FALSE with ERROR_INVALID_WINDOW_HANDLE when there is no
  // such window.
  BOOL postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Posts the message to every window that exists now, as a broadcast
  // reaches every top-level window. The number of windows reached.
  std::size_t broadcast(UINT message, WPARAM wParam, LPARAM lParam);

  // Delivers the messages queued when it was called, in order, outside the
  // queue's lock (a receiver may post, create or destroy windows). Messages
  // posted meanwhile wait for the next call. The number delivered.
  std::size_t dispatchPending();
  std::size_t pendingCount() const;

  // Called after each post, on the posting thread, outside the lock: the
  // event loop arranges for dispatchPending() to run on its own thread.
  void setWakeHook(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  std::map<std::uintptr_t, MessageReceiver> windows_;
  std::deque<Message> queue_;
  std::function<void()> wake_;
};

// PostMessage to a window of this process's queue.
BOOL postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform::win
