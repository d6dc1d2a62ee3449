// The storage devices of a machine: one per configured unit, with the backend its unit.conf chooses.
#include <fstream>

#include "fixture.h"

namespace jov::storage::testing {
namespace {

void AddUnit(const std::string& name, uint32_t driveType, const std::string& extra = "") {
  emu::UnitConfig config;
  config.name = name;
  config.driveType = driveType;
  emu::WriteUnitConfig(config);
  if (!extra.empty()) std::ofstream(emu::UnitsDir() / name / "unit.conf", std::ios::app) << extra;
}

std::u16string NameOf(PDEVICE_OBJECT device) { return std::u16string(View(device->DeviceName)); }

TEST(MachineStorageTest, OneDevicePerConfiguredUnit) {
  jov::testing::TempMachine machine;
  RegisterEmulatedUnits();
  AddUnit("a-unit", 11);
  AddUnit("b-unit", 7, "backend=sg\ndevice=/dev/null\n");  // not a SCSI generic device
  AddUnit("c-unit", 12, "backend=emulated\n");

  std::vector<UnitSelection> units = ConfiguredUnits();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[1].backend, "sg");
  EXPECT_EQ(units[1].device, "/dev/null");
  EXPECT_EQ(units[0].backend, "emulated");  // the default
  EXPECT_EQ(units[2].backend, "emulated");

  MachineStorage storage = CreateMachineStorageDevices();
  ASSERT_EQ(storage.devices.size(), 2u);
  ASSERT_EQ(storage.errors.size(), 1u);
  EXPECT_NE(storage.errors[0].find("b-unit"), std::string::npos);
  EXPECT_EQ(NameOf(storage.devices[0]), u"\\Device\\CdRom0");
  EXPECT_EQ(NameOf(storage.devices[1]), u"\\Device\\CdRom2");
  auto& second = dynamic_cast<EmulatedUnit&>(UnitOf(storage.devices[1]));
  EXPECT_EQ(second.drive().name(), "c-unit");
  EXPECT_EQ(second.Adapter().bus, BusTypeFibre);

  STORAGE_DEVICE_NUMBER number{};
  KEVENT event;
  IO_STATUS_BLOCK iosb{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_STORAGE_GET_DEVICE_NUMBER, storage.devices[1], nullptr, 0, &number,
                                           sizeof number, FALSE, &event, &iosb);
  ASSERT_EQ(Wait(irp, &event, &iosb, storage.devices[1]).status, STATUS_SUCCESS);
  EXPECT_EQ(number.DeviceNumber, 2u);

  RemoveMachineStorageDevices();
  EXPECT_EQ(kernel::FindDriver(u"\\Driver\\jovstor"), nullptr);
  // The units are free again for the next boot.
  storage = CreateMachineStorageDevices();
  EXPECT_EQ(storage.devices.size(), 2u);
  RemoveMachineStorageDevices();
}

TEST(MachineStorageTest, WrongBackendLinesAreReported) {
  jov::testing::TempMachine machine;
  RegisterEmulatedUnits();
  for (const char* lines : {"backend=tape\n", "backend=sg\n"}) {
    SCOPED_TRACE(lines);
    AddUnit("unit0", 11, lines);
    EXPECT_THROW(ConfiguredUnits(), std::runtime_error);
    MachineStorage storage = CreateMachineStorageDevices();
    EXPECT_TRUE(storage.devices.empty());
    ASSERT_EQ(storage.errors.size(), 1u);
    EXPECT_NE(storage.errors[0].find("backend"), std::string::npos);
  }
}

}  // namespace
}  // namespace jov::storage::testing
