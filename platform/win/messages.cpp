/*
 * Keeps a table of receivers by window handle and one queue of messages for them all. Posting
 * appends under mutex_ and then calls the wake hook; dispatchPending takes the whole queue and
 * runs the receivers. Hooks and receivers are called with the mutex released, because it is not
 * recursive and they may call back into the queue.
 */
#include "platform/win/messages.h"

#include <vector>

#include "platform/win/errors.h"
#include "platform/win/window_handles.h"

namespace platform::win {

namespace {
std::uintptr_t tokenOf(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }
HWND windowOf(std::uintptr_t token) { return reinterpret_cast<HWND>(token); }
}  // namespace

MessageQueue& MessageQueue::instance() {
  static MessageQueue queue;
  return queue;
}

HWND MessageQueue::createWindow(MessageReceiver receiver) {
  HWND window = newWindowHandle();
  std::lock_guard lock(mutex_);
  windows_.emplace(tokenOf(window), std::move(receiver));
  return window;
}

void MessageQueue::destroyWindow(HWND window) {
  std::lock_guard lock(mutex_);
  windows_.erase(tokenOf(window));
  // This clears only queue_; a batch already being dispatched is covered by the lookup in
  // dispatchPending.
  std::erase_if(queue_, [&](const Message& m) { return m.hwnd == window; });
}

bool MessageQueue::isWindow(HWND window) const {
  std::lock_guard lock(mutex_);
  return windows_.count(tokenOf(window)) != 0;
}

BOOL MessageQueue::postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (!windows_.count(tokenOf(window))) {
      setLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    queue_.push_back(Message{window, message, wParam, lParam});
    // Copied under the lock, so setWakeHook can replace the hook while this copy is being called.
    wake = wake_;
  }
  if (wake) wake();
  return TRUE;
}

std::size_t MessageQueue::broadcast(UINT message, WPARAM wParam, LPARAM lParam) {
  std::function<void()> wake;
  std::size_t reached = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, receiver] : windows_) {
      queue_.push_back(Message{windowOf(token), message, wParam, lParam});
      ++reached;
    }
    wake = wake_;
  }
  // With no windows nothing was queued, so the hook is not called.
  if (wake && reached) wake();
  return reached;
}

std::size_t MessageQueue::dispatchPending() {
  std::deque<Message> batch;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves queue_ empty for messages posted by receivers, so a receiver that posts to
    // itself cannot keep this call running forever.
    batch.swap(queue_);
  }
  std::size_t delivered = 0;
  for (const Message& m : batch) {
    MessageReceiver receiver;
    {
      // A window destroyed by an earlier receiver of this batch takes nothing.
      std::lock_guard lock(mutex_);
      auto it = windows_.find(tokenOf(m.hwnd));
      if (it == windows_.end()) continue;
      // A copy, so a receiver that destroys its own window does not delete the function it is
      // running in.
      receiver = it->second;
    }
    receiver(m);
    ++delivered;
  }
  return delivered;
}

std::size_t MessageQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  // Messages already taken into a running batch are not counted.
  return queue_.size();
}

void MessageQueue::setWakeHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(hook);
}

BOOL postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return MessageQueue::instance().postMessage(window, message, wParam, lParam);
}

}  // namespace platform::win
