// Device control requests through handles on a mounted cartridge volume: what reaches the drive,
// what the driver records of a storage query, and what it refuses.
#include <cstring>

#include "dispatch/dispatch.h"
#include "testing/control_fixture.h"

namespace {

class DeviceControlTest : public ControlFixture {
 protected:
  NTSTATUS Control(HANDLE h, ULONG code, void* input, ULONG inputLength, void* output, ULONG outputLength,
                   ULONG_PTR* information = nullptr) {
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status =
        ZwDeviceIoControlFile(h, nullptr, nullptr, nullptr, &iosb, code, input, inputLength, output, outputLength);
    if (information) *information = iosb.Information;
    return status;
  }
};

// The device descriptor comes from the drive below, with its product id; the query's property is kept
// for the completion routine, and a query that is not a standard one leaves the "none" mark.
TEST_F(DeviceControlTest, StoragePropertyQueryReachesTheDrive) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  alignas(8) UCHAR descriptor[512] = {};
  ULONG_PTR returned = 0;
  ASSERT_EQ(Control(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, descriptor, sizeof descriptor,
                    &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(vcb->LastStandardPropertyId, ULONG{StorageDeviceProperty});
  STORAGE_DEVICE_DESCRIPTOR header;
  std::memcpy(&header, descriptor, sizeof header);
  ASSERT_GE(returned, sizeof header);
  ASSERT_NE(header.ProductIdOffset, 0u);
  ASSERT_LT(header.ProductIdOffset, returned);
  EXPECT_GT(std::strlen(reinterpret_cast<const char*>(descriptor + header.ProductIdOffset)), 0u);

  STORAGE_PROPERTY_QUERY exists{StorageDeviceProperty, PropertyExistsQuery, {0}};
  EXPECT_EQ(Control(volume, IOCTL_STORAGE_QUERY_PROPERTY, &exists, sizeof exists, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(vcb->LastStandardPropertyId, 9u);
}

// Only a volume handle is served; a data copy is refused, and the requests whose checks for a mounted
// volume are not there yet never reach the drive.
TEST_F(DeviceControlTest, RefusedRequests) {
  // Open for writing too: the I/O manager checks the access bits of each code before the driver sees it.
  HANDLE volume = Volume(FILE_READ_DATA | FILE_WRITE_DATA);
  HANDLE root = Root();
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  UCHAR buffer[512] = {};
  const size_t commandsBefore = Journal().size();
  const struct {
    const char* what;
    bool onVolume;
    ULONG code;
    NTSTATUS status;
  } cases[] = {
      {"storage query on a directory", false, IOCTL_STORAGE_QUERY_PROPERTY, STATUS_INVALID_PARAMETER},
      {"data copy", true, IOCTL_DISK_COPY_DATA, STATUS_ACCESS_DENIED},
      {"pass-through", true, IOCTL_SCSI_PASS_THROUGH, STATUS_INVALID_DEVICE_REQUEST},
      {"direct pass-through", true, IOCTL_SCSI_PASS_THROUGH_DIRECT, STATUS_INVALID_DEVICE_REQUEST},
      {"eject", true, IOCTL_STORAGE_EJECT_MEDIA, STATUS_INVALID_DEVICE_REQUEST},
      {"media removal", true, IOCTL_DISK_MEDIA_REMOVAL, STATUS_INVALID_DEVICE_REQUEST},
      {"snapshot freeze", true, 0x0053C000, STATUS_INVALID_DEVICE_REQUEST},
  };
  for (const auto& c : cases) {
    std::memcpy(buffer, &query, sizeof query);
    EXPECT_EQ(Control(c.onVolume ? volume : root, c.code, buffer, sizeof buffer, buffer, sizeof buffer), c.status)
        << c.what;
  }
  EXPECT_EQ(Journal().size(), commandsBefore);
}

}  // namespace
