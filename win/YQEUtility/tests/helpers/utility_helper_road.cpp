// The working copy's side of the helper instance in a process of its own: asks the Utility's program
// beside this one, started as the session's user, for one option and prints what came back.
//
//   utility_helper_road <option name> <argument>
//       dialog options (0-2) with a hidden owner window, options 3 and 8 without: one line
//       "record <path>|<value>|<number>" per record, then "result 1" or "result 0"; options 4, 6, 7:
//       "exit <code>"
//   utility_helper_road copy <source> <destination>
//       copies a file read here into the destination written as the user through a file-operation
//       session, then prints "copied <bytes>"
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FileOperation.h"
#include "FileOperationCallbackImpl.h"
#include "JOVUserModeDialog.h"
#include "base/text.h"
#include "ui/mfc.h"

namespace {

class Waiter : public FileOperationListner {
 public:
  Waiter() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  void notifyProcessStart() override { SetEvent(event_); }
  void notifyProcessEnd(bool gone) override {
    std::printf("helper ended (%d)\n", gone ? 1 : 0);
    SetEvent(event_);
  }
  bool wait() { return WaitForSingleObject(event_, 30000) == WAIT_OBJECT_0; }

 private:
  HANDLE event_;
};

int copy(const std::u16string& source, const std::u16string& destination) {
  Waiter waiter;
  auto session = FileOperation::create(&waiter);
  if (!JOVUserModeDialog::doOperationFile(session) || !waiter.wait() || session->endRequested()) return 2;
  YqeUtilityLib::FileOperationCallbackImpl local;
  HANDLE in = nullptr, out = nullptr;
  if (local.open(source, FileOperation::kRead, in) != 0) return 3;
  if (session->open(destination, FileOperation::kCreate, out) != 0) return 4;
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  for (uint32_t got = 0; local.read(in, uint32_t(buffer.size()), got, buffer.data()) && got != 0; total += got) {
    if (!session->write(out, got, buffer.data())) return 5;
  }
  session->close(out);
  local.close(in);
  session->requestEnd();
  std::printf("copied %llu\n", static_cast<unsigned long long>(total));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 3) {
    std::fprintf(stderr, "usage: utility_helper_road <option> <argument> | copy <source> <destination>\n");
    return 2;
  }
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  JOVUserModeDialog::helperProgram() = jov::Utf8ToUtf16((self.parent_path() / "JOVUtility").string());
  const std::string command = argv[1];
  if (command == "copy" && argc == 4) return copy(jov::Utf8ToUtf16(argv[2]), jov::Utf8ToUtf16(argv[3]));
  const std::u16string option = jov::Utf8ToUtf16(command);
  const std::u16string argument = argc > 2 ? jov::Utf8ToUtf16(argv[2]) : u"";
  const int index = JOVUserModeDialog::optionIndex(option);
  if (index == JOVUserModeDialog::OptionMoveFile || index == JOVUserModeDialog::OptionSystemInformationLog ||
      index == JOVUserModeDialog::OptionSystemSettingLog) {
    PROCESS_INFORMATION process{};
    if (!JOVUserModeDialog::execActiveUserProcess(option, argument, &process)) return 3;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("exit %u\n", unsigned(code));
    return 0;
  }
  JOVUserModeDialog::Request request;
  bool answered = false;
  if (index <= JOVUserModeDialog::OptionBrowseForFolderDialog) {
    CWnd owner;
    owner.CreateEx(0, u"#32770", u"Utility", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    request.owner = owner.m_hWnd;
    answered = request.waitForDialogProcess(option, argument);
    owner.DestroyWindow();
  } else {
    answered = request.waitForPipeProcess(option, argument);
  }
  for (size_t i = 0; i < request.results.size(); ++i) {
    std::printf("record %s|%u|%llu\n", jov::Utf16ToUtf8(request.results[i]).c_str(), request.values[i],
                static_cast<unsigned long long>(request.numbers[i]));
  }
  std::printf("result %d\n", answered ? 1 : 0);
  return 0;
}
