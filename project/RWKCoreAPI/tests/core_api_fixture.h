// The machine booted in this process with the core API over the writer library; the volume is
// created by each test (Create) and closed at the end.
#pragma once

#include "RWKCoreAPI.h"
#include "front_fixture.h"

namespace writer_testing {

class CoreApiFixture : public FrontFixture {
 protected:
  void SetUp() override {
    BootWithoutVolume();
    RWKAPI_SetLastError(0);
  }
  void TearDown() override {
    RWKAPI_CloseVolume(0);
    FrontFixture::TearDown();
  }
  int32_t Create(uint32_t flags = 0) {
    auto p = Parameters();
    p.recInhibit = flags;
    return RWKAPI_CreateVolume(u"E:", &p);
  }
  static int32_t Open(const char16_t* path, uint32_t access = GENERIC_WRITE, uint32_t disposition = kOverwriteIf) {
    return RWKAPI_CreateFile(0, path, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  static std::pair<uint32_t, uint32_t> VolumeInformation(int32_t handle = 0) {
    uint32_t status = 1, flags = 1;
    EXPECT_EQ(RWKAPI_GetVolumeInformation(handle, &status, &flags), -1);
    return {status, flags};
  }
};

}  // namespace writer_testing
