// The whole machine as its own processes (jovhost, the service it starts, the writer handler the service
// starts, the FUSE mount) while a program copies files through the mount, each written, fsynced and
// closed: the kernel host, or the service, is killed (kill -9) at several moments of the copy (a file
// written and not yet fsynced, fsynced and not yet closed, closed). After a restart of the machine every
// file whose fsync and close succeeded reads back with its MD5, and nothing is left under the mount point.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "machine_road.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

// Each file costs a metadata flush of the volume at its close, so the copies stay short here (the test
// near a minute under the sanitizers); scripts/bench-kill-road.sh runs the same road at full scale
// (JOV_KILL_ROAD_FILES=2000) with the Release programs. The moments lie early, in the middle and late
// in each copy.
int Files() {
  static const int files = [] {
    const char* wanted = std::getenv("JOV_KILL_ROAD_FILES");
    const int n = wanted ? std::atoi(wanted) : 0;
    return n >= 24 ? n : 24;
  }();
  return files;
}

enum class Victim { KernelHost, Service };

// Where the copy holds (file index and step) until the test has killed the victim.
struct Moment {
  int file;
  const char* step;  // "written" (before fsync), "synced" (before close) or "closed"
};
std::vector<Moment> Moments() { return {{0, "written"}, {Files() * 3 / 8, "synced"}, {Files() * 17 / 24, "closed"}}; }

// A copy of Files() files, each written, fsynced and closed, printing "ok <name>" or "failed <name> <errno>";
// at each moment of the third argument ("file:step,...") it prints "held <name>" and waits for a line.
std::string HoldingCopier() {
  return "import errno, os, sys\n"
         "source, target = sys.argv[1], sys.argv[2]\n"
         "holds = set(tuple(h.split(':')) for h in sys.argv[3].split(','))\n"
         "def hold(i, step, name):\n"
         "    if (str(i), step) in holds:\n"
         "        print('held', name, flush=True)\n"
         "        sys.stdin.readline()\n"
         "os.makedirs(target)\n"
         "for i in range(" + std::to_string(Files()) + "):\n"
         "    name = 'f%d.bin' % i\n"
         "    data = open(os.path.join(source, name), 'rb').read()\n"
         "    try:\n"
         "        fd = os.open(os.path.join(target, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
         "        try:\n"
         "            os.write(fd, data)\n"
         "            hold(i, 'written', name)\n"
         "            os.fsync(fd)\n"
         "            hold(i, 'synced', name)\n"
         "        finally:\n"
         "            os.close(fd)\n"
         "        print('ok', name, flush=True)\n"
         "    except OSError as e:\n"
         "        print('failed', name, errno.errorcode.get(e.errno, e.errno), flush=True)\n"
         "    hold(i, 'closed', name)\n";
}

class KillRoad : public MachineRoad, public ::testing::WithParamInterface<Victim> {
 protected:
  void SetUp() override {
    MachineRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int i = 0; i < Files(); ++i) Local("many/f" + std::to_string(i) + ".bin", Bytes(300 + (i % 13) * 2'003, 500 + i));
  }

  void KillVictim() {
    const std::string status = Status();
    const pid_t victim = PidAfter(status, GetParam() == Victim::KernelHost ? "kernel host pid " : "running, pid ");
    ASSERT_GT(victim, 0) << status;
    ASSERT_EQ(kill(victim, SIGKILL), 0);
  }

  // Runs a copy into `folder` that holds at the moments; at each, kill(moment index) runs before it goes
  // on. The files it confirmed go to confirmed_ (as folder/name); gives the number that failed.
  template <typename Kill>
  int Copy(const std::string& folder, const std::vector<Moment>& moments, Kill kill) {
    std::string holds;
    for (const Moment& m : moments) holds += (holds.empty() ? "" : ",") + std::to_string(m.file) + ":" + m.step;
    Child copy = Child::Spawn("/usr/bin/python3", {"-c", HoldingCopier(), (local_ / "many").string(), In(folder), holds},
                              true);
    int failed = 0;
    size_t held = 0;
    for (std::string text; !(text = copy.Line()).empty();) {
      std::istringstream line(text);
      std::string word, name;
      line >> word >> name;
      if (word == "ok") {
        confirmed_.push_back(folder + "/" + name);
      } else if (word == "held") {
        kill(held++);
        copy.Send("go");
      } else {
        ++failed;
      }
    }
    EXPECT_EQ(copy.Wait(), 0);
    EXPECT_EQ(held, moments.size()) << "the copy held at every moment";
    return failed;
  }

  // The machine starts again on the same root; every confirmed file reads back, nothing is under the mount.
  void CheckAfterRestart() {
    StartMachine();
    ASSERT_TRUE(WaitForStatus("mounted at " + mount_.string() + " (read-")) << Status();
    size_t intact = 0;
    for (const std::string& name : confirmed_) {
      const std::string source = name.substr(name.find('/') + 1);
      const std::string md5 = Md5(In(name)), expected = Md5((local_ / "many" / source).string());
      EXPECT_EQ(md5, expected) << name;
      intact += md5 == expected;
    }
    // The figures the full-scale run reports.
    std::printf("kill road: %d files per copy, %zu confirmed, %zu read back intact after the restart\n", Files(),
                confirmed_.size(), intact);
    EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(mount_)) << "nothing written into the folder under the mount, which goes with it";
  }

  std::vector<std::string> confirmed_;
};

TEST_P(KillRoad, EveryFileTheCopyConfirmedIsOnTheCartridgeAfterARestart) {
  if (GetParam() == Victim::Service) {
    // One copy, the service killed at each moment: the copy goes on through the writer handler, and the
    // host starts the service again each time.
    StartMachine();
    ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
    const int failed = Copy("copy", Moments(), [&](size_t k) {
      KillVictim();
      EXPECT_TRUE(WaitForStatus("started again " + std::to_string(k + 1) + (k ? " times" : " time"))) << Status();
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(confirmed_.size(), static_cast<size_t>(Files()));
    EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  } else {
    // The host is gone with its mount at each moment: the rest of that copy fails (its service and writer
    // handler end with it, and the next host takes over the mount point). The next moment's copy runs on
    // the machine started again, into a folder of its own.
    const std::vector<Moment> moments = Moments();
    for (size_t k = 0; k < moments.size(); ++k) {
      SCOPED_TRACE(moments[k].step);
      StartMachine();
      ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
      const size_t before = confirmed_.size();
      const int failed = Copy("copy" + std::to_string(k), {moments[k]}, [&](size_t) { KillVictim(); });
      EXPECT_GT(failed, 0);
      EXPECT_EQ(confirmed_.size() - before + failed, static_cast<size_t>(Files()));
      EXPECT_LE(confirmed_.size() - before, static_cast<size_t>(moments[k].file + 1));
    }
  }
  CheckAfterRestart();
}

INSTANTIATE_TEST_SUITE_P(Victims, KillRoad, ::testing::Values(Victim::KernelHost, Victim::Service),
                         [](const auto& info) { return info.param == Victim::KernelHost ? "KernelHost" : "Service"; });

// `cp -a` of small files, one cp per file, onto a blank cartridge of each kind in a VMT-K12U, the kernel
// host killed (kill -9) in the middle of the copy; a `sync` of the folder comes after the first files.
// With "Synchronize management data to media immediately after completion of writing files" on (the
// writer's default), every file with data whose cp returned is on the cartridge after the restart: its
// close flushed the volume's metadata. With it off (set, then the cartridge injected again, as the
// Utility's Setting tab asks), each close leaves the file's entry to the volume's next flush: the files
// the sync covered are there, those closed after it are gone (but for those the spool took, which are on
// the machine's disk since their close). Every eighth file is empty: an empty
// file's close never flushes, so it is kept only by a later flush.
struct CopyCase {
  const char* name;
  const char* model;
  bool flushAtClose;
};

class KillCopyRoad : public MachineRoad, public ::testing::WithParamInterface<CopyCase> {
 protected:
  static constexpr int kFiles = 40, kSyncAfter = 8, kKillAfter = 24;
  static bool Empty(int i) { return i % 8 == 5; }
  static std::string Name(int i) { return "s" + std::to_string(i); }

  void SetUp() override {
    MachineRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LoadBlankCartridge(GetParam().model, 7);
    for (int i = 0; i < kFiles; ++i) {
      Local("small/" + Name(i), Empty(i) ? std::string() : Bytes(4096 + (i * 1531) % 12289, 900 + i));
    }
  }
  // The writer's setting as a user changes it: the registry value, then the cartridge injected again.
  void SetFlushAtClose(bool on) {
    const Run set = Program(Bin("jovreg"), {"set", "HKLM\\SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings",
                                            "DfltFsFlshPlcy", "dword", on ? "1" : "0"});
    ASSERT_EQ(set.status, 0) << set.out;
    ASSERT_EQ(Program(Bin("jovcart"), {"eject", "unit0"}).status, 0);
    ASSERT_TRUE(WaitForStatus("cartridge - ")) << Status();
    ASSERT_EQ(Program(Bin("jovcart"), {"load", "blank", "unit0"}).status, 0);
    ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  }
};

TEST_P(KillCopyRoad, EveryFileWhoseCloseReturnedIsThereAsTheSettingSays) {
  StartMachine();
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  if (!GetParam().flushAtClose) {
    ASSERT_NO_FATAL_FAILURE(SetFlushAtClose(false));
  }
  const Run made = Program("/bin/mkdir", {In("copy")});
  ASSERT_EQ(made.status, 0) << made.out;
  std::string names;
  for (int i = 0; i < kFiles; ++i) names += " " + Name(i);
  // One cp per file, so that the script knows each close that returned; the sync after the first files.
  const std::string loop = "cd " + (local_ / "small").string() + " && n=0 && for f in" + names +
                           "; do if cp -a $f " + In("copy") + "/; then echo closed $f; else echo failed $f; fi; "
                           "n=$((n + 1)); if [ $n = " + std::to_string(kSyncAfter) + " ]; then sync " + In("copy") +
                           " && echo synced; fi; done";
  Child copy = Child::Spawn("/bin/sh", {"-c", loop});
  std::vector<int> closed;
  size_t closedBeforeSync = 0, spooled = 0;
  bool killed = false;
  for (std::string text; !(text = copy.Line()).empty();) {
    if (text == "synced\n") closedBeforeSync = closed.size();
    if (text.rfind("closed s", 0) != 0) continue;
    closed.push_back(std::atoi(text.c_str() + 8));
    if (!killed && closed.size() == kKillAfter) {
      const std::string status = Status();
      // The files the spool took (a cp's create that met the previous file's close still on its way):
      // each is on the machine's disk since its close, and reaches the cartridge after the restart.
      spooled = static_cast<size_t>(PidAfter(status, "\nspool "));
      const pid_t host = PidAfter(status, "kernel host pid ");
      ASSERT_GT(host, 0);
      ASSERT_EQ(kill(host, SIGKILL), 0);
      killed = true;
    }
  }
  copy.Wait();
  ASSERT_TRUE(killed) << closed.size() << " files closed";
  ASSERT_EQ(closedBeforeSync, static_cast<size_t>(kSyncAfter));

  StartMachine();
  ASSERT_TRUE(WaitForStatus("mounted at " + mount_.string() + " (read-")) << Status();
  size_t withData = 0, found = 0, empty = 0, emptyFound = 0, lostBeforeSync = 0, foundAfterSync = 0;
  for (size_t k = 0; k < closed.size(); ++k) {
    const int i = closed[k];
    const std::string there = In("copy/" + Name(i));
    const bool present = std::filesystem::exists(there);
    if (Empty(i)) {
      ++empty;
      emptyFound += present;
      continue;
    }
    ++withData;
    const bool intact = present && Md5(there) == Md5((local_ / "small" / Name(i)).string());
    found += intact;
    if (k < closedBeforeSync) {
      lostBeforeSync += !intact;
    } else {
      foundAfterSync += intact;
    }
    if (GetParam().flushAtClose) {
      EXPECT_TRUE(intact) << Name(i) << (present ? " differs" : " is missing");
    }
  }
  std::printf("kill copy (%s, flush at close %s): %zu files closed (%zu with data, %zu empty); found intact %zu with "
              "data, %zu empty\n",
              GetParam().model, GetParam().flushAtClose ? "on" : "off", closed.size(), withData, empty, found, emptyFound);
  EXPECT_EQ(lostBeforeSync, 0u) << "files the sync covered are gone";
  if (!GetParam().flushAtClose) {
    EXPECT_LE(foundAfterSync, spooled) << "files closed after the sync are there";
  }
  EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cartridges, KillCopyRoad,
                         ::testing::Values(CopyCase{"WriteOnce", "KWC300R", true}, CopyCase{"Rewritable", "KWC300RE", true},
                                           CopyCase{"WriteOnceNoFlush", "KWC300R", false},
                                           CopyCase{"RewritableNoFlush", "KWC300RE", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
