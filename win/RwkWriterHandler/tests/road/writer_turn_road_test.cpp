// Programs that keep several files open for writing on a cartridge, on a machine started as users start
// it (jovhost, the service it starts, the writer handler the service starts, the FUSE mount). The writer
// handler writes one file at a time; a file made while another is being written waits in the mount's
// spool (under the machine root) instead of its program: a program holding file A open creates and
// writes B; two programs write two files at once; a program fsyncs in the middle of its file while
// another writes; git clones a repository (it keeps each lock file open while it writes the next);
// sqlite3 writes a database with its journal. Nothing hangs, and everything is on the cartridge after
// an eject and a load.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>

#include "machine_road.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

struct Kind {
  const char* name;
  const char* model;
};

class WriterTurnRoad : public MachineRoad, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    MachineRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A blank cartridge of the kind in a unit that formats it at its first mount.
    jov::emu::Cartridge::Create(jov::emu::CartridgePath("blank"), *jov::emu::ParseMedium(GetParam().model), "SN-blank");
    jov::emu::UnitConfig unit = jov::emu::ReadUnitConfig("unit0");
    unit.driveType = 7;
    unit.cartridge = "blank";
    jov::emu::WriteUnitConfig(unit);
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "jovhost status:\n" << Status() << "kernel host log:\n" << HostLog();
    MachineRoad::TearDown();
  }

  // Waits (a minute at most) until the spool has handed every file to the writer.
  static bool WaitForEmptySpool() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Status().find("in the spool") != std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  // The spool has handed every file to the writer; the cartridge is ejected and loaded again, and its
  // volume served for writing again.
  void EjectAndLoad() {
    ASSERT_TRUE(WaitForEmptySpool()) << Status();
    const Run ejected = Program(Bin("jovcart"), {"eject", "unit0"});
    ASSERT_EQ(ejected.status, 0) << ejected.out;
    const Run loaded = Program(Bin("jovcart"), {"load", "blank", "unit0"});
    ASSERT_EQ(loaded.status, 0) << loaded.out;
    ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  }
  // Runs a python3 program with the arguments; it prints lines the test answers with Send.
  static Child Python(const std::string& source, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", source};
    all.insert(all.end(), args.begin(), args.end());
    return Child::Spawn("/usr/bin/python3", all, true);
  }
  static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }
  // Whether a file of the mount holds exactly the local file's bytes.
  bool Same(const std::string& local, const std::string& mounted) {
    return Shell("cmp " + (local_ / local).string() + " " + In(mounted)).status == 0;
  }
};

// A program holds file A open for writing while it creates, writes, fsyncs, reads back and closes B,
// then writes on and closes A: B waits in the spool (the status says so) and reaches the cartridge once
// A is closed; nothing waited.
TEST_P(WriterTurnRoad, AProgramHoldingAFileWritesAnotherAndWaitsForNothing) {
  Local("a.bin", Bytes(300'000, 1));
  Local("b.bin", Bytes(200'000, 2));
  Child program = Python(
      "import os, sys\n"
      "a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()\n"
      "fa = os.open(sys.argv[3], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
      "os.write(fa, a[:100000])\n"
      "fb = os.open(sys.argv[4], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)\n"
      "os.write(fb, b)\n"
      "os.fsync(fb)\n"
      "os.close(fb)\n"
      "assert open(sys.argv[4], 'rb').read() == b\n"
      "print('b closed', flush=True)\n"
      "sys.stdin.readline()\n"
      "os.write(fa, a[100000:])\n"
      "os.close(fa)\n"
      "print('a closed', flush=True)\n",
      {(local_ / "a.bin").string(), (local_ / "b.bin").string(), In("a.bin"), In("b.bin")});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(program.Line(), "b closed\n");
  EXPECT_LT(Seconds(start), 30.0);
  const std::string status = Status();
  EXPECT_NE(status.find("1 file (195 KiB) in the spool waits for the writer"), std::string::npos) << status;
  program.Send("go");
  std::string rest;
  EXPECT_EQ(program.Wait(&rest), 0) << rest;
  EXPECT_EQ(rest, "a closed\n");
  ASSERT_NO_FATAL_FAILURE(EjectAndLoad());
  EXPECT_TRUE(Same("a.bin", "a.bin"));
  EXPECT_TRUE(Same("b.bin", "b.bin"));
}

// A program holds A while it makes three files (they go to the spool), closes A, and then writes thirty
// files one after another, each closed before the next: none of those meets the spool, although its
// hand-over of the first three runs meanwhile (each next file waits for the hand-over of one file rather
// than go to the spool and wait there for the hand-over of all). Every file is whole on the cartridge.
TEST_P(WriterTurnRoad, AProgramWritingFileAfterFileTakesTurnsWithTheHandOver) {
  const std::string write =
      "import os, sys\n"
      "def body(i):\n"
      "    return bytes([i % 251]) * (4096 + 997 * i)\n"
      "fa = os.open(os.path.join(sys.argv[1], 'a.bin'), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
      "os.write(fa, b'a' * 5000)\n"
      "for i in range(3):\n"
      "    with open(os.path.join(sys.argv[1], 'b%d.bin' % i), 'wb') as f:\n"
      "        f.write(body(i))\n"
      "os.close(fa)\n"
      "for i in range(30):\n"
      "    with open(os.path.join(sys.argv[1], 'c%d.bin' % i), 'wb') as f:\n"
      "        f.write(body(i))\n"
      "print('written', flush=True)\n";
  Child program = Python(write, {In("")});
  EXPECT_EQ(program.Line(), "written\n");
  std::string rest;
  EXPECT_EQ(program.Wait(&rest), 0) << rest;
  ASSERT_TRUE(WaitForEmptySpool()) << Status();
  EXPECT_NE(Status().find("spool 3 files taken in, 3 handed over to the writer"), std::string::npos) << Status();
  ASSERT_NO_FATAL_FAILURE(EjectAndLoad());
  Child check = Python(
      "import os, sys\n"
      "def body(i):\n"
      "    return bytes([i % 251]) * (4096 + 997 * i)\n"
      "bad = [n for n, i in [('b%d.bin' % i, i) for i in range(3)] + [('c%d.bin' % i, i) for i in range(30)]\n"
      "       if open(os.path.join(sys.argv[1], n), 'rb').read() != body(i)]\n"
      "print('bad ' + ' '.join(bad) if bad else 'whole', flush=True)\n",
      {In("")});
  EXPECT_EQ(check.Line(), "whole\n");
  check.Wait();
}

// The machine stops while a spooled file still waits (its program holds another file): the spool keeps
// it on the machine's disk, and the next start writes it onto the cartridge.
TEST_P(WriterTurnRoad, AFileStillInTheSpoolAtAStopReachesTheCartridgeAfterTheStart) {
  Local("b.bin", Bytes(120'000, 6));
  Child program = Python(
      "import os, sys\n"
      "fa = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
      "os.write(fa, b'a' * 5000)\n"
      "with open(sys.argv[3], 'wb') as fb:\n"
      "    fb.write(open(sys.argv[1], 'rb').read())\n"
      "print('b closed', flush=True)\n"
      "sys.stdin.readline()\n"
      "try:\n"
      "    os.close(fa)\n"
      "except OSError:\n"
      "    pass\n",
      {(local_ / "b.bin").string(), In("a.bin"), In("b.bin")});
  EXPECT_EQ(program.Line(), "b closed\n");
  EXPECT_NE(Status().find("in the spool waits for the writer"), std::string::npos) << Status();
  const Run stopped = Program(Bin("jovhost"), {"stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.out;
  program.Send("go");
  program.Wait();
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  ASSERT_NO_FATAL_FAILURE(EjectAndLoad());
  EXPECT_TRUE(Same("b.bin", "b.bin"));
}

// One program writes A slowly while another copies B, and fsyncs in the middle of A meanwhile: the copy
// ends while A is still open, the fsync and the rest of A succeed, and both files are whole.
TEST_P(WriterTurnRoad, TwoProgramsWriteAtOnceAndAnFsyncInTheMiddleStaysTrue) {
  Local("a.bin", Bytes(400'000, 3));
  Local("b.bin", Bytes(150'000, 4));
  Child program = Python(
      "import os, sys\n"
      "a = open(sys.argv[1], 'rb').read()\n"
      "fa = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
      "os.write(fa, a[:150000])\n"
      "print('written', flush=True)\n"
      "sys.stdin.readline()\n"
      "os.fsync(fa)\n"
      "print('synced', flush=True)\n"
      "sys.stdin.readline()\n"
      "os.write(fa, a[150000:])\n"
      "os.fsync(fa)\n"
      "os.close(fa)\n"
      "print('closed', flush=True)\n",
      {(local_ / "a.bin").string(), In("a.bin")});
  EXPECT_EQ(program.Line(), "written\n");
  auto start = std::chrono::steady_clock::now();
  Run copy = Shell("cp " + (local_ / "b.bin").string() + " " + In("b.bin"));
  EXPECT_EQ(copy.status, 0) << copy.out;
  EXPECT_LT(Seconds(start), 30.0);
  program.Send("go");
  EXPECT_EQ(program.Line(), "synced\n");
  // Another copy while A is between its fsync and its next write.
  copy = Shell("cp " + (local_ / "b.bin").string() + " " + In("b2.bin"));
  EXPECT_EQ(copy.status, 0) << copy.out;
  program.Send("go");
  std::string rest;
  EXPECT_EQ(program.Wait(&rest), 0) << rest;
  EXPECT_EQ(rest, "closed\n");
  ASSERT_NO_FATAL_FAILURE(EjectAndLoad());
  EXPECT_TRUE(Same("a.bin", "a.bin"));
  EXPECT_TRUE(Same("b.bin", "b.bin"));
  EXPECT_TRUE(Same("b.bin", "b2.bin"));
}

// A program waiting on the mount (a sync of a folder while another program's file keeps the writer from
// flushing the volume) ends within a second when it is killed.
TEST_P(WriterTurnRoad, AProgramKilledWhileItWaitsEndsWithinASecond) {
  Local("small.bin", Bytes(3'000, 5));
  Run run = Shell("mkdir " + In("d") + " && cp " + (local_ / "small.bin").string() + " " + In("d/small.bin"));
  ASSERT_EQ(run.status, 0) << run.out;
  Child holder = Python(
      "import os, sys\n"
      "f = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o644)\n"
      "os.write(f, b'held')\n"
      "print('held', flush=True)\n"
      "sys.stdin.readline()\n"
      "os.close(f)\n",
      {In("held.bin")});
  EXPECT_EQ(holder.Line(), "held\n");
  Child sync = Child::Spawn("/bin/sync", {In("d")});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto killed = std::chrono::steady_clock::now();
  kill(sync.pid, SIGKILL);
  sync.Wait();
  EXPECT_LT(Seconds(killed), 1.0);
  holder.Send("go");
  EXPECT_EQ(holder.Wait(), 0);
}

// git keeps each lock file open while it writes the next one.
TEST_P(WriterTurnRoad, GitClonesARepositoryThatPassesFsckAfterAReload) {
  const std::string source = (local_ / "repo").string();
  std::string script = "set -e; git init -q " + source + "; cd " + source + "; for i in $(seq 1 25); do echo line $i >> "
                       "notes.txt; echo $i > file$i.txt; git add .; git -c user.name=road -c user.email=road@example.com "
                       "commit -q -m \"commit $i\"; done";
  Run run = Shell(script);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto start = std::chrono::steady_clock::now();
  run = Shell("git clone -q file://" + source + " " + In("clone"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_LT(Seconds(start), 300.0);
  ASSERT_NO_FATAL_FAILURE(EjectAndLoad());
  run = Shell("cd " + In("clone") + " && git fsck --full && git log --oneline | wc -l && git status --porcelain");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("25\n"), std::string::npos) << run.out;
  run = Shell("diff -r --exclude=.git " + source + " " + In("clone"));
  EXPECT_EQ(run.status, 0) << run.out;
}

// sqlite3 keeps its database open while it writes the journal of each transaction: it works, and the
// database passes its integrity check after a reload, or it is refused at once with an error it prints.
// The refusal is never SQLite's of a database that moved (its file's inode number stays what it was at
// the open, see AFilesInodeNumberStaysFromItsCreateOn).
TEST_P(WriterTurnRoad, Sqlite3WorksOrIsRefusedAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  Run run = Shell("sqlite3 " + In("data.db") +
                  " 'create table t(a integer, b text); begin; insert into t values (1, \"one\"); commit; "
                  "begin; insert into t values (2, \"two\"); update t set b = \"uno\" where a = 1; commit; "
                  "select count(*) from t;'");
  EXPECT_LT(Seconds(start), 60.0);
  if (run.status != 0) {
    EXPECT_FALSE(run.out.empty()) << "refused without a word";
    EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr("readonly database")));
    std::cout << "sqlite3 refused: " << run.out;
    return;
  }
  EXPECT_EQ(run.out, "2\n");
  ASSERT_NO_FATAL_FAILURE(EjectAndLoad());
  run = Shell("sqlite3 -readonly " + In("data.db") + " 'pragma integrity_check; select b from t order by a;'");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "ok\nuno\ntwo\n");
}

// A database written in one transaction, as the volume takes it (a later transaction would change the
// file in place), reads back after the program opened it again and after a reload.
TEST_P(WriterTurnRoad, Sqlite3ReadsBackADatabaseWrittenInOneTransaction) {
  const std::string db = In("archive.db");
  Run run = Shell("sqlite3 " + db + " 'BEGIN; CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT); " +
                  "INSERT INTO t(v) VALUES (\"one\"); INSERT INTO t(v) VALUES (\"two\"); COMMIT;'");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string check = "sqlite3 " + db + " 'PRAGMA integrity_check; SELECT k, v FROM t ORDER BY k;'";
  run = Shell(check);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "ok\n1|one\n2|two\n");
  ASSERT_NO_FATAL_FAILURE(EjectAndLoad());
  run = Shell(check);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "ok\n1|one\n2|two\n");
}

INSTANTIATE_TEST_SUITE_P(Cartridges, WriterTurnRoad,
                         ::testing::Values(Kind{"WriteOnce", "KWC300R"}, Kind{"Rewritable", "KWC300RE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
