// Writing onto a cartridge volume through its FUSE mount with ordinary programs: each write travels
// through the filter stack to a scripted writer handler connected to the volume's filter port (in this
// process), which keeps what it is given in memory. Without a writer handler session the mount takes
// no writes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <optional>
#include <utility>

#include "base/host_wire.h"
#include "base/text.h"
#include "drulport_protocol.h"
#include "fltmgr/inprocess_transport.h"
#include "host/fuse_bridge.h"
#include "host_fixture.h"
#include "jovmfctl.h"
#include "kernel/zw.h"
#include "port_process.h"
#include "scripted_port_client.h"

namespace {

namespace dp = jov::drulport;

constexpr size_t kPage = 4096;

std::string Pattern(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return bytes;
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class FuseWriteTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    MakeUnit("unit0", "ZV000042", "g0");
    Boot();
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
    mount_ = bridge_->MountPoint("unit0");
    ASSERT_FALSE(mount_.empty());
    local_ = machine_.root() / "local";
    std::filesystem::create_directories(local_);
  }
  void TearDown() override {
    client_.Stop();
    transport_.reset();
    bridge_.reset();
    HostFixture::TearDown();
  }

  // The volume E: opened as that process opens it (null when it cannot be).
  static HANDLE OpenVolume(const jov::kernel::ProcessIdentity& who) {
    jov::kernel::CallerProcess caller(who);
    std::u16string name = u"\\??\\E:";
    UNICODE_STRING text = jov::MakeUnicodeString(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE volume = nullptr;
    const NTSTATUS status = ZwCreateFile(&volume, FILE_READ_DATA | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT,
                                         nullptr, 0);
    return NT_SUCCESS(status) ? volume : nullptr;
  }
  // A control request on the volume as that process sends it; the bytes it answered.
  static NTSTATUS VolumeControl(const jov::kernel::ProcessIdentity& who, ULONG code, void* output = nullptr,
                                ULONG outputLength = 0, ULONG_PTR* information = nullptr) {
    HANDLE volume = OpenVolume(who);
    if (!volume) return STATUS_NO_SUCH_DEVICE;
    jov::kernel::CallerProcess caller(who);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ZwFsControlFile(volume, nullptr, nullptr, nullptr, &io, code, nullptr, 0, output, outputLength);
    if (information) *information = io.Information;
    ZwClose(volume);
    return status;
  }
  // The volume's port name, asked as the writer handler asks it.
  static std::u16string PortName() {
    std::vector<char16_t> port(100);
    ULONG_PTR bytes = 0;
    EXPECT_EQ(VolumeControl(kHandler, DRULPORTCTL_PORT_NAME, port.data(), 200, &bytes), STATUS_SUCCESS);
    return std::u16string(port.data(), bytes / 2);
  }

  // The scripted writer handler connects to the volume's port and starts its session, as the writer
  // handler does when the service starts it for the drive.
  void StartSession() {
    transport_.emplace(kHandler);
    ASSERT_TRUE(client_.Connect(PortName()));
    client_.Start();
    ASSERT_EQ(VolumeControl(kHandler, DRULPORTCTL_START_SESSION), STATUS_SUCCESS);
    ASSERT_TRUE(machineKernel_->WriterSession(machineKernel_->units()[0]));
    // The volume mounts again, for writing.
    bridge_->Refresh();
    ASSERT_EQ(bridge_->MountPoint("unit0"), mount_);
  }

  // A shell command line run to its end; its exit status and what it wrote on both outputs.
  Run Shell(const std::string& line) { return Program("/bin/sh", {"-c", line + " 2>&1"}); }
  std::string Local(const std::string& name, const std::string& bytes) {
    const auto path = local_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string In(const std::string& name) const { return (mount_ / name).string(); }

  // The scripted writer handler as a process of its own, through the kernel host's filter port socket
  // (its replies' bytes cross in the connection's shared buffer), with its session started.
  std::unique_ptr<port_process::Child> StartProcessSession() {
    auto writer = std::make_unique<port_process::Child>(std::vector<std::string>{
        Bin("jovmf_scripted_writer"), jov::wire::FilterPortSocketPath().string(), jov::Utf16ToUtf8(PortName())});
    EXPECT_EQ(writer->Line(), "connected\n");
    jov::kernel::ProcessIdentity identity;
    EXPECT_EQ(jov::kernel::LinuxProcessIdentity(static_cast<ULONG>(writer->pid()), true, &identity), STATUS_SUCCESS);
    EXPECT_EQ(VolumeControl(identity, DRULPORTCTL_START_SESSION), STATUS_SUCCESS);
    bridge_->Refresh();
    EXPECT_NE(machineKernel_->StatusText().find("(read-write)"), std::string::npos) << machineKernel_->StatusText();
    return writer;
  }

  // A file opened O_RDWR, written in pieces of several sizes; after each write, preads of 4 KiB to
  // 4 MiB at offset 0, unaligned and across the start of the last write (which may still be on its way
  // behind the program) each give the bytes written, through the writing descriptor and through a
  // reader opened beside it. The large ones also land 48 bytes into a page: the kernel then cuts a
  // read into requests at the buffer's pages, the second of them at an unaligned offset of the file.
  void ExpectReadsGiveWhatWasWritten(const std::string& name) {
    constexpr size_t kKiB = 1024, kMiB = 1024 * kKiB;
    const size_t pieces[] = {kMiB, kMiB, 256 * kKiB + 13, 2 * kMiB + 4097};
    std::string all;
    for (size_t i = 0; i < std::size(pieces); ++i) all += Pattern(pieces[i], static_cast<uint8_t>(17 * i + 1));
    // The reads' buffer and the descriptors, let go however the test ends (a descriptor left open keeps
    // the mount from going).
    constexpr size_t kBuffer = 4 * kMiB + kPage;
    struct Held {
      int writer = -1, reader = -1;
      void* map = MAP_FAILED;
      ~Held() {
        if (map != MAP_FAILED) munmap(map, kBuffer);
        if (reader >= 0) close(reader);
        if (writer >= 0) close(writer);  // this writer handler keeps the bytes in memory: the close itself fails
      }
    } fds;
    fds.map = mmap(nullptr, kBuffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(fds.map, MAP_FAILED);
    fds.writer = open(In(name).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fds.writer, 0) << std::strerror(errno);
    size_t written = 0;
    for (const size_t piece : pieces) {
      ASSERT_EQ(write(fds.writer, all.data() + written, piece), static_cast<ssize_t>(piece)) << std::strerror(errno);
      const size_t last = written;
      written += piece;
      if (fds.reader < 0) {
        fds.reader = open(In(name).c_str(), O_RDONLY);
        ASSERT_GE(fds.reader, 0) << std::strerror(errno);
      }
      for (const auto& [who, fd] : {std::pair<const char*, int>{"writer", fds.writer}, {"reader", fds.reader}}) {
        for (const size_t size : {4 * kKiB, kMiB, 4 * kMiB}) {
          for (const size_t offset : {size_t{0}, size_t{4096 + 513}, last > 5000 ? last - 5000 : 0}) {
            for (const size_t into : {size_t{0}, size_t{48}}) {
              if (into && size < kMiB) continue;
              char* const got = static_cast<char*>(fds.map) + into;
              const ssize_t n = pread(fd, got, size, static_cast<off_t>(offset));
              const std::string read = who + (" pread of " + std::to_string(size)) + " at " + std::to_string(offset) +
                                       " into page byte " + std::to_string(into) + " of " + std::to_string(written);
              ASSERT_EQ(n, static_cast<ssize_t>(std::min(size, written - offset))) << read << ": " << std::strerror(errno);
              const auto wrong = std::mismatch(got, got + n, all.begin() + static_cast<ptrdiff_t>(offset)).first;
              ASSERT_EQ(wrong, got + n) << read << ": wrong from byte " << offset + (wrong - got) << " of the file on";
            }
          }
        }
      }
    }
  }

  // Every write answered with this failure.
  void FailWrites(NTSTATUS status) {
    client_.SetScript([status](const scripted::Packet& p) {
      if (p.Code() != dp::Code::WRITE_FILE) return scripted::Action{};
      return scripted::Action{scripted::Action::Replace,
                              dp::BuildReply(static_cast<int32_t>(status), p.header.SessionHandle, p.header.FileHandle)};
    });
  }

  static inline const jov::kernel::ProcessIdentity kHandler{4101, u"C:\\jov\\JOVWriterHandler.exe", true, true, 11};

  std::unique_ptr<jov::host::FuseBridge> bridge_;
  std::filesystem::path mount_;
  std::filesystem::path local_;
  scripted::Client client_;
  std::optional<jov::fltmgr::InProcessFilterTransportScope> transport_;
};

// A program of its own writing a served file through the kernel host: its lock succeeds (nobody else
// reaches the file's bytes) and its volume's information comes from the volume itself.
TEST_F(FuseWriteTest, AProgramLocksItsServedFileAndAsksForItsVolume) {
  StartSession();
  const Run run = Program(Helper(), {"served", "E:\\road.bin"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.rfind("served ", 0), 0u) << run.out;
  EXPECT_GT(run.out.size(), std::string("served \n").size()) << run.out;
}

TEST_F(FuseWriteTest, WithoutASessionTheMountTakesNoWrites) {
  const std::string source = Local("a.txt", "a\n");
  for (const std::string& line : {"cp " + source + " " + In("a.txt"), "mkdir " + In("d"), "rm " + In("hello.txt"),
                                  "truncate -s 0 " + In("hello.txt"), "touch " + In("new.txt")}) {
    const Run run = Shell(line);
    EXPECT_NE(run.status, 0) << line;
    EXPECT_NE(run.out.find("Read-only file system"), std::string::npos) << line << ": " << run.out;
  }
  EXPECT_NE(machineKernel_->StatusText().find("writer handler -"), std::string::npos) << machineKernel_->StatusText();
  EXPECT_NE(machineKernel_->StatusText().find("(read-only)"), std::string::npos) << machineKernel_->StatusText();
  // Reading goes on as before.
  const Run sum = Shell("md5sum " + In("hello.txt"));
  EXPECT_EQ(sum.status, 0);
  EXPECT_EQ(sum.out.substr(0, 32), "ccd774d6fd9f24cd4cd870bc60f563a8");  // "hello, cartridge\n"
}

// Writes reach the writer handler; a close is a success only when the volume then holds the file at
// the size written. This writer handler keeps files in memory, so the volume never shows them: each
// close fails (the real writer handler's road is in the writer handler's road tests).
TEST_F(FuseWriteTest, ACloseTheVolumeDoesNotConfirmIsAnError) {
  StartSession();
  EXPECT_NE(machineKernel_->StatusText().find("writer handler session open"), std::string::npos);
  EXPECT_NE(machineKernel_->StatusText().find("(read-write)"), std::string::npos) << machineKernel_->StatusText();

  const std::string big = Pattern(300'000, 3);
  Run run = Shell("cp " + Local("big.bin", big) + " " + In("big.bin"));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("Input/output error"), std::string::npos) << run.out;
  EXPECT_EQ(AsText(client_.model.File(u"\\big.bin")), big);
  EXPECT_EQ(client_.PacketsOf(dp::Code::CLOSE_FILE).size(), 1u);

  // dd with an fsync at its end: the fsync closes the file at the writer handler and fails too.
  run = Shell("dd if=" + Local("small.bin", Pattern(40'000, 9)) + " of=" + In("dd.bin") + " bs=4096 conv=fsync status=none");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("Input/output error"), std::string::npos) << run.out;
}

// A program reads back exactly what it wrote, through its own writing open and through a reader
// beside it, at every size the kernel sends and wherever the reads fall; the same through a writer
// handler in a process of its own, whose replies cross the filter port's shared buffer.
TEST_F(FuseWriteTest, ReadsGiveWhatWasWrittenThroughEveryDescriptor) {
  StartSession();
  ASSERT_NO_FATAL_FAILURE(ExpectReadsGiveWhatWasWritten("inprocess.bin"));
}
TEST_F(FuseWriteTest, ReadsGiveWhatWasWrittenThroughAWriterHandlerProcess) {
  const auto writer = StartProcessSession();
  ASSERT_NO_FATAL_FAILURE(ExpectReadsGiveWhatWasWritten("process.bin"));
}

// The writer handler, a process of its own, killed during a copy: the copy fails (never a silent
// success) and the drive has no session any more.
TEST_F(FuseWriteTest, AWriterHandlerKilledDuringACopyFailsTheCopy) {
  const auto writer = StartProcessSession();
  ASSERT_FALSE(HasFailure());

  const std::string source = Local("big.bin", Pattern(8 << 20, 5));
  auto copy = std::async(std::launch::async, [&] { return Shell("cp " + source + " " + In("big.bin")); });
  EXPECT_EQ(writer->Line(), "writing\n");
  writer->Kill();
  const Run run = copy.get();
  EXPECT_NE(run.status, 0) << run.out;

  EXPECT_FALSE(machineKernel_->WriterSession(machineKernel_->units()[0]));
  EXPECT_EQ(machineKernel_->StatusText().find("(read-write)"), std::string::npos) << machineKernel_->StatusText();
}

TEST_F(FuseWriteTest, AFailedWriteOrFsyncIsAnErrorForTheProgram) {
  StartSession();
  // What the writer handler answers for a write the writer could not make (a data write failed).
  FailWrites(STATUS_FILE_INVALID);
  Run run = Shell("dd if=" + Local("x.bin", Pattern(8192, 1)) + " of=" + In("x.bin") + " bs=4096 status=none");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("Input/output error"), std::string::npos) << run.out;

  // The writer handler cannot confirm the volume's flush: fsync fails.
  client_.SetScript([](const scripted::Packet& p) {
    if (p.Code() != dp::Code::FLUSH_VOLUME_BUFFERS) return scripted::Action{};
    return scripted::Action{scripted::Action::Replace,
                            dp::BuildReply(static_cast<int32_t>(STATUS_UNEXPECTED_IO_ERROR), p.header.SessionHandle, 0)};
  });
  run = Shell("dd if=" + Local("y.bin", Pattern(8192, 2)) + " of=" + In("y.bin") + " bs=4096 conv=fsync status=none");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("Input/output error"), std::string::npos) << run.out;

  // The writer handler cannot confirm a file's close: the program's close fails, and so does an
  // fsync, which closes the file at the writer handler.
  client_.SetScript([](const scripted::Packet& p) {
    if (p.Code() != dp::Code::CLOSE_FILE) return scripted::Action{};
    return scripted::Action{scripted::Action::Replace, dp::BuildReply(static_cast<int32_t>(STATUS_UNEXPECTED_IO_ERROR),
                                                                      p.header.SessionHandle, p.header.FileHandle)};
  });
  run = Shell("cp " + Local("z.bin", Pattern(5000, 3)) + " " + In("z.bin"));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("failed to close"), std::string::npos) << run.out;
  run = Shell("dd if=" + Local("w.bin", Pattern(5000, 4)) + " of=" + In("w.bin") + " conv=fsync status=none");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("Input/output error"), std::string::npos) << run.out;
}

// A program's writes in order go on behind it: one that fails there is the program's error at its next
// write, at its fsync and at its close, never a silent loss; the disc being full is ENOSPC there.
TEST_F(FuseWriteTest, AWriteThatFailsBehindTheProgramIsItsNextWritesFsyncsAndClosesError) {
  StartSession();
  struct Case {
    NTSTATUS status;
    const char* error;
  };
  for (const Case& c : {Case{STATUS_FILE_INVALID, "EIO"}, Case{STATUS_DISK_FULL, "ENOSPC"}}) {
    // Writes from the file's second 64 KiB on fail.
    client_.SetScript([status = c.status](const scripted::Packet& p) {
      dp::DRUL_PORT_WRITE_FILE_DATA write;
      if (p.Code() != dp::Code::WRITE_FILE || !dp::DRUL_PORT_WRITE_FILE_DATA::Read(p.Data(), write) ||
          write.Offset < (64u << 10)) {
        return scripted::Action{};
      }
      return scripted::Action{scripted::Action::Replace,
                              dp::BuildReply(static_cast<int32_t>(status), p.header.SessionHandle, p.header.FileHandle)};
    });
    const std::string writer =
        "import errno, os, sys\n"
        "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
        "said = []\n"
        "for step in (lambda: os.write(fd, b'a' * 65536), lambda: os.write(fd, b'b' * 65536),\n"
        "             lambda: os.write(fd, b'c' * 65536), lambda: os.fsync(fd), lambda: os.close(fd)):\n"
        "    try:\n"
        "        step()\n"
        "        said.append('ok')\n"
        "    except OSError as e:\n"
        "        said.append(errno.errorcode[e.errno])\n"
        "print(' '.join(said))\n";
    const std::string name = std::string("behind-") + c.error + ".bin";
    Run run = Program("/usr/bin/python3", {"-c", writer, In(name)});
    // The first write is written before its answer; the second is taken behind and fails there: the
    // third says so when the failure came before it, the fsync and the close always do.
    const std::string failed = std::string(c.error) + " " + c.error + " " + c.error + "\n";
    EXPECT_TRUE(run.out == "ok ok " + failed || run.out == "ok ok ok " + failed.substr(failed.find(' ') + 1)) << run.out;
  }
}

// Names and attributes of files the writer volume holds: the times a program sets through its open
// for writing go to the writer handler; the read-only attribute, times set by name and removal are
// the file system's (an open for them alone, as a Windows program's), and so are directories.
TEST_F(FuseWriteTest, NamesAndAttributes) {
  StartSession();
  client_.model.Put(u"\\hello.txt", {'h', 'i'});
  client_.model.Put(u"\\second.bin", {'s'});
  Run run = Shell("touch -m -d @1577934245 " + In("second.bin"));
  ASSERT_EQ(run.status, 0) << run.out;
  auto sets = client_.PacketsOf(dp::Code::SET_FILE_INFORMATION_WITH_HANDLE);
  ASSERT_FALSE(sets.empty());
  dp::DRUL_PORT_SET_FILE_INFORMATION_DATA set;
  ASSERT_TRUE(dp::DRUL_PORT_SET_FILE_INFORMATION_DATA::Read(sets.back().Data(), set));
  EXPECT_TRUE(set.ValidFields & dp::kValidLastWriteTime);
  EXPECT_EQ(set.LastWriteTime, 132224078450000000ULL);  // 2020-01-02 03:04:05 UTC

  client_.ClearPackets();
  run = Shell("chmod a-w " + In("second.bin"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(client_.PacketsOf(dp::Code::SET_FILE_INFORMATION_WITH_HANDLE).empty());
  struct stat st {};
  ASSERT_EQ(stat(In("second.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);

  run = Shell("rm " + In("hello.txt"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(std::filesystem::exists(mount_ / "hello.txt"));

  // A rename is the file system's.
  run = Shell("mv " + In("second.bin") + " " + In("moved.bin"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(std::filesystem::exists(mount_ / "moved.bin"));
  EXPECT_FALSE(std::filesystem::exists(mount_ / "second.bin"));

  run = Shell("mkdir " + In("d") + " && rmdir " + In("d"));
  EXPECT_EQ(run.status, 0) << run.out;
  run = Shell("ln -s x " + In("link"));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("Operation not permitted"), std::string::npos) << run.out;
}

// A file a program writes answers a program that names it (setting its times, then looking at it) as the
// writer handler has it: with the bytes written so far.
TEST_F(FuseWriteTest, AFileBeingWrittenShowsWhatWasWrittenToThoseWhoNameIt) {
  StartSession();
  const int fd = open(In("growing.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, "abcde", 5), 5);
  for (const char* line : {"touch -m -d @1577934245 ", "chmod 0644 "}) {
    const Run run = Shell(line + In("growing.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    struct stat st {};
    ASSERT_EQ(stat(In("growing.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5) << line;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << line;
  }
  close(fd);  // this writer handler keeps the bytes in memory: the close itself fails
}

// A write past a file's end (a hole) is refused at once as an operation the volume does not support,
// without reaching the writer handler, and the host's log says why; so is a write the writer refuses
// as out of the file's order (a change in place).
TEST_F(FuseWriteTest, AWriteOutOfTheFilesOrderIsRefusedAndLogged) {
  StartSession();
  testing::internal::CaptureStderr();
  Run run = Shell("dd if=" + Local("x.bin", Pattern(4096, 1)) + " of=" + In("holes.bin") +
                  " bs=4096 seek=4 count=1 status=none");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(run.status, 0);
  // (This writer handler keeps the file's bytes in memory: the volume does not show the file at its close.)
  EXPECT_EQ(run.out.rfind("dd: error writing '" + In("holes.bin") + "': Operation not supported\n", 0), 0u) << run.out;
  EXPECT_NE(log.find("jovhost: write of " + In("holes.bin") + " at byte 16384 refused: a file on the volume takes bytes "
                     "only at its end (files on the volume are written in order, without holes or changes in "
                     "place)\n"),
            std::string::npos)
      << log;
  FailWrites(STATUS_UNEXPECTED_IO_ERROR);
  run = Shell("dd if=" + Local("x.bin", Pattern(4096, 1)) + " of=" + In("order.bin") + " status=none");
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out.rfind("dd: writing to '" + In("order.bin") + "': Operation not supported\n", 0), 0u) << run.out;
}

// A second writing open of a file a program writes is busy (EBUSY), not a permission matter; reading
// it goes on.
TEST_F(FuseWriteTest, ASecondWriterOfAFileIsToldItIsBusy) {
  StartSession();
  const int first = open(In("busy.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(first, 0) << std::strerror(errno);
  ASSERT_EQ(write(first, "abc", 3), 3);
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(open(In("busy.bin").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EBUSY);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("jovhost: write of " + In("busy.bin") + " refused: another program writes the file\n"),
            std::string::npos)
      << log;
  close(first);  // this writer handler keeps the bytes in memory: the close itself fails
}

// A writing open's bytes go past the kernel's cache to the writer handler: no page of the file is
// filled from them (each would be one more copy of the bytes), and the writer handler gets them whole.
TEST_F(FuseWriteTest, AWritingOpenWritesPastTheKernelsCache) {
  StartSession();
  constexpr size_t kPiece = 256 << 10;
  const std::string bytes = Pattern(4 * kPiece, 6);
  const int fd = open(In("direct.bin").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    ASSERT_EQ(write(fd, bytes.data() + at, kPiece), static_cast<ssize_t>(kPiece)) << std::strerror(errno);
  }
  void* map = mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(map, MAP_FAILED) << std::strerror(errno);
  std::vector<unsigned char> resident((bytes.size() + 4095) / 4096);
  ASSERT_EQ(mincore(map, bytes.size(), resident.data()), 0) << std::strerror(errno);
  munmap(map, bytes.size());
  EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; }), 0);
  // The last write may still be on its way behind the program; a request of its own open waits for it.
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(bytes.size()));
  EXPECT_EQ(AsText(client_.model.File(u"\\direct.bin")), bytes);
  close(fd);  // this writer handler keeps the bytes in memory: the close itself fails
}

// Names the volume cannot hold are refused with EINVAL (and logged), names past its limit with
// ENAMETOOLONG, which statfs reports; a name held in another case is one file with one inode number,
// and a program writing it under the other spelling is told it exists.
TEST_F(FuseWriteTest, NamesTheVolumeCannotHoldAndNamesInAnotherCase) {
  StartSession();
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(mount_.c_str(), &vfs), 0);
  EXPECT_EQ(vfs.f_namemax, 127u);

  const std::string longest(127, 'n');
  struct Case {
    std::string name;
    int error;
  } cases[] = {{"a:b", EINVAL},  {"a*b", EINVAL},  {"a?b", EINVAL},       {"a\"b", EINVAL},
               {"a<b", EINVAL},  {"a>b", EINVAL},  {"a|b", EINVAL},       {"a\\b", EINVAL},
               {"dot.", EINVAL}, {"blank ", EINVAL}, {longest + "n", ENAMETOOLONG}};
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = mount_ / c.name;
    errno = 0;
    EXPECT_EQ(open(path.c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, c.error);
    errno = 0;
    EXPECT_EQ(mkdir(path.c_str(), 0755), -1);
    EXPECT_EQ(errno, c.error);
    errno = 0;
    EXPECT_EQ(rename((mount_ / "hello.txt").c_str(), path.c_str()), -1);
    EXPECT_EQ(errno, c.error);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("jovhost: create of " + In("a:b") + " refused: the name holds one of : * ? \" < > | \\\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("jovhost: mkdir of " + In("dot.") + " refused: the name ends with a dot or a blank\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::exists(mount_ / "hello.txt"));
  ASSERT_EQ(mkdir(In(longest).c_str(), 0755), 0) << std::strerror(errno);
  // A name the file system reserves is invalid too.
  errno = 0;
  EXPECT_EQ(mkdir(In("System Volume Information").c_str(), 0755), -1);
  EXPECT_EQ(errno, EINVAL);

  // One file, one inode number, whatever the spelling; the listing gives the same number.
  ASSERT_EQ(mkdir(In("Folder").c_str(), 0755), 0);
  for (const auto& [held, other] : {std::pair<std::string, std::string>{"hello.txt", "HELLO.TXT"}, {"Folder", "fOLDER"}}) {
    struct stat a {}, b {};
    ASSERT_EQ(stat(In(held).c_str(), &a), 0);
    ASSERT_EQ(stat(In(other).c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << other;
    EXPECT_GT(a.st_ino, 1u);
    const Run listed = Shell("ls -i1 " + mount_.string() + " | grep ' " + held + "$'");
    EXPECT_EQ(listed.out.substr(listed.out.find_first_not_of(' ')), std::to_string(a.st_ino) + " " + held + "\n");
  }
  EXPECT_EQ(Shell("cat " + In("HELLO.TXT")).out, "hello, cartridge\n");
  for (const int flags : {O_WRONLY | O_TRUNC, O_WRONLY | O_CREAT, O_WRONLY | O_CREAT | O_EXCL, O_RDWR}) {
    errno = 0;
    EXPECT_EQ(open(In("Hello.Txt").c_str(), flags, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
  }
  const Run copy = Shell("cp " + Local("x.txt", "x") + " " + In("HELLO.TXT"));
  EXPECT_NE(copy.status, 0);
  EXPECT_NE(copy.out.find("File exists"), std::string::npos) << copy.out;
  EXPECT_TRUE(client_.PacketsOf(dp::Code::WRITE_FILE).empty());
}

}  // namespace
