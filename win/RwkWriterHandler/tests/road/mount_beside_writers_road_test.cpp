// Ordinary programs on the FUSE mount of a machine started as users start it (jovcart, `jovhost start`
// with the service and its writer handler), on both kinds of cartridge, while files are being written:
// by a Windows program of the machine (plain, and packed as the Divar writes its copies) and by a `cp -a`
// through the mount itself. A stat, a listing, a checksum, a read, the extended attributes and a copy
// off the cartridge each get an answer or a clear errno, the kernel host keeps its pid, the writers end
// well, and every finished file reads back equal after the cartridge is taken out and put back.
#include <signal.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "machine_road.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

struct VolumeKind {
  const char* name;
  const char* model;
};

class MountBesideWriters : public MachineRoad, public ::testing::WithParamInterface<VolumeKind> {
 protected:
  void SetUp() override {
    MachineRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StartWithNewCartridge(GetParam().model));
    host_ = PidAfter(Status(), "kernel host pid ");
    ASSERT_GT(host_, 0) << Status();
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n%s\n", Status().c_str(), HostLog().c_str());
    MachineRoad::TearDown();
  }

  // The kernel host is the one the machine started with.
  void ExpectSameHost() {
    EXPECT_EQ(kill(host_, 0), 0) << "the kernel host is gone";
    EXPECT_NE(Status().find("kernel host pid " + std::to_string(host_)), std::string::npos) << Status();
  }

  // One pass of ordinary programs on the mount while `written` (a mount path) is being written: a stat
  // and a listing of it and of its folder, a long listing and the usage of the whole volume, the MD5
  // of every other file, a read of it, its extended attributes and those of `finished`, and a copy of
  // `finished` off the cartridge.
  Answers Pass(const std::string& written, const std::string& finished) {
    const std::string folder = written.substr(0, written.rfind('/'));
    const std::string volume = mount_.string();
    const std::string copied = (local_ / "copied").string();
    const Run run = Shell(
        std::string(kAnswerLines) +
        "run stat stat " + written + "\n"
        "run ls ls -la " + written + "\n"
        "run stat-folder stat " + folder + "\n"
        "run ls-folder ls -la " + folder + "\n"
        "run ls-R ls -lR " + volume + "\n"
        "run du du -s " + volume + "\n"
        "run md5sum find " + volume + " -type f ! -path " + written + " -exec md5sum {} +\n"
        "run read cat " + written + "\n"
        "run getfattr getfattr -d " + written + "\n"
        "run getfattr-finished getfattr -d " + finished + "\n"
        "run cp cp " + finished + " " + copied + "\n");
    const Answers answers = ReadAnswers(run.out);
    EXPECT_EQ(answers.size(), 11u) << run.out;
    return answers;
  }
  // Changes of `written` (being written by another program) asked through the mount, and renames over
  // it: of `other`, and of a new file (which waits in the spool while the other program has the writer's
  // turn). Each call's answer by its errno name ("done" when it succeeded).
  std::map<std::string, std::string> Changes(const std::string& written, const std::string& other) {
    const Run run = Program("/usr/bin/python3", {"-c",
        "import errno, os, sys\n"
        "f, other = sys.argv[1], sys.argv[2]\n"
        "def call(what, g):\n"
        "    try:\n"
        "        g(); print(what, 'done')\n"
        "    except OSError as e:\n"
        "        print(what, errno.errorcode[e.errno])\n"
        "call('utime', lambda: os.utime(f))\n"
        "call('chmod', lambda: os.chmod(f, 0o444))\n"
        "call('truncate', lambda: os.truncate(f, 0))\n"
        "call('append', lambda: os.close(os.open(f, os.O_WRONLY | os.O_APPEND)))\n"
        "call('overwrite', lambda: os.close(os.open(f, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)))\n"
        "call('readlink', lambda: os.readlink(f))\n"
        "call('getxattr', lambda: os.getxattr(f, 'user.jov.hash'))\n"
        "call('rename', lambda: os.rename(f, f + '.moved'))\n"
        "call('rename over', lambda: os.rename(other, f))\n"
        "def spooled_over():\n"
        "    open(f + '.new', 'w').close()\n"
        "    os.rename(f + '.new', f)\n"
        "call('rename spooled over', spooled_over)\n"
        "call('unlink', lambda: os.unlink(f))\n",
        written, other});
    std::map<std::string, std::string> answers;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t last = line.rfind(' ');
      if (last != std::string::npos) answers[line.substr(0, last)] = line.substr(last + 1);
    }
    return answers;
  }
  // Every program of the pass answered (exit status 0), but those of `refused`, each of whose error lines
  // may also give the errno text named there.
  static void ExpectAnswered(const Answers& answers, const std::map<std::string, std::string>& refused = {}) {
    for (const auto& [what, answer] : answers) {
      if (answer.status == 0) continue;
      const auto allowed = refused.find(what);
      bool clear = allowed != refused.end();
      std::istringstream lines(answer.error);
      for (std::string line; clear && std::getline(lines, line, '|');) {
        clear = line.empty() || line == " " || line.find(allowed->second) != std::string::npos;
      }
      EXPECT_TRUE(clear) << what << " exited " << answer.status << ":" << answer.error;
    }
  }

  // Every file written reads back equal after the cartridge is taken out and put back, under the same
  // kernel host.
  void ExpectEqualAfterReload() {
    ASSERT_EQ(Program(Bin("jovcart"), {"eject", "unit0"}).status, 0);
    ASSERT_TRUE(WaitForStatus("cartridge - ")) << Status();
    ASSERT_EQ(Program(Bin("jovcart"), {"load", "c", "unit0"}).status, 0);
    ASSERT_TRUE(WaitForStatus("(read-write)", 90)) << Status();
    for (const auto& [name, local] : expected_) EXPECT_EQ(Md5(In(name)), Md5(local)) << name;
    ExpectSameHost();
  }
  // A road_writer of E:\<name> in steps, 8000 bytes of `seed` with its first 4000 written, writes the
  // rest and ends well; the file's bytes are kept for the read-back.
  void FinishWriter(Child& writer, const std::string& name, uint32_t seed) {
    writer.Send("");
    EXPECT_EQ(writer.Line(), "at 8000\n");
    writer.Send("");
    std::string rest;
    EXPECT_EQ(writer.Wait(&rest), 0) << rest;
    EXPECT_EQ(rest, "written 8000\n");
    Expect(name, 8000, seed);
  }

  // Writes E:\<name> with road_writer at once; the file's bytes are kept in local/<name>.
  void WriteFinished(const std::string& name, size_t size, uint32_t seed, bool packed) {
    std::vector<std::string> args{"E:\\" + name, std::to_string(size), std::to_string(seed), "4000"};
    if (packed) args.push_back("packed");
    const Run written = Program(Bin("road_writer"), args);
    ASSERT_EQ(written.status, 0) << name << ": " << written.out;
    Expect(name, size, seed);
  }
  void Expect(std::string name, size_t size, uint32_t seed) {
    std::replace(name.begin(), name.end(), '\\', '/');
    expected_[name] = Local(name, Bytes(size, seed));
  }

  pid_t host_ = 0;
  std::map<std::string, std::string> expected_;  // mount name -> its bytes in the local folder
};

// A Windows program of the machine writes a file, one request at a time: plain and sharing nothing (a
// read of the file's bytes is refused as its sharing asks: EBUSY), then packed as the Divar writes its
// copies, letting others read it. Between its requests the pass of programs runs on the mount; during
// the packed write a packed file finished a moment before waits in the container that the writer handler
// keeps open, and its read is EBUSY. A change of the file being written, or a rename over it, is refused
// at once (EBUSY): the file is the other program's until it is done.
TEST_P(MountBesideWriters, ProgramsOnTheMountGetAnswersWhileAWindowsProgramWrites) {
  ASSERT_EQ(Program("/bin/mkdir", {In("done"), In("w")}).status, 0);
  ASSERT_NO_FATAL_FAILURE(WriteFinished("done\\a.bin", 20'000, 1, false));
  ASSERT_NO_FATAL_FAILURE(WriteFinished("done\\b.bin", 6'000, 2, true));
  // The read has the container closed: b.bin is on the disc from now on.
  EXPECT_EQ(Md5(In("done/b.bin")), Md5(expected_["done/b.bin"]));
  const std::map<std::string, std::string> changed{
      {"utime", "EBUSY"},  {"chmod", "EBUSY"},    {"truncate", "EBUSY"},    {"append", "EBUSY"},
      {"overwrite", "EBUSY"}, {"readlink", "EINVAL"}, {"getxattr", "ENODATA"}, {"rename", "EBUSY"},
      {"rename over", "EBUSY"}, {"rename spooled over", "EBUSY"}, {"unlink", "EBUSY"}};
  struct Round {
    const char* name;
    const char* size;  // in requests of 4000 bytes, each followed by a pass
    uint32_t seed;
    bool packed;
  };
  for (const Round& round : {Round{"w/plain.bin", "8000", 7, false}, Round{"w/packed.bin", "4000", 8, true}}) {
    SCOPED_TRACE(round.name);
    std::string windows = std::string("E:\\") + round.name;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    std::vector<std::string> args{windows, round.size, std::to_string(round.seed), "4000", "step"};
    std::map<std::string, std::string> refused;
    if (round.packed) {
      // A packed file closed a moment ago waits in the container that the next packed file keeps open.
      ASSERT_NO_FATAL_FAILURE(WriteFinished("w\\waiting.bin", 5'000, 9, true));
      refused["md5sum"] = "waiting.bin: Device or resource busy";
      args.insert(args.end(), {"packed", "shared"});
    } else {
      refused["read"] = "Device or resource busy";
    }
    Child writer = Child::Spawn(Bin("road_writer"), args, true);
    for (size_t at = 4000; at <= std::stoul(round.size); at += 4000) {
      ASSERT_EQ(writer.Line(), "at " + std::to_string(at) + "\n");
      ExpectAnswered(Pass(In(round.name), In("done/a.bin")), refused);
      if (at == 4000) {
        EXPECT_EQ(Changes(In(round.name), In("done/a.bin")), changed);
      }
      ExpectSameHost();
      writer.Send("");
    }
    std::string rest;
    EXPECT_EQ(writer.Wait(&rest), 0) << rest;
    EXPECT_EQ(rest, std::string("written ") + round.size + "\n");
    Expect(round.name, std::stoul(round.size), round.seed);
  }
  EXPECT_EQ(Md5((local_ / "copied").string()), Md5(expected_["done/a.bin"]));
  ExpectEqualAfterReload();
}

// A program on the mount writes a file and syncs it, which closes it at the writer handler, and a Windows
// program of the machine then writes the file anew: the first program's next write is refused at once
// (EBUSY) rather than fail at the volume, and what the Windows program wrote is what the cartridge keeps.
TEST_P(MountBesideWriters, AWriteAfterAnFsyncMeetsTheWindowsProgramThatWritesTheFileNow) {
  Child program = Child::Spawn("/usr/bin/python3", {"-c",
      "import errno, os, sys\n"
      "def call(what, g):\n"
      "    try:\n"
      "        g(); print(what, 'done', flush=True)\n"
      "    except OSError as e:\n"
      "        print(what, errno.errorcode[e.errno], flush=True)\n"
      "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC)\n"
      "os.write(fd, b'a' * 3000)\n"
      "call('fsync', lambda: os.fsync(fd))\n"
      "sys.stdin.readline()\n"
      "call('write', lambda: os.write(fd, b'b' * 100))\n"
      "call('close', lambda: os.close(fd))\n",
      In("late.bin")}, true);
  ASSERT_EQ(program.Line(), "fsync done\n");
  Child writer = Child::Spawn(Bin("road_writer"), {"E:\\late.bin", "8000", "11", "4000", "step"}, true);
  ASSERT_EQ(writer.Line(), "at 4000\n");
  program.Send("");
  EXPECT_EQ(program.Line(), "write EBUSY\n");
  EXPECT_EQ(program.Line(), "close done\n");
  EXPECT_EQ(program.Wait(), 0);
  FinishWriter(writer, "late.bin", 11);
  ExpectEqualAfterReload();
}

// A program on the mount opens a file while a Windows program of the machine writes it, and reads it once
// the writer has closed it and is writing its next file: the read gets the file's bytes, and the writer's
// next file is written (the writer handler takes one file at a time: a read there would refuse it).
TEST_P(MountBesideWriters, AFileOpenedAsItWasWrittenReadsOnWhileTheWriterWritesItsNextFile) {
  Child first = Child::Spawn(Bin("road_writer"), {"E:\\first.bin", "8000", "21", "8000", "step", "shared"}, true);
  ASSERT_EQ(first.Line(), "at 8000\n");
  Child reader = Child::Spawn("/usr/bin/python3", {"-c",
      "import errno, hashlib, os, sys\n"
      "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
      "print('opened', flush=True)\n"
      "sys.stdin.readline()\n"
      "try:\n"
      "    print('read', hashlib.md5(os.read(fd, 1 << 20)).hexdigest(), flush=True)\n"
      "except OSError as e:\n"
      "    print('read', errno.errorcode[e.errno], flush=True)\n",
      In("first.bin")}, true);
  ASSERT_EQ(reader.Line(), "opened\n");
  first.Send("");
  std::string rest;
  EXPECT_EQ(first.Wait(&rest), 0) << rest;
  Child next = Child::Spawn(Bin("road_writer"), {"E:\\next.bin", "8000", "22", "4000", "step"}, true);
  ASSERT_EQ(next.Line(), "at 4000\n");
  reader.Send("");
  Expect("first.bin", 8000, 21);
  EXPECT_EQ(reader.Line(), "read " + Md5(expected_["first.bin"]) + "\n");
  EXPECT_EQ(reader.Wait(), 0);
  FinishWriter(next, "next.bin", 22);
  ExpectEqualAfterReload();
}

// A `cp -a` of a folder of mixed files through the mount: the pass of programs runs on the mount again
// and again, on the newest file of the copy, until the copy ends.
TEST_P(MountBesideWriters, ProgramsOnTheMountGetAnswersWhileACopyThroughItRuns) {
  ASSERT_EQ(Program("/bin/mkdir", {In("done")}).status, 0);
  ASSERT_NO_FATAL_FAILURE(WriteFinished("done\\a.bin", 20'000, 1, false));
  for (int i = 0; i < 120; ++i) {
    const size_t size = i % 10 == 3 ? 0 : i % 40 == 7 ? 3'000'000 : 100 + (i * 7'919) % 60'000;
    Expect("tree/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin", size, 300 + i);
  }
  const std::filesystem::path ended = local_ / "copy-ended";
  Child copy = Child::Spawn("/bin/sh", {"-c", "cp -a " + (local_ / "tree").string() + " " + In("tree") +
                                                   " && echo copied; touch " + ended.string()});
  int passes = 0;
  for (bool last = false; !last; ++passes) {
    last = std::filesystem::exists(ended);
    // The file the copy writes now: the one of its folders changed last (cp -a gives each the source's
    // modification time).
    const Run newest = Shell("ls -tcd " + In("tree") + "/*/* 2>/dev/null | head -1");
    std::string written = newest.out.substr(0, newest.out.find('\n'));
    if (written.empty()) written = In("done/a.bin");
    // The copy may go on to another file, or make it, between the programs of a pass; a read in the
    // instant the writer handler finishes a file meets the file held for its close (EBUSY).
    ExpectAnswered(Pass(written, In("done/a.bin")),
                   {{"md5sum", "Device or resource busy"}, {"read", "Device or resource busy"}});
    ExpectSameHost();
  }
  EXPECT_GT(passes, 1);
  std::string rest;
  copy.Wait(&rest);
  EXPECT_EQ(rest, "copied\n");
  ExpectEqualAfterReload();
}

INSTANTIATE_TEST_SUITE_P(Cartridges, MountBesideWriters,
                         ::testing::Values(VolumeKind{"WriteOnce", "KWC300R"}, VolumeKind{"Rewritable", "KWC300RE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
