// The request threads of the service (a child process): links made as the Divar's user, the
// helper, the peer check, wrong frames, and dumps.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>

#include "testsupport/build_paths.h"
#include "YQEMessagePipe.h"
#include "request_threads.h"
#include "service_test_support.h"
#include "testsupport/program.h"
#include "win32/windows.h"

using namespace yqe_testing;

namespace {

class RequestTest : public ::testing::Test {
 protected:
  void StartService(const std::filesystem::path& folder = kStandIns) {
    YQEServiceGlobal::CYQEServiceModule::RegisterAppId(true, folder / "JOVService");
    service_ = std::make_unique<ChildProgram>(std::vector<std::string>{JOV_SERVICE_BIN});
    ASSERT_TRUE(machine_.WaitForLog("The system started.")) << machine_.Log();
  }
  void TearDown() override {
    if (service_) {
      service_->Signal(SIGTERM);
      service_->Wait();
    }
    if (HasFailure()) std::cerr << machine_.Log();
  }
  // Runs a stand-in (as `uid` when given) to its end; its output.
  std::string RunStandIn(const std::string& name, std::vector<std::string> args, uid_t uid = static_cast<uid_t>(-1)) {
    args.insert(args.begin(), (kStandIns / name).string());
    ChildProgram program(args, uid);
    const int status = program.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return program.Output();
  }
  std::filesystem::path Folder(const std::string& name, mode_t mode) {
    const auto path = machine_.root() / name;
    std::filesystem::create_directories(path);
    chmod(path.c_str(), mode);
    return path;
  }

  ServiceMachine machine_;
  std::unique_ptr<ChildProgram> service_;
};

TEST_F(RequestTest, LinksAreMadeAsTheDivarsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the Divar as another user";
  StartService();
  const auto open = Folder("open", 0777), closed = Folder("closed", 0755);
  std::ofstream(machine_.root() / "target") << "x";
  // The Divar of user nobody: a link where nobody may write is made, and belongs to nobody.
  EXPECT_EQ(RunStandIn("JOVFiler", {"link", (open / "link").string(), (machine_.root() / "target").string(), "0"},
                       kNobody),
            "result=0 error=0\n");
  struct stat info{};
  ASSERT_EQ(lstat((open / "link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(std::filesystem::read_symlink(open / "link"), machine_.root() / "target");
  // Where nobody may not write, the service does not make it either.
  EXPECT_EQ(RunStandIn("JOVFiler", {"link", (closed / "link").string(), "target", "0"}, kNobody),
            "result=1 error=5\n");
  EXPECT_FALSE(std::filesystem::is_symlink(closed / "link"));
  // A Windows path of drive C: and a folder link.
  const std::u16string link = WindowsPath(open / "dirlink");
  EXPECT_EQ(RunStandIn("JOVFiler", {"link", jov::Utf16ToUtf8(link), "..\\closed", "1"}), "result=0 error=0\n");
  EXPECT_EQ(std::filesystem::read_symlink(open / "dirlink"), "../closed");
}

TEST_F(RequestTest, WrongFramesEndTheThreadWithoutReply) {
  StartService();
  const auto open = Folder("open", 0777);
  for (const char* frames : {"badcommand", "oddname", "bigname", "shortflags"}) {
    EXPECT_EQ(RunStandIn("JOVFiler", {"link", (open / frames).string(), "target", "0", frames}), "no reply\n")
        << frames;
    EXPECT_FALSE(std::filesystem::is_symlink(open / frames));
  }
}

TEST_F(RequestTest, APipeServerThatIsNotTheDivarIsClosedUnread) {
  StartService();
  using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::VariableData>;
  Pipe pipe(Pipe::Server, "\\\\.\\pipe\\JOV_Filer_And_Service_Pipe", 256);
  pipe.createPipe(65536);
  HANDLE request = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\YqeFilerOperationEventEvent");
  ASSERT_NE(request, nullptr);
  SetEvent(request);
  CloseHandle(request);
  ASSERT_TRUE(pipe.waitConnect());
  uint32_t byte = 0;
  YQEUtilityIF::VariableData frame{4, &byte};
  bool stopped = false;
  EXPECT_THROW(pipe.receive(frame, stopped), Pipe::QueueExceprion);
  EXPECT_TRUE(machine_.WaitForLog("is not JOVFiler of the service's folder; the pipe is closed"));
}

TEST_F(RequestTest, HelperRunsAsTheRequesterWithTheFileNameAsOneArgument) {
  StartService();
  EXPECT_EQ(RunStandIn("JOVUtility", {"helper", "1", "C:\\a b\\c.txt"}),
            "count=2\nline=checked \\\\?\\C:\\a b\\c.txt\nline=uid=0\n");
  if (geteuid() == 0) {
    EXPECT_EQ(RunStandIn("JOVUtility", {"helper", "1", "x"}, kNobody), "count=2\nline=checked \\\\?\\x\nline=uid=65534\n");
  }
  // A name with a quote is not run.
  EXPECT_EQ(RunStandIn("JOVFiler", {"helper", "1", "a\"b"}), "count=0\n");
  const std::string listing = RunStandIn("JOVFiler", {"helper", "2"});
  ASSERT_EQ(listing.rfind("count=", 0), 0u) << listing;
  const unsigned count = std::stoul(listing.substr(6));
  size_t lines = 0;
  for (size_t at = listing.find("\nline=DiskInformation : "); at != std::string::npos;
       at = listing.find("\nline=DiskInformation : ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, count) << listing;
}

TEST_F(RequestTest, AMissingHelperAnswersNoLinesAndAForeignUtilityIsRefused) {
  // A service folder with the Utility and without the helper program.
  const auto bare = Folder("bare", 0755);
  std::filesystem::copy_file(kStandIns / "JOVUtility", bare / "JOVUtility");
  StartService(bare);
  ChildProgram utility({(bare / "JOVUtility").string(), "helper", "1", "x"});
  utility.Wait();
  EXPECT_EQ(utility.Output(), "count=0\n");
  // The stand-ins' Utility is not of the service's folder: nothing is read from it.
  EXPECT_EQ(RunStandIn("JOVUtility", {"helper", "1", "x"}), "no reply\n");
}

// Each test has its own copy of the dump targets' folder: a service dumps every matching process of its
// folder, and tests may run side by side.
class DumpTest : public RequestTest {
 protected:
  void SetUp() override {
    install_ = Folder("install", 0755);
    for (const char* name : {"JOVUtility", "JOVFiler"}) {
      std::filesystem::copy_file(std::filesystem::path(JOV_DUMP_TARGET_DIR) / name, install_ / name);
    }
  }
  void StartTarget(const std::string& name, uid_t uid, std::vector<std::string> args = {}) {
    args.insert(args.begin(), (install_ / name).string());
    targets_.push_back(std::make_unique<ChildProgram>(args, uid));
    ASSERT_TRUE(WaitUntil([&] { return targets_.back()->Output() == "ready\n"; }));
  }
  // Asks for the Divar-side dumps and waits for their end.
  void RequestDumps() {
    HANDLE end = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\YqeGetMinidumpFromFilerEndEvent");
    ASSERT_NE(end, nullptr);
    HANDLE request = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\YqeGetMinidumpFromFilerEvent");
    ASSERT_NE(request, nullptr);
    SetEvent(request);
    EXPECT_EQ(WaitForSingleObject(end, 60000), WAIT_OBJECT_0);
    CloseHandle(request);
    CloseHandle(end);
  }
  std::filesystem::path install_;
  std::vector<std::unique_ptr<ChildProgram>> targets_;
};

TEST_F(DumpTest, EachMatchingProcessIsDumpedReadableByItsUserOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to dump processes of several users";
  if (!MayAttachToOthers()) GTEST_SKIP() << "ptrace is restricted here: the service cannot attach";
  StartTarget("JOVUtility", kNobody);
  StartTarget("JOVFiler", 0);
  StartService(install_);
  RequestDumps();
  const auto folder = machine_.root() / "log";
  const struct {
    const char* name;
    uid_t uid;
  } cases[] = {{"MiniDump_F_Utility.dmp", kNobody}, {"MiniDump_F_Divar.dmp", 0}};
  for (const auto& c : cases) {
    struct stat info{};
    ASSERT_EQ(lstat((folder / c.name).c_str(), &info), 0) << c.name;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
    EXPECT_EQ(info.st_uid, c.uid) << c.name;
    EXPECT_GT(info.st_size, 0);
    EXPECT_EQ(ReadFile(folder / c.name).substr(1, 3), "ELF");
  }
  // Nothing else was left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}

// A Divar of a 1 GiB heap and four threads besides its main one: its dump holds every thread's stack
// and the heap record each one points to, not the heap, and gdb reads it with the program's file.
TEST_F(DumpTest, ADumpHoldsTheStacksAndWhatTheyPointToNotTheWholeProcess) {
  if (!MayAttachToOthers()) GTEST_SKIP() << "ptrace is restricted here: the service cannot attach";
  StartTarget("JOVFiler", static_cast<uid_t>(-1), {"1024", "4"});
  StartService(install_);
  RequestDumps();
  const auto dump = machine_.root() / "log" / "MiniDump_F_Divar.dmp";
  ASSERT_TRUE(std::filesystem::exists(dump)) << machine_.Log();
  EXPECT_LT(std::filesystem::file_size(dump), 64u << 20);
  const auto gdb = jov::testing::RunProgram(
      "/usr/bin/gdb", {"-batch", "-nx", "-iex", "set debuginfod enabled off", "-ex", "info threads", "-ex",
                       "thread apply all bt", "-ex", "thread apply all -q frame apply level 1 -q print record",
                       (install_ / "JOVFiler").string(), dump.string()});
  // Each thread's stack leads back to its start: main, or the worker's start routine under clone.
  size_t workers = 0, records = 0;
  for (size_t at = gdb.out.find(" in waiting_worker ("); at != std::string::npos;
       at = gdb.out.find(" in waiting_worker (", at + 1)) {
    ++workers;
  }
  for (int i = 0; i < 4; ++i) records += gdb.out.find("\"record of worker " + std::to_string(i) + "\"") != std::string::npos;
  EXPECT_EQ(workers, 4u) << gdb.out << gdb.err;
  EXPECT_EQ(records, 4u) << gdb.out << gdb.err;
  EXPECT_NE(gdb.out.find(" in main ("), std::string::npos) << gdb.out;
  EXPECT_EQ(gdb.out.find("Cannot access memory"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("* 1    LWP " + std::to_string(targets_.back()->pid())), std::string::npos) << gdb.out;
  // Every thread goes on waiting where it was, none left stopped under the service.
  const auto task = "/proc/" + std::to_string(targets_.back()->pid()) + "/task";
  size_t waiting = 0;
  for (const auto& t : std::filesystem::directory_iterator(task)) {
    const std::string stat = ReadFile(t.path() / "stat");
    waiting += stat.substr(stat.rfind(')') + 2, 1) == "S";
  }
  EXPECT_EQ(waiting, 5u);
}

TEST_F(DumpTest, AProcessThatCannotBeAttachedIsLoggedAndSkipped) {
  StartTarget("JOVFiler", static_cast<uid_t>(-1));
  // Traced by the test, the target cannot be attached by the service.
  ASSERT_EQ(ptrace(PTRACE_SEIZE, targets_.back()->pid(), nullptr, nullptr), 0) << errno;
  StartService(install_);
  RequestDumps();
  EXPECT_NE(machine_.Log().find("MiniDump_F_Divar.dmp process " + std::to_string(targets_.back()->pid()) +
                                " could not be attached"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(machine_.root() / "log" / "MiniDump_F_Divar.dmp"));
  ptrace(PTRACE_DETACH, targets_.back()->pid(), nullptr, nullptr);
}

TEST_F(DumpTest, ALinkedDumpFolderIsNotFollowed) {
  const auto real = machine_.root() / "real";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, machine_.root() / "linked");
  SetRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\utility", u"LogFolder",
                    WindowsPath(machine_.root() / "linked") + u"\\");
  StartTarget("JOVFiler", static_cast<uid_t>(-1));
  StartService(install_);
  RequestDumps();
  EXPECT_TRUE(std::filesystem::is_empty(real));
  EXPECT_NE(machine_.Log().find("cannot be used"), std::string::npos);
}

}  // namespace

namespace {

// The filer-operation thread in this process, with link creation unavailable: every request is
// answered 2, 0 and nothing is made.
TEST(FilerOperationTest, NoLinkCreationAnswersTwo) {
  ServiceMachine machine;
  HANDLE request = CreateEventW(nullptr, FALSE, FALSE, u"Global\\YqeFilerOperationEventEvent");
  ChildProgram divar({(kStandIns / "JOVFiler").string(), "link", (machine.root() / "link").string(), "target", "0"});
  ASSERT_EQ(WaitForSingleObject(request, 30000), WAIT_OBJECT_0);
  YQEServiceGlobal::SetSymbolicLinksAvailable(false);
  YQEServiceGlobal::StartFilerOperation(nullptr);
  divar.Wait();
  YQEServiceGlobal::SetSymbolicLinksAvailable(true);
  EXPECT_EQ(divar.Output(), "result=2 error=0\n");
  EXPECT_FALSE(std::filesystem::is_symlink(machine.root() / "link"));
  CloseHandle(request);
}

}  // namespace
