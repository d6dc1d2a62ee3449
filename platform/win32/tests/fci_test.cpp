// The cabinet writer through POSIX file callbacks, checked by cabextract: names, contents, times and
// attributes, blocks that do not compress, files that cannot be opened, a cabinet that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "testsupport/program.h"
#include "testsupport/temp_machine.h"
#include "win32/fci.h"

namespace {

namespace fs = std::filesystem;

std::string g_tempFolder;

int placed(PCCAB, char*, long, BOOL, void*) { return 0; }
void* allocate(ULONG cb) { return std::malloc(cb); }
void release(void* p) { std::free(p); }
INT_PTR openFile(char* name, int, int, int* err, void*) {
  const int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) *err = errno;
  return fd;
}
UINT readFile(INT_PTR f, void* p, UINT cb, int* err, void*) {
  const ssize_t n = ::read(static_cast<int>(f), p, cb);
  if (n < 0) *err = errno;
  return static_cast<UINT>(n);
}
UINT writeFile(INT_PTR f, void* p, UINT cb, int* err, void*) {
  const ssize_t n = ::write(static_cast<int>(f), p, cb);
  if (n < 0) *err = errno;
  return static_cast<UINT>(n);
}
int closeFile(INT_PTR f, int*, void*) { return ::close(static_cast<int>(f)); }
long seekFile(INT_PTR f, long dist, int how, int*, void*) { return ::lseek(static_cast<int>(f), dist, how); }
int deleteFile(char* name, int*, void*) { return ::unlink(name); }
BOOL tempFile(char* name, int size, void*) {
  const std::string pattern = g_tempFolder + "/xxXXXXXX";
  if (static_cast<int>(pattern.size()) >= size) return FALSE;
  std::memcpy(name, pattern.c_str(), pattern.size() + 1);
  const int fd = mkstemp(name);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}
// 14 December 2026 10:20:30, read-only and archive.
INT_PTR openInfo(char* name, USHORT* date, USHORT* time, USHORT* attribs, int* err, void*) {
  *date = static_cast<USHORT>((2026 - 1980) << 9 | 12 << 5 | 14);
  *time = static_cast<USHORT>(10 << 11 | 20 << 5 | 30 / 2);
  *attribs = kCabAttribReadOnly | kCabAttribArchive | 0x10 /* directory: dropped */;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) *err = errno;
  return fd;
}

// cabextract with `args`; its exit status and output.
jov::testing::ProgramRun cabextract(const std::vector<std::string>& args) {
  return jov::testing::RunProgram("/usr/bin/cabextract", args);
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Cabinet : public ::testing::Test {
 protected:
  void SetUp() override { g_tempFolder = (dir_.path() / "tmp").string(), fs::create_directories(g_tempFolder); }

  HFCI create(const fs::path& cabinet) {
    CCAB ccab{};
    std::snprintf(ccab.szCabPath, sizeof ccab.szCabPath, "%s/", cabinet.parent_path().c_str());
    std::snprintf(ccab.szCab, sizeof ccab.szCab, "%s", cabinet.filename().c_str());
    return FCICreate(&erf_, placed, allocate, release, openFile, readFile, writeFile, closeFile, seekFile, deleteFile,
                     tempFile, &ccab, nullptr);
  }
  BOOL add(HFCI fci, const fs::path& source, const std::string& name) {
    std::string s = source.string(), n = name;
    return FCIAddFile(fci, s.data(), n.data(), FALSE, nullptr, nullptr, openInfo, tcompTYPE_MSZIP);
  }
  fs::path write(const std::string& name, const std::string& data) {
    const fs::path path = dir_.path() / "src" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  jov::testing::TempDir dir_;
  ERF erf_{};
};

TEST_F(Cabinet, CabextractReadsEveryFile) {
  std::string text;
  for (int i = 0; i < 6000; ++i) text += "[1] [09:05:07:042.000] line " + std::to_string(i) + "\n";
  std::string noise(70000, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  const std::pair<std::string, std::string> files[] = {
      {"JOVF_20261214.log", text}, {"empty.log", ""}, {"noise.dmp", noise}, {"caf\xc3\xa9.log", "utf-8 name\n"}};
  const fs::path cab = dir_.path() / "out" / "jov_20261214.cab";
  fs::create_directories(cab.parent_path());
  HFCI fci = create(cab);
  ASSERT_NE(fci, nullptr);
  for (const auto& [name, data] : files) EXPECT_TRUE(add(fci, write(name, data), name)) << name;
  EXPECT_TRUE(FCIFlushCabinet(fci, FALSE, nullptr, nullptr));
  EXPECT_TRUE(FCIDestroy(fci));
  EXPECT_TRUE(fs::is_empty(g_tempFolder));  // the temporary data is gone

  const auto test = cabextract({"-t", cab.string()});
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  const std::string list = cabextract({"-l", cab.string()}).out;
  for (const auto& [name, data] : files) EXPECT_NE(list.find(name), std::string::npos) << list;
  EXPECT_NE(list.find("14.12.2026 10:20:30"), std::string::npos) << list;
  const fs::path out = dir_.path() / "extracted";
  cabextract({"-q", "-d", out.string(), cab.string()});
  for (const auto& [name, data] : files) EXPECT_EQ(contents(out / name), data) << name;
  // Read-only and archive kept, the folder bit dropped, the UTF-8 name flagged.
  const std::string raw = contents(cab);
  const size_t at = raw.find("caf\xc3\xa9.log");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(raw[at - 2]), kCabAttribReadOnly | kCabAttribArchive | kCabAttribNameIsUtf);
}

TEST_F(Cabinet, FailuresAreReported) {
  const fs::path cab = dir_.path() / "out.cab";
  HFCI fci = create(cab);
  ASSERT_NE(fci, nullptr);
  EXPECT_FALSE(add(fci, dir_.path() / "absent.log", "absent.log"));
  EXPECT_EQ(erf_.erfOper, FCIERR_OPEN_SRC);
  EXPECT_TRUE(erf_.fError);
  // A folder given as the source fails on reading, and the cabinet goes on without it.
  EXPECT_FALSE(add(fci, dir_.path(), "folder"));
  EXPECT_EQ(erf_.erfOper, FCIERR_READ_SRC);
  EXPECT_TRUE(add(fci, write("kept.log", "kept\n"), "kept.log"));
  EXPECT_TRUE(FCIFlushCabinet(fci, FALSE, nullptr, nullptr));
  FCIDestroy(fci);
  const auto test = cabextract({"-t", cab.string()});
  EXPECT_EQ(test.status, 0);
  EXPECT_NE(test.out.find("kept.log"), std::string::npos) << test.out;

  fci = create(dir_.path() / "no-such-folder" / "out.cab");
  ASSERT_NE(fci, nullptr);
  EXPECT_TRUE(add(fci, write("a.log", "a\n"), "a.log"));
  EXPECT_FALSE(FCIFlushCabinet(fci, FALSE, nullptr, nullptr));
  EXPECT_EQ(erf_.erfOper, FCIERR_CAB_FILE);
  FCIDestroy(fci);
  EXPECT_TRUE(fs::is_empty(g_tempFolder));
}

}  // namespace
