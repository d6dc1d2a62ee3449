// The cartridge volumes in the Linux file tree, checked from outside with ordinary programs: unit0
// holds a cartridge whose root has plain and awkward names, unit1 the two-disc tree (directories,
// a file over two discs, a symbolic link, a file with a stream).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "emu/models.h"
#include "host/fuse_bridge.h"
#include "host_fixture.h"
#include "many_entries_cartridge.h"
#include "testing/edited_cartridge.h"
#include "testing/tree_cartridge.h"
#include "win32/file.h"

namespace {

class FuseBridgeTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    MakeFilesCartridge("names", {{u"plain.txt", "plain\n"},
                                 {u"caf\u00e9 \u6587.txt", "unicode\n"},
                                 {std::u16string(u"lone") + char16_t(0xD800) + u".txt", "lone surrogate\n"}});
    MakeUnit("unit0", "ZV000042", "names");
    MakeTreeCartridge("tree");
    MakeUnit("unit1", "ZV000043", "tree", 12, 1);
    Boot();
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
    names_ = bridge_->MountPoint("unit0");
    tree_ = bridge_->MountPoint("unit1");
    ASSERT_FALSE(names_.empty());
    ASSERT_FALSE(tree_.empty());
  }
  void TearDown() override {
    bridge_.reset();
    HostFixture::TearDown();
  }

  static void MakeTreeCartridge(const std::string& name) {
    formatted::Volume volume;
    volume.slot = 1;
    volume.discs = 2;
    std::map<uint32_t, formatted::Bytes> disc0Only;
    auto sectors = tree::Sectors(volume, &disc0Only);
    MakeEditedCartridge(name, 0xF1,
                        [&](jov::emu::Cartridge& cartridge) { tree::LayTree(cartridge, volume, sectors, disc0Only); });
  }

  std::string Local(const std::string& name, const formatted::Bytes& bytes) {
    const auto path = machine_.root() / ("local-" + name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path.string();
  }
  static std::string Md5(const std::string& path) {
    Run run = Program("/usr/bin/md5sum", {path});
    return run.status == 0 ? run.out.substr(0, 32) : "md5sum failed";
  }

  std::unique_ptr<jov::host::FuseBridge> bridge_;
  std::filesystem::path names_, tree_;
};

TEST_F(FuseBridgeTest, FindListsEveryPathAndStatusShowsTheMountPoints) {
  EXPECT_EQ(tree_, machine_.root() / "mnt" / "F");
  Run found = Program("/usr/bin/find", {tree_.string(), "-printf", "%P %y\\n"});
  ASSERT_EQ(found.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(found.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{" d", "big.bin f", "data.bin f", "docs d", "docs/a.txt f", "docs/b.txt f",
                                             "docs/sub d", "docs/sub/deep.txt f", "link l", "note.txt f"}));
  const std::string status = machineKernel_->StatusText();
  // The label is the one the volume answers, as `jovfile vol` shows it.
  WCHAR label[64] = {};
  ASSERT_TRUE(GetVolumeInformationW(u"E:\\", label, 64, nullptr, nullptr, nullptr, nullptr, 0)) << GetLastError();
  ASSERT_NE(label[0], 0);
  EXPECT_NE(status.find("cartridge names slot 0 volume mounted label \"" + jov::Utf16ToUtf8(label) + "\" writer handler -"),
            std::string::npos)
      << status;
  // The tree's edited structure keeps the driver from writing it: the status says so.
  EXPECT_NE(status.find("mounted at " + tree_.string() + " (read-only: Writing to the volume is restricted by the driver software.)"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("mounted at " + names_.string() + " (read-only)"), std::string::npos) << status;
}

TEST_F(FuseBridgeTest, StatShowsSizesTimesAndTheOwner) {
  struct stat root {};
  ASSERT_EQ(stat(machine_.root().c_str(), &root), 0);
  for (const auto& [path, bytes] : tree::Content()) {
    const std::string linux = jov::Utf16ToUtf8(path.substr(1));
    std::string slashed = linux;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    Run run = Program("/usr/bin/stat", {"-c", "%s %U:%G %h %Y", (tree_ / slashed).string()});
    ASSERT_EQ(run.status, 0) << slashed;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW((u"F:" + path).c_str(), GetFileExInfoStandard, &data)) << slashed;
    const uint64_t written = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    const int64_t seconds = (static_cast<int64_t>(written) - 116444736000000000LL) / 10000000;
    // A link's size is its target's length, as Linux shows links.
    const uint64_t size = slashed == "link" ? (tree_ / "docs" / "a.txt").string().size()
                                            : (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    std::ostringstream expected;
    expected << size << ' ' << getpwuid(root.st_uid)->pw_name << ':' << getgrgid(root.st_gid)->gr_name << " 1 "
             << seconds << '\n';
    EXPECT_EQ(run.out, expected.str()) << slashed;
  }
  // Modes are the files' own, the machine's group as the owner: whether the volume takes writes now
  // is the mount's answer (EROFS).
  Run directory = Program("/usr/bin/stat", {"-c", "%F %A", (tree_ / "docs").string()});
  EXPECT_EQ(directory.out, "directory drwxrwx---\n");
  Run file = Program("/usr/bin/stat", {"-c", "%F %A", (tree_ / "docs" / "a.txt").string()});
  EXPECT_EQ(file.out, "regular file -rw-rw----\n");
}

// The root and the other directories show the times their entries record (the tree's entries all
// record 2024-01-01 00:00:00 UTC).
TEST_F(FuseBridgeTest, TheRootShowsTheTimesOfItsEntry) {
  for (const auto& path : {tree_, tree_ / "docs", tree_ / "docs" / "sub"}) {
    EXPECT_EQ(Program("/usr/bin/stat", {"-c", "%X %Y %Z", path.string()}).out, "1704067200 1704067200 1704067200\n")
        << path;
  }
}

// A listing's attributes, taken with the names where the kernel asks so, are those each path shows.
TEST_F(FuseBridgeTest, AListingShowsEachEntrysTypeSizeAndTime) {
  std::vector<std::string> expected{" d 0 1704067200", "docs d 0 1704067200", "docs/sub d 0 1704067200"};
  for (const auto& [path, bytes] : tree::Content()) {
    std::string slashed = jov::Utf16ToUtf8(path.substr(1));
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const bool link = slashed == "link";
    const size_t size = link ? (tree_ / "docs" / "a.txt").string().size() : bytes.size();
    // The driver reads no entry that embeds a file's data: note.txt shows neither bytes nor times.
    const std::string time = slashed == "note.txt" ? " -11644473600" : " 1704067200";
    expected.push_back(slashed + (link ? " l " : " f ") + std::to_string(size) + time);
  }
  std::sort(expected.begin(), expected.end());
  Run found = Program("/usr/bin/find", {tree_.string(), "-printf", "%P %y %s %T@\\n"});
  ASSERT_EQ(found.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(found.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.rfind('.')));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
}

// A file's named streams show by name in a read-only extended attribute; a file without streams
// has no such attribute; a name outside the user namespace is not supported.
TEST_F(FuseBridgeTest, StreamNamesShowAsAReadOnlyAttribute) {
  const std::string script =
      "import errno, os, sys\n"
      "for path in sys.argv[1:]:\n"
      "    try: value = os.getxattr(path, 'user.jov.streams').decode()\n"
      "    except OSError as e: value = errno.errorcode[e.errno] + '\\n'\n"
      "    try: os.setxattr(path, 'user.jov.streams', b'x'); refused = 'set'\n"
      "    except OSError as e: refused = errno.errorcode[e.errno]\n"
      "    try: os.getxattr(path, 'security.selinux'); other = 'found'\n"
      "    except OSError as e: other = errno.errorcode[e.errno]\n"
      "    print(os.listxattr(path), refused, other, value, end='')\n";
  Run run = Program("/usr/bin/python3", {"-c", script, (tree_ / "data.bin").string(), (tree_ / "note.txt").string(),
                                         (tree_ / "docs").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "['user.jov.streams'] EROFS ENOTSUP *ECC_PARITY_V100_N=2064_K=2048\n"
            "[] EROFS ENOTSUP ENODATA\n"
            "[] EROFS ENOTSUP ENODATA\n");
}

TEST_F(FuseBridgeTest, EveryFileReadsItsBytesAndTheLinkLeadsToItsTarget) {
  for (const auto& [path, bytes] : tree::Content()) {
    std::string slashed = jov::Utf16ToUtf8(path.substr(1));
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (slashed == "link") continue;
    EXPECT_EQ(Md5((tree_ / slashed).string()), Md5(Local("file", bytes))) << slashed;
  }
  Run target = Program("/usr/bin/readlink", {(tree_ / "link").string()});
  EXPECT_EQ(target.out, (tree_ / "docs" / "a.txt").string() + "\n");
  Run cat = Program("/usr/bin/cat", {(tree_ / "link").string()});
  const auto a = tree::Content().at(u"\\docs\\a.txt");
  EXPECT_EQ(cat.out, std::string(a.begin(), a.end()));
  Run missing = Program("/usr/bin/cat", {(tree_ / "docs" / "none.txt").string()});
  EXPECT_NE(missing.status, 0);
}

TEST_F(FuseBridgeTest, NamesShowInUtf8AndUnrepresentableOnesEscaped) {
  Run listed = Program("/usr/bin/ls", {"-1", names_.string()});
  EXPECT_EQ(listed.out, "caf\xC3\xA9 \xE6\x96\x87.txt\nlone\\uD800.txt\nplain.txt\n");
  EXPECT_EQ(Program("/usr/bin/cat", {(names_ / "lone\\uD800.txt").string()}).out, "lone surrogate\n");
  EXPECT_EQ(Program("/usr/bin/cat", {(names_ / "caf\xC3\xA9 \xE6\x96\x87.txt").string()}).out, "unicode\n");
}

TEST_F(FuseBridgeTest, DfShowsTheVolumesSizesAndWritesAreRefused) {
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"F:\\", &available, &total, &free)) << GetLastError();
  Run df = Program("/usr/bin/df", {"-B1", "--output=size,avail", tree_.string()});
  ASSERT_EQ(df.status, 0);
  std::istringstream in(df.out);
  std::string header1, header2;
  uint64_t size = 0, avail = 0;
  in >> header1 >> header2 >> size >> avail;
  EXPECT_EQ(size, total.QuadPart);
  EXPECT_EQ(avail, available.QuadPart);

  errno = 0;
  EXPECT_EQ(open((tree_ / "docs" / "a.txt").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(open((tree_ / "new.txt").c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_NE(Program("/usr/bin/mkdir", {(tree_ / "newdir").string()}).status, 0);
}

// What a program meets on a mount that serves no volume: every request fails with ENODEV (a stat of
// the mount point shows an empty folder), and nothing lands in the folder under the mount.
void ExpectNoVolumeServed(const std::filesystem::path& point) {
  struct stat st {};
  errno = 0;
  EXPECT_EQ(stat((point / "docs" / "a.txt").c_str(), &st), -1);
  EXPECT_EQ(errno, ENODEV) << std::strerror(errno);
  errno = 0;
  EXPECT_EQ(open((point / "new.txt").c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, ENODEV) << std::strerror(errno);
  errno = 0;
  EXPECT_EQ(mkdir((point / "newdir").c_str(), 0755), -1);
  EXPECT_EQ(errno, ENODEV) << std::strerror(errno);
  errno = 0;
  EXPECT_EQ(opendir(point.c_str()), nullptr);
  EXPECT_EQ(errno, ENODEV) << std::strerror(errno);
  ASSERT_EQ(stat(point.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  struct statvfs vfs {};
  errno = 0;
  EXPECT_EQ(statvfs(point.c_str(), &vfs), -1);
  EXPECT_EQ(errno, ENODEV) << std::strerror(errno);
}

// The cartridge taken out under a reader: its next read fails, the mount stays and answers ENODEV,
// and the host goes on serving the other unit.
TEST_F(FuseBridgeTest, AnEjectUnderAnOpenFileFailsTheReaderAndTheHostStaysUp) {
  const int fd = open((tree_ / "docs" / "sub" / "deep.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[4096];
  ASSERT_EQ(pread(fd, buffer, sizeof buffer, 0), static_cast<ssize_t>(sizeof buffer));
  ASSERT_EQ(machineKernel_->EjectCartridge("unit1", true), STATUS_SUCCESS);
  bridge_->Refresh();
  EXPECT_EQ(bridge_->MountPoint("unit1"), tree_);
  EXPECT_FALSE(bridge_->Serving("unit1"));
  errno = 0;
  EXPECT_EQ(pread(fd, buffer, sizeof buffer, 65536), -1);
  EXPECT_EQ(errno, ENODEV) << std::strerror(errno);
  close(fd);
  ExpectNoVolumeServed(tree_);
  const std::string status = machineKernel_->StatusText();
  EXPECT_EQ(status.find("mounted at " + tree_.string()), std::string::npos) << status;
  EXPECT_NE(status.find("cartridge - volume -, mount point " + tree_.string() + " answers ENODEV (no cartridge)"),
            std::string::npos)
      << status;
  EXPECT_EQ(Program("/usr/bin/cat", {(names_ / "plain.txt").string()}).out, "plain\n");
}

// A cartridge whose volume the driver refuses (discs smaller than the smallest it mounts): the status
// says why while the cartridge is in the unit, and the refusal leaves with the cartridge.
TEST_F(FuseBridgeTest, ARefusalLeavesWithItsCartridge) {
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("tiny"), *jov::emu::ParseMedium("KWC3300R"), "SN-TINY",
                              "ZARV    ", jov::emu::Cartridge::kMinDiscSectors);
  ASSERT_EQ(machineKernel_->EjectCartridge("unit1", true), STATUS_SUCCESS);
  std::string error;
  ASSERT_EQ(machineKernel_->LoadCartridge("unit1", "tiny", &error), STATUS_SUCCESS) << error;
  bridge_->Refresh();
  const std::string refused = machineKernel_->StatusText();
  EXPECT_NE(refused.find("mount point " + tree_.string() + " answers ENODEV (refused: "), std::string::npos)
      << refused;
  ASSERT_EQ(machineKernel_->EjectCartridge("unit1", true), STATUS_SUCCESS);
  bridge_->Refresh();
  const std::string out = machineKernel_->StatusText();
  EXPECT_NE(out.find("cartridge - volume -, mount point " + tree_.string() + " answers ENODEV (no cartridge)"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("refused"), std::string::npos) << out;
}

// The unit pulled out (a surprise removal) under a reader: the mount stays and answers ENODEV, never
// "no such file"; the unit put back is served again at the same place.
TEST_F(FuseBridgeTest, AUnitPulledOutLeavesAMountThatAnswersNoDevice) {
  const int fd = open((tree_ / "docs" / "sub" / "deep.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(machineKernel_->RemoveUnit("unit1", true), STATUS_SUCCESS);
  // Before the bridge has looked: the medium is gone for every new request already (EIO where the
  // bridge's own look at the units ends the volume while the request is under way).
  struct stat st {};
  errno = 0;
  EXPECT_EQ(stat((tree_ / "docs" / "a.txt").c_str(), &st), -1);
  EXPECT_TRUE(errno == ENODEV || errno == EIO) << std::strerror(errno);
  bridge_->Refresh();
  char buffer[4096];
  errno = 0;
  EXPECT_EQ(pread(fd, buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, ENODEV) << std::strerror(errno);
  close(fd);
  ExpectNoVolumeServed(tree_);
  std::string error;
  ASSERT_EQ(machineKernel_->AddUnit("unit1", &error), STATUS_SUCCESS) << error;
  bridge_->Refresh();
  ASSERT_TRUE(bridge_->Serving("unit1")) << machineKernel_->StatusText();
  EXPECT_EQ(Md5((tree_ / "big.bin").string()), Md5(Local("big", tree::Content().at(u"\\big.bin"))));
}

// Bytes read before the eject are not served again from the kernel's pages: the next read fails.
TEST_F(FuseBridgeTest, AnEjectFailsTheNextReadOfBytesReadBefore) {
  const int fd = open((names_ / "plain.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[64];
  ASSERT_EQ(pread(fd, buffer, sizeof buffer, 0), 6);
  ASSERT_EQ(machineKernel_->EjectCartridge("unit0", true), STATUS_SUCCESS);
  bridge_->Refresh();
  errno = 0;
  EXPECT_EQ(pread(fd, buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, ENODEV) << std::strerror(errno);
  close(fd);
}

// Taken out and put back, the cartridge's volume is served again by the mount that stayed.
TEST_F(FuseBridgeTest, APutBackCartridgeReturnsToTheTree) {
  ASSERT_EQ(machineKernel_->EjectCartridge("unit1", true), STATUS_SUCCESS);
  bridge_->Refresh();
  EXPECT_FALSE(bridge_->Serving("unit1"));
  std::string error;
  ASSERT_EQ(machineKernel_->LoadCartridge("unit1", "tree", &error), STATUS_SUCCESS) << error;
  bridge_->Refresh();
  ASSERT_TRUE(bridge_->Serving("unit1")) << machineKernel_->StatusText();
  ASSERT_EQ(bridge_->MountPoint("unit1"), tree_);
  EXPECT_EQ(Md5((tree_ / "big.bin").string()), Md5(Local("big", tree::Content().at(u"\\big.bin"))));
}

// A cartridge swapped between two looks at the units (the bridge's watcher not told): the look that
// finds the old volume gone mounts the new one in its place at once.
TEST_F(FuseBridgeTest, ACartridgeSwappedUnseenMountsAtTheNextRefresh) {
  machineKernel_->SetObserver(nullptr);
  ASSERT_EQ(machineKernel_->EjectCartridge("unit0", true), STATUS_SUCCESS);
  std::string error;
  ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "names", &error), STATUS_SUCCESS) << error;
  bridge_->Refresh();
  machineKernel_->SetObserver(bridge_.get());
  ASSERT_EQ(bridge_->MountPoint("unit0"), names_) << machineKernel_->StatusText();
  EXPECT_EQ(Program("/usr/bin/cat", {(names_ / "plain.txt").string()}).out, "plain\n");
}

// A directory of 10,000 entries lists whole, each name once.
// The listing comes in many requests; `find -printf` shows each entry's size and time as a lookup
// would; a program that goes back to a place it kept (seekdir) reads on from there.
TEST_F(FuseBridgeTest, LsListsADirectoryOfTenThousandEntries) {
  constexpr uint32_t kCount = 10000;
  MakeManyEntriesCartridge("many", kCount, 1);
  ASSERT_EQ(machineKernel_->EjectCartridge("unit0", true), STATUS_SUCCESS);
  std::string error;
  ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "many", &error), STATUS_SUCCESS) << error;
  bridge_->Refresh();
  const auto mounted = bridge_->MountPoint("unit0");
  ASSERT_FALSE(mounted.empty()) << machineKernel_->StatusText();
  Run listed = Program("/usr/bin/ls", {"-1", (mounted / "many").string()});
  ASSERT_EQ(listed.status, 0);
  std::string expected;
  char entry[16];
  for (uint32_t i = 0; i < kCount; ++i) {
    std::snprintf(entry, sizeof entry, "f%05u\n", i);
    expected += entry;
  }
  EXPECT_EQ(listed.out.size(), expected.size());
  EXPECT_TRUE(listed.out == expected);

  // Every name is one file entry: the listing shows its size and time for each.
  struct stat file {};
  ASSERT_EQ(stat((mounted / "many" / "f01234").c_str(), &file), 0);
  Run sizes = Program("/usr/bin/find", {(mounted / "many").string(), "-type", "f", "-printf", "%f %s %T@\\n"});
  ASSERT_EQ(sizes.status, 0);
  std::istringstream lines(sizes.out);
  std::set<std::string> names;
  for (std::string name, size, time; lines >> name >> size >> time;) {
    EXPECT_EQ(size, "1") << name;
    EXPECT_EQ(std::stoll(time), file.st_mtim.tv_sec) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), kCount);

  DIR* directory = opendir((mounted / "many").c_str());
  ASSERT_NE(directory, nullptr);
  auto rest = [&] {
    std::vector<std::string> seen;
    while (const dirent* entry = readdir(directory)) seen.emplace_back(entry->d_name);
    return seen;
  };
  for (int i = 0; i < 6000; ++i) ASSERT_NE(readdir(directory), nullptr);
  const long kept = telldir(directory);
  const std::vector<std::string> after = rest();
  ASSERT_EQ(after.size(), kCount + 2 - 6000);
  seekdir(directory, kept);
  EXPECT_EQ(rest(), after);
  rewinddir(directory);
  EXPECT_EQ(rest().size(), kCount + 2);
  closedir(directory);
}

// A large file read through the mount in the orders the kernel's concurrent requests can take: each
// read gets the file's bytes whatever read-ahead windows the earlier reads left, and a close while
// windows are being read ahead waits for them.
class FuseReadAheadTest : public HostFixture {
 protected:
  static constexpr size_t kMiB = 1 << 20;
  static constexpr size_t kSize = 13 * kMiB + 1234;

  void SetUp() override {
    HostFixture::SetUp();
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    content_.resize(kSize);
    for (size_t i = 0; i < kSize; ++i) content_[i] = static_cast<char>((i * 2654435761u) >> 24);
    MakeFilesCartridge("large", {{u"large.bin", content_}});
    MakeUnit("unit0", "ZV000042", "large");
    Boot();
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
    path_ = bridge_->MountPoint("unit0") / "large.bin";
  }
  void TearDown() override {
    bridge_.reset();
    HostFixture::TearDown();
  }

  // Reads `size` bytes at `offset` past the kernel's cache (so each read reaches the mount as it is
  // asked) and checks them against the file's bytes.
  void ExpectRead(int fd, size_t offset, size_t size) const {
    void* memory = nullptr;
    ASSERT_EQ(posix_memalign(&memory, 4096, size), 0);
    std::unique_ptr<char, decltype(&free)> buffer(static_cast<char*>(memory), free);
    const ssize_t got = pread(fd, buffer.get(), size, static_cast<off_t>(offset));
    const size_t expected = offset < kSize ? std::min(size, kSize - offset) : 0;
    ASSERT_EQ(got, static_cast<ssize_t>(expected)) << "at " << offset << ": " << std::strerror(errno);
    EXPECT_EQ(std::memcmp(buffer.get(), content_.data() + offset, expected), 0) << "at " << offset;
  }
  int Open() const { return open(path_.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC); }

  std::string content_;
  std::unique_ptr<jov::host::FuseBridge> bridge_;
  std::filesystem::path path_;
};

TEST_F(FuseReadAheadTest, EveryOrderOfReadsGetsTheFilesBytes) {
  struct Order {
    const char* what;
    std::vector<std::pair<size_t, size_t>> reads;  // offset, size
  };
  std::vector<Order> orders;
  Order swapped{"pairs swapped after a first read", {{0, kMiB}}};
  for (size_t at = kMiB; at < kSize; at += 2 * kMiB) swapped.reads.insert(swapped.reads.end(), {{at + kMiB, kMiB}, {at, kMiB}});
  orders.push_back(swapped);
  Order straddling{"768 KiB across window ends, past the file's end", {}};
  for (size_t at = 0; at < kSize + kMiB; at += 768 << 10) straddling.reads.push_back({at, 768 << 10});
  orders.push_back(straddling);
  orders.push_back({"back and on", {{0, kMiB}, {kMiB, kMiB}, {2 * kMiB, kMiB}, {3 * kMiB, kMiB}, {kMiB, 2 * kMiB},
                                    {256 << 10, 4096}, {4 * kMiB, kMiB}, {12 * kMiB, 2 * kMiB}, {5 * kMiB, kMiB}}});
  for (const Order& order : orders) {
    SCOPED_TRACE(order.what);
    const int fd = Open();
    ASSERT_GE(fd, 0) << std::strerror(errno);
    for (const auto& [offset, size] : order.reads) ExpectRead(fd, offset, size);
    close(fd);
  }

  // Four threads on one descriptor, each taking every fourth MiB in turn.
  const int fd = Open();
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::vector<std::thread> readers;
  for (size_t t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (size_t at = t * kMiB; at < kSize; at += 4 * kMiB) ExpectRead(fd, at, kMiB);
    });
  }
  for (std::thread& reader : readers) reader.join();
  close(fd);

  // Closes right after a first read, while the windows after it are being read.
  for (int i = 0; i < 20; ++i) {
    const int again = Open();
    ASSERT_GE(again, 0) << std::strerror(errno);
    ExpectRead(again, 0, 256 << 10);
    close(again);
  }
  // And through the kernel's cache, as its own read-ahead asks.
  std::ifstream in(path_, std::ios::binary);
  const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(read == content_) << "read " << read.size() << " bytes";
}

}  // namespace
