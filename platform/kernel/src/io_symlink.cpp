// Symbolic links of the object namespace and the names that reach devices.
//
// Links are kept by their name in the "\??\" form ("\DosDevices\" and "\GLOBAL??\" are the same
// directory), compared without regard to case. A drive letter that is a link to a device is resolved
// to that device whatever form the name takes, so a letter given to a drive unit never reaches the
// host tree, even when the host mapping has a folder for it.
#include <map>
#include <mutex>

#include "base/text.h"
#include "io_internal.h"
#include "kernel/rtl.h"

namespace jov::kernel {
namespace {

constexpr ULONG kLinkNameTag = PoolTag("IoSl");
constexpr int kMaxLinkDepth = 8;

std::u16string Upcase(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) c = RtlUpcaseUnicodeChar(c);
  return upper;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && Upcase(text.substr(0, prefix.size())) == Upcase(prefix);
}

// "\DosDevices\x" and "\GLOBAL??\x" as "\??\x"; other names unchanged.
std::u16string CanonicalLinkName(std::u16string_view name) {
  for (std::u16string_view prefix : {std::u16string_view(u"\\DosDevices\\"), std::u16string_view(u"\\GLOBAL??\\")}) {
    if (StartsWithNoCase(name, prefix)) return u"\\??\\" + std::u16string(name.substr(prefix.size()));
  }
  return std::u16string(name);
}

struct Links {
  std::mutex mutex;
  std::map<std::u16string, std::u16string> targets;  // upper-cased canonical name -> target name
};

Links& TheLinks() {
  static auto* links = new Links;
  return *links;
}

bool LinkTarget(std::u16string_view name, std::u16string* target) {
  Links& links = TheLinks();
  std::lock_guard lock(links.mutex);
  auto it = links.targets.find(Upcase(CanonicalLinkName(name)));
  if (it == links.targets.end()) return false;
  *target = it->second;
  return true;
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The drive-letter part ("E:") and what follows it, for every form of a drive path the host mapping
// takes; false for other names.
bool SplitDrivePath(std::u16string_view name, std::u16string_view* letter, std::u16string_view* rest) {
  for (std::u16string_view prefix : {std::u16string_view(u"\\??\\"), std::u16string_view(u"\\DosDevices\\"),
                                     std::u16string_view(u"\\GLOBAL??\\"), std::u16string_view(u"\\\\?\\")}) {
    if (StartsWithNoCase(name, prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.size() < 2 || !IsDriveLetter(name[0]) || name[1] != u':') return false;
  if (name.size() > 2 && name[2] != u'\\') return false;
  *letter = name.substr(0, 2);
  *rest = name.substr(2);
  return true;
}

// The device a name reaches through links ("\Device\..." or a device's own name at the end).
NTSTATUS ResolveDevice(std::u16string name, PDEVICE_OBJECT* device, std::u16string* rest) {
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    std::u16string_view remainder;
    if (PDEVICE_OBJECT found = ReferenceDeviceByPath(name, &remainder)) {
      *device = found;
      *rest = std::u16string(remainder);
      return STATUS_SUCCESS;
    }
    // A link at the start of the name: "\??\E:" -> "\Device\CdRom0", then the rest behind it.
    std::u16string target;
    size_t end = name.size();
    bool linked = false;
    while (end > 0 && end != std::u16string::npos) {
      if (LinkTarget(std::u16string_view(name).substr(0, end), &target)) {
        name = target + name.substr(end);
        linked = true;
        break;
      }
      end = name.rfind(u'\\', end - 1);
    }
    if (!linked) return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

}  // namespace

bool LookUpDevicePath(std::u16string_view name, NTSTATUS* status, PDEVICE_OBJECT* device, std::u16string* rest) {
  *device = nullptr;
  std::u16string_view letter, remainder;
  std::u16string target;
  if (SplitDrivePath(name, &letter, &remainder)) {
    if (!LinkTarget(u"\\??\\" + std::u16string(letter), &target)) return false;  // a host drive
    *status = ResolveDevice(target + std::u16string(remainder), device, rest);
    return true;
  }
  if (!StartsWithNoCase(name, u"\\Device\\")) {
    // Other object names reach a device only as its own name or through a link.
    std::u16string_view deviceRest;
    PDEVICE_OBJECT named = ReferenceDeviceByPath(name, &deviceRest);
    if (named) {
      *device = named;
      *rest = std::u16string(deviceRest);
      *status = STATUS_SUCCESS;
      return true;
    }
    // A link of its own ("\??\" names of device interfaces) leads to its device.
    std::u16string target;
    for (size_t end = name.size(); end > 0 && end != std::u16string_view::npos; end = name.rfind(u'\\', end - 1)) {
      if (LinkTarget(name.substr(0, end), &target)) {
        *status = ResolveDevice(std::u16string(name), device, rest);
        return true;
      }
    }
    return false;
  }
  *status = ResolveDevice(std::u16string(name), device, rest);
  return true;
}

}  // namespace jov::kernel

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
  if (!SymbolicLinkName || !SymbolicLinkName->Length || !DeviceName || !DeviceName->Length) {
    return STATUS_OBJECT_NAME_INVALID;
  }
  std::u16string name = jov::kernel::CanonicalLinkName(jov::View(*SymbolicLinkName));
  jov::kernel::Links& links = jov::kernel::TheLinks();
  std::lock_guard lock(links.mutex);
  if (!links.targets.emplace(jov::kernel::Upcase(name), std::u16string(jov::View(*DeviceName))).second) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
  if (!SymbolicLinkName || !SymbolicLinkName->Length) return STATUS_OBJECT_NAME_INVALID;
  std::u16string name = jov::kernel::CanonicalLinkName(jov::View(*SymbolicLinkName));
  jov::kernel::Links& links = jov::kernel::TheLinks();
  std::lock_guard lock(links.mutex);
  return links.targets.erase(jov::kernel::Upcase(name)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoVolumeDeviceToDosName(PVOID VolumeDeviceObject, PUNICODE_STRING DosName) {
  auto* volume = static_cast<PDEVICE_OBJECT>(VolumeDeviceObject);
  *DosName = UNICODE_STRING{};
  std::map<std::u16string, std::u16string> targets;
  {
    jov::kernel::Links& links = jov::kernel::TheLinks();
    std::lock_guard lock(links.mutex);
    targets = links.targets;
  }
  for (const auto& [name, target] : targets) {
    std::u16string_view letter, rest;
    if (!jov::kernel::SplitDrivePath(name, &letter, &rest) || !rest.empty()) continue;
    PDEVICE_OBJECT device = nullptr;
    std::u16string deviceRest;
    if (!NT_SUCCESS(jov::kernel::ResolveDevice(target, &device, &deviceRest))) continue;
    bool match = deviceRest.empty() && (device == volume || IoGetAttachedDevice(device) == volume);
    ObDereferenceObject(device);
    if (!match) continue;
    auto* buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, 3 * sizeof(WCHAR), jov::kernel::kLinkNameTag));
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    buffer[0] = letter[0];
    buffer[1] = u':';
    buffer[2] = 0;
    *DosName = UNICODE_STRING{2 * sizeof(WCHAR), 3 * sizeof(WCHAR), buffer};
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}
