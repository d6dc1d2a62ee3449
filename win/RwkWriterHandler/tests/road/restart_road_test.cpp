// The whole machine as its own processes, killed and started again as a user would: a process of the
// machine killed (kill -9) after it served writes, then `jovhost stop` and `jovhost start`: the machine
// comes back read-write within its usual time, with every confirmed file, and takes writes again; a
// program that holds the service's events does not keep the next service from its port events. And
// a stop while a program holds a file open for writing and a second one it made meanwhile waits in the
// mount's spool, the program killed before or during the stop: the stop ends cleanly, every time, and
// the next start's status says what the mount does.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "machine_road.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

enum class Victim { Service, WriterHandler, Holder };

class RestartRoad : public MachineRoad, public ::testing::WithParamInterface<Victim> {
 protected:
  // Copies `count` small files into `folder` of the mount with cp and syncs the folder (which confirms
  // the files' entries too); the exit status.
  int CopyFiles(const std::string& folder, int count, uint32_t seed) {
    for (int i = 0; i < count; ++i) Local(folder + "/f" + std::to_string(i), Bytes(2'000 + 1'500 * i, seed + i));
    const Run copied = Shell("cp -r " + (local_ / folder).string() + " " + In(folder) + " && sync " + In(folder));
    EXPECT_EQ(copied.status, 0) << copied.out;
    return copied.status;
  }
  int Differences(const std::string& folder) {
    const Run compared = Shell("diff -r " + (local_ / folder).string() + " " + In(folder));
    EXPECT_EQ(compared.status, 0) << compared.out;
    return compared.status;
  }
};

TEST_P(RestartRoad, AKilledProcessLeavesTheMachineWhole) {
  // A program holding the machine's named objects is there before the machine starts.
  Child holder;
  if (GetParam() == Victim::Holder) {
    holder = Child::Spawn(Bin("road_holder"), {}, true);
    ASSERT_EQ(holder.Line(), "holding\n");
  }
  StartMachine();
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  ASSERT_EQ(CopyFiles("before", 6, 10), 0);

  pid_t victim = holder.pid;
  if (GetParam() == Victim::Service) victim = ServicePid();
  if (GetParam() == Victim::WriterHandler) victim = WriterHandlerPid();
  ASSERT_GT(victim, 0) << Status();
  ASSERT_EQ(kill(victim, SIGKILL), 0);
  if (GetParam() == Victim::Holder) {
    holder.Wait();
  } else if (GetParam() == Victim::Service) {
    EXPECT_TRUE(WaitForStatus("started again 1 time")) << Status();
  }

  auto began = std::chrono::steady_clock::now();
  const Run stopped = Program(Bin("jovhost"), {"stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.out;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30)) << "the stop took that long";

  began = std::chrono::steady_clock::now();
  StartMachine();
  EXPECT_TRUE(WaitForStatus("(read-write)", 30)) << Status();
  std::printf("restart road: read-write %lld ms after the start\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - began)
                                         .count()));
  EXPECT_EQ(Differences("before"), 0);
  EXPECT_EQ(CopyFiles("after", 3, 30), 0);
  EXPECT_EQ(Differences("after"), 0);
  EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  // No section of a process that ended is left in the runtime folder.
  for (const auto& entry : std::filesystem::directory_iterator(jov::RuntimeDir())) {
    EXPECT_NE(entry.path().filename().string().rfind("section-", 0), 0u) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Victims, RestartRoad, ::testing::Values(Victim::Service, Victim::WriterHandler, Victim::Holder),
                         [](const auto& info) {
                           return info.param == Victim::Service         ? "Service"
                                  : info.param == Victim::WriterHandler ? "WriterHandler"
                                                                        : "Holder";
                         });

using ServiceStartRoad = MachineRoad;

// A program holds the service's events while the machine stops and starts again, so the service's stop
// event outlives the stop, still set: the next service still hears every port event, and a volume that
// mounts after its start-up scan (a cartridge loaded then) gets its writer handler.
TEST_F(ServiceStartRoad, AVolumeMountedAfterTheServicesScanGetsItsWriterHandler) {
  Child holder = Child::Spawn(Bin("road_holder"), {}, true);
  ASSERT_EQ(holder.Line(), "holding\n");
  StartMachine();
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  ASSERT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  StartMachine();
  ASSERT_TRUE(WaitForStatus("(read-write)", 30)) << Status();
  const Run ejected = Program(Bin("jovcart"), {"eject", "unit0"});
  ASSERT_EQ(ejected.status, 0) << ejected.out;
  const Run loaded = Program(Bin("jovcart"), {"load", "f0", "unit0"});
  ASSERT_EQ(loaded.status, 0) << loaded.out;
  EXPECT_TRUE(WaitForStatus("(read-write)", 30)) << Status();
  EXPECT_EQ(holder.Wait(), 0);
}

struct CartridgeKind {
  const char* name;
  uint32_t driveType;
  const char* blankModel;  // a blank cartridge of this model, formatted at its mount; nullptr: the formatted one
};

class StopRoad : public MachineRoad, public ::testing::WithParamInterface<CartridgeKind> {
 protected:
  void SetUp() override {
    MachineRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (const char* model = GetParam().blankModel) writer_testing::LoadBlankCartridge(model, GetParam().driveType);
  }
  // The host ended whole: its log has no bugcheck and (in a sanitized build) no sanitizer's report.
  static void ExpectNoFault() {
    const std::string log = HostLog();
    for (const char* fault : {"*** STOP", "ERROR: AddressSanitizer", "runtime error:"}) {
      ASSERT_EQ(log.find(fault), std::string::npos) << log.substr(log.find(fault));
    }
  }
  // How many stops a test makes: JOV_STOP_RACE_RUNS, 2 unless set (200 find a rare race by hand).
  static int Runs() {
    const char* wanted = std::getenv("JOV_STOP_RACE_RUNS");
    return wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 2;
  }
};

// A program that opens a file for writing and writes it, then opens and writes a second one (made in the
// spool: the writer handler holds the first), and holds both until it is killed.
const char kTwoFiles[] =
    "import os, sys, time\n"
    "a = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
    "os.write(a, b'x' * 70000)\n"
    "b = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
    "os.write(b, b'y' * 5000)\n"
    "print('both', flush=True)\n"
    "time.sleep(600)\n";

TEST_P(StopRoad, AStopWhileAProgramHoldsAFileAndOneInTheSpoolEndsCleanlyAndTheRestartSaysWhatTheMountDoes) {
  for (int run = 0; run < Runs(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool duringStop = run % 2 == 1;
    StartMachine();
    ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
    const std::string tag = std::to_string(run);
    Child program = Child::Spawn("/usr/bin/python3", {"-c", kTwoFiles, In("a" + tag), In("b" + tag)});
    ASSERT_EQ(program.Line(), "both\n");
    EXPECT_NE(Status().find("1 file (5000 bytes) in the spool waits for the writer"), std::string::npos) << Status();
    std::thread killer;
    if (duringStop) {
      killer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(program.pid, SIGKILL);
      });
    } else {
      kill(program.pid, SIGKILL);
    }
    const auto began = std::chrono::steady_clock::now();
    const Run stopped = Program(Bin("jovhost"), {"stop"});
    if (killer.joinable()) killer.join();
    program.Wait();
    EXPECT_EQ(stopped.status, 0) << stopped.out;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    ASSERT_NO_FATAL_FAILURE(ExpectNoFault());

    // The next start: the volume takes writes, or its status says it is read-only and why; never
    // read-write with writes refused.
    StartMachine();
    const bool writable = WaitForStatus("(read-write)", 30);
    const std::string status = Status();
    const Run written = Shell("echo again > " + In("again" + tag));
    if (writable) {
      EXPECT_EQ(written.status, 0) << status << written.out;
    } else {
      EXPECT_NE(status.find("(read-only: "), std::string::npos) << status;
      EXPECT_NE(written.status, 0) << status;
    }
    if (GetParam().blankModel && std::string(GetParam().blankModel) == "KWC300RE") {
      EXPECT_NE(status.find("(read-write)"), std::string::npos) << "a rewritable cartridge comes back writable: " << status;
    }
    EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectNoFault());
  }
}

INSTANTIATE_TEST_SUITE_P(Cartridges, StopRoad,
                         ::testing::Values(CartridgeKind{"WriteOnce", 12, nullptr},
                                           CartridgeKind{"Rewritable", 7, "KWC300RE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
