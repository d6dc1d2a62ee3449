// What a user's programs are told on a machine started as users start it (jovcart, jovhost start with
// the service and its writer handler, the FUSE mount), from processes of their own: df gives the
// volume's space as a Windows program's GetDiskFreeSpaceEx gets it, up to a full cartridge; a
// write-protected cartridge is read-only in the status and every writing call gets EROFS; a write or
// a cut the cartridge cannot make is refused with EOPNOTSUPP, the file and its close unharmed, and the
// ones it can make (a file written anew, a cut within what an open wrote, an append) are made; a
// deletion refused for a reason is reported in the driver's log with that reason.
#include <gmock/gmock.h>
#include <sys/statvfs.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "machine_road.h"

namespace {

using namespace writer_testing;

class UserAnswers : public MachineRoad {
 protected:
  static Run Jovcart(const std::vector<std::string>& args) { return Program(Bin("jovcart"), args); }
  // unit0 gets the cartridge, and the machine starts; true once the mount says `state`.
  bool StartWith(const std::string& cartridge, const std::string& state) {
    if (Jovcart({"eject", "unit0"}).status != 0 || Jovcart({"load", cartridge, "unit0"}).status != 0) return false;
    return Program(Bin("jovhost"), {"start"}).status == 0 && Served(cartridge, state);
  }
  // True once the status says the cartridge is in unit0 and its mount is in `state` (90 s at most).
  static bool Served(const std::string& cartridge, const std::string& state = "(read-write)") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (std::string status; (status = Status()).find("cartridge " + cartridge + " ") == std::string::npos ||
                             status.find(state) == std::string::npos;) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  // The volume's bytes in all and free, as `jovfile vol` (GetDiskFreeSpaceEx) and statvfs give them.
  struct Space {
    unsigned long long total = 0, free = 0;
    bool operator==(const Space&) const = default;
  };
  static Space WindowsSpace() {
    Space space;
    const Run run = Program(Bin("jovfile"), {"vol", "E:\\"});
    const size_t at = run.out.find("bytes total ");
    unsigned long long used = 0;
    if (at != std::string::npos) {
      std::sscanf(run.out.c_str() + at, "bytes total %llu used %llu free %llu", &space.total, &used, &space.free);
    }
    return space;
  }
  Space LinuxSpace() const {
    struct statvfs st {};
    if (statvfs(mount_.c_str(), &st) != 0) return {};
    return {static_cast<unsigned long long>(st.f_blocks) * st.f_frsize,
            static_cast<unsigned long long>(st.f_bavail) * st.f_frsize};
  }

  // Runs a Python program in the mount's folder; its output and error output, and its status.
  Run Python(const std::string& program) {
    return Program("/bin/sh", {"-c", "cd " + mount_.string() + " && python3 -c \"$0\" 2>&1", program});
  }
};

// A small cartridge of the write-once kind whose discs hold a few MiB past their margins: df matches
// what a Windows program is told, fresh, after a file, and once the cartridge is full (then no byte is
// free), and no figure is out of the cartridge's reach.
TEST_F(UserAnswers, DfGivesTheVolumesSpaceUpToAFullCartridge) {
  ASSERT_EQ(Jovcart({"create", "small", "KWC3300R", "--capacity", "1587200"}).status, 0);
  ASSERT_TRUE(StartWith("small", "(read-write)")) << Status();
  const Space fresh = LinuxSpace();
  EXPECT_EQ(fresh, WindowsSpace());
  EXPECT_GT(fresh.total, 0u);
  EXPECT_LT(fresh.total, 11ull * 1587200 * 2048) << "no more than the discs hold";
  // The format's own structures are all a fresh volume holds.
  EXPECT_LT(fresh.free, fresh.total);
  EXPECT_LE(fresh.total - fresh.free, 1u << 20);

  // Files of 5 MB until the volume takes no more.
  const Run filled = Python(
      "import errno, os\n"
      "data = os.urandom(5000000)\n"
      "for i in range(200):\n"
      "    try:\n"
      "        with open('f%d.bin' % i, 'wb') as f: f.write(data)\n"
      "    except OSError as e:\n"
      "        print('stopped', i, errno.errorcode[e.errno]); break\n");
  EXPECT_NE(filled.out.find("ENOSPC"), std::string::npos) << filled.out;
  const Space full = LinuxSpace();
  EXPECT_EQ(full, WindowsSpace());
  EXPECT_EQ(full.total, fresh.total);
  EXPECT_EQ(full.free, 0u);
}

// The write-protect switch on: the status says read-only and why, every writing call gets EROFS, and
// the files read as before.
TEST_F(UserAnswers, AWriteProtectedCartridgeIsReadOnlyAndSaysWhy) {
  ASSERT_EQ(Jovcart({"eject", "unit0"}).status, 0);
  ASSERT_EQ(Jovcart({"protect", "g0", "on"}).status, 0);
  ASSERT_TRUE(StartWith("g0", "writer handler session open")) << Status();
  EXPECT_NE(Status().find("(read-only: It is not possible to write because the write-protect switch on this "
                          "cartridge is setting.)"),
            std::string::npos)
      << Status();
  const Run calls = Python(
      "import errno, os\n"
      "def call(what, f):\n"
      "    try:\n"
      "        f(); print(what, 'done')\n"
      "    except OSError as e:\n"
      "        print(what, errno.errorcode[e.errno])\n"
      "call('create', lambda: os.open('new.txt', os.O_WRONLY | os.O_CREAT))\n"
      "call('write', lambda: os.open('hello.txt', os.O_WRONLY | os.O_APPEND))\n"
      "call('truncate', lambda: os.truncate('hello.txt', 0))\n"
      "call('mkdir', lambda: os.mkdir('d'))\n"
      "call('unlink', lambda: os.unlink('hello.txt'))\n"
      "call('rename', lambda: os.rename('hello.txt', 'moved.txt'))\n"
      "call('chmod', lambda: os.chmod('hello.txt', 0o444))\n"
      "call('utime', lambda: os.utime('hello.txt', (0, 0)))\n"
      "call('symlink', lambda: os.symlink('hello.txt', 'link'))\n"
      "call('setxattr', lambda: os.setxattr('hello.txt', 'user.x', b'1'))\n"
      "print('read', open('hello.txt').read().strip())\n");
  for (const char* call : {"create", "write", "truncate", "mkdir", "unlink", "rename", "chmod", "utime", "symlink",
                           "setxattr"}) {
    EXPECT_NE(calls.out.find(std::string(call) + " EROFS\n"), std::string::npos) << call << "\n" << calls.out;
  }
  EXPECT_NE(calls.out.find("read hello, cartridge\n"), std::string::npos) << calls.out;
}

// Deletions the volume refuses for a reason, asked through the mount: the program is refused, and the
// driver's log, which the Utility's log pane shows, gives the title, the reason, then the file.
TEST_F(UserAnswers, ARefusedDeletionIsReportedWithItsReason) {
  ASSERT_TRUE(StartWith("g0", "(read-write)")) << Status();
  const Run refused = Shell("cd " + mount_.string() +
                            " && mkdir folder folder/inner && touch kept && chmod a-w kept"
                            " && { rmdir folder; rm -f kept; ls -a; }");
  EXPECT_NE(refused.out.find("rmdir: failed to remove 'folder': Directory not empty"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("rm: cannot remove 'kept': Operation not permitted"), std::string::npos) << refused.out;
  for (const char* kept : {"\nfolder\n", "\nkept\n"}) EXPECT_NE(refused.out.find(kept), std::string::npos) << refused.out;
  // The two report lines, each once, in the driver's log (its lines are written as the log's writer
  // gets to them: a few seconds at most).
  const std::vector<std::string> lines = {
      "E: Failed to delete the folder because the folder contains file/folder(s). File: folder UniqueID: ",
      "E: Deleting the file failed because the file is read only. File: kept UniqueID: "};
  std::string log;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    log.clear();
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(machine_.root(), error);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
      if (entry->path().filename().string().rfind("JOVUDFSR_", 0) != 0) continue;
      std::ifstream in(entry->path(), std::ios::binary);
      log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const bool both = log.find(lines[0]) != std::string::npos && log.find(lines[1]) != std::string::npos;
    if (both || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const std::string& line : lines) {
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line;
    const std::string rest = log.substr(at + line.size(), log.find('\n', at) - at - line.size());
    EXPECT_THAT(rest, testing::MatchesRegex("[0-9a-f]+ Error: 0x8A00000[24]:\r?")) << rest;
  }
}

// Cuts and writes on both kinds: what the cartridge cannot make is refused at once with EOPNOTSUPP and
// changes nothing (the close then succeeds); what it can make is made, and reads back after the
// cartridge was taken out and put in again.
// A writing open that follows at once another program's writing open of the same file (truncate, then
// dd) waits for the earlier open's release instead of meeting it in the writer handler.
TEST_F(UserAnswers, CutsAndWritesInsideAFileAreMadeOrRefusedAsWhatTheyAre) {
  // A first-generation unit (VMT-K12U): a third-generation one records no first-generation cartridge.
  jov::emu::UnitConfig unit = jov::emu::ReadUnitConfig("unit0");
  unit.driveType = 7;
  jov::emu::WriteUnitConfig(unit);
  ASSERT_EQ(Jovcart({"create", "once", "KWC300R", "--capacity", "1090144"}).status, 0);
  ASSERT_EQ(Jovcart({"create", "again", "KWC300RE", "--capacity", "1090144"}).status, 0);
  const std::string program =
      "import errno, os, subprocess\n"
      "def run(*words, given=''):\n"
      "    r = subprocess.run(words, input=given, capture_output=True, text=True)\n"
      "    return r.returncode, r.stderr.strip()\n"
      "def tried(f):\n"
      "    try:\n"
      "        f(); return 'done'\n"
      "    except OSError as e:\n"
      "        return 'EOPNOTSUPP' if e.errno == errno.EOPNOTSUPP else errno.errorcode[e.errno]\n"
      "open('a.txt', 'w').write('hello world')\n"
      "print('cut', run('truncate', '-s', '3', 'a.txt'), open('a.txt').read())\n"
      "print('inside', run('dd', 'of=a.txt', 'bs=1', 'seek=3', 'conv=notrunc', 'status=none', given='XY'),\n"
      "      open('a.txt').read())\n"
      "open('a.txt', 'a').write('!')\n"
      "print('appended', open('a.txt').read())\n"
      "print('emptied', run('truncate', '-s', '0', 'a.txt'), os.path.getsize('a.txt'))\n"
      "open('a.txt', 'w').write('anew')\n"
      "fd = os.open('b.txt', os.O_WRONLY | os.O_CREAT | os.O_TRUNC)\n"
      "os.write(fd, b'hello world')\n"
      "print('own cut', tried(lambda: os.ftruncate(fd, 3)), tried(lambda: os.ftruncate(fd, 2)),\n"
      "      'hole', tried(lambda: os.write(fd, b'XY')))\n"
      "print('closed', tried(lambda: os.close(fd)), open('b.txt').read())\n";
  for (const std::string cartridge : {"once", "again"}) {
    SCOPED_TRACE(cartridge);
    ASSERT_TRUE(StartWith(cartridge, "(read-write)")) << Status();
    const Run run = Python(program);
    const std::string refused = "Operation not supported";
    EXPECT_NE(run.out.find("cut (1, \"truncate: failed to truncate 'a.txt' at 3 bytes: " + refused + "\") hello world\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("inside (1, \"dd: error writing 'a.txt': " + refused + "\") hello world\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("appended hello world!\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("emptied (0, '') 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("own cut done EOPNOTSUPP hole EOPNOTSUPP\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("closed done hel\n"), std::string::npos) << run.out;
    // The files as the cartridge keeps them.
    ASSERT_EQ(Jovcart({"eject", "unit0"}).status, 0);
    ASSERT_EQ(Jovcart({"load", cartridge, "unit0"}).status, 0);
    ASSERT_TRUE(Served(cartridge)) << Status();
    EXPECT_EQ(Program("/bin/cat", {In("a.txt"), In("b.txt")}).out, "anewhel");
    ASSERT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  }
}

}  // namespace
