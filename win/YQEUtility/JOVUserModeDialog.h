// The helper instance in the user's session, seen from both ends.
//
// The working copy runs as the system account; whatever must be shown to or done as the logged-on user
// (file and folder dialogs, the system menu's texts, settings exports, the host system check, file
// access) is done by a second, short-lived instance of the program, started as that user with one
// helper option. The working copy (Request) starts it, keeps its own window disabled while the helper's
// dialog is up, and collects the helper's answer records from the result pipe; the helper
// (ResultSender) connects to that pipe as its client and sends them, ending with the end record.
//
// Records are PathData (YQEMessagePipe.h): a path of at most 259 characters, a 32-bit value and a
// 64-bit number whose meaning depends on the option.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "YQEMessagePipe.h"
#include "ui/mfc.h"

namespace JOVUserModeDialog {

using ResultPipe = YQEUtilityIF::YQEMessagePipe<PathData>;

// The helper options, by index (the application object keeps the index; 9 means none).
enum Option : int {
  OptionShowFileDialog = 0,
  OptionShowFileDialogMulti = 1,
  OptionBrowseForFolderDialog = 2,
  OptionGetSystemMenuItem = 3,
  OptionMoveFile = 4,
  OptionOperationFile = 5,
  OptionSystemInformationLog = 6,
  OptionSystemSettingLog = 7,
  OptionSystemCheck = 8,
  OptionNone = 9,
};
// The option's name on the command line ("OptionJOV..."); empty for OptionNone.
const char16_t* optionName(int option);
// The index of an option name, or OptionNone.
int optionIndex(const std::u16string& name);

// The result pipe's name for the active session ("\\.\pipe\JOVUserModeDialog_ResultPipe<id>"); false
// (logged) without an active session.
bool resultPipeName(const char* base, std::string& name);
// The result pipe for the active session, server (0) or client (1); none on failure (logged).
std::shared_ptr<ResultPipe> createPipe(uint32_t mode);

// Whether the server end that a client pipe reached belongs to a process this helper may serve: the
// system account or the helper's own user. Any other user's server is refused (logged).
bool serverTrusted(HANDLE clientPipe, const char16_t* function);

// The program started as the helper instance: this program, unless set (a test process sets the
// Utility's program).
std::u16string& helperProgram();

// The helper's command line "<program path>" <option>="<argument>", the argument quoted so that the
// program reads it back unchanged.
std::u16string helperCommandLine(const std::u16string& program, const std::u16string& option,
                                 const std::u16string& argument);
// Starts this program in the active session as the logged-on user, with the command line
// "<program path>" <option>="<argument>".
bool execActiveUserProcess(const std::u16string& option, const std::u16string& argument, PROCESS_INFORMATION* process);

// The first visible top-level window of the process, from the top of the Z order; null when none.
HWND GetWindowHandleFromProcessID(DWORD processId);

// Options that answer by their exit code: starts the helper, waits for it to end and returns its exit
// code in `exitCode`; false when it could not be started or waited for.
bool doMoveFile(const std::u16string& source, const std::u16string& destination, DWORD& exitCode);
bool doSystemInformationLog(const std::u16string& outputPath, DWORD& exitCode);
bool doSystemSettingLog(const std::u16string& update, const std::u16string& power, const std::u16string& usb,
                        const std::u16string& autoPlay, DWORD& exitCode);

// The helper's end of the result pipe.
class ResultSender {
 public:
  // Connects as the client of the active session's result pipe; false when that fails or when the
  // pipe's server is not one the helper serves.
  bool create();
  // One record (a path longer than 259 characters is refused: logged, nothing sent, false).
  bool sendResult(const std::u16string& path, uint32_t value, uint64_t number);
  bool sendTerminator();

 private:
  bool send(const PathData& record, const char16_t* function);
  std::shared_ptr<ResultPipe> m_pipe;
};

// The working copy's receiver of one request's records, on a thread of its own.
class ResultReceiver {
 public:
  ResultReceiver(std::shared_ptr<ResultPipe> pipe, DWORD helperProcessId);
  void run();
  std::vector<std::u16string> results;
  std::vector<uint32_t> values;
  std::vector<uint64_t> numbers;

 private:
  std::shared_ptr<ResultPipe> m_pipe;
  DWORD m_helper;
};

// One request to a helper instance, made, used for one wait and dropped by its caller.
class Request {
 public:
  // For the dialog options (0, 1, 2): the owner window stays disabled while the helper runs, the
  // helper's window is brought to the front. True with at least one record.
  bool waitForDialogProcess(const std::u16string& option, const std::u16string& argument);
  // For options without a window (3, 8).
  bool waitForPipeProcess(const std::u16string& option, const std::u16string& argument);

  std::u16string result;  // path of the first record
  std::vector<std::u16string> results;
  std::vector<uint32_t> values;
  std::vector<uint64_t> numbers;
  HWND owner = nullptr;

 private:
  bool wait(const std::u16string& option, const std::u16string& argument, bool dialog);
};

// How long a wait gives the receiver's thread after the helper ended (3 s; tests shorten it).
DWORD& receiverJoinTimeoutMs();

}  // namespace JOVUserModeDialog
