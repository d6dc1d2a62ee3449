#include "host/device_interfaces.h"

#include "base/text.h"
#include "emu/drive.h"
#include "kernel/pnp.h"

namespace jov::host {
namespace {

std::u16string Trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return Utf8ToUtf16(text);
}

void Publish(PDEVICE_OBJECT device, const GUID& cls) {
  UNICODE_STRING link{};
  if (!NT_SUCCESS(IoRegisterDeviceInterface(device, &cls, nullptr, &link))) return;
  IoSetDeviceInterfaceState(&link, TRUE);
  RtlFreeUnicodeString(&link);
}

}  // namespace

void PublishDeviceInterfaces(PDEVICE_OBJECT device, const std::string& unitName, ULONG number) {
  emu::UnitConfig config;
  try {
    config = emu::ReadUnitConfig(unitName);
  } catch (const std::exception&) {
    return;
  }
  const emu::DriveModel* model = emu::FindDriveModel(config.driveType);
  if (!model) return;
  const bool usb = model->bus == emu::Bus::kUsb && model->usbId.size() == 8;
  const std::u16string instance =
      usb ? u"USB\\Vid_" + Utf8ToUtf16(model->usbId.substr(0, 4)) + u"&Pid_" + Utf8ToUtf16(model->usbId.substr(4)) + u"\\" +
                Utf8ToUtf16(config.serial)
          : u"SCSI\\Optical&Ven_" + Trimmed(model->vendor) + u"&Prod_" + Trimmed(model->product) + u"\\" +
                Utf8ToUtf16(std::to_string(number));
  kernel::SetDeviceInstancePath(device, instance);
  Publish(device, GUID_DEVINTERFACE_DISK);
  if (usb) Publish(device, GUID_DEVINTERFACE_USB_DEVICE);
}

}  // namespace jov::host
