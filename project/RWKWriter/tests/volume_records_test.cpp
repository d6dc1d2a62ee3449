#include <gtest/gtest.h>

#include "BLXKKZE/Common/Util/DeviceControl.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/VolumeRecords.h"
#include "base/status.h"

namespace {

using Ymfs::MountInformation;
using Ymfs::WritePolicyInformation;

TEST(VolumeRecords, MountInformationDigest) {
  const struct {
    MountInformation raw;
    uint8_t usable, volumeType;
    bool writeProtected;
  } cases[] = {
      {{0, 0, 0, 0xF2, 0x81, 0x00, 0}, 1, 0, false},
      {{0, 0, 0, 0x53, 0x91, 0x10, 0}, 1, 1, false},  // integrity descriptor open still usable
      {{0, 0, 0, 0xF2, 0x01, 0x00, 0}, 0, 0, false},  // top bit clear
      {{0, 0, 0, 0xF2, 0x83, 0x00, 0}, 0, 0, false},
      {{0, 0, 0, 0x42, 0x81, 0x00, 0}, 0, 0, false},  // unknown medium
      {{0x80000001, 0, 0, 0xE1, 0x81, 0x00, 0}, 0, 0, false},
      {{0, 0x800, 0, 0xE1, 0x81, 0x00, 0}, 0, 0, true},
      {{0, 0, 2, 0xE1, 0x81, 0x00, 0}, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto info = Ymfs::DigestMountInformation(c.raw);
    EXPECT_EQ(info.volumeStatus, c.usable) << std::hex << int(c.raw.MediumType) << " " << int(c.raw.VolumeStatus);
    EXPECT_EQ(info.volumeType, c.volumeType);
    EXPECT_EQ(info.writeProtected, c.writeProtected);
    EXPECT_TRUE(info.isRMedia);
    EXPECT_EQ(info.mediumType, c.usable ? c.raw.MediumType : 0);
  }
}

TEST(VolumeRecords, WritePolicyGivesReservesAndBuffersOrIsRefused) {
  const struct {
    uint32_t optimal, reserve, window;
    bool valid, newWrite;
    uint32_t rsv, buffers;
  } cases[] = {
      {0x20, 0x4200, 0x9000, true, true, 3, 5},
      {0x20, 0x4200, 0, true, false, 0, 4},
      {0x20, 0x4200, 0x4200, true, true, 1, 4},   // a reserve's window is more than a buffer's data
      {0x20, 0x4200, 0x8200, true, true, 2, 5},   // two requests of a buffer and its parity fall short
      {0x20, 0, 0x9000, false, true, 0, 0},        // no reserve size: no division by zero
      {0, 0x4200, 0, false, false, 0, 0},          // nothing would be stored per write
      {0x20, 1, 0x9000, false, true, 0, 0},        // thousands of buffers
      {0x20, 0x4200, 0xFFFFFFFF, false, true, 0, 0},
  };
  for (const auto& c : cases) {
    WritePolicyInformation policy{0, 0x10200, 0x200, 0x80000, 0x80000, c.optimal, c.reserve, c.window};
    const auto s = Ymfs::DigestWritePolicy(policy);
    EXPECT_EQ(s.valid, c.valid) << c.optimal << " " << c.reserve << " " << c.window;
    if (!c.valid) continue;
    EXPECT_EQ(s.newWrite, c.newWrite);
    EXPECT_EQ(s.rsvNum, c.rsv);
    EXPECT_EQ(s.bufferNum, c.buffers);
  }
}

// A stand-in driver answers with a fixed error: ERROR_RETRY is tried ten times, others once.
TEST(VolumeRecords, RetryingControlRequest) {
  const struct {
    DWORD error;
    int attempts;
  } cases[] = {{ERROR_RETRY, 10}, {ERROR_INVALID_FUNCTION, 1}, {ERROR_ACCESS_DENIED, 1}};
  for (const auto& c : cases) {
    int attempts = 0;
    EXPECT_FALSE(Util::retryDeviceControl(0x00093427, [&] {
      ++attempts;
      SetLastError(c.error);
      return FALSE;
    }));
    EXPECT_EQ(attempts, c.attempts) << c.error;
    EXPECT_EQ(GetLastError(), c.error);
  }
  int attempts = 0;
  EXPECT_TRUE(Util::retryDeviceControl(0x00093427, [&] {
    SetLastError(ERROR_RETRY);
    return ++attempts == 4 ? TRUE : FALSE;
  }));
  EXPECT_EQ(attempts, 4);
}

}  // namespace
