// Local files shared between processes: this test process holds its opens and locks, a client
// process (host_client) tries its own on the same file, as two Windows programs would.
#include <fcntl.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "base/dos_path.h"
#include "host_fixture.h"
#include "win32/file.h"

namespace {

class LocalShareTest : public HostFixture {
 protected:
  // Drive C: only; no machine is booted.
  void SetUp() override {
    jov::SetDriveRoot(u'C', dir_.path());
    std::ofstream(dir_.path() / "shared.bin") << std::string(100, '0');
  }
  static std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }
  static HANDLE Open(DWORD access, DWORD share) {
    return CreateFileW(u"C:\\shared.bin", access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  // The client's open of the same file: "opened" or "error <code>".
  static std::string ClientOpens(DWORD access, DWORD share) {
    return Program(Helper(), {"open", "C:\\shared.bin", Hex(access), Hex(share)}).out;
  }

  jov::testing::TempDir dir_;
};

constexpr DWORD kRead = GENERIC_READ, kWrite = GENERIC_WRITE, kDelete = DELETE;
constexpr DWORD kShareR = FILE_SHARE_READ, kShareW = FILE_SHARE_WRITE, kShareD = FILE_SHARE_DELETE;
constexpr DWORD kShareAll = kShareR | kShareW | kShareD;

TEST_F(LocalShareTest, AnotherProcessMeetsTheShareModesOfThisOne) {
  struct Case {
    DWORD heldAccess, heldShare, access, share;
    bool opens;
  };
  const Case cases[] = {
      {kRead, kShareR, kRead, kShareAll, true},            // readers sharing reading
      {kRead, kShareR, kWrite, kShareAll, false},          // writing not shared
      {kRead, kShareAll, kRead, kShareR, true},            // the new open denies writing, nobody writes
      {kWrite, kShareAll, kRead, kShareR, false},          // the held open writes, the new one denies writing
      {kRead, 0, kRead, kShareAll, false},                 // nothing shared
      {kRead, kShareR | kShareW, kDelete, kShareAll, false},  // deleting not shared
      {kRead, kShareAll, kDelete, kShareAll, true},
      {kRead, 0, FILE_READ_ATTRIBUTES, 0, true},           // attributes only: no share check
      {FILE_READ_ATTRIBUTES, 0, kRead | kWrite, 0, true},
  };
  for (const auto& c : cases) {
    HANDLE held = Open(c.heldAccess, c.heldShare);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(ClientOpens(c.access, c.share), c.opens ? "opened\n" : "error 32\n")
        << Hex(c.heldAccess) << "/" << Hex(c.heldShare) << " then " << Hex(c.access) << "/" << Hex(c.share);
    CloseHandle(held);
    EXPECT_EQ(ClientOpens(c.access, c.share), "opened\n");  // nothing left once the handle is closed
  }
}

// A client that keeps running until killed; Start gives its first line.
class HeldClient {
 public:
  std::string Start(std::vector<std::string> args) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return "no pipes";
    const std::string helper = jov::testing::SiblingBinary("host_client").string();
    args.insert(args.begin(), helper);
    child_ = fork();
    if (child_ == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(helper.c_str(), argv.data());
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
    char text[64] = {};
    return read(output_, text, sizeof text - 1) > 0 ? text : "";
  }
  void Kill() {
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
    close(input_);
    close(output_);
  }
  ~HeldClient() { Kill(); }

 private:
  pid_t child_ = -1;
  int input_ = -1, output_ = -1;
};

// A process that ends without closing its handles denies nothing any more, and holds no lock.
TEST_F(LocalShareTest, TheOpensAndLocksOfAKilledProcessGoWithIt) {
  HeldClient holder;
  ASSERT_EQ(holder.Start({"hold", "C:\\shared.bin"}), "held 1\n");  // reads, shares no deleting
  EXPECT_EQ(Open(kDelete, kShareAll), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HeldClient locker;
  ASSERT_EQ(locker.Start({"lock", "C:\\shared.bin", "10", "20", "exclusive", "hold"}), "locked\n");
  HANDLE file = Open(kRead | kWrite, kShareR | kShareW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  OVERLAPPED at{};
  at.Offset = 15;
  EXPECT_FALSE(LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // A lock that waits gets the range once the killed process's lock has gone.
  BOOL waited = FALSE;
  std::thread waiter([&] { waited = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at); });
  holder.Kill();
  locker.Kill();
  waiter.join();
  EXPECT_TRUE(waited);
  CloseHandle(file);
  HANDLE h = Open(kDelete, kShareAll);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(h);
}

// A lock of this process meets the locks, reads and writes of another.
TEST_F(LocalShareTest, LocksReachAnotherProcess) {
  struct Case {
    bool exclusive;  // this process's lock of bytes 10..29
    std::vector<std::string> client;
    std::string out;
  };
  const Case cases[] = {
      {true, {"lock", "C:\\shared.bin", "20", "5", "shared"}, "error 33\n"},
      {true, {"lock", "C:\\shared.bin", "30", "5", "exclusive"}, "locked\n"},  // next to it
      {true, {"access", "C:\\shared.bin", "25", "10"}, "read 33 write 33\n"},
      {true, {"access", "C:\\shared.bin", "40", "10"}, "read 0 write 0\n"},
      {false, {"lock", "C:\\shared.bin", "0", "15", "shared"}, "locked\n"},
      {false, {"lock", "C:\\shared.bin", "0", "15", "exclusive"}, "error 33\n"},
      {false, {"access", "C:\\shared.bin", "25", "10"}, "read 0 write 33\n"},
  };
  for (const auto& c : cases) {
    HANDLE file = Open(kRead | kWrite, kShareR | kShareW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    OVERLAPPED at{};
    at.Offset = 10;
    ASSERT_TRUE(LockFileEx(file, c.exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 20, 0, &at)) << GetLastError();
    EXPECT_EQ(Program(Helper(), c.client).out, c.out) << c.exclusive << " " << c.client[0] << " " << c.client[2];
    CloseHandle(file);  // its locks go with it
    EXPECT_EQ(Program(Helper(), {"access", "C:\\shared.bin", "10", "20"}).out, "read 0 write 0\n");
  }
}

// A handle's own locks: exact unlocks, no write under its own shared lock, others' reads and writes.
TEST_F(LocalShareTest, AHandlesOwnLocks) {
  HANDLE file = Open(kRead | kWrite, kShareR | kShareW);
  HANDLE other = Open(kRead | kWrite, kShareR | kShareW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = 10;
  ASSERT_TRUE(LockFileEx(file, 0, 0, 10, 0, &at));
  ASSERT_TRUE(LockFileEx(file, 0, 0, 10, 0, &at));  // shared locks may overlap
  EXPECT_FALSE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  char bytes[4] = {};
  DWORD done = 0;
  EXPECT_FALSE(WriteFile(file, bytes, 4, &done, &at));  // not even the lock's own handle writes
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(ReadFile(other, bytes, 4, &done, &at));
  EXPECT_FALSE(UnlockFileEx(file, 0, 5, 0, &at));  // not a lock's range
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_TRUE(UnlockFileEx(file, 0, 10, 0, &at));
  EXPECT_FALSE(WriteFile(other, bytes, 4, &done, &at));  // the second shared lock stays
  EXPECT_TRUE(UnlockFileEx(file, 0, 10, 0, &at));
  EXPECT_FALSE(UnlockFileEx(file, 0, 10, 0, &at));
  ASSERT_TRUE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 10, 0, &at));
  EXPECT_TRUE(WriteFile(file, bytes, 4, &done, &at));  // the owner of an exclusive lock reads and writes
  EXPECT_TRUE(ReadFile(file, bytes, 4, &done, &at));
  EXPECT_FALSE(ReadFile(other, bytes, 4, &done, &at));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  CloseHandle(file);
  EXPECT_TRUE(ReadFile(other, bytes, 4, &done, &at));
  CloseHandle(other);
}

}  // namespace
