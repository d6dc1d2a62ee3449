// The instance list of one volume, for user-mode enumeration: the volume is named by its drive
// letter ("E:", "E:\", "\??\E:", "\DosDevices\E:") or by its device name ("\Device\Name").
#include "base/text.h"
#include "flt_internal.h"
#include "fltmgr/port_clients.h"

namespace jov::fltmgr {
namespace {

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i])) return false;
  }
  return true;
}

// "E:" for a drive-letter form, the name itself otherwise.
std::u16string Normalise(std::u16string_view name) {
  for (std::u16string_view prefix : {u"\\??\\", u"\\DosDevices\\", u"\\GLOBAL??\\"}) {
    if (name.size() >= prefix.size() && SameText(name.substr(0, prefix.size()), prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.size() == 3 && name[1] == u':' && name[2] == u'\\') name.remove_suffix(1);
  return std::u16string(name);
}

std::u16string DosNameOf(PDEVICE_OBJECT device) {
  UNICODE_STRING dos{};
  if (!NT_SUCCESS(IoVolumeDeviceToDosName(device, &dos))) return {};
  std::u16string name(jov::View(dos));
  ExFreePool(dos.Buffer);
  return name;
}

}  // namespace

NTSTATUS VolumeInstances(std::u16string_view volumeName, std::vector<FilterInstanceRecord>* instances) {
  if (!instances) return STATUS_INVALID_PARAMETER;
  instances->clear();
  const std::u16string wanted = Normalise(volumeName);
  if (wanted.empty()) return STATUS_OBJECT_NAME_INVALID;
  const bool letter = wanted.size() == 2 && wanted[1] == u':';
  for (const VolumeInstancesSnapshot& entry : SnapshotVolumes()) {
    PDEVICE_OBJECT real = entry.volume->realDevice;
    if (entry.volume->gone || !real) continue;
    const std::u16string deviceName(jov::View(real->DeviceName));
    if (!(letter ? SameText(DosNameOf(real), wanted) : SameText(deviceName, wanted))) continue;
    for (const InstancePtr& instance : entry.instances) {
      instances->push_back({instance->name, instance->filter->altitudeText, deviceName, instance->filter->name});
    }
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

}  // namespace jov::fltmgr
