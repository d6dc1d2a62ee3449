// The machine booted in this process: the file-system driver, unit0 as E:, requests over the host's
// socket from this process, from other processes and from raw connections.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/host_wire.h"
#include "base/text.h"
#include "host_fixture.h"
#include "storage/control_codes.h"
#include "win32/file.h"

namespace {

class HostTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    Boot();
  }

  static std::vector<std::string> List(const std::u16string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return {"error " + std::to_string(GetLastError())};
    do {
      names.push_back(jov::Utf16ToUtf8(data.cFileName));
    } while (FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(find);
    return names;
  }
  static HANDLE OpenRoot() {
    return CreateFileW(u"E:\\", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  static HANDLE OpenDevice() {
    return CreateFileW(u"\\\\.\\CdRom0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  // A raw connection to the host and one request on it.
  struct Raw {
    int fd = jov::wire::ConnectHost();
    ~Raw() {
      if (fd >= 0) close(fd);
    }
    NTSTATUS Call(uint32_t kind, const jov::wire::Writer& request, std::vector<uint8_t>* reply) {
      return jov::wire::Call(fd, kind, request.bytes(), reply);
    }
    uint64_t Create(const std::u16string& path) {
      jov::wire::Writer request;
      request.Text(std::u16string_view(path));
      for (ULONG v : {ULONG(FILE_READ_ATTRIBUTES | SYNCHRONIZE), ULONG(FILE_SHARE_READ), ULONG(FILE_OPEN),
                      ULONG(FILE_SYNCHRONOUS_IO_NONALERT), ULONG(0)}) {
        request.U32(v);
      }
      std::vector<uint8_t> reply;
      if (Call(jov::wire::kCreate, request, &reply) != STATUS_SUCCESS) return 0;
      jov::wire::Reader in(reply);
      return in.U64();
    }
  };
};

TEST_F(HostTest, OpensTheCartridgeRootAndListsItThroughTheHost) {
  HANDLE root = OpenRoot();
  ASSERT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(server_->OpenHandles(), 1u);
  EXPECT_NE(machineKernel_->StatusText().find("unit unit0 device \\Device\\CdRom0 letter E: cartridge f0 slot 0 "
                                              "volume mounted"),
            std::string::npos)
      << machineKernel_->StatusText();
  EXPECT_TRUE(CloseHandle(root));
  EXPECT_EQ(server_->OpenHandles(), 0u);
  // The formatted volume's root holds no entry: the listing reaches the driver and finds nothing.
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(u"E:\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLogicalDrives() & (1u << 4), 1u << 4);
  EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(HostTest, AnotherProcessOpensAndListsTheCartridge) {
  Run listed = Program(Helper(), {"list", "E:\\*"});
  EXPECT_EQ(listed.out, "error 2\n");
  Run held = Program(Helper(), {"hold", "E:\\", "\\\\.\\E:"});
  EXPECT_EQ(held.status, 0);
  EXPECT_EQ(held.out, "held 2\n");
  Run missing = Program(Helper(), {"hold", "F:\\"});
  EXPECT_EQ(missing.out, "error 3\n");  // no such drive: ERROR_PATH_NOT_FOUND
}

// The volume opened as a whole (\\.\E:) reads the disc's sectors: the anchor is the image's.
TEST_F(HostTest, TheVolumeReadsTheDiscsSectors) {
  HANDLE volume = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  LARGE_INTEGER at{};
  at.QuadPart = 256 * 2048;
  ASSERT_TRUE(SetFilePointerEx(volume, at, nullptr, FILE_BEGIN)) << GetLastError();
  std::vector<char> sector(2048), expected(2048);
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(volume, sector.data(), 2048, &done, nullptr)) << GetLastError();
  EXPECT_EQ(done, 2048u);
  std::ifstream image(machine_.root() / "cartridges" / "f0" / "disc-00.img", std::ios::binary);
  image.seekg(256 * 2048);
  image.read(expected.data(), 2048);
  EXPECT_EQ(sector, expected);
  EXPECT_EQ(sector[0], 2);  // the anchor's tag
  CloseHandle(volume);
}

// A forked child gets a connection of its own: the host knows it as itself, not as its parent.
TEST_F(HostTest, AForkedChildSpeaksForItself) {
  HANDLE root = OpenRoot();
  ASSERT_NE(root, INVALID_HANDLE_VALUE);
  const pid_t child = fork();
  if (child == 0) {
    HANDLE mine = OpenRoot();
    const bool ok = mine != INVALID_HANDLE_VALUE && CloseHandle(mine);
    CloseHandle(root);  // the parent's number means nothing on the child's connection
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(server_->OpenHandles(), 1u);
  EXPECT_TRUE(CloseHandle(root));
}

// Control requests on the unit's device with short, long and absent buffers: each a clear error or
// the record, and nothing else.
TEST_F(HostTest, DeviceControlBuffersAreCheckedAgainstTheirLengths) {
  HANDLE device = OpenDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
  struct Case {
    const char* what;
    bool withOutput;
    DWORD outputSize;
    BOOL result;
    DWORD error;
    DWORD returned;
  };
  const Case cases[] = {
      {"exact", true, sizeof(DISK_GEOMETRY), TRUE, 0, sizeof(DISK_GEOMETRY)},
      {"long", true, 4096, TRUE, 0, sizeof(DISK_GEOMETRY)},
      {"short", true, 8, FALSE, ERROR_INSUFFICIENT_BUFFER, 0},
      {"absent with a length", false, sizeof(DISK_GEOMETRY), FALSE, ERROR_NOACCESS, 0},
      {"absent", false, 0, FALSE, ERROR_INSUFFICIENT_BUFFER, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> output(4096, 0xAB);
    DWORD returned = 77;
    SetLastError(0);
    const BOOL result = DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                        c.withOutput ? output.data() : nullptr, c.outputSize, &returned, nullptr);
    EXPECT_EQ(result, c.result) << c.what;
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(returned, c.returned) << c.what;
    if (c.result) {
      DISK_GEOMETRY geometry;
      std::memcpy(&geometry, output.data(), sizeof geometry);
      EXPECT_EQ(geometry.BytesPerSector, 2048u) << c.what;
    }
    EXPECT_EQ(output[sizeof(DISK_GEOMETRY)], 0xAB) << c.what << ": written past the record";
  }
  // An input buffer named without its bytes.
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, nullptr, 12, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  CloseHandle(device);
}

TEST_F(HostTest, AHandleNumberOfAnotherClientMeansNothing) {
  Raw first;
  const uint64_t number = first.Create(u"\\??\\E:\\");
  ASSERT_NE(number, 0u);
  jov::wire::Writer close;
  close.U64(number);
  const pid_t child = fork();
  if (child == 0) {
    Raw second;
    jov::wire::Writer query;
    query.U64(number);
    query.U32(FileBasicInformation);
    query.U32(sizeof(FILE_BASIC_INFORMATION));
    std::vector<uint8_t> reply;
    const bool refused = second.Call(jov::wire::kQueryInformation, query, &reply) == STATUS_INVALID_HANDLE &&
                         second.Call(jov::wire::kClose, close, &reply) == STATUS_INVALID_HANDLE;
    _exit(refused ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<uint8_t> reply;
  EXPECT_EQ(first.Call(jov::wire::kClose, close, &reply), STATUS_SUCCESS);
}

// The connections of one process share its handles: a handle opened on one is used and closed on
// another, and the handles stay while any connection of the process lasts.
TEST_F(HostTest, AHandleWorksOnEveryConnectionOfItsProcess) {
  auto first = std::make_unique<Raw>();
  Raw second;
  const uint64_t number = first->Create(u"\\??\\E:\\");
  ASSERT_NE(number, 0u);
  first.reset();
  jov::wire::Writer query;
  query.U64(number);
  query.U32(FileBasicInformation);
  query.U32(sizeof(FILE_BASIC_INFORMATION));
  std::vector<uint8_t> reply;
  EXPECT_EQ(second.Call(jov::wire::kQueryInformation, query, &reply), STATUS_SUCCESS);
  jov::wire::Writer close;
  close.U64(number);
  EXPECT_EQ(second.Call(jov::wire::kClose, close, &reply), STATUS_SUCCESS);
  EXPECT_EQ(second.Call(jov::wire::kClose, close, &reply), STATUS_INVALID_HANDLE);
}

// A handle opened by one thread serves the process's other threads, whichever connection each uses.
TEST_F(HostTest, AHandleOpenedByOneThreadServesAnother) {
  HANDLE root = INVALID_HANDLE_VALUE;
  std::thread opener([&] { root = OpenRoot(); });
  opener.join();
  ASSERT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  EXPECT_TRUE(GetFileInformationByHandle(root, &info)) << GetLastError();
  EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(CloseHandle(root));
  EXPECT_EQ(server_->OpenHandles(), 0u);
}

TEST_F(HostTest, PathsOutsideTheMachinesDevicesAreRefused) {
  Raw raw;
  std::filesystem::create_directories(machine_.root() / "c" / "secret");
  for (const std::u16string path : {u"\\??\\C:\\secret", u"\\DosDevices\\C:\\", u"\\Device\\CdRom0", u"\\??\\Q:\\"}) {
    EXPECT_EQ(raw.Create(path), 0u) << jov::Utf16ToUtf8(path);
  }
}

TEST_F(HostTest, AMalformedMessageEndsOnlyItsConnection) {
  Raw bad, good;
  const uint64_t number = good.Create(u"\\??\\E:\\");
  ASSERT_NE(number, 0u);
  // A read whose payload stops after the handle, then one whose length is over the limit.
  for (int variant = 0; variant < 2; ++variant) {
    Raw victim;
    ASSERT_NE(victim.Create(u"\\??\\E:\\"), 0u);
    jov::wire::Writer read;
    read.U64(1);
    if (variant == 1) {
      read.U32(jov::wire::kMaxTransfer + 1);
      read.U8(0);
      read.I64(0);
    }
    std::vector<uint8_t> reply;
    EXPECT_EQ(victim.Call(jov::wire::kRead, read, &reply), STATUS_PORT_DISCONNECTED);
  }
  // A header announcing more than the wire takes.
  const uint8_t header[8] = {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(send(bad.fd, header, sizeof header, MSG_NOSIGNAL), 8);
  char byte;
  EXPECT_EQ(recv(bad.fd, &byte, 1, 0), 0);
  jov::wire::Writer close;
  close.U64(number);
  std::vector<uint8_t> reply;
  EXPECT_EQ(good.Call(jov::wire::kClose, close, &reply), STATUS_SUCCESS);
}

TEST_F(HostTest, AKilledClientHasItsHandlesClosed) {
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    const std::string helper = Helper();
    execl(helper.c_str(), helper.c_str(), "hold", "E:\\", "\\\\.\\CdRom0", "\\\\.\\E:", nullptr);
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  char text[32] = {};
  ASSERT_GT(read(output[0], text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "held 3\n");
  EXPECT_EQ(server_->OpenHandles(), 3u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  server_->WaitForNoClients();
  EXPECT_EQ(server_->OpenHandles(), 0u);
  close(input[1]);
  close(output[0]);
}

// A cartridge taken out and put back while a handle is open: the file system verifies the volume
// on its next request and the drive letter reaches the volume again.
TEST_F(HostTest, AMediumChangeReachesTheMountedVolume) {
  HANDLE root = OpenRoot();
  ASSERT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  Raw raw;
  jov::wire::Writer eject;
  eject.Text(std::string_view("unit0"));
  std::vector<uint8_t> reply;
  ASSERT_EQ(raw.Call(jov::wire::kEject, eject, &reply), STATUS_SUCCESS);
  EXPECT_NE(machineKernel_->StatusText().find("cartridge -"), std::string::npos);
  EXPECT_EQ(OpenRoot(), INVALID_HANDLE_VALUE);
  jov::wire::Writer load;
  load.Text(std::string_view("unit0"));
  load.Text(std::string_view("f0"));
  ASSERT_EQ(raw.Call(jov::wire::kLoad, load, &reply), STATUS_SUCCESS);
  HANDLE again = OpenRoot();
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_NE(machineKernel_->StatusText().find("cartridge f0 slot 0 volume mounted"), std::string::npos)
      << machineKernel_->StatusText();
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  CloseHandle(root);
  // A unit the machine does not have.
  jov::wire::Writer unknown;
  unknown.Text(std::string_view("unit9"));
  ASSERT_EQ(raw.Call(jov::wire::kEject, unknown, &reply), STATUS_NO_SUCH_DEVICE);
}

// A user who is neither the owner of the machine root nor in its group gets nothing.
TEST_F(HostFixture, AUserOutsideTheMachineIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own the machine root as another user";
  ASSERT_EQ(chown(machine_.root().c_str(), 65534, 65534), 0);
  Boot();
  ASSERT_EQ(chown(machine_.root().c_str(), 0, 0), 0);
  const int fd = jov::wire::ConnectHost();
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> reply;
  EXPECT_EQ(jov::wire::Call(fd, jov::wire::kStatus, {}, &reply), STATUS_ACCESS_DENIED);
  jov::wire::Writer create;
  create.Text(std::u16string_view(u"\\??\\E:\\"));
  for (int i = 0; i < 5; ++i) create.U32(0);
  EXPECT_EQ(jov::wire::Call(fd, jov::wire::kCreate, create.bytes(), &reply), STATUS_ACCESS_DENIED);
  EXPECT_EQ(server_->OpenHandles(), 0u);
  close(fd);
}

// The owner's group may use the machine but not stop it or change its cartridges.
TEST_F(HostFixture, TheGroupUsesTheMachineButOnlyTheOwnerRunsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own the machine root as another user";
  ASSERT_EQ(chown(machine_.root().c_str(), 65534, getegid()), 0);
  Boot();
  ASSERT_EQ(chown(machine_.root().c_str(), 0, 0), 0);
  const int fd = jov::wire::ConnectHost();
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> reply;
  EXPECT_EQ(jov::wire::Call(fd, jov::wire::kStatus, {}, &reply), STATUS_SUCCESS);
  EXPECT_EQ(jov::wire::Call(fd, jov::wire::kStop, {}, &reply), STATUS_ACCESS_DENIED);
  jov::wire::Writer eject;
  eject.Text(std::string_view("unit0"));
  EXPECT_EQ(jov::wire::Call(fd, jov::wire::kEject, eject.bytes(), &reply), STATUS_ACCESS_DENIED);
  close(fd);
}

// A second unit whose cartridge carries files: F:, listed, opened and read through the host, here and
// from another process.
class FilesTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    MakeUnit("unit1", "ZV000043", "g0");
    Boot();
  }
};

TEST_F(FilesTest, FilesOfAMountedCartridgeAreListedAndRead) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"F:\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
  do {
    names.push_back(jov::Utf16ToUtf8(data.cFileName) + " " + std::to_string(data.nFileSizeLow));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  EXPECT_EQ(names, (std::vector<std::string>{"hello.txt 17", "second.bin 5000"}));
  // A file's attributes by its name: one query of the host.
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  ASSERT_TRUE(GetFileAttributesExW(u"F:\\second.bin", GetFileExInfoStandard, &attributes)) << GetLastError();
  EXPECT_EQ(attributes.nFileSizeLow, 5000u);
  EXPECT_FALSE(attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(GetFileAttributesW(u"F:\\") & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"F:\\missing.bin"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE file = CreateFileW(u"F:\\hello.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  char buffer[64] = {};
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr)) << GetLastError();
  EXPECT_EQ(std::string(buffer, done), "hello, cartridge\n");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);
  CloseHandle(file);
  Run listed = Program(Helper(), {"list", "F:\\*.bin"});
  EXPECT_EQ(listed.out, "second.bin\n");
  Run read = Program(Bin("jovfile"), {"cat", "F:\\second.bin"});
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.out, std::string(5000, 'z'));
}

HANDLE OpenRootToWatch() {
  return CreateFileW(u"F:\\", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A change of a cartridge directory wakes ReadDirectoryChangesW with the new name (a new folder: no
// writer handler serves files on this machine); a local folder is not watched. While one thread
// waits, the process's other threads go on.
TEST_F(FilesTest, ReadDirectoryChangesSeesANewFile) {
  HANDLE dir = OpenRootToWatch();
  ASSERT_NE(dir, INVALID_HANDLE_VALUE) << GetLastError();
  alignas(8) char records[1024] = {};
  DWORD returned = 0;
  std::atomic<int> result{-1};
  std::thread watcher([&] {
    result = ReadDirectoryChangesW(dir, records, sizeof records, FALSE, FILE_NOTIFY_CHANGE_DIR_NAME, &returned,
                                   nullptr, nullptr);
  });
  // The waiting thread holds up no other thread's file calls.
  HANDLE file = CreateFileW(u"F:\\second.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<char> data(5000);
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(file, data.data(), 5000, &done, nullptr)) << GetLastError();
  EXPECT_EQ(done, 5000u);
  CloseHandle(file);
  for (int i = 0; i < 1000 && result < 0; ++i) {
    const std::u16string name = u"F:\\made" + jov::Utf8ToUtf16(std::to_string(i));
    ASSERT_TRUE(CreateDirectoryW(name.c_str(), nullptr)) << GetLastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  watcher.join();
  ASSERT_EQ(result, TRUE) << GetLastError();
  ASSERT_GE(returned, 12u);
  auto* record = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(records);
  EXPECT_EQ(record->Action, FILE_ACTION_ADDED);
  EXPECT_EQ(jov::Utf16ToUtf8(std::u16string(record->FileName, record->FileNameLength / 2)).rfind("made", 0), 0u);
  CloseHandle(dir);
  // The watch's own open of the directory is gone with it.
  EXPECT_EQ(server_->OpenHandles(), 0u);
}

// Changes made while no call waits are kept for the handle and reported by its next call, so a
// watcher that re-arms misses none; closing the handle ends a waiting call and its second open.
TEST_F(FilesTest, ReadDirectoryChangesKeepsTheChangesBetweenCalls) {
  HANDLE dir = OpenRootToWatch();
  ASSERT_NE(dir, INVALID_HANDLE_VALUE) << GetLastError();
  alignas(8) char records[4096] = {};
  DWORD returned = 0;
  // The first call arms the watch; a change ends it.
  std::thread first([&] {
    EXPECT_TRUE(ReadDirectoryChangesW(dir, records, sizeof records, FALSE, FILE_NOTIFY_CHANGE_DIR_NAME, &returned,
                                      nullptr, nullptr));
  });
  for (int i = 0; i < 1000 && returned == 0; ++i) {
    ASSERT_TRUE(CreateDirectoryW((u"F:\\armed" + jov::Utf8ToUtf16(std::to_string(i))).c_str(), nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  first.join();
  ASSERT_GT(returned, 0u);
  // Changes while nobody waits...
  ASSERT_TRUE(CreateDirectoryW(u"F:\\between1", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"F:\\between2", nullptr));
  // ...come with the next call, which does not wait for another.
  std::vector<std::string> names;
  while (names.size() < 2 || names.back() != "between2") {
    returned = 0;
    ASSERT_TRUE(ReadDirectoryChangesW(dir, records, sizeof records, FALSE, FILE_NOTIFY_CHANGE_DIR_NAME, &returned,
                                      nullptr, nullptr)) << GetLastError();
    ASSERT_GT(returned, 0u);
    for (auto* record = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(records);;
         record = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(reinterpret_cast<char*>(record) + record->NextEntryOffset)) {
      names.push_back(jov::Utf16ToUtf8(std::u16string(record->FileName, record->FileNameLength / 2)));
      if (!record->NextEntryOffset) break;
    }
  }
  EXPECT_EQ(names[names.size() - 2], "between1");
  // A call that waits ends when the handle is closed.
  std::atomic<int> result{-1};
  std::atomic<DWORD> error{0};
  std::thread waiting([&] {
    DWORD got = 0;
    result = ReadDirectoryChangesW(dir, records, sizeof records, FALSE, FILE_NOTIFY_CHANGE_DIR_NAME, &got, nullptr,
                                   nullptr);
    error = GetLastError();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most likely waiting by now
  CloseHandle(dir);
  waiting.join();
  EXPECT_EQ(result, FALSE);
  // A call that had not begun yet finds the handle gone.
  EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE) << error;
  EXPECT_EQ(server_->OpenHandles(), 0u);
}

// While one thread waits in a lock that another handle holds, the process's other threads open, read
// and finally release the lock: each of their calls goes on a connection of its own.
TEST_F(FilesTest, AThreadWaitingInALockHoldsUpNoOther) {
  auto open = [] {
    return CreateFileW(u"F:\\hello.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  HANDLE first = open(), second = open();
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_NE(second, INVALID_HANDLE_VALUE) << GetLastError();
  // A range past the data, so the reads below are not the lock's.
  OVERLAPPED range{};
  range.Offset = 100;
  ASSERT_TRUE(LockFileEx(first, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &range))
      << GetLastError();
  std::atomic<int> locked{-1};
  std::thread waiter([&] {
    OVERLAPPED mine{};
    mine.Offset = 100;
    locked = LockFileEx(second, LOCKFILE_EXCLUSIVE_LOCK, 0, 4, 0, &mine);
  });
  for (int i = 0; i < 20; ++i) {
    HANDLE file = open();
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    char buffer[64] = {};
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr)) << GetLastError();
    EXPECT_EQ(std::string(buffer, done), "hello, cartridge\n");
    EXPECT_TRUE(CloseHandle(file));
  }
  EXPECT_EQ(locked, -1);  // still waiting: the first handle holds the range
  EXPECT_TRUE(UnlockFileEx(first, 0, 4, 0, &range)) << GetLastError();
  waiter.join();
  EXPECT_EQ(locked, TRUE);
  CloseHandle(second);
  CloseHandle(first);
}

// Overlapped reads of a cartridge file: each pending at once, completed on its OVERLAPPED.
TEST_F(FilesTest, OverlappedReadsOfACartridgeFileCompleteLater) {
  HANDLE file = CreateFileW(u"F:\\second.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<char> first(3000), second(3000);
  OVERLAPPED a{}, b{};
  b.Offset = 3000;
  EXPECT_FALSE(ReadFile(file, first.data(), 3000, nullptr, &a));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(ReadFile(file, second.data(), 3000, nullptr, &b));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  DWORD done = 0;
  ASSERT_TRUE(GetOverlappedResult(file, &a, &done, TRUE));
  EXPECT_EQ(done, 3000u);
  ASSERT_TRUE(GetOverlappedResult(file, &b, &done, TRUE));
  EXPECT_EQ(done, 2000u);
  EXPECT_EQ(std::string(first.data(), 3000) + std::string(second.data(), 2000), std::string(5000, 'z'));
  CloseHandle(file);
}

}  // namespace
