// Writing opens of several programs take turns at a writer handler that writes one file at a time
// (served_road_test.cpp): an open that waiting could not help is answered at once, and no wait outlasts
// the turn time.
#include <chrono>

#include "served_road_fixture.h"

namespace {

namespace dp = jov::drulport;

class WriterTurnTest : public ServedRoadFixture {
 protected:
  // The writer handler refuses a writing open with access denied while another file is open at it.
  void OneFileAtATime() {
    client_.SetScript([this](const scripted::Packet& p) {
      if (p.Code() != dp::Code::CREATE_FILE || client_.model.OpenHandles() == 0) return scripted::Action{};
      return scripted::Action{scripted::Action::Replace,
                              dp::BuildReply(static_cast<int32_t>(STATUS_ACCESS_DENIED), p.header.SessionHandle, dp::kNoHandle)};
    });
  }
  // The session started, the writer handler taking one file at a time, and `first` open at it: a
  // refused open waits at most `turn` seconds for a close.
  void HoldOneFile(DWORD turn, HANDLE* first) {
    Setting(u"WriterTurnSec", turn);
    StartSession();
    OneFileAtATime();
    ASSERT_EQ(OpenAs(u"\\first.bin", first, kWrite, FILE_CREATE), STATUS_SUCCESS);
  }
  // An open for writing as `who`, with the create options given; its status and how long it took.
  std::pair<NTSTATUS, double> TimedOpen(const jov::kernel::ProcessIdentity& who, const std::u16string& name,
                                        HANDLE* handle, ULONG options = 0) {
    jov::kernel::CallerProcess caller(who);
    const auto start = std::chrono::steady_clock::now();
    const NTSTATUS status = Open(name, handle, kWrite, options, FILE_CREATE, FILE_SHARE_READ);
    return {status, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
  }
};

// The program holds the file being written itself (it would wait for its own close), or it asked not to
// wait (FILE_COMPLETE_IF_OPLOCKED, as the FUSE bridge asks): the answer comes at once, and says which.
TEST_F(WriterTurnTest, AnOpenThatWaitingCannotHelpIsAnsweredAtOnce) {
  HANDLE first = nullptr;
  ASSERT_NO_FATAL_FAILURE(HoldOneFile(60, &first));
  struct Case {
    const char* what;
    const jov::kernel::ProcessIdentity& who;
    ULONG options;
    NTSTATUS expected;
  };
  const Case cases[] = {
      {"the holder's own second file", kProgram, 0, STATUS_SHARING_VIOLATION},
      {"the holder's own second file, no wait asked", kProgram, FILE_COMPLETE_IF_OPLOCKED, STATUS_SHARING_VIOLATION},
      {"another program asking not to wait", kOtherProgram, FILE_COMPLETE_IF_OPLOCKED, STATUS_CANT_WAIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE handle = nullptr;
    const auto [status, seconds] = TimedOpen(c.who, u"\\next.bin", &handle, c.options);
    EXPECT_EQ(status, c.expected);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(handle, nullptr);
  }
  // Nothing of the refused opens stays: the held file closes, and the next open gets its file.
  Close(first);
  HANDLE next = nullptr;
  EXPECT_EQ(TimedOpen(kOtherProgram, u"\\next.bin", &next).first, STATUS_SUCCESS);
  Close(next);
  EXPECT_EQ(jov::jovmf::Globals.CcbCount, 0);
}

TEST_F(WriterTurnTest, AWaitEndsWhenNoFileIsClosedWithinTheTurnTime) {
  HANDLE first = nullptr;
  ASSERT_NO_FATAL_FAILURE(HoldOneFile(1, &first));
  HANDLE second = nullptr;
  const auto [status, seconds] = TimedOpen(kOtherProgram, u"\\late.bin", &second);
  EXPECT_EQ(status, STATUS_SHARING_VIOLATION);
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 10.0);
  Close(first);
}

}  // namespace
