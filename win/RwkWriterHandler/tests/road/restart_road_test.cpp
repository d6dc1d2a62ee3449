// The whole machine as its own processes, killed and started again as a user would: a process of the
// machine killed (kill -9) after it served writes, then `jovhost stop` and `jovhost start`: the machine
// comes back read-write within its usual time, with every confirmed file, and takes writes again; a
// program that holds the service's events does not keep the next service from its port events. And a
// stop while a program waits, killed before or during the stop (a Windows program's create behind
// another program's file open for writing; a program holding a file and a second one in the mount's
// spool): the stop ends cleanly, every time, the next start's status says what the mount does, and a
// reload of the cartridge leaves the volume as it was.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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

using CutFileRoad = MachineRoad;

// A copy that writes a file whole, synchronising it halfway (the first half is then on the cartridge
// under its name), and holds before its close; the writer handler dies then, and the close fails.
// Prints "written" once the bytes are in, then "closed" or "failed <errno>" after a line.
const char kHeldCopy[] =
    "import errno, os, sys\n"
    "data = open(sys.argv[2], 'rb').read()\n"
    "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
    "os.write(fd, data[:len(data) // 2])\n"
    "os.fsync(fd)\n"
    "os.write(fd, data[len(data) // 2:])\n"
    "print('written', flush=True)\n"
    "sys.stdin.readline()\n"
    "try:\n"
    "    os.close(fd)\n"
    "    print('closed', flush=True)\n"
    "except OSError as e:\n"
    "    print('failed', errno.errorcode.get(e.errno, e.errno), flush=True)\n";

// The file being written when the writer handler died (its close failed): a copy tool's retry, an open
// with O_TRUNC of the same name after it copied other files, writes it again (a new version replaces
// it), at once and after a restart of the machine. The bytes of a file written before the last one are
// still never changed in place.
TEST_F(CutFileRoad, ACopyToolsRetryRewritesTheFileCutByAWriterHandlersDeath) {
  StartMachine();
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  const std::string source = Local("cut.bin", Bytes(300'000, 77));
  ASSERT_EQ(Shell("mkdir " + In("dir") + " && cp " + source + " " + In("dir/before.bin") + " && sync " + In("dir")).status, 0);
  // The copy of `name` is cut by the writer handler's death; the service starts another.
  const auto cut = [&](const std::string& name) {
    Child copy = Child::Spawn("/usr/bin/python3", {"-c", kHeldCopy, In(name), source}, true);
    ASSERT_EQ(copy.Line(), "written\n");
    const pid_t handler = WriterHandlerPid();
    ASSERT_GT(handler, 0) << Status();
    ASSERT_EQ(kill(handler, SIGKILL), 0);
    copy.Send("go");
    std::string rest;
    EXPECT_EQ(copy.Wait(&rest), 0);
    EXPECT_EQ(rest.rfind("failed ", 0), 0u) << rest;
    ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  };
  const auto retry = [&](const std::string& name) {
    const Run retried = Shell("cp " + source + " " + In(name) + " && sync " + In("dir"));
    EXPECT_EQ(retried.status, 0) << retried.out << HostLog();
    EXPECT_EQ(Md5(In(name)), Md5(source));
  };
  ASSERT_NO_FATAL_FAILURE(cut("dir/first.bin"));
  retry("dir/next.bin");
  retry("dir/first.bin");
  ASSERT_NO_FATAL_FAILURE(cut("dir/second.bin"));
  retry("dir/next.bin");
  EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  StartMachine();
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  retry("dir/second.bin");
  for (const char* name : {"dir/before.bin", "dir/first.bin", "dir/second.bin", "dir/next.bin"}) {
    EXPECT_EQ(Md5(In(name)), Md5(source)) << name;
  }
  const Run appended = Shell("(echo more >> " + In("dir/before.bin") + ")");
  EXPECT_NE(appended.out.find("Operation not permitted"), std::string::npos) << appended.out;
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
  // Stops the machine while the programs `start` leaves wait, the last of them killed just before the
  // stop or (every other run) during it, then starts it again.
  void StopWhileProgramsWait(const std::function<std::vector<Child>(const std::string& tag)>& start) {
    for (int run = 0; run < Runs(); ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const bool duringStop = run % 2 == 1;
      StartMachine();
      ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
      const std::string tag = std::to_string(run);
      std::vector<Child> programs = start(tag);
      ASSERT_FALSE(HasFatalFailure());
      Child& program = programs.back();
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
      for (Child& child : programs) child.Wait();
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
        EXPECT_TRUE(writable) << "a rewritable cartridge comes back writable: " << status;
      }
      // A reload of the cartridge leaves the volume as the start did.
      ASSERT_EQ(Program(Bin("jovcart"), {"eject", "unit0"}).status, 0);
      ASSERT_EQ(Program(Bin("jovcart"), {"load", GetParam().blankModel ? "blank" : "f0", "unit0"}).status, 0);
      EXPECT_EQ(WaitForStatus("(read-write)", 30), writable) << Status();
      EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
      ASSERT_NO_FATAL_FAILURE(ExpectNoFault());
    }
  }
};

TEST_P(StopRoad, AStopWhileACreateWaitsEndsCleanlyAndTheRestartSaysWhatTheMountDoes) {
  StopWhileProgramsWait([&](const std::string& tag) {
    // One program writes a file and holds it open; another one's create then waits at the writer
    // handler, which takes one file at a time.
    Child holder = Child::Spawn(Bin("road_writer"), {"E:\\a" + tag, "200000", "1", "65536", "step"}, true);
    EXPECT_EQ(holder.Line(), "at 65536\n");
    Child program = Child::Spawn(Bin("road_writer"), {"E:\\b" + tag, "1000", "2", "1000"});
    // The second create reaches its wait, and stays there.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pollfd printed{fileno(program.out), POLLIN, 0};
    EXPECT_EQ(poll(&printed, 1, 0), 0) << "the second create did not wait";
    return std::vector<Child>{holder, program};
  });
}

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
  StopWhileProgramsWait([&](const std::string& tag) {
    Child program = Child::Spawn("/usr/bin/python3", {"-c", kTwoFiles, In("a" + tag), In("b" + tag)});
    EXPECT_EQ(program.Line(), "both\n");
    EXPECT_NE(Status().find("1 file (5000 bytes) in the spool waits for the writer"), std::string::npos) << Status();
    return std::vector<Child>{program};
  });
}

INSTANTIATE_TEST_SUITE_P(Cartridges, StopRoad,
                         ::testing::Values(CartridgeKind{"WriteOnce", 12, nullptr},
                                           CartridgeKind{"Rewritable", 7, "KWC300RE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
