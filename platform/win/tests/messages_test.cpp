/*
 * Tests the message queue, in which posting only stores a message and dispatchPending later runs
 * the receivers on the calling thread. The tests check order, the dropping of messages for
 * destroyed windows, and receivers that change the queue while it is being dispatched. They also
 * post from several threads, broadcast, and check that handles stay distinct from those of the
 * window table.
 */
#include "platform/win/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/win/errors.h"
#include "platform/win/window_table.h"

using namespace platform::win;

namespace {

// Posts go to a, b, a and must arrive in just that order, so the queue keeps one order across its
// windows and not one per window.
TEST(Messages, PostedMessagesWaitForDispatchAndArriveInOrderAtTheirWindow) {
  MessageQueue q;
  std::vector<std::pair<char, Message>> got;
  HWND a = q.createWindow([&](const Message& m) { got.push_back({'a', m}); });
  HWND b = q.createWindow([&](const Message& m) { got.push_back({'b', m}); });
  ASSERT_NE(a, b);
  // The -1 and 0x7FFFFFFF check that lParam keeps its sign and its full positive range.
  EXPECT_TRUE(q.postMessage(a, WM_USER, 1, -1));
  EXPECT_TRUE(q.postMessage(b, WM_USER + 1, 2, 0x7FFFFFFF));
  EXPECT_TRUE(q.postMessage(a, WM_USER, 3, 4));
  EXPECT_TRUE(got.empty()) << "posting never runs the receiver";
  EXPECT_EQ(q.pendingCount(), 3u);
  EXPECT_EQ(q.dispatchPending(), 3u);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, 'a');
  EXPECT_EQ(got[0].second.hwnd, a);
  EXPECT_EQ(got[0].second.wParam, 1u);
  EXPECT_EQ(got[0].second.lParam, -1);
  EXPECT_EQ(got[1].first, 'b');
  EXPECT_EQ(got[1].second.message, WM_USER + 1);
  EXPECT_EQ(got[1].second.lParam, 0x7FFFFFFF);
  EXPECT_EQ(got[2].second.wParam, 3u);
}

TEST(Messages, AWindowThatIsGoneTakesNoMessages) {
  MessageQueue q;
  int delivered = 0;
  HWND a = q.createWindow([&](const Message&) { ++delivered; });
  HWND b = q.createWindow([&](const Message&) { ++delivered; });
  EXPECT_TRUE(q.postMessage(a, WM_USER, 0, 0));
  EXPECT_TRUE(q.postMessage(b, WM_USER, 0, 0));
  // Two messages wait at this point, one for each window; destroying `a` takes its own out and
  // leaves the other.
  q.destroyWindow(a);
  EXPECT_FALSE(q.isWindow(a));
  EXPECT_TRUE(q.isWindow(b));
  EXPECT_EQ(q.pendingCount(), 1u) << "the messages queued for a destroyed window are dropped";
  setLastError(0);
  EXPECT_FALSE(q.postMessage(a, WM_USER, 0, 0));
  EXPECT_EQ(lastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(q.postMessage(nullptr, WM_USER, 0, 0));
  EXPECT_EQ(q.dispatchPending(), 1u);
  EXPECT_EQ(delivered, 1);
}

TEST(Messages, AReceiverMayPostAndDestroyWhileItRuns) {
  MessageQueue q;
  std::vector<WPARAM> seen;
  HWND other = nullptr;
  // Captured by reference because the handle exists only once createWindow has returned; the
  // receiver first reads it during dispatch.
  HWND self = nullptr;
  self = q.createWindow([&](const Message& m) {
    seen.push_back(m.wParam);
    if (m.wParam == 1) {
      q.postMessage(self, WM_USER, 2, 0);
      q.destroyWindow(other);
    }
  });
  other = q.createWindow([&](const Message&) { seen.push_back(99); });
  q.postMessage(self, WM_USER, 1, 0);
  q.postMessage(other, WM_USER, 0, 0);
  // Two messages were waiting, but the first one's receiver destroys `other`, whose message is
  // dropped undelivered, so the round counts 1. Handling only what was there at the start keeps a
  // receiver that always posts again from holding the loop forever.
  EXPECT_EQ(q.dispatchPending(), 1u) << "what the receiver posted waits for the next round";
  EXPECT_EQ(seen, (std::vector<WPARAM>{1}));
  EXPECT_EQ(q.dispatchPending(), 1u);
  EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2}));
}

TEST(Messages, OtherThreadsPostAndTheWakeHookTellsTheLoop) {
  MessageQueue q;
  // Atomic because posting threads set off the hook. It runs once for each post, 4 times 200, even
  // when messages are already waiting.
  std::atomic<int> wakes{0};
  q.setWakeHook([&] { ++wakes; });
  // Needs no lock: receivers write to it only in dispatchPending, which this thread calls after
  // the join.
  std::vector<std::vector<WPARAM>> perThread(4);
  HWND w = q.createWindow([&](const Message& m) { perThread[m.lParam].push_back(m.wParam); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (WPARAM i = 0; i < 200; ++i) q.postMessage(w, WM_USER, i, t);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wakes.load(), 800);
  EXPECT_EQ(q.dispatchPending(), 800u);
  for (const auto& list : perThread) {
    ASSERT_EQ(list.size(), 200u);
    for (WPARAM i = 0; i < 200; ++i) EXPECT_EQ(list[i], i) << "each thread's messages keep their order";
  }
}

TEST(Messages, ABroadcastReachesEveryWindow) {
  MessageQueue q;
  std::vector<HWND> reached;
  HWND a = q.createWindow([&](const Message& m) { reached.push_back(m.hwnd); });
  HWND b = q.createWindow([&](const Message& m) { reached.push_back(m.hwnd); });
  // Returns how many windows the message was posted to, here both; they then receive it in order
  // of creation.
  EXPECT_EQ(q.broadcast(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0), 2u);
  q.dispatchPending();
  EXPECT_EQ(reached, (std::vector<HWND>{a, b}));
}

TEST(Messages, AQueuesWindowAndATableWindowNeverShareAHandle) {
  // A handle of one layer passed to the other must name no window there:
  // the queue's receivers, another queue's and the window table's records
  // all take their handles from one source.
  MessageQueue q, other;
  WindowTable& table = WindowTable::instance();
  // Insertion fails on a handle seen before, so this checks all 24 handles against each other and
  // not only those of one round.
  std::set<HWND> seen;
  std::vector<HWND> tableWindows;
  for (int i = 0; i < 8; ++i) {
    HWND queued = q.createWindow([](const Message&) {});
    HWND elsewhere = other.createWindow([](const Message&) {});
    HWND recorded = table.create({});
    tableWindows.push_back(recorded);
    EXPECT_TRUE(seen.insert(queued).second) << i;
    EXPECT_TRUE(seen.insert(elsewhere).second) << i;
    EXPECT_TRUE(seen.insert(recorded).second) << i;
    EXPECT_FALSE(q.isWindow(recorded)) << "a table window takes no queued messages";
    EXPECT_FALSE(table.exists(queued)) << "a queue's window is no record of the table";
  }
  // The table is shared by the whole process, unlike the two queues, so the records made here have
  // to be removed by hand.
  for (HWND w : tableWindows) table.destroy(w);
}

}  // namespace
