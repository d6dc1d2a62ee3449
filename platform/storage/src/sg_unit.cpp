// A real drive unit through Linux SG_IO on its SCSI generic device (/dev/sgN).
//
// Each request becomes one sg_io_hdr: the CDB, the data buffer and a sense buffer, with the
// request's time-out. A request the kernel or the host adapter could not deliver is reported as a
// transport error (errno style), as scsi::ScsiResult defines it; everything the unit answered
// (status, residual, sense) is passed on unchanged. Unit attentions 28h ("not ready to ready
// change, medium may have changed") count as media changes.
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "storage/unit.h"

namespace jov::storage {

namespace {

constexpr ULONG kDefaultMaxTransfer = 64 * 1024;
constexpr unsigned kHostTimeOut = 0x03;  // DID_TIME_OUT
constexpr unsigned kDriverTimeOut = 0x06;  // DRIVER_TIMEOUT

}  // namespace

SgUnit::SgUnit(const std::string& devicePath) {
  fd_ = open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), devicePath);
  int version = 0;
  if (ioctl(fd_, SG_GET_VERSION_NUM, &version) < 0 || version < 30000) {
    int error = errno ? errno : ENOTTY;
    close(fd_);
    throw std::system_error(error, std::generic_category(), devicePath + " is not a SCSI generic device");
  }
  int maxBytes = 0;
  maxTransfer_ = ioctl(fd_, BLKSECTGET, &maxBytes) == 0 && maxBytes > 0 ? ULONG(maxBytes) : kDefaultMaxTransfer;
  // Transfers are whole sectors.
  maxTransfer_ = std::max<ULONG>(maxTransfer_ / scsi::kSectorSize * scsi::kSectorSize, scsi::kSectorSize);
}

SgUnit::~SgUnit() { close(fd_); }

scsi::ScsiResult SgUnit::Execute(const scsi::ScsiRequest& request) {
  scsi::ScsiResult result;
  if (request.cdb.empty() || request.cdb.size() > scsi::kMaxCdbLength) {
    result.transportError = EINVAL;
    return result;
  }
  uint8_t cdb[scsi::kMaxCdbLength] = {};
  std::copy(request.cdb.begin(), request.cdb.end(), cdb);
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmdp = cdb;
  io.cmd_len = static_cast<unsigned char>(request.cdb.size());
  io.sbp = result.sense.data();
  io.mx_sb_len = static_cast<unsigned char>(result.sense.size());
  const bool data = request.direction != scsi::DataDirection::kNone && !request.data.empty();
  io.dxfer_direction = !data ? SG_DXFER_NONE
                       : request.direction == scsi::DataDirection::kIn ? SG_DXFER_FROM_DEV
                                                                      : SG_DXFER_TO_DEV;
  io.dxferp = data ? request.data.data() : nullptr;
  io.dxfer_len = data ? static_cast<unsigned>(request.data.size()) : 0;
  // Time-out 0 means no limit; SG_IO takes milliseconds.
  io.timeout = request.timeoutSeconds ? std::min<unsigned>(request.timeoutSeconds, UINT32_MAX / 1000) * 1000
                                      : UINT32_MAX;
  if (ioctl(fd_, SG_IO, &io) < 0) {
    result.transportError = errno;
    return result;
  }
  if (io.host_status == kHostTimeOut || (io.driver_status & 0x0F) == kDriverTimeOut) {
    result.transportError = ETIMEDOUT;
    return result;
  }
  if (io.host_status != 0) {
    result.transportError = EIO;
    return result;
  }
  result.status = io.status;
  result.residual = static_cast<uint32_t>(std::max(io.resid, 0));
  result.transferred = io.dxfer_len - std::min<uint32_t>(result.residual, io.dxfer_len);
  result.senseLength = io.sb_len_wr;
  if (result.status == scsi::kStatusCheckCondition && result.SenseKeyOf() == scsi::kUnitAttention &&
      result.Asc() == 0x28) {
    ++changes_;
  }
  return result;
}

scsi::ScsiResult SgUnit::Blocks(uint8_t opcode, uint32_t lba, std::span<uint8_t> data, scsi::DataDirection direction) {
  scsi::ScsiResult total;
  for (size_t done = 0; done < data.size();) {
    const size_t bytes = std::min<size_t>(data.size() - done, maxTransfer_);
    const uint32_t sectors = static_cast<uint32_t>(bytes / scsi::kSectorSize);
    uint8_t cdb[10] = {opcode};
    scsi::PutBe32(&cdb[2], lba);
    scsi::PutBe16(&cdb[7], static_cast<uint16_t>(sectors));
    scsi::ScsiResult part = Execute({cdb, direction, data.subspan(done, bytes), 60});
    part.transferred += total.transferred;
    if (!part.Good()) return part;
    total = part;
    done += bytes;
    lba += sectors;
  }
  return total;
}

scsi::ScsiResult SgUnit::ReadBlocks(uint32_t lba, std::span<uint8_t> data) {
  return Blocks(0x28, lba, data, scsi::DataDirection::kIn);
}

scsi::ScsiResult SgUnit::WriteBlocks(uint32_t lba, std::span<const uint8_t> data) {
  // The unit only reads from an outgoing buffer.
  return Blocks(0x2A, lba, {const_cast<uint8_t*>(data.data()), data.size()}, scsi::DataDirection::kOut);
}

uint64_t SgUnit::MediumSectors() {
  uint8_t cdb[10] = {0x25};
  uint8_t answer[8] = {};
  scsi::ScsiResult r = Execute({cdb, scsi::DataDirection::kIn, answer, 60});
  if (!r.Good() || r.transferred < 8 || scsi::Be32(&answer[4]) != scsi::kSectorSize) return 0;
  return uint64_t(scsi::Be32(answer)) + 1;
}

}  // namespace jov::storage
