// Data protection for the current user: sealed and opened again, tampered or foreign blobs refused,
// and another user of the machine unable to open what this one sealed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/temp_machine.h"
#include "win32/crypt.h"
#include "win32/windows.h"

namespace {

std::vector<uint8_t> Protect(const std::string& text) {
  DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  std::vector<uint8_t> sealed(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

// The opened text, or nothing with the last error.
std::optional<std::string> Unprotect(std::vector<uint8_t> sealed) {
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), sealed.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return text;
}

TEST(CryptProtect, SealedForTheCurrentUserOnly) {
  jov::testing::TempMachine machine;
  const auto sealed = Protect("pass word");
  ASSERT_GT(sealed.size(), 9u + 16u);
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("pass word"), std::string::npos);
  EXPECT_EQ(Unprotect(sealed), "pass word");
  EXPECT_EQ(Unprotect(Protect("")), "");
  EXPECT_NE(Protect("same"), Protect("same")) << "a nonce of its own each time";

  auto tampered = sealed;
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_FALSE(Unprotect(tampered));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_FALSE(Unprotect({'p', 'l', 'a', 'i', 'n'}));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  DATA_BLOB in{0, nullptr}, out{};
  const std::u16string description = u"x";
  EXPECT_FALSE(CryptProtectData(&in, description.c_str(), nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  chmod(machine.root().c_str(), 0755);
  // Another user: cannot open this user's blob, and seals with a key of their own.
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    if (Unprotect(sealed)) _exit(11);
    const auto own = Protect("theirs");
    if (own.empty() || Unprotect(own) != "theirs") _exit(12);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat key{};
  ASSERT_EQ(stat((machine.root() / "users" / "0" / "protect.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
}

}  // namespace
