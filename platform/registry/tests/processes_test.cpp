// Several processes on one store: concurrent writers lose nothing, and a writer killed in the middle
// of a change leaves the old state and a usable store.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/store.h"
#include "testsupport/temp_machine.h"

extern char** environ;

namespace jov::registry {
namespace {

// A running registry_test_helper whose stdout is a pipe to this process.
class Helper {
 public:
  explicit Helper(std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string path = jov::testing::SiblingBinary("registry_test_helper").string();
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Helper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    close(out_);
  }
  // Blocks until the helper writes its signal byte (false if it ended first).
  bool WaitForSignal() {
    char byte;
    return read(out_, &byte, 1) == 1;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void Kill() { kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(RegistryProcesses, ConcurrentWritersLoseNoUpdate) {
  jov::testing::TempMachine machine;
  constexpr int kEach = 40;
  Helper a({"fill", "a", std::to_string(kEach)});
  Helper b({"fill", "b", std::to_string(kEach)});
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);

  Key shared;
  ASSERT_EQ(OpenKey(u"HKLM\\SOFTWARE\\Test\\Shared", &shared), STATUS_SUCCESS);
  std::vector<Value> values;
  std::vector<SubKey> subKeys;
  ASSERT_EQ(shared.ReadValues(&values), STATUS_SUCCESS);
  ASSERT_EQ(shared.ReadSubKeys(&subKeys), STATUS_SUCCESS);
  EXPECT_EQ(values.size(), 2u * kEach);
  EXPECT_EQ(subKeys.size(), 2u * kEach);
  for (const char16_t* prefix : {u"a-", u"b-"}) {
    for (int i = 0; i < kEach; ++i) {
      std::string n = std::to_string(i);
      std::u16string name = prefix + std::u16string(n.begin(), n.end());
      Value v;
      ASSERT_EQ(shared.QueryValue(name, &v), STATUS_SUCCESS) << i;
      DWORD stored;
      ASSERT_EQ(v.data.size(), sizeof stored);
      std::memcpy(&stored, v.data.data(), sizeof stored);
      EXPECT_EQ(stored, static_cast<DWORD>(i));
    }
  }
}

TEST(RegistryProcesses, WriterKilledBeforeCommitLeavesOldState) {
  for (const char* change : {"set", "create", "delete"}) {
    SCOPED_TRACE(change);
    jov::testing::TempMachine machine;
    Key victim;
    ASSERT_EQ(CreateKey(u"HKLM\\SOFTWARE\\Test\\Victim", &victim), STATUS_SUCCESS);
    DWORD one = 1;
    ASSERT_EQ(victim.SetValue(u"Count", REG_DWORD, &one, sizeof one), STATUS_SUCCESS);
    {
      Helper helper({"hang", change});
      ASSERT_TRUE(helper.WaitForSignal());
      helper.Kill();
      EXPECT_TRUE(WIFSIGNALED(helper.Wait()));
    }

    // The old state, whole.
    Key reopened, created;
    Value v;
    ASSERT_EQ(OpenKey(u"HKLM\\SOFTWARE\\Test\\Victim", &reopened), STATUS_SUCCESS);
    ASSERT_EQ(reopened.QueryValue(u"Count", &v), STATUS_SUCCESS);
    EXPECT_EQ(v.data, std::vector<BYTE>({1, 0, 0, 0}));
    EXPECT_EQ(OpenKey(u"HKLM\\SOFTWARE\\Test\\Victim\\New", &created), STATUS_OBJECT_NAME_NOT_FOUND);
    std::vector<SubKey> subKeys;
    ASSERT_EQ(reopened.ReadSubKeys(&subKeys), STATUS_SUCCESS);
    EXPECT_TRUE(subKeys.empty());

    // The lock died with its holder, and the leftovers do not stand in the way.
    DWORD two = 2;
    EXPECT_EQ(reopened.SetValue(u"Count", REG_DWORD, &two, sizeof two), STATUS_SUCCESS);
    bool isNew = false;
    EXPECT_EQ(CreateKey(u"HKLM\\SOFTWARE\\Test\\Victim\\New", &created, &isNew), STATUS_SUCCESS);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(reopened.DeleteTree(), STATUS_SUCCESS);
  }
}

}  // namespace
}  // namespace jov::registry
