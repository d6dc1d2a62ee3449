// Local files shared between processes: this test process holds its opens and locks, a client
// process (host_client) tries its own on the same file, as two Windows programs would.
#include <fcntl.h>
#include <signal.h>

#include <fstream>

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

// A process that ends without closing its handles denies nothing any more.
TEST_F(LocalShareTest, TheOpensOfAKilledProcessGoWithIt) {
  int input[2], output[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    const std::string helper = Helper();
    execl(helper.c_str(), helper.c_str(), "hold", "C:\\shared.bin", nullptr);  // reads, shares no deleting
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  char text[32] = {};
  ASSERT_GT(read(output[0], text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "held 1\n");
  EXPECT_EQ(Open(kDelete, kShareAll), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  HANDLE h = Open(kDelete, kShareAll);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(h);
  close(input[1]);
  close(output[0]);
}

}  // namespace
