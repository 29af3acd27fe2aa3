/*
 * Tests locks that are shared by name among the users of one machine directory, both between
 * objects in one process and across processes.
 */
#include "platform/win/named_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win/tests/test_dir.h"

using namespace platform::win;

namespace {

// Two objects with the same name and machine compete even inside one process, so holding belongs
// to the object and not to the process.
TEST(NamedLock, OneHolderAtATimeAndOnlyTheHolderReleases) {
  TestDir machine;
  NamedLock a("VANOSmbEvent", machine.path());
  NamedLock b("VANOSmbEvent", machine.path());
  EXPECT_TRUE(a.tryAcquire());
  EXPECT_FALSE(b.tryAcquire());
  EXPECT_FALSE(b.release()) << "a lock that is not held cannot be released";
  EXPECT_FALSE(b.acquire(std::chrono::milliseconds(20)));
  EXPECT_TRUE(a.release());
  EXPECT_TRUE(b.acquire(std::chrono::milliseconds(1000)));
  EXPECT_FALSE(a.tryAcquire());
}

TEST(NamedLock, MachinesAndNamesDoNotShareLocks) {
  TestDir m1, m2;
  NamedLock a("Ferrox", m1.path());
  NamedLock b("Ferrox", m2.path());
  NamedLock c("ferrox", m1.path());
  EXPECT_TRUE(a.tryAcquire());
  EXPECT_TRUE(b.tryAcquire());
  EXPECT_TRUE(c.tryAcquire()) << "names of kernel objects are case-sensitive";
  // The lock file lies two levels below the user's runtime folder, not in the machine directory.
  EXPECT_EQ(a.file().parent_path().parent_path(), userRuntimeDir());
}

TEST(NamedLock, TheKernelFreesTheLockOfADeadHolder) {
  TestDir machine;
  // The child reports through this pipe once it has tried the lock, so the parent cannot get there
  // first.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Slash and backslash in the name must not break the making of the lock's file.
    NamedLock held("Single/Instance\\Name", machine.path());
    char ok = held.tryAcquire() ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    pause();  // killed below, never releasing
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  NamedLock mine("Single/Instance\\Name", machine.path());
  EXPECT_FALSE(mine.tryAcquire());
  // SIGKILL runs no destructor in the child, so only the system can free the lock.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(mine.acquire(std::chrono::seconds(5)));
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
