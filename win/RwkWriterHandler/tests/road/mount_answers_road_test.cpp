// What the FUSE mount answers ordinary programs on a machine started as users start it (jovcart, jovhost
// start with the service and its writer handler), on both kinds of cartridge: the status follows the
// volume's protection, which ends with the handle of a protecting program that is killed; names and
// depths past the volume's limits are ENAMETOOLONG for every call, folders' link counts and times are
// those POSIX programs rely on, the root takes a copy's times, a folder's fsync succeeds while its files
// wait in the spool, a stopped machine's mount point takes no writes, and the free space counts from the
// first byte written.
#include <signal.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "machine_road.h"
#include "road_programs.h"
#include "rwkfsctl.h"
#include "win32/file.h"

namespace {

using namespace writer_testing;

struct Kind {
  const char* name;
  const char* model;
};

class MountAnswers : public MachineRoad, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    MachineRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StartWithNewCartridge(GetParam().model));
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n%s\n", Status().c_str(), HostLog().c_str());
    MachineRoad::TearDown();
  }

  // Runs a Python program in the mount's folder; its output and error output, and its status.
  Run Python(const std::string& program) {
    return Program("/bin/sh", {"-c", "cd " + mount_.string() + " && python3 -c \"$0\" 2>&1", program});
  }
  // The seconds until the status says `text` (more than `bound` when it did not within it).
  static double SecondsUntilStatus(const std::string& text, int bound) {
    const auto began = std::chrono::steady_clock::now();
    WaitForStatus(text, bound);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  // Python's helper that prints "<what> <errno name>" or "<what> done" for each call.
  static constexpr const char* kCall =
      "import errno, os, sys\n"
      "def call(what, f):\n"
      "    try:\n"
      "        f(); print(what, 'done')\n"
      "    except OSError as e:\n"
      "        print(what, errno.errorcode[e.errno])\n";
};

// A program protects the volume from change and ends the protection: the status says read-only with the
// reason within a pass of the mount's watcher, and read-write again after it, under one writer handler
// session; the mount's writes follow.
TEST_P(MountAnswers, TheStatusFollowsTheVolumesProtection) {
  HANDLE volume = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(volume, RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE, nullptr, 0, nullptr, 0, &bytes, nullptr))
      << GetLastError();
  EXPECT_LT(SecondsUntilStatus("(read-only: a program protects the volume from change)", 10), 3.0) << Status();
  EXPECT_NE(Shell("touch " + In("refused")).out.find("Read-only file system"), std::string::npos);
  ASSERT_TRUE(DeviceIoControl(volume, RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, nullptr, 0, nullptr, 0, &bytes, nullptr))
      << GetLastError();
  CloseHandle(volume);
  EXPECT_LT(SecondsUntilStatus("(read-write)", 10), 3.0) << Status();
  const Run written = Shell("echo taken > " + In("taken"));
  EXPECT_EQ(written.status, 0) << written.out;
}

// A program that protects the volume from change and is killed before it ends the protection: the
// cleanup of its handle ends it, and the volume, whose tree the program may have been reading half, is
// taken for raw (internal error, writing restricted by the driver) until the cartridge mounts again.
TEST_P(MountAnswers, AProtectorKilledLeavesTheVolumeRawAndUnprotected) {
  Child protector = Child::Spawn(Bin("road_protector"), {"E"}, true);
  ASSERT_EQ(protector.Line(), "protected\n");
  EXPECT_LT(SecondsUntilStatus("(read-only: a program protects the volume from change)", 10), 3.0) << Status();
  kill(protector.pid, SIGKILL);
  EXPECT_EQ(protector.Wait(), -1);
  HANDLE volume = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  // MountStatus, WriteProtectReasonFlags, AccessMode, then the medium's bytes.
  uint32_t mount[4] = {};
  DWORD bytes = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(DeviceIoControl(volume, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, nullptr, 0, mount, sizeof mount, &bytes,
                                nullptr))
        << GetLastError();
    if (!(mount[1] & 0x00100000)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(mount[0], 0x80000001u);
  EXPECT_EQ(mount[1] & 0x00100000, 0u) << "the protection ended with the handle";
  EXPECT_TRUE(mount[1] & 0x00080000);
  EXPECT_EQ(mount[2], 2u);
  // No later handle passes for the gone one.
  EXPECT_FALSE(DeviceIoControl(volume, RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, nullptr, 0, nullptr, 0, &bytes, nullptr));
  CloseHandle(volume);
  // The mount follows within a pass of its watcher: read-only for the raw volume, no longer for the
  // protection.
  for (int i = 0; i < 200 && Status().find("protects the volume from change") != std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Status().find("protects the volume from change"), std::string::npos) << Status();
  EXPECT_NE(Status().find("(read-only: "), std::string::npos) << Status();
  const Run refused = Shell("touch " + In("refused"));
  EXPECT_NE(refused.status, 0) << refused.out;
}

// A last name longer than the volume takes (127 characters) is ENAMETOOLONG for every call, not ENOENT;
// a new file or folder deeper than 64 levels (the root counted as 1) is ENAMETOOLONG too, the driver's
// reason in the host's log, while a long path of shallow folders is made.
TEST_P(MountAnswers, NamesAndDepthsPastTheVolumesLimitsAreTooLong) {
  const Run calls = Python(std::string(kCall) +
                           "long = 'n' * 128\n"
                           "os.mkdir('d')\n"
                           "open('f', 'w').close()\n"
                           "call('stat', lambda: os.stat(long))\n"
                           "call('lstat', lambda: os.lstat('d/' + long))\n"
                           "call('open', lambda: os.open(long, os.O_RDONLY))\n"
                           "call('create', lambda: os.open(long, os.O_WRONLY | os.O_CREAT))\n"
                           "call('mkdir', lambda: os.mkdir(long))\n"
                           "call('truncate', lambda: os.truncate(long, 0))\n"
                           "call('rmdir', lambda: os.rmdir(long))\n"
                           "call('unlink', lambda: os.unlink(long))\n"
                           "call('rename source', lambda: os.rename(long, 'x'))\n"
                           "call('rename target', lambda: os.rename('f', long))\n"
                           "call('utime', lambda: os.utime(long))\n"
                           "call('listdir', lambda: os.listdir(long))\n"
                           "call('127 characters', lambda: os.mkdir('m' * 127))\n"
                           "deep = '/'.join(['a'] * 63)\n"
                           "call('63 levels', lambda: os.makedirs(deep))\n"
                           "call('64 levels', lambda: os.mkdir(deep + '/a'))\n"
                           "call('file at 64 levels', lambda: os.open(deep + '/f', os.O_WRONLY | os.O_CREAT))\n"
                           "wide = '/'.join(['w' * 100] * 40)\n"
                           "call('40 folders of 100', lambda: os.makedirs(wide))\n");
  ASSERT_EQ(calls.status, 0) << calls.out;
  const struct {
    const char* call;
    const char* answer;
  } expected[] = {{"stat", "ENAMETOOLONG"},          {"lstat", "ENAMETOOLONG"},
                  {"open", "ENAMETOOLONG"},          {"create", "ENAMETOOLONG"},
                  {"mkdir", "ENAMETOOLONG"},         {"truncate", "ENAMETOOLONG"},
                  {"rmdir", "ENAMETOOLONG"},         {"unlink", "ENAMETOOLONG"},
                  {"rename source", "ENAMETOOLONG"}, {"rename target", "ENAMETOOLONG"},
                  {"utime", "ENAMETOOLONG"},         {"listdir", "ENAMETOOLONG"},
                  {"127 characters", "done"},        {"63 levels", "done"},
                  {"64 levels", "ENAMETOOLONG"},     {"file at 64 levels", "ENAMETOOLONG"},
                  {"40 folders of 100", "done"}};
  for (const auto& [call, answer] : expected) {
    EXPECT_NE(calls.out.find(std::string(call) + " " + answer + "\n"), std::string::npos) << call << "\n" << calls.out;
  }
  EXPECT_NE(HostLog().find("/a refused: the depth of folder hierarchy exceeds the limit"), std::string::npos)
      << HostLog();
}

// A folder's link count never says it holds no subfolders (find's leaf optimisation would skip them),
// and a create, a removal or a rename in a folder advances its modification and change times as the
// mount shows them.
TEST_P(MountAnswers, FoldersCountNoLinksAndTheirTimesFollowTheirEntries) {
  ASSERT_EQ(Shell("mkdir -p " + In("top/sub/leaf") + " " + In("other")).status, 0);
  ASSERT_EQ(Shell("mv " + In("top") + " " + In("moved")).status, 0);
  const Run links = Python(
      "import os\n"
      "for name in ['moved', 'moved/sub', 'moved/sub/leaf', '.']:\n"
      "    print(name, os.stat(name).st_nlink)\n");
  for (const char* name : {"moved", "moved/sub", "moved/sub/leaf", "."}) {
    EXPECT_NE(links.out.find(std::string(name) + " 1\n"), std::string::npos) << links.out;
  }
  const Run found = Shell("cd " + mount_.string() + " && find moved -type d | sort");
  EXPECT_EQ(found.out, "moved\nmoved/sub\nmoved/sub/leaf\n");

  // Each change in a folder: its mtime and ctime move past the time before it, and stay.
  const Run times = Python(
      "import os, time\n"
      "def step(what, folder, change):\n"
      "    before = os.stat(folder)\n"
      "    time.sleep(0.02)\n"
      "    change()\n"
      "    after = os.stat(folder)\n"
      "    print(what, after.st_mtime_ns > before.st_mtime_ns, after.st_ctime_ns > before.st_ctime_ns)\n"
      "step('create', 'other', lambda: open('other/f', 'w').close())\n"
      "step('mkdir', 'other', lambda: os.mkdir('other/d'))\n"
      "step('rename within', 'other', lambda: os.rename('other/f', 'other/g'))\n"
      "step('rename out of', 'other', lambda: os.rename('other/g', 'moved/g'))\n"
      "step('rename into', 'moved', lambda: os.rename('other/d', 'moved/d'))\n"
      "step('unlink', 'moved', lambda: os.unlink('moved/g'))\n"
      "step('rmdir', 'moved', lambda: os.rmdir('moved/d'))\n"
      "step('root', '.', lambda: os.mkdir('r'))\n"
      "kept = os.stat('moved').st_mtime_ns\n"
      "time.sleep(1.2)\n"
      "print('kept', os.stat('moved').st_mtime_ns == kept)\n");
  for (const char* what : {"create", "mkdir", "rename within", "rename out of", "rename into", "unlink", "rmdir", "root"}) {
    EXPECT_NE(times.out.find(std::string(what) + " True True\n"), std::string::npos) << what << "\n" << times.out;
  }
  EXPECT_NE(times.out.find("kept True\n"), std::string::npos) << times.out;
}

// The mount answers a folder asked for again after each create in it from what it read of it a moment
// before; a change the mount makes to a folder, its removal or its move shows at once all the same.
TEST_P(MountAnswers, AFolderReadAMomentAgoShowsTheMountsOwnChangesAtOnce) {
  const Run run = Python(
      "import os, stat\n"
      "os.makedirs('k/sub')\n"
      "for i in range(20):\n"
      "    open('k/f%d' % i, 'w').close()\n"
      "os.utime('k', (1577934245, 1577934245))\n"
      "print('utime', os.stat('k').st_mtime == 1577934245)\n"
      "os.stat('k/sub')\n"
      "os.rmdir('k/sub')\n"
      "open('k/sub', 'w').close()\n"
      "print('a file where a folder was', stat.S_ISREG(os.stat('k/sub').st_mode))\n"
      "os.mkdir('k/a')\n"
      "moved = os.stat('k/a').st_ino\n"
      "os.rename('k/a', 'k/b')\n"
      "os.mkdir('k/a')\n"
      "print('a folder moved', os.stat('k/b').st_ino == moved, os.stat('k/a').st_ino != moved)\n"
      "print('listed', sorted(os.listdir('k'))[:3])\n");
  for (const char* line : {"utime True\n", "a file where a folder was True\n", "a folder moved True True\n",
                           "listed ['a', 'b', 'f0']\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  }
}

// `cp -a folder/. <mount>/` ends well: the root takes the folder's times for the mount's life (the
// driver changes none of the root's information), and the everyday programs copy onto the mount.
TEST_P(MountAnswers, ACopyOfAFoldersContentsOntoTheRootAndTheEverydayPrograms) {
  Local("src/a.txt", "a\n");
  Local("src/sub/b.bin", Bytes(70'000, 1));
  ASSERT_EQ(Shell("touch -d @1577934245 " + (local_ / "src/sub").string() + " " + (local_ / "src").string()).status, 0);
  Run run = Shell("cp -a " + (local_ / "src").string() + "/. " + mount_.string() + "/");
  EXPECT_EQ(run.status, 0) << run.out;
  run = Shell("stat -c %Y " + mount_.string() + " " + In("sub"));
  EXPECT_EQ(run.out, "1577934245\n1577934245\n");
  run = Shell("diff -r " + (local_ / "src").string() + " " + mount_.string());
  EXPECT_EQ(run.status, 0) << run.out;

  Local("tree/x/y.txt", "y\n");
  Local("tree/z.bin", Bytes(200'000, 2));
  run = Shell("rsync -a " + (local_ / "tree").string() + "/ " + In("rsynced") + "/ && tar -cf " +
              (local_ / "tree.tar").string() + " -C " + local_.string() + " tree && tar -xf " +
              (local_ / "tree.tar").string() + " -C " + In("sub") + " && cp -a " + (local_ / "tree").string() + " " +
              In("copied") + " && diff -r " + (local_ / "tree").string() + " " + In("rsynced") + " && diff -r " +
              (local_ / "tree").string() + " " + In("sub/tree") + " && diff -r " + (local_ / "tree").string() + " " +
              In("copied"));
  EXPECT_EQ(run.status, 0) << run.out;
}

// A folder's fsync (`sync <folder>`) while its files wait in the spool and are handed over to the writer
// handler one by one: it succeeds (each spooled file is on the machine's disk since its close, and the
// volume's flush waits for the file being handed over).
TEST_P(MountAnswers, AFoldersFsyncSucceedsWhileItsFilesWaitInTheSpool) {
  const Run run = Python(
      "import os\n"
      "os.mkdir('r5')\n"
      "for i in range(10):\n"
      "    with open('r5/before%d' % i, 'wb') as f: f.write(b'b' * 3000)\n"
      "held = os.open('r5/held', os.O_WRONLY | os.O_CREAT, 0o644)\n"
      "os.write(held, b'h' * 70000)\n"
      "for i in range(40):\n"
      "    with open('r5/s%d' % i, 'wb') as f: f.write(b's' * (1000 + i))\n"
      "os.close(held)\n"
      "folder = os.open('r5', os.O_RDONLY)\n"
      "for i in range(5):\n"
      "    os.fsync(folder)\n"
      "print('fsync with the files in the spool done', flush=True)\n"
      "os.close(folder)\n");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("fsync with the files in the spool done"), std::string::npos) << run.out;
  EXPECT_TRUE(WaitForStatus("(read-write)\n", 60)) << "the spool empties: " << Status();
  const Run listed = Shell("ls " + In("r5") + " | wc -l");
  EXPECT_EQ(listed.out, "51\n");
}

// A stopped machine's mount point takes no writes, for root too: it is gone with its mount (made
// again at the next start), and `jovhost status` says nothing is mounted.
TEST_P(MountAnswers, AStoppedMachinesMountPointTakesNoWrites) {
  Local("src/f.txt", "f\n");
  ASSERT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  for (const std::string& copy : {"cp -a " + (local_ / "src").string() + "/. " + mount_.string() + "/",
                                   "rsync -a " + (local_ / "src").string() + "/ " + mount_.string() + "/"}) {
    const Run copied = Shell(copy);
    EXPECT_NE(copied.status, 0) << copy << "\n" << copied.out;
    EXPECT_NE(copied.out.find("No such file or directory"), std::string::npos) << copy << "\n" << copied.out;
  }
  EXPECT_FALSE(std::filesystem::exists(mount_));
  const Run status = Program(Bin("jovhost"), {"status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_NE(status.out.find("nothing is mounted in the machine"), std::string::npos) << status.out;
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  EXPECT_TRUE(WaitForStatus("(read-write)", 60)) << Status();
  EXPECT_EQ(Shell("echo back > " + In("back")).status, 0);
}

// The volume's free space after each confirmed file, from the first one: 1, 5 and 50 MB written, each
// synced, move statvfs's figure by what they hold, as a Windows program's GetDiskFreeSpaceEx sees it.
TEST_P(MountAnswers, TheFreeSpaceCountsFromTheFirstByte) {
  const auto linuxFree = [&] {
    struct statvfs st {};
    EXPECT_EQ(statvfs(mount_.c_str(), &st), 0);
    return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
  };
  const auto windowsFree = [&] {
    const Run run = Program(Bin("jovfile"), {"vol", "E:\\"});
    const size_t at = run.out.find("bytes total ");
    unsigned long long total = 0, used = 0, free = 0;
    if (at != std::string::npos) std::sscanf(run.out.c_str() + at, "bytes total %llu used %llu free %llu", &total, &used, &free);
    return static_cast<long long>(free);
  };
  long long before = linuxFree();
  EXPECT_EQ(before, windowsFree());
  for (const int megabytes : {1, 5, 50}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const std::string name = "f" + std::to_string(megabytes) + ".bin";
    Local(name, Bytes(static_cast<size_t>(megabytes) * 1'000'000, static_cast<uint32_t>(megabytes)));
    const Run copied = Shell("cp " + (local_ / name).string() + " " + In(name) + " && sync " + In(name));
    ASSERT_EQ(copied.status, 0) << copied.out;
    const long long now = linuxFree();
    EXPECT_EQ(now, windowsFree());
    // What the file holds, in whole sectors, with its share of the volume's metadata and the parity the
    // writer adds: no less than its bytes, and not much more.
    const long long used = before - now;
    EXPECT_GE(used, megabytes * 1'000'000LL) << "free " << before << " -> " << now;
    EXPECT_LE(used, megabytes * 1'000'000LL * 3 / 2 + (4 << 20)) << "free " << before << " -> " << now;
    before = now;
  }
}

INSTANTIATE_TEST_SUITE_P(Cartridges, MountAnswers,
                         ::testing::Values(Kind{"WriteOnce", "KWC300R"}, Kind{"Rewritable", "KWC300RE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
