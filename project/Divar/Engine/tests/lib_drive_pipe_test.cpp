// The Divar's pipe to the service: the frames of a link request and the mapping of the service's
// answers (against a scripted service in this process), the bounded wait for a service that never
// connects, the direct road without a service, and the real road with JOVService and the Divar's
// test program beside it, including a service killed while connected.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "LibDrive.h"
#include "YQEMessagePipe.h"
#include "base/text.h"
#include "divar_test_log.h"
#include "filer_process.h"
#include "service_test_support.h"
#include "testsupport/temp_machine.h"

namespace {

using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::VariableData>;
using divar_testing::LogCount;
using yqe_testing::WindowsPath;

constexpr char16_t kServiceEvent[] = u"Global\\YqeFilerOperationEventEvent";

// A service in this process: it owns the start event, and once the event is set it connects and runs
// its script on the pipe.
class ScriptedService {
 public:
  explicit ScriptedService(std::function<void(Pipe&)> script) {
    event_ = CreateEventW(nullptr, FALSE, FALSE, kServiceEvent);
    thread_ = std::thread([this, script = std::move(script)] {
      if (WaitForSingleObject(event_, INFINITE) != WAIT_OBJECT_0 || stop_) return;
      Pipe pipe(Pipe::Client, "\\\\.\\pipe\\JOV_Filer_And_Service_Pipe", 256);
      try {
        pipe.createPipe(65536);
        script(pipe);
      } catch (const Pipe::QueueExceprion& e) {
        error_ = e.what();
      }
    });
  }
  ~ScriptedService() {
    stop_ = true;
    SetEvent(event_);
    thread_.join();
    CloseHandle(event_);
  }
  void Join() { thread_.join(); thread_ = std::thread([] {}); }
  std::string error_;

 private:
  HANDLE event_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One frame of at most 64 KiB as the service reads it.
std::vector<uint8_t> ReadFrame(Pipe& pipe) {
  std::vector<uint8_t> bytes(65536);
  YQEUtilityIF::VariableData frame{static_cast<uint32_t>(bytes.size()), bytes.data()};
  bool stopped = false;
  pipe.receive(frame, stopped);
  bytes.resize(stopped ? 0 : frame.size);
  return bytes;
}

void SendFrame(Pipe& pipe, const void* data, uint32_t size) {
  bool stopped = false;
  pipe.send(YQEUtilityIF::VariableData{size, const_cast<void*>(data)}, stopped);
}

uint32_t Number(const std::vector<uint8_t>& frame) {
  uint32_t value = 0;
  if (frame.size() == 4) std::memcpy(&value, frame.data(), 4);
  return value;
}

class LibDrivePipeTest : public ::testing::Test {
 protected:
  void SetUp() override { LibDrive::setConnectTimeout(std::chrono::seconds(30)); }
  void TearDown() override { LibDrive::setConnectTimeout(std::chrono::seconds(10)); }

  std::u16string Local(const std::string& name) { return WindowsPath(machine_.root() / name); }
  bool IsLink(const std::string& name) { return std::filesystem::is_symlink(machine_.root() / name); }

  jov::testing::TempMachine machine_;
  LibDrive drive_;
};

TEST_F(LibDrivePipeTest, FramesOfARequestAndTheServicesAnswers) {
  struct Answer {
    uint8_t outcome;
    uint32_t error;
    LibDriveIf::SymLinkStatus status;
    bool madeHere;
  };
  const Answer answers[] = {{0, 0, LibDriveIf::SymLinkSuccess, false},
                            {1, 183, LibDriveIf::SymLinkAlreadyExists, false},
                            {1, 5, LibDriveIf::SymLinkAccessDenied, false},
                            {1, 19, LibDriveIf::SymLinkWriteProtected, false},
                            {1, 112, LibDriveIf::SymLinkDiskFull, false},
                            {1, 123, LibDriveIf::SymLinkInvalidName, false},
                            {1, 1314, LibDriveIf::SymLinkOtherError, false},
                            // An outcome the Divar does not know: it makes the link itself.
                            {2, 0, LibDriveIf::SymLinkSuccess, true}};
  std::vector<std::vector<std::vector<uint8_t>>> requests;
  ScriptedService service([&](Pipe& pipe) {
    for (const Answer& answer : answers) {
      std::vector<std::vector<uint8_t>> frames;
      for (int i = 0; i < 6; ++i) frames.push_back(ReadFrame(pipe));
      requests.push_back(frames);
      SendFrame(pipe, &answer.outcome, 1);
      SendFrame(pipe, &answer.error, 4);
    }
    requests.push_back({ReadFrame(pipe)});  // the end request
  });
  LibDrive::initPipe();
  ASSERT_TRUE(LibDrive::pipeConnected());

  const std::u16string target = u"tgt";
  for (size_t i = 0; i < std::size(answers); ++i) {
    const std::string name = "link" + std::to_string(i);
    EXPECT_EQ(drive_.createSymLink(Local(name), target, 1), answers[i].status) << i;
    EXPECT_EQ(IsLink(name), answers[i].madeHere) << i;
  }
  EXPECT_TRUE(LibDrive::pipeConnected()) << "every exchange was complete";
  EXPECT_EQ(LogCount("CreateSymbolicLinkW(" + jov::Utf16ToUtf8(Local("link1")) + ", tgt, 1) error GetLastError=183"), 1u);
  LibDrive::terminalPipe();
  service.Join();
  ASSERT_EQ(requests.size(), std::size(answers) + 1);
  // The first request, frame by frame: command 1, the link's length in units, its UTF-16 text, the
  // target's length and text, the flags.
  const std::u16string link = Local("link0");
  const auto& first = requests[0];
  EXPECT_EQ(Number(first[0]), 1u);
  EXPECT_EQ(Number(first[1]), link.size());
  EXPECT_EQ(first[2].size(), link.size() * 2);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(first[2].data()), link.size()), link);
  EXPECT_EQ(Number(first[3]), 3u);
  EXPECT_EQ(first[4].size(), 6u);
  EXPECT_EQ(Number(first[5]), 1u);
  EXPECT_EQ(requests.back().front().size(), 4u);
  EXPECT_EQ(Number(requests.back().front()), 0u);
}

TEST_F(LibDrivePipeTest, ABrokenExchangeDropsThePipeAndLinksAreMadeDirectly) {
  size_t framesAfter = 0;
  ScriptedService service([&](Pipe& pipe) {
    for (int i = 0; i < 6; ++i) ReadFrame(pipe);
    // A reply of the wrong size: the Divar cannot tell which request a later reply would answer. It
    // drops the pipe, so the rest of the reply may not be taken any more.
    const uint32_t wrong = 0;
    SendFrame(pipe, &wrong, 4);
    try {
      SendFrame(pipe, &wrong, 4);
      while (!ReadFrame(pipe).empty()) ++framesAfter;
    } catch (const Pipe::QueueExceprion&) {
    }
  });
  LibDrive::initPipe();
  ASSERT_TRUE(LibDrive::pipeConnected());
  EXPECT_EQ(drive_.createSymLink(Local("first"), u"tgt", 0), LibDriveIf::SymLinkSuccess);
  EXPECT_TRUE(IsLink("first"));
  EXPECT_FALSE(LibDrive::pipeConnected());
  EXPECT_EQ(LogCount("exception ocurred from pipe. what()=receive assert ErrorInfo=size 4 exceeds the buffer of 1 bytes"),
            1u);
  // Made directly, with the direct road's answers; the end request sends nothing either.
  EXPECT_EQ(drive_.createSymLink(Local("first"), u"tgt", 0), LibDriveIf::SymLinkAlreadyExists);
  EXPECT_EQ(drive_.createSymLink(Local("second"), u"tgt", 0), LibDriveIf::SymLinkSuccess);
  LibDrive::terminalPipe();
  service.Join();
  EXPECT_EQ(framesAfter, 0u);
}

TEST_F(LibDrivePipeTest, EmptyLinkOrTargetIsRefusedBeforeAnythingIsSent) {
  std::vector<uint32_t> commands;
  ScriptedService service([&](Pipe& pipe) {
    for (;;) {
      const auto frame = ReadFrame(pipe);
      if (frame.empty()) return;
      commands.push_back(Number(frame));
      if (commands.back() == 0) return;
      for (int i = 0; i < 5; ++i) ReadFrame(pipe);
      const uint8_t outcome = 0;
      const uint32_t error = 0;
      SendFrame(pipe, &outcome, 1);
      SendFrame(pipe, &error, 4);
    }
  });
  LibDrive::initPipe();
  ASSERT_TRUE(LibDrive::pipeConnected());
  EXPECT_EQ(drive_.createSymLink(u"", u"tgt", 0), LibDriveIf::SymLinkOtherError);
  EXPECT_EQ(drive_.createSymLink(Local("x"), u"", 0), LibDriveIf::SymLinkOtherError);
  EXPECT_FALSE(IsLink("x"));
  EXPECT_EQ(drive_.createSymLink(Local("y"), u"tgt", 0), LibDriveIf::SymLinkSuccess);
  LibDrive::terminalPipe();
  service.Join();
  EXPECT_EQ(commands, (std::vector<uint32_t>{1, 0}));
  EXPECT_TRUE(LibDrive::pipeConnected());
}

TEST_F(LibDrivePipeTest, WithoutAServiceTheOfferEndsAtOnceAndLinksAreMadeDirectly) {
  LibDrive::initPipe();
  EXPECT_FALSE(LibDrive::pipeConnected());
  EXPECT_GE(LogCount("--- OpenEventW(Global\\YqeFilerOperationEventEvent)  error[2]---"), 1u);
  LibDrive::terminalPipe();  // nothing to end
  EXPECT_EQ(drive_.createSymLink(Local("direct"), u"tgt", 0), LibDriveIf::SymLinkSuccess);
  EXPECT_TRUE(IsLink("direct"));
}

TEST_F(LibDrivePipeTest, AServiceThatNeverConnectsIsWaitedForAtMostTheLimit) {
  // The event exists (a service took it) but nobody connects.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kServiceEvent);
  LibDrive::setConnectTimeout(std::chrono::milliseconds(100));
  LibDrive::initPipe();
  EXPECT_FALSE(LibDrive::pipeConnected());
  EXPECT_GE(LogCount("the service did not connect within 100 ms; links are made directly"), 1u);
  EXPECT_EQ(drive_.createSymLink(Local("direct"), u"tgt", 0), LibDriveIf::SymLinkSuccess);
  CloseHandle(event);
}

// The real road: JOVService with the Divar's test program in the service's folder.
class ServicePipeRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<yqe_testing::ChildProgram>(std::vector<std::string>{JOV_SERVICE_BIN});
    ASSERT_TRUE(machine_.WaitForLog("The system started.")) << machine_.Log();
  }
  void TearDown() override {
    if (service_) {
      service_->Signal(SIGTERM);
      service_->Wait();
    }
  }
  std::string LinkCommand(const std::string& name, const std::string& target) {
    return "link\t" + jov::Utf16ToUtf8(WindowsPath(machine_.root() / name)) + "\t" + target + "\t0";
  }
  bool IsLink(const std::string& name) { return std::filesystem::is_symlink(machine_.root() / name); }

  yqe_testing::ServiceMachine machine_;
  std::unique_ptr<yqe_testing::ChildProgram> service_;
};

TEST_F(ServicePipeRoadTest, LinksAreMadeByTheServiceAndDirectlyOnceItIsGone) {
  divar_testing::FilerProcess divar;
  ASSERT_EQ(divar.Ask("pipe"), "connected=1");
  // Answered by the service: the pipe stays connected.
  EXPECT_EQ(divar.Ask(LinkCommand("one", "target")), "status=0 pipe=1");
  EXPECT_TRUE(IsLink("one"));
  EXPECT_EQ(std::filesystem::read_symlink(machine_.root() / "one"), "target");
  EXPECT_EQ(divar.Ask(LinkCommand("one", "target")), "status=2 pipe=1");
  EXPECT_GE(machine_.CountInLog("error GetLastError=183"), 1u);

  // The service dies: the next request breaks on the pipe and is made directly, as every later one.
  service_->Signal(SIGKILL);
  service_->Wait();
  service_.reset();
  EXPECT_EQ(divar.Ask(LinkCommand("two", "target")), "status=0 pipe=0");
  EXPECT_TRUE(IsLink("two"));
  EXPECT_EQ(divar.Ask(LinkCommand("two", "target")), "status=2 pipe=0");
  EXPECT_EQ(divar.Ask(LinkCommand("three", "target")), "status=0 pipe=0");
  EXPECT_TRUE(IsLink("three"));
  EXPECT_EQ(divar.Ask("end"), "ended");
}

}  // namespace
