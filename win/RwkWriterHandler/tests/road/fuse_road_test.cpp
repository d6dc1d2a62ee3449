// Ordinary Linux programs write onto the cartridge through its FUSE mount, served by the program
// JOVWriterHandler; after the machine restarts on the same root the volume holds every byte, and a
// close reports only what the volume holds. Both kinds of cartridge take the same road: a write-once
// one this system formatted, and blank write-once and rewritable ones in a VMT-K12U (the demo's unit)
// that format at mount.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <gmock/gmock.h>

#include "fuse_road_fixture.h"
#include "road_programs.h"
#include "jovmf.h"
#include "rwkfsctl.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"

namespace {

using writer_testing::Bytes;

struct CartridgeKind {
  const char* name;
  uint32_t driveType;
  const char* blankModel;  // a blank cartridge of this model; nullptr: the formatted write-once one
};

// A file's inode number as the mount gives it, asked afresh (the kernel's cached attributes do not
// answer): by its name, through a descriptor, and in its folder's listing (0: not listed).
ino_t InodeByName(const std::string& path) {
  struct statx st {};
  return statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_INO, &st) == 0 ? st.stx_ino : 0;
}
ino_t InodeOf(int fd) {
  struct statx st {};
  return statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_INO, &st) == 0 ? st.stx_ino : 0;
}
std::map<std::string, ino_t> Listed(const std::filesystem::path& folder) {
  std::map<std::string, ino_t> listed;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return listed;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) listed[entry->d_name] = entry->d_ino;
  }
  closedir(dir);
  return listed;
}
// Every file the folder lists shows its own number, by its name as in the listing.
void ExpectOwnNumbers(const std::filesystem::path& folder) {
  std::map<ino_t, std::string> owners;
  for (const auto& [name, inode] : Listed(folder)) {
    EXPECT_EQ(InodeByName((folder / name).string()), inode) << name;
    const auto [other, added] = owners.emplace(inode, name);
    EXPECT_TRUE(added) << name << " and " << other->second << " show " << inode;
  }
}

class FuseRoad : public writer_testing::FuseRoadFixture, public ::testing::WithParamInterface<CartridgeKind> {
 protected:
  void SetUp() override {
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    HostFixture::SetUp();
    if (const char* model = GetParam().blankModel) writer_testing::LoadBlankCartridge(model, GetParam().driveType);
    ASSERT_NO_FATAL_FAILURE(PrepareRoadSettings());
    ASSERT_NO_FATAL_FAILURE(BootRoad());
    MakeLocal();
  }
  jov::emu::EmulatedDrive& Drive() {
    return dynamic_cast<jov::storage::EmulatedUnit&>(jov::storage::UnitOf(machineKernel_->units().at(0).device)).drive();
  }
  // The power goes: the writer handler dies as in a crash and nothing more reaches the disc; the
  // machine starts again on the same root and mounts what the disc holds.
  void PowerCutAndRemount() {
    Drive().PowerLoss();
    bridge_.reset();
    KillHandler();
    HaltRoad();
    Boot();
    Mount();
  }
  // The bounds of a run of closes the mount flushes once (the unit's settings, read at the mount).
  static void RunBounds(int files, int seconds) {
    std::ofstream(jov::UnitsDir() / "unit0" / "unit.conf", std::ios::app)
        << "flush_files=" << files << "\nflush_seconds=" << seconds << "\n";
  }
};

TEST_P(FuseRoad, ProgramsWriteAndEveryByteIsThereAfterARestart) {
  StartHandler();
  Mount();
  ASSERT_NE(machineKernel_->StatusText().find("(read-write)"), std::string::npos) << machineKernel_->StatusText();

  // cp -a of a folder: nested, small and larger files, a non-ASCII name, an empty file, times kept.
  Local("folder/sub/in.txt", "in\n");
  Local("folder/sub/deeper/größe.bin", Bytes(70'000, 1));
  Local("folder/top.txt", "top\n");
  Local("folder/empty", "");
  Local("folder/big.bin", Bytes(1'300'000, 2));
  Run run = Shell("touch -d @1577934245 " + (local_ / "folder/sub").string() + " " + (local_ / "folder").string() +
                  " && touch -d @1577934000 " + (local_ / "folder/big.bin").string() + " " +
                  (local_ / "folder/sub/in.txt").string());
  ASSERT_EQ(run.status, 0) << run.out;
  run = Shell("cp -a " + (local_ / "folder").string() + " " + In("folder"));
  ASSERT_EQ(run.status, 0) << run.out;

  // dd with an fsync at its end.
  const std::string dd = Local("dd.bin", Bytes(200'000, 3));
  run = Shell("dd if=" + dd + " of=" + In("dd.bin") + " bs=65536 conv=fsync status=none");
  ASSERT_EQ(run.status, 0) << run.out;

  // Appends, each after a read of the file (the read must not answer from what it read before). A
  // write-once volume takes more only on the file it wrote last: a file the spool hands over (one the
  // writer was busy for above) would be the last one, so the appends start once the spool is empty.
  ASSERT_TRUE(SpoolEmptied()) << machineKernel_->StatusText();
  run = Shell("cd " + mount_.string() + " && echo one > log.txt && cat log.txt >/dev/null && echo two >> log.txt && "
              "cat log.txt && { echo x; /bin/echo y; } > m1 && cat m1 >/dev/null && echo z >> m1 && cat m1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "one\ntwo\nx\ny\nz\n");

  // A rename of a file written before; a cut of a file in the open that writes it.
  run = Shell("mv " + In("folder/top.txt") + " " + In("folder/moved.txt") + " && perl -e 'open(my $f, \">\", $ARGV[0]) "
              "or exit 1; syswrite($f, \"abcdef\") == 6 or exit 2; truncate($f, 2) or exit 3; close($f) or exit 4' " +
              In("cut.txt"));
  ASSERT_EQ(run.status, 0) << run.out;

  // Requests on the name of a file a program holds open for writing go through its open; a second
  // open for writing of it is refused as busy (one writer a file).
  run = Shell("perl -e 'open(my $f, \">\", $ARGV[0]) or exit 1; syswrite($f, \"abcdef\") == 6 or exit 2; "
              "system(\"touch\", \"-m\", \"-d\", \"@1577934245\", $ARGV[0]) == 0 or exit 3; "
              "system(\"truncate\", \"-s\", \"2\", $ARGV[0]) != 0 or exit 4; close($f) or exit 5' " + In("held.txt"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Device or resource busy"), std::string::npos) << run.out;

  Restart();
  Local("folder/moved.txt", "top\n");
  std::filesystem::remove(local_ / "folder/top.txt");
  run = Shell("diff -r " + (local_ / "folder").string() + " " + In("folder") + " && cmp " + dd + " " + In("dd.bin") +
              " && printf ab | cmp - " + In("cut.txt") + " && printf abcdef | cmp - " + In("held.txt") + " && printf 'one\\ntwo\\n' | cmp - " + In("log.txt") +
              " && printf 'x\\ny\\nz\\n' | cmp - " + In("m1"));
  EXPECT_EQ(run.status, 0) << run.out;
  struct stat st {};
  // Files keep the times cp -a gave them, a small one (packed) as well as a larger one.
  for (const char* file : {"folder/big.bin", "folder/sub/in.txt"}) {
    ASSERT_EQ(stat(In(file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mtim.tv_sec, 1577934000) << file;
  }
  // Directories keep the times cp -a gave them after their files.
  for (const char* folder : {"folder", "folder/sub"}) {
    ASSERT_EQ(stat(In(folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mtim.tv_sec, 1577934245) << folder;
  }

  // A hash recorded for a file (as the Divar records one) shows as its extended attribute, read-only.
  const std::string getHash = "python3 -c 'import os, sys; print(os.listxattr(sys.argv[1]), "
                              "os.getxattr(sys.argv[1], \"user.jov.hash\").decode(), end=\"\")' ";
  run = Shell(getHash + In("cut.txt"));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("No data available"), std::string::npos) << run.out;
  {
    Privileged privileged;
    HANDLE file = CreateFileW(u"E:\\$\\cut.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> record(8 + 16 + 1, 0);  // HashType 3, HashLength 16, reserved, the digest, a zero
    record[0] = 3;
    record[2] = 16;
    for (int i = 0; i < 16; ++i) record[8 + i] = static_cast<uint8_t>(0xA0 + i);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(file, RWKFSCTL_ADD_FILE_HASH_INFO, record.data(), static_cast<DWORD>(record.size()),
                                nullptr, 0, &returned, nullptr));
    CloseHandle(file);
  }
  run = Shell(getHash + In("cut.txt"));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "['user.jov.hash', 'user.jov.streams'] 3:a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\n");
  run = Shell("python3 -c 'import os, sys; os.setxattr(sys.argv[1], \"user.x\", b\"1\")' " + In("cut.txt"));
  EXPECT_NE(run.status, 0);
}

// Two programs write large files at once through the mount while a third reads a file written before
// from the volume (direct reads, past the kernel's cache); the reader sees the file's bytes each time,
// and after a restart every file's MD5 is the local copy's.
TEST_P(FuseRoad, TwoWritersAndAReaderAtOnceGetEveryByteRight) {
  StartHandler();
  Mount();
  Local("r.bin", Bytes(1'500'000, 21));
  Local("a.bin", Bytes(3'000'000, 22));
  Local("b.bin", Bytes(2'500'000, 23));
  const std::string local = local_.string();
  Run run = Shell("cd " + local + " && md5sum r.bin a.bin b.bin > sums && cp r.bin " + In("r.bin"));
  ASSERT_EQ(run.status, 0) << run.out;
  run = Shell("cd " + local + " && { dd if=a.bin of=" + In("a.bin") + " bs=1M status=none & pa=$!; dd if=b.bin of=" +
              In("b.bin") + " bs=64k status=none & pb=$!; for i in 1 2 3; do dd if=" + In("r.bin") +
              " iflag=direct bs=1M status=none | cmp - r.bin || exit 9; done; wait $pa || exit 1; wait $pb || exit 2; }");
  ASSERT_EQ(run.status, 0) << run.out;
  Restart();
  run = Shell("cd " + mount_.string() + " && md5sum -c --quiet " + local + "/sums");
  EXPECT_EQ(run.status, 0) << run.out;
}

// The overwrites a write-once disc has left (its pseudo-overwrite updates, READ DISC INFORMATION type
// 2); none for a rewritable one.
std::optional<uint32_t> OverwritesLeft(jov::emu::EmulatedDrive& drive) {
  const uint8_t cdb[10] = {0x51, 2, 0, 0, 0, 0, 0, 0, 16, 0};
  uint8_t answer[16] = {};
  const jov::emu::ScsiResult r = drive.Execute(jov::emu::ScsiRequest{cdb, jov::emu::DataDirection::kIn, answer, 60});
  if (!r.Good()) return std::nullopt;
  return uint32_t{answer[12]} << 24 | uint32_t{answer[13]} << 16 | uint32_t{answer[14]} << 8 | answer[15];
}

// Small files each written with an fsync: each fsync is confirmed by the file's own close (its data
// and metadata on the disc), so a run of them spends no overwrite of a write-once disc per file (the
// integrity descriptor stays open between them), and a power cut right after the last keeps them all.
TEST_P(FuseRoad, FsyncedSmallFilesSpendNoOverwritesAndSurviveACut) {
  StartHandler();
  Mount();
  auto& drive = Drive();
  constexpr int kFiles = 24;
  std::string script = "set -e; mkdir " + In("synced");
  for (int i = 0; i < kFiles; ++i) {
    const std::string source = Local("synced/f" + std::to_string(i), Bytes(4096 + 2500 * i, 40 + i));
    script += "; dd if=" + source + " of=" + In("synced/f" + std::to_string(i)) + " bs=65536 conv=fsync status=none";
  }
  // The first fsync may open the volume's integrity descriptor: counted from the second file on.
  Run run = Shell("dd if=" + Local("first", Bytes(5000, 39)) + " of=" + In("first") + " conv=fsync status=none");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::optional<uint32_t> before = OverwritesLeft(drive);
  run = Shell(script);
  ASSERT_EQ(run.status, 0) << run.out;
  if (before) {
    const std::optional<uint32_t> after = OverwritesLeft(drive);
    ASSERT_TRUE(after);
    EXPECT_LT(*before - *after, uint32_t{kFiles / 4}) << "overwrites spent by " << kFiles << " fsynced files";
  }

  PowerCutAndRemount();
  run = Shell("diff -r " + (local_ / "synced").string() + " " + In("synced") + " && cmp " + (local_ / "first").string() +
              " " + In("first"));
  EXPECT_EQ(run.status, 0) << run.out;
}

// Sectors the unit was asked to write (WRITE 10 and 12) in the journal's commands.
uint64_t SectorsWritten(const jov::emu::Journal& journal) {
  uint64_t sectors = 0;
  for (const auto& e : journal.entries()) {
    if (e.opcode() == 0x2A) sectors += uint32_t{e.cdb[7]} << 8 | e.cdb[8];
    if (e.opcode() == 0xAA) sectors += uint32_t{e.cdb[6]} << 24 | uint32_t{e.cdb[7]} << 16 | uint32_t{e.cdb[8]} << 8 | e.cdb[9];
  }
  return sectors;
}

// Small files copied with cp -a: each close puts the file's data on the disc, and a run of closes
// waits for one flush of the volume's metadata instead of one per file (a file's data and parity take
// 64 sectors, a flush of the metadata another 64). The files read back at once; an fsync of one file
// flushes the run, which then survives a power cut.
TEST_P(FuseRoad, ARunOfClosesWaitsForOneFlushAndAnFsyncCoversIt) {
  RunBounds(1000, 600);
  StartHandler();
  Mount();
  auto& drive = Drive();
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) Local("run/f" + std::to_string(i), Bytes(3000 + 1500 * i, 70 + i));
  Run run = Shell("mkdir " + In("run"));  // the folder's own flush stays out of the count
  ASSERT_EQ(run.status, 0) << run.out;
  drive.ClearJournal();
  run = Shell("cp -a " + (local_ / "run").string() + "/. " + In("run"));
  ASSERT_EQ(run.status, 0) << run.out;
  const uint64_t sectors = SectorsWritten(drive.journal());
  EXPECT_LT(sectors, uint64_t{kFiles} * 80) << "sectors written for " << kFiles << " files";
  run = Shell("diff -r " + (local_ / "run").string() + " " + In("run"));
  EXPECT_EQ(run.status, 0) << run.out;

  const std::string synced = Local("synced", Bytes(9000, 90));
  run = Shell("dd if=" + synced + " of=" + In("synced") + " conv=fsync status=none");
  ASSERT_EQ(run.status, 0) << run.out;
  PowerCutAndRemount();
  run = Shell("diff -r " + (local_ / "run").string() + " " + In("run") + " && cmp " + synced + " " + In("synced"));
  EXPECT_EQ(run.status, 0) << run.out;
}

// The close that fills a run ("flush_files" closes) flushes it, and `sync` of a folder (an fsync of
// the folder) flushes a run not filled: a power cut after them keeps every file.
TEST_P(FuseRoad, TheCloseThatFillsARunOrASyncOfAFolderFlushesIt) {
  RunBounds(4, 600);
  StartHandler();
  Mount();
  for (int i = 0; i < 8; ++i) Local("full/f" + std::to_string(i), Bytes(5000 + 700 * i, 20 + i));
  for (int i = 0; i < 2; ++i) Local("synced/f" + std::to_string(i), Bytes(7000 + 900 * i, 50 + i));
  Run run = Shell("mkdir " + In("full") + " && cp -a " + (local_ / "full").string() + "/. " + In("full") + " && cp -a " +
                  (local_ / "synced").string() + " " + In("synced") + " && sync " + In("synced"));
  ASSERT_EQ(run.status, 0) << run.out;
  PowerCutAndRemount();
  run = Shell("diff -r " + (local_ / "full").string() + " " + In("full") + " && diff -r " + (local_ / "synced").string() +
              " " + In("synced"));
  EXPECT_EQ(run.status, 0) << run.out;
}

// A run that no close ends is flushed once it is "flush_seconds" old and no close came for a second
// (the driver's own idle flush would come after 5 s and covers no run): without any further call of
// the program its files reach the disc and survive a power cut.
TEST_P(FuseRoad, ARunNoCloseEndsIsFlushedAfterItsTime) {
  if (GetParam().blankModel) GTEST_SKIP() << "the formatted cartridges show it";
  RunBounds(1000, 1);
  StartHandler();
  Mount();
  for (int i = 0; i < 3; ++i) Local("late/f" + std::to_string(i), Bytes(6000 + 800 * i, 80 + i));
  Run run = Shell("mkdir " + In("late"));
  ASSERT_EQ(run.status, 0) << run.out;
  run = Shell("cp -a " + (local_ / "late").string() + "/. " + In("late"));
  ASSERT_EQ(run.status, 0) << run.out;
  // Every close waits for the run's flush (or, on a slow machine, a close that came after the run's
  // time flushed the run before it itself).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (bridge_->RunOwed("unit0") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(bridge_->RunOwed("unit0")) << "the run was not flushed";
  PowerCutAndRemount();
  run = Shell("diff -r " + (local_ / "late").string() + " " + In("late"));
  EXPECT_EQ(run.status, 0) << run.out;
}

// While a packed container ("$$" at the volume's root) may hold a file's data, its close confirms
// nothing by itself: each fsync flushes the volume, and on a write-once disc each such flush spends
// overwrites (the integrity descriptor is closed and opened again).
TEST_P(FuseRoad, FsyncFlushesTheVolumeWhileAContainerIsThere) {
  if (GetParam().blankModel) GTEST_SKIP() << "the cartridge with a container is a formatted write-once one";
  HaltRoad();
  MakeFilesCartridge("packed", {{u"$$", std::string(3000, 'p')}});
  MakeUnit("unit0", "ZV000042", "packed");
  ASSERT_NO_FATAL_FAILURE(BootRoad());
  StartHandler();
  Mount();
  auto& drive = Drive();
  const std::optional<uint32_t> before = OverwritesLeft(drive);
  ASSERT_TRUE(before);
  constexpr int kFiles = 4;
  std::string script = "set -e";
  for (int i = 0; i < kFiles; ++i) {
    const std::string source = Local("f" + std::to_string(i), Bytes(6000 + i, 60 + i));
    script += "; dd if=" + source + " of=" + In("f" + std::to_string(i)) + " conv=fsync status=none";
  }
  const Run run = Shell(script);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::optional<uint32_t> after = OverwritesLeft(drive);
  ASSERT_TRUE(after);
  EXPECT_GE(*before - *after, uint32_t{kFiles}) << "the fsyncs did not flush the volume";
}

// Whether the host finds "$$" by its name relative to the root.
bool ContainerThere() {
  std::u16string name = u"\\??\\E:\\", proxy = u"$$";
  UNICODE_STRING text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE root = nullptr, container = nullptr;
  if (!NT_SUCCESS(ZwCreateFile(&root, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &io, nullptr, 0, 7, FILE_OPEN,
                               FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0))) {
    return false;
  }
  UNICODE_STRING relative{4, 4, proxy.data()};
  InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, root, nullptr);
  const NTSTATUS status = ZwCreateFile(&container, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr, 0, 7,
                                       FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(status)) ZwClose(container);
  ZwClose(root);
  return NT_SUCCESS(status);
}

// A file written as the Divar writes its copies (packed) goes into the writer handler's container,
// "$$" at the volume's root: no program sees it, on the mount or on E:, while the host, which opens
// it by its name relative to the root, finds it there.
TEST_P(FuseRoad, TheWritersContainerIsSeenByNoProgram) {
  StartHandler();
  Mount();
  EXPECT_FALSE(ContainerThere());
  writer_testing::Child writer =
      writer_testing::Child::Spawn(Bin("road_writer"), {"E:\\packed.bin", "8000", "5", "4000", "step", "packed"}, true);
  ASSERT_EQ(writer.Line(), "at 4000\n");
  EXPECT_TRUE(ContainerThere());
  const Run listed = Shell("ls -a " + mount_.string());
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_THAT(listed.out, ::testing::HasSubstr("packed.bin"));
  EXPECT_THAT(listed.out, ::testing::Not(::testing::HasSubstr("$$")));
  const Run found = Program(Bin("jovfile"), {"ls", "E:\\*"});
  EXPECT_EQ(found.status, 0) << found.out;
  EXPECT_THAT(found.out, ::testing::Not(::testing::HasSubstr("$$")));
  writer.Send("");
  std::string rest;
  EXPECT_EQ(writer.Wait(&rest), 0) << rest;
  // Closed by its writer while the container is still open (it goes once the writer handler's rounds
  // find it idle, seconds later): a read through the mount has it closed first, and gets the bytes
  // written.
  ASSERT_TRUE(ContainerThere());
  const std::string source = Local("packed", Bytes(8000, 5));
  const Run early = Shell("cmp " + In("packed.bin") + " " + source);
  EXPECT_EQ(early.status, 0) << early.out;
  EXPECT_FALSE(ContainerThere());
}

// A packed file read while the writer handler holds another program's file open: the container cannot
// be closed meanwhile, and the read is refused (EBUSY) rather than given the placeholder's zeros. When
// that file is closed, the container goes once the writer handler's rounds find it idle, and both
// files read back whole.
TEST_P(FuseRoad, APackedFileIsReadOnceItsContainerCanClose) {
  StartHandler();
  Mount();
  const Run first = Program(Bin("road_writer"), {"E:\\packed.bin", "8000", "5", "8000", "packed"});
  ASSERT_EQ(first.status, 0) << first.out;
  writer_testing::Child second =
      writer_testing::Child::Spawn(Bin("road_writer"), {"E:\\second.bin", "8000", "6", "4000", "step", "packed"}, true);
  ASSERT_EQ(second.Line(), "at 4000\n");
  const std::string source = Local("packed", Bytes(8000, 5));
  const Run busy = Shell("cmp " + In("packed.bin") + " " + source);
  EXPECT_NE(busy.status, 0);
  EXPECT_THAT(busy.out, ::testing::HasSubstr("Device or resource busy"));
  second.Send("");
  std::string rest;
  EXPECT_EQ(second.Wait(&rest), 0) << rest;
  for (int i = 0; i < 200 && ContainerThere(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ContainerThere());
  const Run same = Shell("cmp " + In("packed.bin") + " " + source);
  EXPECT_EQ(same.status, 0) << same.out;
  const Run other = Shell("cmp " + In("second.bin") + " " + Local("second", Bytes(8000, 6)));
  EXPECT_EQ(other.status, 0) << other.out;
}

// A volume that holds as many files and folders as it may refuses the next new name: the program
// gets ENOSPC (and the host's log the reason), not a sharing conflict; what was written stays.
TEST_P(FuseRoad, ANewFilePastTheVolumesFileLimitIsNoSpace) {
  if (GetParam().blankModel) GTEST_SKIP() << "the limit is set for the formatted write-once (KQR) cartridge";
  HaltRoad();
  jov::registry::Key settings;
  ASSERT_EQ(jov::registry::CreateKey(RWKFS_SETTINGS_KEY, &settings), STATUS_SUCCESS);
  for (const auto& [name, value] : {std::pair<const char16_t*, DWORD>{u"RecInhibit", 0},
                                    {u"ClnVolIvalSec", 0},
                                    {u"CMFileAccessMode", 0},
                                    {u"VerifyOnWrite", 1},
                                    {u"DefaultVolType", 0},
                                    {u"MaxFileNumForADMedia", 6}}) {
    ASSERT_EQ(settings.SetValue(name, REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
  }
  ASSERT_NO_FATAL_FAILURE(BootRoad());
  StartHandler();
  Mount();
  std::string script = "for i in 1 2 3 4 5 6 7 8 9 10; do echo file $i > " + In("f") + "$i || exit 3; done";
  const Run run = Shell(script);
  EXPECT_EQ(run.status, 3) << run.out;
  EXPECT_THAT(run.out, ::testing::HasSubstr("No space left on device"));
  EXPECT_EQ(Shell("cat " + In("f1")).out, "file 1\n");
}

// A file's inode number stays the one it showed at its create while the mount serves the volume:
// while the writer handler writes it (the filter serves it under an ID of its own), after its fsync and
// close, and while and after it is written on; so does that of a file made in the spool meanwhile,
// after its hand-over. Its name, a descriptor kept open and its folder's listing agree, and no two
// files show one number.
TEST_P(FuseRoad, AFilesInodeNumberStaysFromItsCreateOn) {
  StartHandler();
  Mount();
  const std::string a = In("a.db"), b = In("b.db");
  const auto expectInode = [&](const std::string& path, std::initializer_list<int> fds, ino_t inode, const char* when) {
    EXPECT_EQ(InodeByName(path), inode) << path << " " << when;
    for (const int fd : fds) EXPECT_EQ(InodeOf(fd), inode) << path << " through a descriptor " << when;
    EXPECT_EQ(Listed(mount_)[std::filesystem::path(path).filename()], inode) << path << " listed " << when;
  };
  const int writeA = open(a.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(writeA, 0) << std::strerror(errno);
  ASSERT_EQ(write(writeA, "first", 5), 5);
  const ino_t inodeA = InodeByName(a);
  ASSERT_NE(inodeA, 0u);
  const int readA = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readA, 0) << std::strerror(errno);
  expectInode(a, {writeA, readA}, inodeA, "being written");
  // B, made while A is being written, waits in the spool.
  const int writeB = open(b.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(writeB, 0) << std::strerror(errno);
  ASSERT_EQ(write(writeB, "second", 6), 6);
  const ino_t inodeB = InodeByName(b);
  EXPECT_NE(inodeB, inodeA);
  expectInode(b, {writeB}, inodeB, "in the spool");
  EXPECT_EQ(fsync(writeA), 0) << std::strerror(errno);
  expectInode(a, {writeA, readA}, inodeA, "after its fsync");
  EXPECT_EQ(close(writeA), 0);
  EXPECT_EQ(close(writeB), 0);
  ASSERT_TRUE(SpoolEmptied()) << machineKernel_->StatusText();
  expectInode(a, {readA}, inodeA, "written");
  expectInode(b, {}, inodeB, "handed over");
  // B, the file written last, written on.
  const int appendB = open(b.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appendB, 0) << std::strerror(errno);
  expectInode(b, {appendB}, inodeB, "opened for writing again");
  EXPECT_EQ(write(appendB, " more", 5), 5);
  EXPECT_EQ(fsync(appendB), 0) << std::strerror(errno);
  expectInode(b, {appendB}, inodeB, "written on");
  EXPECT_EQ(close(appendB), 0);
  EXPECT_EQ(close(readA), 0);
  expectInode(b, {}, inodeB, "closed again");
  ExpectOwnNumbers(mount_);
}

// The filter numbers the files it serves from 0x10001 on, which the volume's own unique IDs reach on a
// volume of many files: a file being written never shows the number of a file written before.
TEST_P(FuseRoad, AFileBeingWrittenSharesItsNumberWithNoOtherFile) {
  if (GetParam().blankModel) GTEST_SKIP() << "the filter's numbering is the same on every kind";
  StartHandler();
  Mount();
  ASSERT_EQ(Shell("echo old > " + In("old")).status, 0);
  const ino_t old = InodeByName(In("old"));
  ASSERT_GT(old, 1u);
  {
    // The filter's next served file gets the old file's unique ID as its own.
    jov::jovmf::PDRULMF_INSTANCE_CONTEXT c = jov::jovmf::ConnectedInstanceContext(u"\\Device\\CdRom0");
    ASSERT_NE(c, nullptr);
    c->FcbIdCounter = old - 1;
    FltReleaseContext(c);
  }
  const int fd = open(In("new").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_NE(InodeOf(fd), old);
  ExpectOwnNumbers(mount_);
  EXPECT_EQ(close(fd), 0);
  ExpectOwnNumbers(mount_);
}

INSTANTIATE_TEST_SUITE_P(Cartridges, FuseRoad,
                         ::testing::Values(CartridgeKind{"WriteOnce", 12, nullptr},
                                           CartridgeKind{"BlankWriteOnce", 7, "KWC300R"},
                                           CartridgeKind{"Rewritable", 7, "KWC300RE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
