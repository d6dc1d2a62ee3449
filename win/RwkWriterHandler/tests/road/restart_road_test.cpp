// The whole machine as its own processes, killed and started again as a user would: a process of the
// machine killed (kill -9) after it served writes, then `jovhost stop` and `jovhost start`: the machine
// comes back read-write within its usual time, with every confirmed file, and takes writes again.
#include <signal.h>

#include <chrono>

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

}  // namespace
