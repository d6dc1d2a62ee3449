// Control requests whose record holds the address of the caller's data (SCSI pass-through with a
// direct buffer), sent from this process to a machine of its own kernel host: through the Win32 calls
// the bytes cross beside the record and come back into the caller's buffer; an address sent on the
// wire is refused and logged once per connection; malformed requests get an error and the host, its
// mount among its services, serves on. A caller inside the host's own process keeps the direct road.
#include <sys/mman.h>

#include <array>
#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/host_wire.h"
#include "base/shared_buffer.h"
#include "host_fixture.h"
#include "rwkfsctl.h"
#include "storage/control_codes.h"
#include "win32/file.h"

namespace {

using jov::wire::Reader;
using jov::wire::Writer;

struct PassThrough {
  SCSI_PASS_THROUGH_DIRECT sptd;
  uint8_t sense[24];
};

PassThrough Command(std::initializer_list<uint8_t> cdb, UCHAR dataIn, void* data, ULONG length) {
  PassThrough r{};
  r.sptd.Length = sizeof r.sptd;
  r.sptd.CdbLength = static_cast<UCHAR>(cdb.size());
  r.sptd.SenseInfoLength = sizeof r.sense;
  r.sptd.DataIn = dataIn;
  r.sptd.DataTransferLength = length;
  r.sptd.TimeOutValue = 60;
  r.sptd.DataBuffer = data;
  r.sptd.SenseInfoOffset = offsetof(PassThrough, sense);
  std::copy(cdb.begin(), cdb.end(), r.sptd.Cdb);
  return r;
}

std::array<uint8_t, 10> Read10(uint32_t lba, uint16_t sectors) {
  return {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, uint8_t(sectors >> 8),
          uint8_t(sectors), 0};
}

PassThrough ReadCommand(uint32_t lba, uint16_t sectors, void* data) {
  const auto cdb = Read10(lba, sectors);
  PassThrough r = Command({}, SCSI_IOCTL_DATA_IN, data, sectors * 2048u);
  r.sptd.CdbLength = 10;
  std::copy(cdb.begin(), cdb.end(), r.sptd.Cdb);
  return r;
}

// MODE SENSE(10) and MODE SELECT(10) of the control page, whose byte 5 (the auto-load mode) the unit keeps.
PassThrough ModeSense(uint8_t* data) { return Command({0x5A, 0, 0x0A, 0, 0, 0, 0, 0, 20, 0}, SCSI_IOCTL_DATA_IN, data, 20); }
PassThrough ModeSelect(uint8_t* data, ULONG length) {
  return Command({0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, SCSI_IOCTL_DATA_OUT, data, length);
}
void ControlPage(uint8_t* list, uint8_t autoload) {
  std::memset(list, 0, 20);
  list[8] = 0x0A;
  list[9] = 0x0A;
  list[13] = autoload;
}

BOOL Send(HANDLE drive, PassThrough& r, DWORD* returned = nullptr) {
  DWORD ignored = 0;
  return DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, returned ? returned : &ignored,
                         nullptr);
}

std::vector<uint8_t> Bytes(const PassThrough& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return {p, p + sizeof r};
}

// The requests of the wire on a connection of this process's own.
struct Wire {
  int fd = -1;
  ~Wire() {
    if (fd >= 0) close(fd);
  }
  uint64_t Open(std::u16string_view path) {
    Writer w;
    w.Text(path);
    w.U32(SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_GENERIC_READ | FILE_GENERIC_WRITE);
    w.U32(FILE_SHARE_READ | FILE_SHARE_WRITE);
    w.U32(FILE_OPEN);
    w.U32(FILE_SYNCHRONOUS_IO_NONALERT);
    w.U32(FILE_ATTRIBUTE_NORMAL);
    std::vector<uint8_t> reply;
    if (jov::wire::Call(fd, jov::wire::kCreate, w.bytes(), &reply) != STATUS_SUCCESS) return 0;
    return Reader(reply).U64();
  }
  static void Control(Writer& w, uint64_t h, ULONG code, const std::vector<uint8_t>& record) {
    w.U64(h);
    w.U32(code);
    w.U8(1);
    w.Bytes(record);
    w.U8(1);
    w.U32(static_cast<uint32_t>(record.size()));
  }
  NTSTATUS Plain(uint64_t h, const std::vector<uint8_t>& record) {
    Writer w;
    Control(w, h, IOCTL_SCSI_PASS_THROUGH_DIRECT, record);
    std::vector<uint8_t> reply;
    return jov::wire::Call(fd, jov::wire::kDeviceControl, w.bytes(), &reply);
  }
  // kDeviceControlData with the data in the request (inShared false) or at a part of the shared buffer.
  NTSTATUS Data(uint64_t h, ULONG code, const std::vector<uint8_t>& record, bool inShared, uint64_t at,
                const std::vector<uint8_t>& data, std::vector<uint8_t>* back = nullptr) {
    Writer w;
    Control(w, h, code, record);
    w.U8(inShared);
    if (inShared) {
      w.U64(at);
      w.U32(static_cast<uint32_t>(data.size()));
    } else {
      w.Bytes(data);
    }
    std::vector<uint8_t> reply;
    const NTSTATUS status = jov::wire::Call(fd, jov::wire::kDeviceControlData, w.bytes(), &reply);
    Reader r(reply);
    r.U64();
    r.Bytes();
    const auto returned = r.Bytes();
    if (back) back->assign(returned.begin(), returned.end());
    return status;
  }
  NTSTATUS Status() {
    std::vector<uint8_t> reply;
    return jov::wire::Call(fd, jov::wire::kStatus, {}, &reply);
  }
};

class CallerBufferTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    MakeUnit("unit0", "ZV000042", "g0");  // a cartridge with files, to read through the mount
    const Run started = Program(Bin("jovhost"), {"start"});
    ASSERT_EQ(started.status, 0) << started.out;
    drive_ = CreateFileW(u"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(drive_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (drive_ != INVALID_HANDLE_VALUE) CloseHandle(drive_);
    if (jov::wire::ConnectHost() >= 0) Program(Bin("jovhost"), {"stop"});
    HostFixture::TearDown();
  }
  // The host answers and its mount (when FUSE can be used here) still reads the cartridge's files.
  void ExpectServing() {
    Wire fresh{jov::wire::ConnectHost()};
    EXPECT_EQ(fresh.Status(), STATUS_SUCCESS);
    if (!FuseUnavailable().empty()) return;
    // The mount comes up beside the host's start: a loaded machine may take a moment to show the volume.
    std::string text;
    for (int i = 0; i < 100 && text != "hello, cartridge\n"; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::ifstream in(machine_.root() / "mnt" / "E" / "hello.txt");
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(text, "hello, cartridge\n");
  }
  std::string HostLog() const {
    std::ifstream in(machine_.root() / "run" / "kernel-host.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  HANDLE drive_ = INVALID_HANDLE_VALUE;
};

TEST_F(CallerBufferTest, TheCallersBytesCrossBothWaysAndItsRecordKeepsItsAddress) {
  // Reads into the caller's memory: one sector in the request, 16 through the shared buffer.
  std::vector<uint8_t> one(2048, 0xEE), many(16 * 2048, 0xEE);
  for (auto* data : {&one, &many}) {
    PassThrough r = ReadCommand(16, static_cast<uint16_t>(data->size() / 2048), data->data());
    DWORD returned = 0;
    ASSERT_TRUE(Send(drive_, r, &returned)) << GetLastError();
    EXPECT_EQ(r.sptd.ScsiStatus, 0);
    EXPECT_EQ(r.sptd.DataTransferLength, data->size());
    EXPECT_EQ(r.sptd.DataBuffer, data->data());  // the caller's own address, never the host's
    EXPECT_EQ(returned, sizeof r.sptd);
    EXPECT_EQ(std::string(data->begin() + 1, data->begin() + 6), "BEA01");  // the volume recognition sequence
  }
  EXPECT_TRUE(std::equal(one.begin(), one.end(), many.begin()));

  // Bytes to the unit (the volume passes MODE SELECT on in privileged mode only): the control page's
  // auto-load mode is taken and read back, small and large.
  DWORD none = 0;
  ASSERT_TRUE(DeviceIoControl(drive_, RWKFSCTL_REGISTER_PRIVILEGED_PROCESS, nullptr, 0, nullptr, 0, &none, nullptr))
      << GetLastError();
  ASSERT_TRUE(DeviceIoControl(drive_, RWKFSCTL_ENTER_PRIVILEGED_MODE, nullptr, 0, nullptr, 0, &none, nullptr))
      << GetLastError();
  HANDLE unit = drive_;
  uint8_t sensed[20] = {};
  PassThrough sense = ModeSense(sensed);
  ASSERT_TRUE(Send(unit, sense));
  const uint8_t before = sensed[13] & 0x07;
  for (const ULONG length : {20u, 20000u}) {
    std::vector<uint8_t> list(length, 0);
    const uint8_t wanted = before == 2 ? 3 : 2;
    ControlPage(list.data(), wanted);
    PassThrough select = ModeSelect(list.data(), length);
    ASSERT_TRUE(Send(unit, select)) << GetLastError();
    EXPECT_EQ(select.sptd.ScsiStatus, 0) << length;
    std::memset(sensed, 0, sizeof sensed);
    sense = ModeSense(sensed);
    ASSERT_TRUE(Send(unit, sense));
    EXPECT_EQ(sensed[13] & 0x07, wanted) << length;
    ControlPage(list.data(), before);
    select = ModeSelect(list.data(), 20);
    ASSERT_TRUE(Send(unit, select));
  }
  EXPECT_TRUE(DeviceIoControl(drive_, RWKFSCTL_EXIT_PRIVILEGED_MODE, nullptr, 0, nullptr, 0, &none, nullptr));

  // A command without data carries no address across, whatever its record holds; a failed command's
  // sense data come back in the record.
  uint8_t stray = 0;
  PassThrough ready = Command({0x00, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, &stray, 0);
  ASSERT_TRUE(Send(drive_, ready)) << GetLastError();
  EXPECT_EQ(ready.sptd.ScsiStatus, 0);
  std::vector<uint8_t> far(2048);
  PassThrough beyond = ReadCommand(0x7FFFFFF0, 1, far.data());
  ASSERT_TRUE(Send(drive_, beyond));
  EXPECT_EQ(beyond.sptd.ScsiStatus, 2);
  EXPECT_EQ(beyond.sense[2] & 0x0F, 5);  // illegal request
}

TEST_F(CallerBufferTest, ACallersBadBufferIsItsOwnErrorAndTheHostServesOn) {
  static const uint8_t kReadOnly[2048] = {1};
  void* unmapped = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unmapped, MAP_FAILED);
  const struct {
    const char* what;
    void* data;
    UCHAR dataIn;
  } cases[] = {
      {"a read into unmapped memory", unmapped, SCSI_IOCTL_DATA_IN},
      {"a write from unmapped memory", unmapped, SCSI_IOCTL_DATA_OUT},
      {"a read into read-only memory", const_cast<uint8_t*>(kReadOnly), SCSI_IOCTL_DATA_IN},
      {"a read to a null address", nullptr, SCSI_IOCTL_DATA_IN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PassThrough r = ReadCommand(16, 1, c.data);
    r.sptd.DataIn = c.dataIn;
    EXPECT_FALSE(Send(drive_, r));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    EXPECT_EQ(kReadOnly[0], 1);
  }
  munmap(unmapped, 4096);
  // The same handle serves on.
  std::vector<uint8_t> sector(2048);
  PassThrough r = ReadCommand(16, 1, sector.data());
  EXPECT_TRUE(Send(drive_, r));
  EXPECT_EQ(std::string(sector.begin() + 1, sector.begin() + 6), "BEA01");
  ExpectServing();
}

TEST_F(CallerBufferTest, MalformedDirectRequestsGetAnErrorAndTheHostServesOn) {
  Wire wire{jov::wire::ConnectHost()};
  ASSERT_GE(wire.fd, 0);
  const uint64_t h = wire.Open(u"\\??\\E:");
  ASSERT_NE(h, 0u);
  std::vector<uint8_t> mine(2048, 0x5A);
  const std::vector<uint8_t> read = Bytes(ReadCommand(16, 1, mine.data()));
  // An address of this process (valid here, meaningless in the host), or one of nothing at all.
  for (void* address : {static_cast<void*>(mine.data()), reinterpret_cast<void*>(0x4141414141414141)}) {
    EXPECT_EQ(wire.Plain(h, Bytes(ReadCommand(16, 1, address))), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(wire.Status(), STATUS_SUCCESS);
  }
  EXPECT_EQ(mine, std::vector<uint8_t>(2048, 0x5A));
  // The same record with its bytes beside it is served.
  std::vector<uint8_t> back;
  EXPECT_EQ(wire.Data(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, read, false, 0, mine, &back), STATUS_SUCCESS);
  ASSERT_EQ(back.size(), 2048u);
  EXPECT_EQ(std::string(back.begin() + 1, back.begin() + 6), "BEA01");

  const std::vector<uint8_t> shortRecord(read.begin(), read.begin() + 40);
  const struct {
    const char* what;
    ULONG code;
    std::vector<uint8_t> record;
    bool inShared;
    uint64_t at;
    size_t count;
  } cases[] = {
      {"fewer bytes than the record names", IOCTL_SCSI_PASS_THROUGH_DIRECT, read, false, 0, 2047},
      {"more bytes than the record names", IOCTL_SCSI_PASS_THROUGH_DIRECT, read, false, 0, 4096},
      {"a code whose record names no data", IOCTL_SCSI_PASS_THROUGH, read, false, 0, 2048},
      {"a record shorter than its layout", IOCTL_SCSI_PASS_THROUGH_DIRECT, shortRecord, false, 0, 0},
      {"a shared part without a shared buffer", IOCTL_SCSI_PASS_THROUGH_DIRECT, read, true, 0, 2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wire.Data(h, c.code, c.record, c.inShared, c.at, std::vector<uint8_t>(c.count)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(wire.Status(), STATUS_SUCCESS);
  }
  // With a shared buffer: a part past its end, or larger than the whole buffer, is refused.
  int memfd = -1;
  auto shared = jov::SharedBuffer::Create(64u << 10, &memfd);
  ASSERT_TRUE(shared);
  ASSERT_EQ(jov::wire::ShareBuffer(wire.fd, memfd), STATUS_SUCCESS);
  close(memfd);
  std::vector<uint8_t> large(128u << 10);
  const std::vector<uint8_t> readLarge = Bytes(ReadCommand(16, 64, large.data()));
  EXPECT_EQ(wire.Data(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, read, true, (64u << 10) - 1024, std::vector<uint8_t>(2048)),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(wire.Data(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, readLarge, true, 0, large), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(wire.Data(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, read, true, 4096, std::vector<uint8_t>(2048)), STATUS_SUCCESS);
  EXPECT_EQ(std::string(shared->data() + 4096 + 1, shared->data() + 4096 + 6), "BEA01");
  // A payload cut short ends this connection only.
  Writer cut;
  Wire::Control(cut, h, IOCTL_SCSI_PASS_THROUGH_DIRECT, read);
  std::vector<uint8_t> reply;
  EXPECT_EQ(jov::wire::Call(wire.fd, jov::wire::kDeviceControlData, cut.bytes(), &reply), STATUS_PORT_DISCONNECTED);

  // Each connection's first refused address is logged, no other.
  Wire second{jov::wire::ConnectHost()};
  const uint64_t h2 = second.Open(u"\\??\\E:");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(second.Plain(h2, Bytes(ReadCommand(16, 1, mine.data()))), STATUS_INVALID_PARAMETER);
  auto refusals = [&] {
    const std::string log = HostLog();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("with an address of its own memory", at)) != std::string::npos; ++at) ++lines;
    return lines;
  };
  // The host's standard error reaches its log through a thread of its own.
  for (int i = 0; i < 500 && refusals() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(refusals(), 2u) << HostLog();
  ExpectServing();
}

// A caller in the host's own process: its addresses are the host's, and the plain request is served.
class CallerInHostProcessTest : public HostFixture {};

TEST_F(CallerInHostProcessTest, KeepsTheDirectRoad) {
  Boot();
  Wire wire{jov::wire::ConnectHost()};
  const uint64_t h = wire.Open(u"\\??\\E:");
  ASSERT_NE(h, 0u);
  std::vector<uint8_t> sector(2048);
  EXPECT_EQ(wire.Plain(h, Bytes(ReadCommand(16, 1, sector.data()))), STATUS_SUCCESS);
  EXPECT_EQ(std::string(sector.begin() + 1, sector.begin() + 6), "BEA01");
}

}  // namespace
