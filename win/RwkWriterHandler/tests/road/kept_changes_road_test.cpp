// Every kind of change made through the mount of a machine `jovhost start` started, on a blank cartridge
// of each kind: an empty file, a file with data, a delete, a folder made and one removed, a rename of a
// file and of a folder, times set, the read-only attribute set. Each is kept (a) by a `sync` of its
// folder, across a kill -9 of the kernel host; (b) by a `jovhost stop` made at once, and by an eject and a
// load; (c) small files the
// spool took while another file held the writer reach the volume under their own names at a stop,
// nothing else lies in the volume's root; (d) a flush setting changed as the writer handler's session
// begins leaves a synced file kept across a kill -9; (e) files the spool has just handed to the writer
// when the kernel host is killed are there under their own names after the next start.
#include <signal.h>

#include <set>

#include "machine_road.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

// A change, in a shell line on the folder D: what is there before it (synced), the change, and the test
// that it is kept.
struct Change {
  const char* name;
  const char* before;
  const char* change;
  const char* kept;
};
const Change kChanges[] = {
    {"empty file", "", ": > D/empty", "[ -f D/empty ] && [ ! -s D/empty ]"},
    {"file with data", "", "echo data > D/data", "[ \"$(cat D/data)\" = data ]"},
    {"delete", "echo t > D/del", "rm D/del", "[ ! -e D/del ]"},
    {"folder made", "", "mkdir D/made", "[ -d D/made ]"},
    {"folder removed", "mkdir D/gone", "rmdir D/gone", "[ ! -e D/gone ]"},
    {"file renamed", "echo r > D/rf", "mv D/rf D/rf2", "[ ! -e D/rf ] && [ \"$(cat D/rf2)\" = r ]"},
    {"folder renamed", "mkdir D/rd && echo in > D/rd/x", "mv D/rd D/rd2", "[ ! -e D/rd ] && [ \"$(cat D/rd2/x)\" = in ]"},
    {"times set", "echo t > D/tm", "touch -m -d @1500000000 D/tm", "[ \"$(stat -c %Y D/tm)\" = 1500000000 ]"},
    {"read-only set", "echo ro > D/ro", "chmod a-w D/ro", "[ $((0$(stat -c %a D/ro) & 0200)) = 0 ]"},
};

struct CartridgeModel {
  const char* name;
  const char* model;
};

class KeptChangesRoad : public MachineRoad, public ::testing::WithParamInterface<CartridgeModel> {
 protected:
  void SetUp() override {
    MachineRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LoadBlankCartridge(GetParam().model, 7);
  }
  static std::string On(std::string line, const std::string& folder) {
    for (size_t at; (at = line.find("D/")) != std::string::npos;) line.replace(at, 1, folder);
    return line;
  }
  // The folder with what each change needs before it, synced; then every change, and `after`.
  void ChangeAll(const std::string& folder, const std::string& after) {
    const std::string d = In(folder);
    std::string line = "mkdir " + d;
    for (const Change& c : kChanges) {
      if (*c.before) line += " && " + On(c.before, d);
    }
    const Run made = Shell(line + " && sync " + d);
    ASSERT_EQ(made.status, 0) << made.out;
    line = "true";
    for (const Change& c : kChanges) line += " && " + On(c.change, d);
    if (!after.empty()) line += " && " + after;
    const Run changed = Shell(line);
    ASSERT_EQ(changed.status, 0) << changed.out;
  }
  void ExpectKept(const std::string& folder) {
    const std::string d = In(folder);
    for (const Change& c : kChanges) {
      const Run kept = Shell(On(c.kept, d));
      EXPECT_EQ(kept.status, 0) << folder << ": the " << c.name << " is not kept" << kept.out;
    }
  }
  void KillHost() {
    const pid_t host = PidAfter(Status(), "kernel host pid ");
    ASSERT_GT(host, 0) << Status();
    ASSERT_EQ(kill(host, SIGKILL), 0);
    // The host is gone once its pid no longer answers.
    for (int i = 0; i < 500 && kill(host, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void Restart(bool killed) {
    if (killed) {
      ASSERT_NO_FATAL_FAILURE(KillHost());
    } else {
      const Run stopped = Program(Bin("jovhost"), {"stop"});
      ASSERT_EQ(stopped.status, 0) << stopped.out;
      EXPECT_EQ(stopped.out.find("failed"), std::string::npos) << stopped.out;
    }
    StartMachine();
    // After a kill the volume may come back read-only (its integrity descriptor was left open); a stop
    // leaves it writable.
    ASSERT_TRUE(WaitForStatus(killed ? "mounted at " + mount_.string() + " (read-" : "(read-write)", 60)) << Status();
  }
  // A program holds `<tag>held` open for writing while a few small files are written (the spool takes
  // them); then it closes its file, and the spool hands them to the writer.
  void SpoolFiles(const std::string& tag) {
    const char kHolder[] =
        "import os, sys\n"
        "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
        "os.write(fd, b'h' * 70000)\n"
        "print('open', flush=True)\n"
        "sys.stdin.readline()\n"
        "os.close(fd)\n"
        "print('closed', flush=True)\n";
    Child holder = Child::Spawn("/usr/bin/python3", {"-c", kHolder, In(tag + "held")}, true);
    ASSERT_EQ(holder.Line(), "open\n");
    std::string line = "true";
    for (int i = 0; i < 4; ++i) line += " && echo spooled" + std::to_string(i) + " > " + In(tag + std::to_string(i));
    line += " && : > " + In(tag + "empty");
    const Run spooled = Shell(line);
    EXPECT_EQ(spooled.status, 0) << spooled.out;
    EXPECT_NE(Status().find(" in the spool wait for the writer"), std::string::npos) << Status();
    holder.Send("go");
    EXPECT_EQ(holder.Line(), "closed\n");
    holder.Wait();
  }
  void ExpectSpooledKept(const std::string& tag) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Shell("cat " + In(tag + std::to_string(i))).out, "spooled" + std::to_string(i) + "\n") << tag << i;
    }
    EXPECT_EQ(Shell("[ -f " + In(tag + "empty") + " ] && [ ! -s " + In(tag + "empty") + " ]").status, 0);
    EXPECT_EQ(Shell("[ $(stat -c %s " + In(tag + "held") + ") = 70000 ]").status, 0);
  }
  // Waits (a minute at most) until the status no longer says files wait in the spool.
  static bool SpoolDrained() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Status().find("in the spool") != std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  static Run SetFlushAtClose(bool on) {
    return Program(Bin("jovreg"), {"set", "HKLM\\SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings",
                                   "DfltFsFlshPlcy", "dword", on ? "1" : "0"});
  }
};

TEST_P(KeptChangesRoad, EveryKindOfChangeIsKeptBySyncAndByStop) {
  StartMachine();
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();

  // (b) A stop at once.
  ASSERT_NO_FATAL_FAILURE(ChangeAll("b", ""));
  ASSERT_NO_FATAL_FAILURE(Restart(false));
  ExpectKept("b");

  // An eject and a load keep them too.
  ASSERT_NO_FATAL_FAILURE(ChangeAll("x", ""));
  ASSERT_EQ(Program(Bin("jovcart"), {"eject", "unit0"}).status, 0);
  ASSERT_TRUE(WaitForStatus("cartridge - ")) << Status();
  ASSERT_EQ(Program(Bin("jovcart"), {"load", "blank", "unit0"}).status, 0);
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  ExpectKept("x");

  // (c) Small files the spool takes while another file holds the writer, then a stop as the holder closes.
  ASSERT_NO_FATAL_FAILURE(SpoolFiles("c"));
  ASSERT_NO_FATAL_FAILURE(Restart(false));
  ExpectSpooledKept("c");

  // The kill comes last, once: a rewritable volume may come back read-only after it.
  // (d) The writer handler's session begins with the writer's setting off, and the setting is set on
  // again at once: a file written and synced is kept across a kill.
  ASSERT_EQ(SetFlushAtClose(false).status, 0);
  ASSERT_EQ(Program(Bin("jovcart"), {"eject", "unit0"}).status, 0);
  ASSERT_TRUE(WaitForStatus("cartridge - ")) << Status();
  ASSERT_EQ(Program(Bin("jovcart"), {"load", "blank", "unit0"}).status, 0);
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  ASSERT_EQ(SetFlushAtClose(true).status, 0);
  const Run written = Shell("mkdir " + In("d") + " && echo late > " + In("d/late") + " && sync " + In("d"));
  ASSERT_EQ(written.status, 0) << written.out;
  // (a) Every kind of change, synced.
  ASSERT_NO_FATAL_FAILURE(ChangeAll("a", "sync " + In("a")));
  // (e) And files the spool has just handed to the writer when the host is killed.
  ASSERT_NO_FATAL_FAILURE(SpoolFiles("e"));
  ASSERT_TRUE(SpoolDrained()) << Status();
  ASSERT_NO_FATAL_FAILURE(Restart(true));
  ExpectKept("a");
  EXPECT_EQ(Shell("cat " + In("d/late")).out, "late\n");
  ExpectSpooledKept("e");

  // Nothing else in the volume's root: no name of the spool's.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mount_)) names.insert(entry.path().filename().string());
  std::set<std::string> expected{"a", "b", "d", "x"};
  for (const char* tag : {"c", "e"}) {
    for (const char* name : {"0", "1", "2", "3", "empty", "held"}) expected.insert(tag + std::string(name));
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
}

// A stop whose flush of the mount's changes fails says so (the disc takes no write).
TEST_P(KeptChangesRoad, AStopWhoseFlushFailsSaysSo) {
  StartMachine();
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  const Run made = Shell("mkdir " + In("lost"));
  ASSERT_EQ(made.status, 0) << made.out;
  ASSERT_EQ(Program(Bin("jovcart"), {"fault", "unit0", "write-error", "lba=0", "count=12219392", "times=-1"}).status, 0);
  const Run stopped = Shell(Bin("jovhost") + " stop");
  EXPECT_NE(stopped.out.find("the volume's flush failed"), std::string::npos) << stopped.out;
}

INSTANTIATE_TEST_SUITE_P(Cartridges, KeptChangesRoad,
                         ::testing::Values(CartridgeModel{"WriteOnce", "KWC300R"}, CartridgeModel{"Rewritable", "KWC300RE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
