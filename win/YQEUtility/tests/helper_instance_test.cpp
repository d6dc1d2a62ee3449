// The helper instance in the user's session: the Utility's own program started as the session's user by
// the requests of this (working-copy) process, answering by records, exit codes and file operations
// over its pipes; the system check's record and verdicts; the findings of the system-check dialog.
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "DriveManager.h"
#include "FileOperation.h"
#include "FileOperationCallbackImpl.h"
#include "JOVUserModeDialog.h"
#include "SystemCheck.h"
#include "YQEUtility.h"
#include "base/dos_path.h"
#include "base/machine.h"
#include "base/text.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"
#include "win32/pipe.h"
#include "win32/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using JOVUserModeDialog::Request;

const bool kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;

// Start and end of a session's helper, as the owner sees them.
class Listener : public FileOperationListner {
 public:
  void notifyProcessStart() override {
    std::lock_guard lock(m_);
    started = true;
    cv_.notify_all();
  }
  void notifyProcessEnd(bool gone) override {
    std::lock_guard lock(m_);
    ends.push_back(gone);
    cv_.notify_all();
  }
  bool waitStarted() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return started; });
  }
  bool waitEnd() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return !ends.empty(); });
  }
  bool started = false;
  std::vector<bool> ends;

 private:
  std::mutex m_;
  std::condition_variable cv_;
};

class HelperInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kOffscreen);
    // The helper's system check runs its benchmark once per workload: the check's road, not the host's speed.
    setenv("JOV_SYSTEM_CHECK_ITERATIONS", "1", 1);
    std::ofstream(machine_.root() / "session.conf") << "id=7\nuser=" << getuid() << "\n";
    JOVUserModeDialog::helperProgram() = jov::Utf8ToUtf16(jov::testing::SiblingBinary("JOVUtility").string());
    files_ = machine_.root() / "userfiles";
    fs::create_directories(files_);
    jov::SetDriveRoot(u'U', files_);
  }
  void TearDown() override {
    JOVUserModeDialog::helperProgram().clear();
    unsetenv("JOV_SYSTEM_CHECK_ITERATIONS");
  }
  // A session connected to a started helper.
  std::shared_ptr<FileOperation> startSession(Listener& listener) {
    auto session = FileOperation::create(&listener);
    EXPECT_TRUE(JOVUserModeDialog::doOperationFile(session));
    EXPECT_TRUE(listener.waitStarted());
    return session;
  }
  jov::testing::TempMachine machine_;
  fs::path files_;
};

TEST_F(HelperInstanceTest, SystemMenuTextsComeAsSixRecords) {
  Request request;
  ASSERT_TRUE(request.waitForPipeProcess(u"OptionJOVGetSystemMenuItem", u""));
  ASSERT_EQ(request.results.size(), 6u);
  for (const auto& text : request.results) EXPECT_FALSE(text.empty());
  EXPECT_EQ(request.result, request.results.front());
  EXPECT_NE(jov::Utf16ToUtf8(request.results[5]).find("Close"), std::string::npos);
  EXPECT_EQ(request.values, std::vector<uint32_t>(6, 0));
}

// The working copy's system menu takes the six texts the helper reads in the user's session; without a
// helper the menu keeps its own.
TEST_F(HelperInstanceTest, TheSystemMenuTakesTheHelpersTexts) {
  static constexpr UINT kCommands[] = {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE};
  HMENU menu = CreatePopupMenu();
  for (UINT command : kCommands) AppendMenuW(menu, MF_STRING, command, u"x");
  auto texts = [&] {
    std::vector<std::u16string> now;
    for (UINT command : kCommands) now.push_back(CYQEUtilityApp::getMenuString(menu, command).str());
    return now;
  };
  {
    JOVUserModeDialog::helperProgram() = u"/nonexistent/JOVUtility";
    utillib_test::LogTail log;
    CYQEUtilityApp::applySystemMenuTexts(menu);
    EXPECT_TRUE(log.contains("doGetSystemMenuItem error")) << log.text();
    EXPECT_EQ(texts(), std::vector<std::u16string>(6, u"x"));
    JOVUserModeDialog::helperProgram() = jov::Utf8ToUtf16(jov::testing::SiblingBinary("JOVUtility").string());
  }
  Request direct;
  ASSERT_TRUE(direct.waitForPipeProcess(u"OptionJOVGetSystemMenuItem", u""));
  utillib_test::LogTail log;
  CYQEUtilityApp::applySystemMenuTexts(menu);
  EXPECT_EQ(texts(), direct.results);
  EXPECT_TRUE(log.contains("SC_CLOSE    [" + jov::Utf16ToUtf8(direct.results[5]) + "] 1")) << log.text();
  DestroyMenu(menu);
}

// The helper reads its argument back as it was given: a folder's closing backslash (the log export's
// start folder "C:\"), quotes and blanks.
TEST(HelperCommandLine, TheArgumentComesBackUnchanged) {
  for (const std::u16string argument : {u"C:\\", u"C:\\Users\\a b\\", u"1*E:\\*E", u"", u"a\"b", u"x\\\"y\\\\"}) {
    const std::vector<std::u16string> words =
        jov::win32::SplitCommandLine(JOVUserModeDialog::helperCommandLine(u"/bin/J U", u"OptionJOVShowFileDialog", argument));
    ASSERT_EQ(words.size(), 2u) << jov::Utf16ToUtf8(argument);
    EXPECT_EQ(words[0], u"/bin/J U");
    EXPECT_EQ(words[1], u"OptionJOVShowFileDialog=" + argument);
  }
}

// A client of the result pipe that is not the started helper gets there first (any process of the
// session may open it): it is sent away, its record unheard, and the helper's records come.
TEST_F(HelperInstanceTest, AStrangerOnTheResultPipeIsSentAway) {
  std::atomic<bool> sent{false}, stop{false};
  std::thread stranger([&] {
    JOVUserModeDialog::ResultSender sender;
    while (!stop && !sender.create()) std::this_thread::sleep_for(1ms);
    if (!stop) sent = sender.sendResult(u"C:\\stranger", 9, 0);
  });
  utillib_test::LogTail log;
  Request request;
  const bool answered = request.waitForPipeProcess(u"OptionJOVGetSystemMenuItem", u"");
  stop = true;
  stranger.join();
  EXPECT_TRUE(log.contains("is not the started helper")) << log.text();
  ASSERT_TRUE(answered);
  ASSERT_EQ(request.results.size(), 6u);
  for (const auto& text : request.results) EXPECT_NE(text, u"C:\\stranger");
  EXPECT_EQ(request.values, std::vector<uint32_t>(6, 0));
}

TEST_F(HelperInstanceTest, MoveAsTheUserAnswersByExitCode) {
  std::ofstream(files_ / "a.log") << "moved text";
  const struct Case {
    std::u16string source, destination;
    DWORD code;
  } cases[] = {
      {u"U:\\a.log", u"U:\\b.log", 0},
      {u"", u"", 1},                                  // no source
      {u"U:\\b.log", u"", 2},                         // no destination
      {u"U:\\none.log", u"U:\\c.log", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    DWORD code = 99;
    if (c.destination.empty() && !c.source.empty()) {
      // A single path without "*".
      PROCESS_INFORMATION process{};
      ASSERT_TRUE(JOVUserModeDialog::execActiveUserProcess(u"OptionJOVMoveFile", c.source, &process));
      WaitForSingleObject(process.hProcess, INFINITE);
      GetExitCodeProcess(process.hProcess, &code);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    } else {
      ASSERT_TRUE(JOVUserModeDialog::doMoveFile(c.source, c.destination, code));
    }
    EXPECT_EQ(code, c.code) << jov::Utf16ToUtf8(c.source);
  }
  EXPECT_FALSE(fs::exists(files_ / "a.log"));
  std::ifstream moved(files_ / "b.log");
  std::string text((std::istreambuf_iterator<char>(moved)), {});
  EXPECT_EQ(text, "moved text");
}

TEST_F(HelperInstanceTest, AnArgumentWithoutOptionOrAnUnknownOneRunsNothing) {
  CYQEUtilityApp app;
  EXPECT_FALSE(app.recogniseHelperOption(u"=x"));
  EXPECT_FALSE(app.recogniseHelperOption(u"OptionJOVNothing=x"));
  EXPECT_FALSE(app.recogniseHelperOption(u"optionjovmovefile=x")) << "names are case-sensitive";
  EXPECT_EQ(app.helperOption, 9);
  EXPECT_TRUE(app.recogniseHelperOption(u"OptionJOVMoveFile=a*b=c"));
  EXPECT_FALSE(app.recogniseHelperOption(u"OptionJOVSystemCheck=1"));
  EXPECT_EQ(app.helperOption, 4);
  EXPECT_EQ(app.helperArgument.str(), u"a*b=c");
}

TEST_F(HelperInstanceTest, AHelperOfADeadWorkingCopyEnds) {
  // A child process plays the working copy owning its process mutex, and dies owning it while the
  // helper's folder dialog is open.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t copy = fork();
  if (copy == 0) {
    HANDLE mutex = nullptr;
    const char state = CYQEUtilityApp::createProcessMutex(&mutex) ? 'y' : 'n';
    (void)!write(ready[1], &state, 1);
    pause();
    _exit(0);
  }
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'y');
  auto server = JOVUserModeDialog::createPipe(JOVUserModeDialog::ResultPipe::Server);
  ASSERT_TRUE(server);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(JOVUserModeDialog::execActiveUserProcess(u"OptionJOVBrowseForFolderDialog", u"0*U:\\", &process));
  ASSERT_TRUE(server->waitConnect());
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 1500), DWORD(WAIT_TIMEOUT)) << "the dialog waits for the user";
  kill(copy, SIGKILL);
  waitpid(copy, nullptr, 0);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(HelperInstanceTest, ASquattingServerOfAnotherUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  // The pipes' folder open to the squatting account.
  for (const fs::path& dir : {machine_.root(), jov::RuntimeDir()}) fs::permissions(dir, fs::perms::all);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    char what = 'n';
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      auto server = JOVUserModeDialog::createPipe(JOVUserModeDialog::ResultPipe::Server);
      what = server ? 'y' : 'p';
      (void)!write(report[1], &what, 1);
      if (server && server->waitConnect()) {
        JOVUserModeDialog::PathData record{};
        bool stopped = false;
        try {
          server->receive(record, stopped);
          what = 'r';  // the helper answered a stranger
        } catch (...) {
          what = 'x';
        }
      }
    }
    (void)!write(report[1], &what, 1);
    _exit(0);
  }
  char state = 0;
  ASSERT_EQ(read(report[0], &state, 1), 1);
  ASSERT_EQ(state, 'y');
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(JOVUserModeDialog::execActiveUserProcess(u"OptionJOVGetSystemMenuItem", u"", &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  ASSERT_EQ(read(report[0], &state, 1), 1);
  EXPECT_EQ(state, 'x') << "the helper sent nothing to the other user's server";
  waitpid(squatter, nullptr, 0);
  close(report[0]);
  close(report[1]);
}

TEST_F(HelperInstanceTest, EveryOperationCrossesThePipe) {
  Listener listener;
  auto session = startSession(listener);
  using Callback = FileOperation::Callback;
  HANDLE handle = nullptr;
  EXPECT_EQ(session->createDirectory(u"U:\\dir"), Callback::kSuccess);
  EXPECT_EQ(session->createDirectory(u"U:\\dir"), Callback::kAlreadyExists);
  ASSERT_EQ(session->open(u"U:\\dir\\f.bin", Callback::kCreate, handle), Callback::kSuccess);
  const std::string data = "0123456789abcdef";
  EXPECT_TRUE(session->write(handle, uint32_t(data.size()), data.data()));
  EXPECT_TRUE(session->setEOF(handle, 10));
  uint64_t size = 0;
  EXPECT_TRUE(session->getFileSize(handle, size));
  EXPECT_EQ(size, 10u);
  Callback::FileTimes times{};
  EXPECT_TRUE(session->getFileTime(handle, times));
  times.lastWrite.dwHighDateTime -= 1;
  EXPECT_TRUE(session->setFileTime(handle, times));
  session->close(handle);
  EXPECT_EQ(session->open(u"U:\\dir\\f.bin", Callback::kCreate, handle), Callback::kAlreadyExists);
  EXPECT_EQ(session->open(u"U:\\dir\\none", Callback::kRead, handle), Callback::kNotFound);
  ASSERT_EQ(session->open(u"U:\\dir\\f.bin", Callback::kRead, handle), Callback::kSuccess);
  EXPECT_TRUE(session->seek(handle, 4));
  char buffer[32] = {};
  uint32_t got = 0;
  EXPECT_TRUE(session->read(handle, sizeof buffer, got, buffer));
  EXPECT_EQ(std::string(buffer, got), "456789");
  EXPECT_TRUE(session->read(handle, sizeof buffer, got, buffer));
  EXPECT_EQ(got, 0u) << "the end of the file: no data";
  session->close(handle);
  // Attributes as the direct implementation sees them in the same file.
  YqeUtilityLib::FileOperationCallbackImpl direct;
  uint32_t attributes = 0, directAttributes = 0;
  EXPECT_TRUE(session->setFileAttribute(u"U:\\dir\\f.bin", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(session->getFileAttribute(u"U:\\dir\\f.bin", attributes));
  EXPECT_TRUE(direct.getFileAttribute(u"U:\\dir\\f.bin", directAttributes));
  EXPECT_EQ(attributes, directAttributes);
  EXPECT_TRUE(session->setFileAttribute(u"U:\\dir\\f.bin", FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(session->getFileAttribute(u"U:\\dir\\none", attributes));
  Callback::DiskSpace space{};
  EXPECT_TRUE(session->getDiskFreeSpace(u"U:\\", space));
  EXPECT_GT(space.totalBytes, 0u);
  bool readOnly = true, directReadOnly = false;
  EXPECT_TRUE(session->getVolumeAttribute(u"U:\\", readOnly));
  EXPECT_TRUE(direct.getVolumeAttribute(u"U:\\", directReadOnly));
  EXPECT_EQ(readOnly, directReadOnly);
  EXPECT_TRUE(session->deleteFile(u"U:\\dir\\f.bin"));
  EXPECT_FALSE(session->deleteFile(u"U:\\dir\\f.bin"));
  EXPECT_TRUE(session->deleteDirectory(u"U:\\dir"));
  EXPECT_FALSE(fs::exists(files_ / "dir"));

  session->requestEnd();
  EXPECT_EQ(session->open(u"U:\\x", Callback::kCreate, handle), Callback::kError) << "after the end: at once";
  EXPECT_EQ(session->createDirectory(u"U:\\y"), Callback::kError);
  EXPECT_FALSE(session->deleteFile(u"U:\\x"));
  utillib_test::LogTail log;
  session->requestEnd();
  EXPECT_TRUE(log.contains("already requestEnd called"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(listener.ends.empty()) << "a requested end is not reported";
}

std::string md5Of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  return QCryptographicHash::hash(QByteArray(data.data(), qsizetype(data.size())), QCryptographicHash::Md5)
      .toHex()
      .toStdString();
}

TEST_F(HelperInstanceTest, TwoHundredFilesWrittenAsTheUserKeepTheirContents) {
  Listener listener;
  auto session = startSession(listener);
  fs::create_directories(files_ / "src");
  std::mt19937 random(7);
  ASSERT_EQ(session->createDirectory(u"U:\\out"), FileOperation::kSuccess);
  std::vector<char> chunk(150000);
  for (int i = 0; i < 200; ++i) {
    const size_t size = random() % chunk.size();
    for (size_t b = 0; b < size; ++b) chunk[b] = char(random());
    const std::string name = "f" + std::to_string(i) + ".bin";
    std::ofstream(files_ / "src" / name, std::ios::binary).write(chunk.data(), std::streamsize(size));
    HANDLE handle = nullptr;
    ASSERT_EQ(session->open(u"U:\\out\\" + jov::Utf8ToUtf16(name), FileOperation::kCreate, handle),
              FileOperation::kSuccess);
    for (size_t at = 0; at < size; at += 65536) {
      ASSERT_TRUE(session->write(handle, uint32_t(std::min<size_t>(65536, size - at)), chunk.data() + at));
    }
    session->close(handle);
  }
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    EXPECT_EQ(md5Of(files_ / "out" / name), md5Of(files_ / "src" / name)) << name;
  }
  session->requestEnd();
}

TEST_F(HelperInstanceTest, AnEndRequestedDuringARequestFailsIt) {
  Listener listener;
  auto session = startSession(listener);
  // The helper's open of a FIFO waits for a writer: the request stays unanswered.
  ASSERT_EQ(mkfifo((files_ / "fifo").c_str(), 0600), 0);
  utillib_test::LogTail log;
  std::thread ender([&] {
    std::this_thread::sleep_for(500ms);
    session->requestEnd();
  });
  HANDLE handle = nullptr;
  EXPECT_EQ(session->open(u"U:\\fifo", FileOperation::kRead, handle), FileOperation::kError);
  ender.join();
  EXPECT_TRUE(log.contains("receive stop requested")) << log.text();
  // The helper, let go, finds its pipe gone and ends; a requested end is not reported.
  const int writer = ::open((files_ / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
  std::this_thread::sleep_for(1s);
  if (writer >= 0) ::close(writer);
  EXPECT_TRUE(listener.ends.empty());
}

TEST_F(HelperInstanceTest, AKilledHelperIsReportedGone) {
  Listener listener;
  auto session = startSession(listener);
  HANDLE handle = nullptr;
  std::ofstream(files_ / "big.bin") << std::string(1 << 20, 'x');
  ASSERT_EQ(session->open(u"U:\\big.bin", FileOperation::kRead, handle), FileOperation::kSuccess);
  // The helper is the pipe client: end it from outside.
  ULONG helper = 0;
  // The session's pipe is private; the helper is the only JOVUtility process of this machine's session.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const auto exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe == jov::testing::SiblingBinary("JOVUtility") && getppid() != pid_t(std::stoul(name))) {
      std::ifstream environ(entry.path() / "environ");
      std::string env((std::istreambuf_iterator<char>(environ)), {});
      if (env.find(machine_.root().string()) != std::string::npos) helper = std::stoul(name);
    }
  }
  ASSERT_NE(helper, 0u);
  kill(pid_t(helper), SIGKILL);
  ASSERT_TRUE(listener.waitEnd());
  EXPECT_EQ(listener.ends, std::vector<bool>{true});
  char buffer[16];
  uint32_t got = 0;
  EXPECT_FALSE(session->read(handle, sizeof buffer, got, buffer));
}

// The helper's loop against a server of this process that speaks out of turn.
TEST_F(HelperInstanceTest, AnOversizedFrameEndsTheHelpersLoop) {
  const struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> frames;  // length, bytes
  } cases[] = {
      {"opcode frame larger than its field", {{8, std::string(8, '\0')}}},
      {"text above the bound", {{4, std::string("\x09\0\0\0", 4)}, {4, std::string("\xFF\xFF\xFF\x7F", 4)}}},
      {"write size above the bound",
       {{4, std::string("\x02\0\0\0", 4)}, {4, std::string(4, '\0')}, {4, std::string("\0\0\0\x7F", 4)}}},
  };
  for (const Case& c : cases) {
    auto server = FileOperation::createFileOperationPipe(FileOperation::Pipe::Server);
    ASSERT_TRUE(server);
    std::thread helper([] {
      auto client = FileOperation::createFileOperationPipe(FileOperation::Pipe::Client);
      ASSERT_TRUE(client);
      YqeUtilityLib::FileOperationCallbackImpl files;
      FileOperation::serve(*client, files);  // must return
    });
    ASSERT_TRUE(server->waitConnect());
    bool stopped = false;
    for (const auto& [length, bytes] : c.frames) {
      server->writePipe(4, &length, stopped);
      server->writePipe(uint32_t(bytes.size()), bytes.data(), stopped);
    }
    helper.join();
    SUCCEED() << c.name;
  }
}

TEST_F(HelperInstanceTest, SystemCheckRecordAndVerdicts) {
  DriveManager manager;
  const std::pair<WCHAR, const char*> drives[] = {{u'E', "VMT-K210F"}, {u'F', "VMT-K11U"}};
  for (const auto& [letter, model] : drives) {
    DriveInformation info;
    info.modelName = model;
    info.serialNumber = "1234567";
    info.firmwareVersion = "100";
    manager.notifyUpdate(letter, info, false);
  }
  const auto table = manager.systemCheckDrives();
  EXPECT_EQ(table.letters, u"EF");
  EXPECT_EQ(table.codes, u"A1");
  EXPECT_EQ(table.highest, 2u);
  EXPECT_FALSE(table.k12u);

  DriveManager::systemCheckDone = false;
  for (int pass = 0; pass < 2; ++pass) {
    utillib_test::LogTail log;
    uint32_t bits = 0xFFFFFFFF;
    bool older = true;
    std::u16string caused = u"kept";
    manager.doSystemCheck(bits, older, caused);
    // The record the helper got: drives, highest generation, program drive, cache, done flag, letters, codes.
    EXPECT_TRUE(log.contains(jov::Format("OptionJOVSystemCheck=\"2*2*%hs*", jov::Utf16ToUtf8(programDriveRoot.str()).c_str())))
        << log.text();
    EXPECT_TRUE(log.contains(pass == 0 ? "*0*EF*A1\"" : "*1*EF*A1\"")) << log.text();
    EXPECT_TRUE(log.contains("checkResult=0x")) << log.text();
    EXPECT_TRUE(DriveManager::systemCheckDone);
    EXPECT_EQ(bits & 0x4, 0u) << "no VMT-K12U attached";
    EXPECT_EQ((bits & 0x8) != 0, (DriveManager::savedSystemCheckResult & 0x400) != 0)
        << "the verdict of the first check for generation 2";
    EXPECT_EQ(bits & 0x10400, 0u);
    EXPECT_FALSE(older);
    EXPECT_NE(caused.find(u':'), std::u16string::npos) << "the helper's two names";
  }
}

class CacheListener : public ChangeCacheListener {
 public:
  void notifyEndChangeCache(uint32_t result) override {
    code = result;
    SetEvent(ended);
  }
  HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  uint32_t code = 0xFFFFFFFF;
};

TEST_F(HelperInstanceTest, TheCacheMoveEndsWithTheLibrarysCode) {
  DriveManager manager;
  CacheListener listener;
  const std::u16string folder = u"U:\\newcache";
  utillib_test::LogTail log;
  ASSERT_TRUE(manager.execChangeCache(&listener, folder, nullptr));
  ASSERT_EQ(WaitForSingleObject(listener.ended, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(listener.code, YqeUtilityLib::YQEUtility::doChangeCachePath(folder, nullptr));
  EXPECT_FALSE(log.contains("m_driveOperationThreads.insert")) << "a thread of no drive starts without a line";
  CloseHandle(listener.ended);
}

TEST(SystemCheckFindings, TextsOfTheResult) {
  SetThreadUILanguage(1033);
  auto one = SystemCheck::findingsOf(0x41, false, u"X:Y");
  EXPECT_TRUE(one.any);
  EXPECT_EQ(one.status.str(), u"Confirm the following 2 points.");
  const std::u16string advice = one.advice.str();
  EXPECT_EQ(advice.rfind(u"1. X is not connected to SuperSpeed USB (USB 3.2).", 0), 0u) << jov::Utf16ToUtf8(advice);
  EXPECT_NE(advice.find(u"\r\n\r\n2. [Use AutoPlay for all media and devices] is enabled."), std::u16string::npos);
  EXPECT_EQ(advice.find(u"\n\n"), std::u16string::npos) << "CR LF line ends only";
  EXPECT_NE(advice.substr(advice.size() - 2), u"\r\n") << "no final empty line";

  auto none = SystemCheck::findingsOf(0x400 | 0x10000 | 0x200000, false, u"");
  EXPECT_FALSE(none.any);
  EXPECT_EQ(none.status.str(), u"No problem is found.");
  EXPECT_TRUE(none.advice.IsEmpty());

  auto whole = SystemCheck::findingsOf(0x4000, true, u"VMT-K310U");
  EXPECT_EQ(whole.status.str(), u"Confirm the following 2 points.");
  EXPECT_EQ(whole.advice.str().rfind(u"1. VMT-K310U is not connected to SuperSpeedPlus 10Gbps USB", 0), 0u);
  EXPECT_NE(whole.advice.str().find(u"2. Found the old version firmware."), std::u16string::npos);
}

}  // namespace
