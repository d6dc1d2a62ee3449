// Test support: a fresh machine with one emulated unit under a storage device, and requests built
// and sent the way the drivers above the device send them (IoBuildDeviceIoControlRequest,
// IoBuildSynchronousFsdRequest, IoCallDriver).
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <type_traits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/cartridge.h"
#include "emu/write_enable.h"
#include "kernel/kernel.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"
#include "testsupport/temp_machine.h"

namespace jov::storage::testing {

// Memory below 4 GiB, where a 32-bit caller's data buffers lie.
class LowBuffer {
 public:
  explicit LowBuffer(size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) std::abort();
    data_ = static_cast<uint8_t*>(p);
  }
  ~LowBuffer() { munmap(data_, size_); }
  LowBuffer(const LowBuffer&) = delete;
  LowBuffer& operator=(const LowBuffer&) = delete;
  std::span<uint8_t> span() { return {data_, size_}; }

 private:
  uint8_t* data_;
  size_t size_;
};

struct Sent {
  NTSTATUS status;
  ULONG_PTR information;
};

inline Sent Wait(PIRP irp, PKEVENT event, PIO_STATUS_BLOCK iosb, PDEVICE_OBJECT device) {
  NTSTATUS status = IoCallDriver(device, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
    status = iosb->Status;
  }
  return {status, iosb->Information};
}

// The record of a pass-through request in one of its four forms, with 32 bytes of sense room
// behind the header and, for the buffered form, the data behind the sense.
struct PassThroughForm {
  bool is32;
  bool direct;
  const char* name;
  ULONG header() const { return is32 ? 44 : 56; }
  ULONG senseOffset() const { return header() + 4; }
  ULONG dataOffset() const { return senseOffset() + 32; }
  ULONG code() const { return direct ? IOCTL_SCSI_PASS_THROUGH_DIRECT : IOCTL_SCSI_PASS_THROUGH; }
};

class StorageTest : public ::testing::Test {
 protected:
  // A unit of the given type with a new cartridge of the given medium, its slot 0 in the drive.
  void Make(uint32_t driveType = 11, uint8_t medium = 0xE2, bool withCartridge = true) {
    if (withCartridge) emu::Cartridge::Create(emu::CartridgePath("c1"), *emu::FindMedium(medium), "SN-c1");
    emu::UnitConfig config;
    config.name = "unit0";
    config.driveType = driveType;
    config.serial = "ZV000042";
    config.cartridge = withCartridge ? "c1" : "";
    config.slot = withCartridge ? 0 : -1;
    auto unit = std::make_unique<EmulatedUnit>(config);
    drive = &unit->drive();
    const uint8_t ready[12] = {};
    drive->Execute({ready});  // takes the unit's power-on attention
    ASSERT_EQ(CreateStorageDevice(std::move(unit), 0, &device), STATUS_SUCCESS);
  }
  void TearDown() override {
    if (device) DeleteStorageDevice(device);
  }

  Sent Control(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength, UCHAR flags = 0,
               KPROCESSOR_MODE mode = KernelMode) {
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, const_cast<void*>(in), inLength, out, outLength, FALSE,
                                             &event, &iosb);
    irp->RequestorMode = mode;
    IoGetNextIrpStackLocation(irp)->Flags |= flags;
    return Wait(irp, &event, &iosb, device);
  }
  template <typename T>
  Sent Query(ULONG code, T* out, UCHAR flags = SL_OVERRIDE_VERIFY_VOLUME) {
    return Control(code, nullptr, 0, out, sizeof(T), flags);
  }

  Sent Transfer(UCHAR major, LONGLONG offset, void* buffer, ULONG length, UCHAR flags = SL_OVERRIDE_VERIFY_VOLUME) {
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER start{.QuadPart = offset};
    PIRP irp = IoBuildSynchronousFsdRequest(major, device, buffer, length, &start, &event, &iosb);
    IoGetNextIrpStackLocation(irp)->Flags |= flags;
    return Wait(irp, &event, &iosb, device);
  }

  // Builds the record of a pass-through request in a form; data is the caller's buffer.
  static std::vector<uint8_t> Record(const PassThroughForm& form, std::vector<uint8_t> cdb, UCHAR dataIn,
                                     std::span<uint8_t> data) {
    std::vector<uint8_t> record(form.dataOffset() + (form.direct ? 0 : data.size()), 0);
    auto fill = [&](auto r) {
      r.Length = static_cast<USHORT>(sizeof r);
      r.CdbLength = static_cast<UCHAR>(cdb.size());
      r.SenseInfoLength = 32;
      r.DataIn = dataIn;
      r.DataTransferLength = static_cast<ULONG>(data.size());
      r.TimeOutValue = 180;  // enough for FORMAT UNIT
      r.SenseInfoOffset = form.senseOffset();
      std::memcpy(r.Cdb, cdb.data(), std::min(cdb.size(), sizeof r.Cdb));
      if constexpr (requires { r.DataBufferOffset; }) {
        r.DataBufferOffset = form.dataOffset();
      } else if constexpr (std::is_pointer_v<decltype(r.DataBuffer)>) {
        r.DataBuffer = data.data();
      } else {
        r.DataBuffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(data.data()));
      }
      std::memcpy(record.data(), &r, sizeof r);
    };
    if (form.is32) {
      form.direct ? fill(SCSI_PASS_THROUGH_DIRECT32{}) : fill(SCSI_PASS_THROUGH32{});
    } else {
      form.direct ? fill(SCSI_PASS_THROUGH_DIRECT{}) : fill(SCSI_PASS_THROUGH{});
    }
    if (!form.direct && dataIn == SCSI_IOCTL_DATA_OUT) std::copy(data.begin(), data.end(), record.begin() + form.dataOffset());
    return record;
  }

  // Sends a record as both input and output of the request, as a caller of the form's bitness.
  Sent SendRecord(const PassThroughForm& form, std::vector<uint8_t>& record) {
    kernel::CallerProcess caller({.ProcessId = 4242, .ImagePath = u"C:\\app.exe", .Is32Bit = form.is32});
    auto length = static_cast<ULONG>(record.size());
    return Control(form.code(), record.data(), length, record.data(), length);
  }

  // One command through the 64-bit direct form: "GOOD", or the sense triple "K/AA/QQ".
  std::string Command(std::vector<uint8_t> cdb, UCHAR dataIn = SCSI_IOCTL_DATA_UNSPECIFIED, std::span<uint8_t> data = {}) {
    const PassThroughForm form{false, true, "direct64"};
    std::vector<uint8_t> record = Record(form, std::move(cdb), dataIn, data);
    EXPECT_EQ(SendRecord(form, record).status, STATUS_SUCCESS);
    if (record[2] == 0) return "GOOD";
    const uint8_t* sense = &record[form.senseOffset()];
    char text[16];
    std::snprintf(text, sizeof text, "%X/%02X/%02X", sense[2] & 0x0F, sense[12], sense[13]);
    return text;
  }
  // Enables medium writes and formats the rewritable disc, as the file-system driver does.
  void PrepareWrites() {
    std::vector<uint8_t> list(12, 0);
    list[1] = 0xA0;
    list[3] = 8;
    ASSERT_EQ(Command({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "GOOD");
    std::vector<uint8_t> challenge(8);
    ASSERT_EQ(Command({0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN, challenge), "GOOD");
    auto answer = emu::WriteEnableAnswer(&challenge[4]);
    ASSERT_EQ(Command({0xC8, 2, 0, 6, 0, 0, answer[0], answer[1], answer[2], answer[3], 0, 0}), "GOOD");
    ASSERT_EQ(Command({0x04, 0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_OUT, list), "GOOD");
  }

  jov::testing::TempMachine machine;
  PDEVICE_OBJECT device = nullptr;
  emu::EmulatedDrive* drive = nullptr;
};

}  // namespace jov::storage::testing
