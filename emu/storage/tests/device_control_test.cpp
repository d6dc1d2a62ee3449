// Disk and storage requests of the storage device, sent as the drivers above it send them.
#include "fixture.h"

namespace jov::storage::testing {
namespace {

std::string StringAt(const std::vector<uint8_t>& bytes, ULONG offset) {
  return offset ? std::string(reinterpret_cast<const char*>(&bytes[offset])) : std::string();
}

TEST_F(StorageTest, MediumRequestsDescribeTheDiscInTheDrive) {
  Make(11, 0xE2);
  const uint64_t bytes = drive->discSectors() * 2048;
  ASSERT_GT(bytes, 0u);

  GET_LENGTH_INFORMATION length{};
  EXPECT_EQ(Query(IOCTL_DISK_GET_LENGTH_INFO, &length).information, 8u);
  EXPECT_EQ(uint64_t(length.Length.QuadPart), bytes);

  PARTITION_INFORMATION partition{};
  EXPECT_EQ(Query(IOCTL_DISK_GET_PARTITION_INFO, &partition).information, 32u);
  EXPECT_EQ(partition.StartingOffset.QuadPart, 0);
  EXPECT_EQ(partition.PartitionLength.QuadPart, length.Length.QuadPart);

  for (ULONG code : {IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_DISK_UPDATE_DRIVE_SIZE}) {
    DISK_GEOMETRY geometry{};
    EXPECT_EQ(Query(code, &geometry).information, 24u);
    EXPECT_EQ(geometry.BytesPerSector, 2048u);
    EXPECT_EQ(geometry.MediaType, RemovableMedia);
    const uint64_t cylinderBytes = uint64_t(geometry.TracksPerCylinder) * geometry.SectorsPerTrack * 2048;
    EXPECT_EQ(uint64_t(geometry.Cylinders.QuadPart), bytes / cylinderBytes);
  }

  GET_MEDIA_TYPES types{};
  EXPECT_EQ(Query(IOCTL_STORAGE_GET_MEDIA_TYPES_EX, &types).information, 40u);
  EXPECT_EQ(types.MediaInfoCount, 1u);
  EXPECT_EQ(types.MediaInfo[0].DeviceSpecific.RemovableDiskInfo.BytesPerSector, 2048u);
  EXPECT_TRUE(types.MediaInfo[0].DeviceSpecific.RemovableDiskInfo.MediaCharacteristics & MEDIA_CURRENTLY_MOUNTED);

  STORAGE_DEVICE_NUMBER number{};
  EXPECT_EQ(Query(IOCTL_STORAGE_GET_DEVICE_NUMBER, &number).information, 12u);
  EXPECT_EQ(number.DeviceType, FILE_DEVICE_DISK);
  EXPECT_EQ(number.DeviceNumber, 0u);

  EXPECT_EQ(Control(IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
  drive->EjectCartridge();
  emu::Cartridge(emu::CartridgePath("c1")).SetWriteProtect(true);
  drive->InsertCartridge("c1");
  EXPECT_EQ(Control(IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0).status, STATUS_MEDIA_WRITE_PROTECTED);
}

TEST_F(StorageTest, WithoutADiscMediumRequestsReportNoMedium) {
  Make(11, 0xE2, false);
  DISK_GEOMETRY geometry{};
  GET_LENGTH_INFORMATION length{};
  ULONG count = 0;
  EXPECT_EQ(Query(IOCTL_DISK_GET_DRIVE_GEOMETRY, &geometry).status, STATUS_NO_MEDIA_IN_DEVICE);
  EXPECT_EQ(Query(IOCTL_DISK_GET_LENGTH_INFO, &length).status, STATUS_NO_MEDIA_IN_DEVICE);
  EXPECT_EQ(Query(IOCTL_DISK_CHECK_VERIFY, &count).status, STATUS_NO_MEDIA_IN_DEVICE);
}

TEST_F(StorageTest, PropertyQueriesDescribeDeviceAndAdapter) {
  Make(11, 0xE2);
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  std::vector<uint8_t> out(132, 0xCC);
  Sent sent = Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out.data(), 132);
  ASSERT_EQ(sent.status, STATUS_SUCCESS);
  STORAGE_DEVICE_DESCRIPTOR d;
  std::memcpy(&d, out.data(), sizeof d);
  EXPECT_EQ(sent.information, d.Size);
  EXPECT_EQ(d.DeviceType, 7);
  EXPECT_TRUE(d.RemovableMedia);
  EXPECT_EQ(d.BusType, BusTypeUsb);
  EXPECT_EQ(StringAt(out, d.VendorIdOffset), "ZARV    ");
  EXPECT_EQ(StringAt(out, d.ProductIdOffset), "VMT-K310U       ");
  EXPECT_EQ(StringAt(out, d.ProductRevisionOffset), "1.06");
  EXPECT_TRUE(StringAt(out, d.SerialNumberOffset).starts_with("        ZV000042"));
  // Room for the file system to add its own serial number behind the descriptor.
  EXPECT_LE(d.Size + 17, 132u);

  // A short buffer gets what fits, the header telling the full size.
  std::vector<uint8_t> shortOut(20, 0);
  sent = Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, shortOut.data(), 20);
  EXPECT_EQ(sent.status, STATUS_SUCCESS);
  EXPECT_EQ(sent.information, 20u);
  EXPECT_EQ(std::memcmp(shortOut.data(), out.data(), 20), 0);

  STORAGE_PROPERTY_QUERY adapterQuery{StorageAdapterProperty, PropertyStandardQuery, {0}};
  STORAGE_ADAPTER_DESCRIPTOR adapter{};
  sent = Control(IOCTL_STORAGE_QUERY_PROPERTY, &adapterQuery, sizeof adapterQuery, &adapter, sizeof adapter);
  ASSERT_EQ(sent.status, STATUS_SUCCESS);
  EXPECT_EQ(adapter.MaximumTransferLength, drive->model().maxTransferBytes);
  EXPECT_EQ(adapter.BusType, BusTypeUsb);

  STORAGE_PROPERTY_QUERY exists{StorageAdapterProperty, PropertyExistsQuery, {0}};
  EXPECT_EQ(Control(IOCTL_STORAGE_QUERY_PROPERTY, &exists, sizeof exists, nullptr, 0).status, STATUS_SUCCESS);
  STORAGE_PROPERTY_QUERY other{static_cast<STORAGE_PROPERTY_ID>(6), PropertyStandardQuery, {0}};
  EXPECT_EQ(Control(IOCTL_STORAGE_QUERY_PROPERTY, &other, sizeof other, out.data(), 132).status, STATUS_NOT_SUPPORTED);
}

// Short buffers are refused with the request's status and nothing is written past them.
TEST_F(StorageTest, ShortBuffersAreRefused) {
  Make(11, 0xE2);
  struct Case {
    ULONG code;
    ULONG input;
    ULONG output;
    NTSTATUS expected;
  };
  const Case cases[] = {
      {IOCTL_DISK_GET_DRIVE_GEOMETRY, 0, 23, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DISK_GET_LENGTH_INFO, 0, 7, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DISK_GET_PARTITION_INFO, 0, 31, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DISK_CHECK_VERIFY, 0, 3, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_STORAGE_GET_DEVICE_NUMBER, 0, 11, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_STORAGE_GET_MEDIA_TYPES_EX, 0, 39, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_STORAGE_QUERY_PROPERTY, 12, 7, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_STORAGE_QUERY_PROPERTY, 7, 132, STATUS_INFO_LENGTH_MISMATCH},
      {IOCTL_STORAGE_MEDIA_REMOVAL, 0, 0, STATUS_INFO_LENGTH_MISMATCH},
      {0x002D0000, 0, 0, STATUS_INVALID_DEVICE_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> in(16, 0);
    std::vector<uint8_t> out(c.output + 8, 0xCC);
    Sent sent = Control(c.code, in.data(), c.input, out.data(), c.output, SL_OVERRIDE_VERIFY_VOLUME);
    EXPECT_EQ(sent.status, c.expected);
    EXPECT_EQ(sent.information, 0u);
    EXPECT_EQ(std::count(out.begin() + c.output, out.end(), 0xCC), 8);
  }
}

TEST_F(StorageTest, CheckVerifyFollowsTheCartridgeChange) {
  Make(11, 0xE2);
  device->Vpb->Flags |= VPB_MOUNTED;  // a volume is mounted on the device
  ULONG before = 0;
  Sent sent = Query(IOCTL_DISK_CHECK_VERIFY, &before, 0);
  ASSERT_EQ(sent.status, STATUS_SUCCESS);
  EXPECT_EQ(sent.information, 4u);
  EXPECT_EQ(before, drive->mediaChangeCount());
  EXPECT_FALSE(device->Flags & DO_VERIFY_VOLUME);

  // The operator exchanges the cartridge.
  drive->EjectCartridge();
  emu::Cartridge::Create(emu::CartridgePath("c2"), *emu::FindMedium(0xE2), "SN-c2");
  drive->InsertCartridge("c2");
  ULONG after = 0;
  for (ULONG code : {IOCTL_DISK_CHECK_VERIFY, IOCTL_STORAGE_CHECK_VERIFY}) {
    EXPECT_EQ(Query(code, &after, 0).status, STATUS_VERIFY_REQUIRED);
  }
  EXPECT_TRUE(device->Flags & DO_VERIFY_VOLUME);
  std::vector<uint8_t> sector(2048);
  EXPECT_EQ(Transfer(IRP_MJ_READ, 0, sector.data(), 2048, 0).status, STATUS_VERIFY_REQUIRED);

  // The verify path overrides the flag and sees the new count.
  sent = Query(IOCTL_DISK_CHECK_VERIFY, &after);
  ASSERT_EQ(sent.status, STATUS_SUCCESS);
  EXPECT_EQ(sent.information, 4u);
  EXPECT_EQ(after, before + 2);  // removal and insertion
  EXPECT_EQ(after, drive->mediaChangeCount());

  // Only kernel-mode callers clear the flag.
  EXPECT_EQ(Control(IOCTL_DISK_INTERNAL_CLEAR_VERIFY, nullptr, 0, nullptr, 0, 0, UserMode).status,
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_TRUE(device->Flags & DO_VERIFY_VOLUME);
  EXPECT_EQ(Control(IOCTL_DISK_INTERNAL_CLEAR_VERIFY, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_FALSE(device->Flags & DO_VERIFY_VOLUME);
  EXPECT_EQ(Query(IOCTL_DISK_CHECK_VERIFY, &after, 0).status, STATUS_SUCCESS);
}

TEST_F(StorageTest, MediumChangeWithoutAMountedVolumeNeedsNoVerify) {
  Make(11, 0xE2);
  drive->EjectCartridge();
  drive->InsertCartridge("c1");
  ULONG count = 0;
  EXPECT_EQ(Query(IOCTL_STORAGE_CHECK_VERIFY, &count, 0).status, STATUS_SUCCESS);
  EXPECT_FALSE(device->Flags & DO_VERIFY_VOLUME);
  EXPECT_EQ(count, drive->mediaChangeCount());
}

TEST_F(StorageTest, EjectHonoursTheRemovalLock) {
  Make(11, 0xE2);
  PREVENT_MEDIA_REMOVAL lock{TRUE};
  EXPECT_EQ(Control(IOCTL_STORAGE_MEDIA_REMOVAL, &lock, sizeof lock, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(Control(IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0).status, STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_TRUE(drive->cartridge());
  lock.PreventMediaRemoval = FALSE;
  EXPECT_EQ(Control(IOCTL_DISK_MEDIA_REMOVAL, &lock, sizeof lock, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(Control(IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_FALSE(drive->cartridge());
}

}  // namespace
}  // namespace jov::storage::testing
