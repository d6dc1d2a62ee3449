// fio, the standard I/O tester (a peer no one here wrote), against a machine started as users start it,
// on a blank write-once and a blank rewritable cartridge in a VMT-K12U: sequential writes that fio
// verifies with CRC32C through the descriptor that wrote them, at block sizes from 4 KiB to 4 MiB, with
// and without an fsync at their end; the same files verified again after the cartridge was ejected and
// loaded again; and four jobs at once, which write each file once to lay it out and then open it again
// to write it over. A failed job shows fio's own lines.
#include <filesystem>
#include <map>
#include <sstream>

#include "machine_road.h"

namespace {

using namespace writer_testing;

struct CartridgeKind {
  const char* name;
  const char* model;
};

// A sequential write job: its block size, the bytes it writes, and whether it ends with an fsync.
struct Job {
  const char* block;
  const char* size;
  bool fsync;
  std::string Name() const { return std::string("w") + block + (fsync ? "-fsync" : ""); }
};
const Job kJobs[] = {{"4k", "1m", false},   {"256k", "2m", false}, {"1m", "4m", false}, {"4m", "8m", false},
                     {"4k", "1m", true},    {"256k", "2m", true},  {"1m", "4m", true},  {"4m", "8m", true}};

class FioRoad : public MachineRoad, public ::testing::WithParamInterface<CartridgeKind> {
 protected:
  void SetUp() override {
    if (Shell("command -v fio").status != 0) GTEST_SKIP() << "fio is not installed (scripts/install-deps.sh installs it)";
    MachineRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LoadBlankCartridge(GetParam().model, 7);
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  }

  // Whether the host's log says `line`, within ten seconds (its lines reach the log through a thread).
  static bool HostLogSays(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (HostLog().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // fio with these options, its standard output and errors together.
  Run Fio(const std::vector<std::string>& options) {
    std::string line = "fio";
    for (const std::string& option : options) line += " '" + option + "'";
    return Shell(line);
  }
  // The job's options: `write` it and verify it, or `read` the file it wrote and verify each block by
  // the header the write put in it (opened for reading only: the file is not the volume's last one).
  std::vector<std::string> Options(const Job& job, bool write) const {
    std::vector<std::string> options{"--name=" + job.Name(), "--directory=" + In("seq"),
                                     "--bs=" + std::string(job.block), "--size=" + std::string(job.size),
                                     "--verify=crc32c"};
    if (write) {
      options.insert(options.end(), {"--rw=write", "--do_verify=1"});
      if (job.fsync) options.push_back("--end_fsync=1");
    } else {
      options.insert(options.end(), {"--rw=read", "--readonly"});
    }
    return options;
  }
};

// Every job's verify passes: the bytes each read returns are the bytes written, at every block size,
// read through the writing descriptor before its close; and again from the cartridge loaded anew.
TEST_P(FioRoad, SequentialWritesVerifyBeforeTheCloseAndAfterAReload) {
  std::filesystem::create_directories(In("seq"));
  for (const Job& job : kJobs) {
    const Run run = Fio(Options(job, true));
    EXPECT_EQ(run.status, 0) << job.Name() << ":\n" << run.out;
  }

  const Run ejected = Program(Bin("jovcart"), {"eject", "unit0"});
  ASSERT_EQ(ejected.status, 0) << ejected.out;
  ASSERT_TRUE(WaitForStatus("cartridge - ")) << Status();
  const Run loaded = Program(Bin("jovcart"), {"load", "blank", "unit0"});
  ASSERT_EQ(loaded.status, 0) << loaded.out;
  ASSERT_TRUE(WaitForStatus(" mounted at ")) << Status();
  for (const Job& job : kJobs) {
    const Run run = Fio(Options(job, false));
    EXPECT_EQ(run.status, 0) << job.Name() << " after the reload:\n" << run.out;
  }
}

// Four jobs lay out a file each, then open it again to write it over and verify it. The layouts come
// at once: the files the writer handler cannot take yet wait in the mount's spool. On both kinds each
// job passes, or its reopen is refused with its reason in the host's log: EBUSY while another file
// holds the writer's turn (the spool still writing this one or another onto the volume), EPERM once a
// later file was written (the writer keeps a non-empty file that is not the volume's last written one
// as it is).
TEST_P(FioRoad, FourJobsEachPassOrTheirReopenIsRefusedWithItsReason) {
  std::filesystem::create_directories(In("jobs"));
  const Run run = Fio({"--name=four", "--directory=" + In("jobs"), "--rw=write", "--bs=256k", "--size=1m",
                       "--numjobs=4", "--verify=crc32c", "--do_verify=1"});
  struct Refusal {
    const char* error;
    const char* why;
  };
  // EBUSY has the reasons of the writer's turn and of the spool, each with the file's refusal line.
  const Refusal refusals[] = {{"Device or resource busy", ""},
                              {"Operation not permitted",
                               "the cartridge keeps the data of a file written before the last one as it is\n"}};
  int passed = 0;
  std::map<std::string, int> refused;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("four: (groupid=", 0) == 0 && line.find(": err= 0:") != std::string::npos) ++passed;
    if (line.rfind("fio: pid=", 0) != 0) continue;  // a job's failure
    const size_t at = line.find("func=open(");
    ASSERT_NE(at, std::string::npos) << "a job failed other than at its open:\n" << run.out;
    const std::string file = line.substr(at + 10, line.find(')', at) - at - 10);
    const Refusal* refusal = nullptr;
    for (const Refusal& r : refusals) {
      if (line.find(std::string("error=") + r.error) != std::string::npos) refusal = &r;
    }
    ASSERT_TRUE(refusal) << line << "\n" << run.out;
    EXPECT_TRUE(HostLogSays("jovhost: write of " + file + " refused: " + refusal->why)) << file << "\n" << HostLog();
    ++refused[refusal->error];
  }
  EXPECT_EQ(passed + refused["Device or resource busy"] + refused["Operation not permitted"], 4) << run.out;
  std::printf("fio, four jobs on a %s cartridge: %d passed, %d refused with EBUSY, %d with EPERM\n", GetParam().name,
              passed, refused["Device or resource busy"], refused["Operation not permitted"]);
}

INSTANTIATE_TEST_SUITE_P(Cartridges, FioRoad,
                         ::testing::Values(CartridgeKind{"WriteOnce", "KWC300R"}, CartridgeKind{"Rewritable", "KWC300RE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
