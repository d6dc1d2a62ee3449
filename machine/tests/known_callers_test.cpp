// The identities of the mounts' callers, kept while each process lives: the same as read from /proc,
// read afresh after an exec and once the process has ended.
#include "host/known_callers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace {

using jov::host::KnownCallers;
using jov::kernel::ProcessIdentity;

std::string Program(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// Waits (30 s at most) until `done` holds.
bool Eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(KnownCallers, KeptWhileTheProcessLivesAndTheSameProgram) {
  // A shell that waits for a line on its input, then runs sleep in its place.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  const char* argv[] = {"/bin/sh", "-c", "read line; exec sleep 60", nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  ASSERT_TRUE(Eventually([&] { return Program(child) != Program(getpid()) && !Program(child).empty(); }));
  const std::string shell = Program(child);

  KnownCallers& known = KnownCallers::Get();
  ProcessIdentity read, kept, again;
  ASSERT_EQ(jov::kernel::LinuxProcessIdentity(static_cast<ULONG>(child), true, &read), STATUS_SUCCESS);
  ASSERT_EQ(known.Identity(child, true, &kept), STATUS_SUCCESS);
  EXPECT_EQ(kept.ProcessId, read.ProcessId);
  EXPECT_EQ(kept.ImagePath, read.ImagePath);
  EXPECT_EQ(kept.CreateTime, read.CreateTime);
  EXPECT_TRUE(kept.MachineOwner);
  ASSERT_EQ(known.Identity(child, false, &again), STATUS_SUCCESS);  // the owner is the call's
  EXPECT_EQ(again.ImagePath, read.ImagePath);
  EXPECT_FALSE(again.MachineOwner);

  // After the exec: the new program, the same process.
  ASSERT_EQ(write(input[1], "go\n", 3), 3);
  close(input[1]);
  ASSERT_TRUE(Eventually([&] { return Program(child) != shell && !Program(child).empty(); }));
  ASSERT_EQ(known.Identity(child, true, &again), STATUS_SUCCESS);
  EXPECT_NE(again.ImagePath, read.ImagePath);
  EXPECT_NE(again.ImagePath.find(u"sleep"), std::u16string::npos);
  EXPECT_EQ(again.CreateTime, read.CreateTime);

  // Once it has ended, its pid no longer has the kept identity.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_NE(known.Identity(child, true, &again), STATUS_SUCCESS);
}

}  // namespace
