// Exclusive access to a cartridge volume, held by another program of the machine: this program's opens
// of files are refused while it lasts, and it ends with its holder's handle, whether the holder closes
// it, is killed, or the cartridge is taken out and put back.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "base/host_wire.h"
#include "host_fixture.h"
#include "win32/file.h"

namespace {

// The helper program holding exclusive access to F: until its input ends or it is killed.
class Holder {
 public:
  Holder() {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      const std::string helper = jov::testing::SiblingBinary("host_client").string();
      execl(helper.c_str(), helper.c_str(), "exclusive", "\\\\.\\F:", nullptr);
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    char text[32] = {};
    if (read(output[0], text, sizeof text - 1) > 0) said_ = text;
    close(output[0]);
  }
  ~Holder() {
    Kill();
    if (input_ >= 0) close(input_);
  }
  const std::string& said() const { return said_; }
  // Ends its input: it closes its handle and exits.
  void Release() {
    close(input_);
    input_ = -1;
    Wait();
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Wait();
  }

 private:
  void Wait() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int input_ = -1;
  std::string said_;
};

class ExclusiveAccessTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    MakeUnit("unit1", "ZV000043", "g0");
    Boot();
  }
  // This program's open of a file of the volume: 0 or the error.
  static DWORD OpenFile() {
    HANDLE file = CreateFileW(u"F:\\hello.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return 0;
  }
  void Change(uint32_t kind, const std::string& cartridge = {}) {
    const int fd = jov::wire::ConnectHost();
    jov::wire::Writer request;
    request.Text(std::string_view("unit1"));
    if (!cartridge.empty()) request.Text(std::string_view(cartridge));
    std::vector<uint8_t> reply;
    EXPECT_EQ(jov::wire::Call(fd, kind, request.bytes(), &reply), STATUS_SUCCESS);
    close(fd);
  }
};

TEST_F(ExclusiveAccessTest, EndsWhenItsHolderClosesOrIsKilled) {
  ASSERT_EQ(OpenFile(), 0u);
  {
    Holder holder;
    ASSERT_EQ(holder.said(), "exclusive\n");
    EXPECT_EQ(OpenFile(), DWORD(ERROR_ACCESS_DENIED));
    holder.Release();
  }
  EXPECT_EQ(OpenFile(), 0u);
  {
    Holder holder;
    ASSERT_EQ(holder.said(), "exclusive\n");
    EXPECT_EQ(OpenFile(), DWORD(ERROR_ACCESS_DENIED));
    holder.Kill();
  }
  // The host closes a killed client's handles as its connection ends, which it learns on its own time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (OpenFile() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(OpenFile(), 0u);
}

TEST_F(ExclusiveAccessTest, ACartridgeLoadedAnewStartsWithoutIt) {
  Holder holder;
  ASSERT_EQ(holder.said(), "exclusive\n");
  EXPECT_EQ(OpenFile(), DWORD(ERROR_ACCESS_DENIED));
  Change(jov::wire::kEject);
  Change(jov::wire::kLoad, "g0");
  EXPECT_EQ(OpenFile(), 0u);  // the holder's handle is still open, on the volume that went
}

}  // namespace
