#include "host/filter_install.h"

#include <string>

#include "registry/store.h"

namespace jov::host {
namespace {

constexpr char16_t kInstancesKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf\\Instances";
constexpr char16_t kInstanceName[] = u"JOVMF Instance";
// The filter's place in the stack; it is the only filter of the machine, so the value only has to be
// a valid altitude.
constexpr char16_t kAltitude[] = u"370030";

NTSTATUS SetString(registry::Key& key, std::u16string_view name, std::u16string_view text) {
  const std::u16string value(text);
  return key.SetValue(name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(char16_t));
}

}  // namespace

NTSTATUS InstallFilterInstance() {
  registry::Key instances;
  NTSTATUS status = registry::CreateKey(kInstancesKey, &instances);
  if (!NT_SUCCESS(status)) return status;
  registry::Value existing;
  if (NT_SUCCESS(instances.QueryValue(u"DefaultInstance", &existing))) return STATUS_SUCCESS;
  registry::Key instance;
  status = registry::CreateKey(std::u16string(kInstancesKey) + u"\\" + kInstanceName, &instance);
  if (!NT_SUCCESS(status)) return status;
  const DWORD flags = 0;
  status = SetString(instance, u"Altitude", kAltitude);
  if (NT_SUCCESS(status)) status = instance.SetValue(u"Flags", REG_DWORD, &flags, sizeof flags);
  // The default instance last: a key that names it is complete.
  if (NT_SUCCESS(status)) status = SetString(instances, u"DefaultInstance", kInstanceName);
  return status;
}

}  // namespace jov::host
