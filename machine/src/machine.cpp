// Boot and shutdown of the machine's kernel, and the operator's side of its emulated units.
#include "host/machine.h"

#include "host/device_interfaces.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/dos_path.h"
#include "base/machine.h"
#include "base/text.h"
#include "dispatch/dispatch.h"
#include "fltmgr/fltkernel.h"
#include "host/volume_removal.h"
#include "jovmf.h"
#include "kernel/pnp.h"
#include "kernel/zw.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"
#include "win32/named_objects.h"

namespace jov::host {
namespace {

constexpr char16_t kServiceName[] = u"jovudfsr";
// How long an eject waits for the file system to let the cartridge go.
constexpr auto kEjectWait = std::chrono::seconds(60);
constexpr char16_t kServiceKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovudfsr";
constexpr char16_t kDriverObjectName[] = u"\\FileSystem\\jovudfsr";
// The minifilter: its entry registers with the Filter Manager and loads the file-system drivers it
// works above; its instances attach to the cartridge volumes as they mount.
constexpr char16_t kFilterName[] = u"jovmf";
constexpr char16_t kFilterKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf";
constexpr char16_t kFilterObjectName[] = u"\\Driver\\jovmf";

std::string Hex(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<ULONG>(status));
  return text;
}

// The letter a unit.conf asks for ("letter=F" or "letter=F:"); 0 when none; throws for a bad one.
char16_t ConfiguredLetter(const std::string& unit) {
  std::ifstream in(UnitsDir() / unit / "unit.conf");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("letter=")) continue;
    std::string value = line.substr(7);
    if (value.size() == 2 && value[1] == ':') value.pop_back();
    if (value.size() != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) {
      throw std::runtime_error("unit " + unit + ": bad drive letter '" + line.substr(7) + "'");
    }
    return static_cast<char16_t>(std::toupper(static_cast<unsigned char>(value[0])));
  }
  return 0;
}

NTSTATUS Link(std::u16string link, std::u16string target) {
  UNICODE_STRING linkName = MakeUnicodeString(link), targetName = MakeUnicodeString(target);
  return IoCreateSymbolicLink(&linkName, &targetName);
}

void Unlink(std::u16string link) {
  UNICODE_STRING linkName = MakeUnicodeString(link);
  IoDeleteSymbolicLink(&linkName);
}

// The first letter from E: that is not taken, marked taken now; 0 when none is left.
char16_t FreeLetter(uint32_t* taken) {
  for (char16_t letter = u'E'; letter <= u'Z'; ++letter) {
    if (!(*taken & (1u << (letter - u'A')))) {
      *taken |= 1u << (letter - u'A');
      return letter;
    }
  }
  return 0;
}

// The letters of the machine's local drives.
uint32_t LocalLetters() {
  uint32_t taken = 0;
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (!DriveRoot(letter).empty()) taken |= 1u << (letter - u'A');
  }
  return taken;
}

std::u16string DeviceName(ULONG number) { return u"\\Device\\CdRom" + Utf8ToUtf16(std::to_string(number)); }
std::u16string CdRomLink(ULONG number) { return u"\\??\\CdRom" + Utf8ToUtf16(std::to_string(number)); }
std::u16string LetterLink(char16_t letter) { return std::u16string(u"\\??\\") + letter + u":"; }

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

storage::EmulatedUnit* Emulated(PDEVICE_OBJECT device) {
  return device ? dynamic_cast<storage::EmulatedUnit*>(&storage::UnitOf(device)) : nullptr;
}

}  // namespace

Machine::Machine(bool withFilter) {
  // Named objects that only processes which ended (a host or service killed) still held go before the
  // drivers create theirs, so every name starts in the state its creator gives it.
  if (const NTSTATUS released = named::ReleaseEndedProcesses(); !NT_SUCCESS(released)) {
    std::fprintf(stderr, "jovhost: the machine's named objects were not checked: status %08X\n",
                 static_cast<unsigned>(released));
  }
  storage::RegisterEmulatedUnits();
  kernel::RegisterDriverEntry(kServiceName, DriverEntry, kernel::DriverKind::FileSystem);
  if (withFilter) kernel::RegisterDriverEntry(kFilterName, DrulmfDriverEntry, kernel::DriverKind::Driver);
  UNICODE_STRING service = MakeUnicodeString(withFilter ? kFilterKey : kServiceKey);
  NTSTATUS status = ZwLoadDriver(&service);
  if (!NT_SUCCESS(status) && status != STATUS_IMAGE_ALREADY_LOADED) {
    if (withFilter) kernel::UnregisterDriverEntry(kFilterName);
    kernel::UnregisterDriverEntry(kServiceName);
    throw std::runtime_error(std::string(withFilter ? "the minifilter" : "the file-system driver") +
                             " did not load: status " + Hex(status));
  }
  if (withFilter) filter_ = kernel::FindDriver(kFilterObjectName);
  driver_ = kernel::FindDriver(kDriverObjectName);
  if (!driver_) {
    Shutdown();
    throw std::runtime_error("the file-system driver did not load");
  }

  try {
    const auto selections = storage::ConfiguredUnits();
    uint32_t taken = LocalLetters();
    std::vector<char16_t> letters;
    for (const auto& selection : selections) {
      const char16_t letter = ConfiguredLetter(selection.name);
      if (letter && (taken & (1u << (letter - u'A')))) {
        throw std::runtime_error("unit " + selection.name + ": drive letter " + Utf16ToUtf8(std::u16string(1, letter)) +
                                 ": is taken");
      }
      if (letter) taken |= 1u << (letter - u'A');
      letters.push_back(letter);
    }
    for (size_t i = 0; i < selections.size(); ++i) {
      Attach(selections[i], letters[i] ? letters[i] : FreeLetter(&taken));
    }
  } catch (const std::exception&) {
    Shutdown();
    throw;
  }
}

Machine::~Machine() { Shutdown(); }

void Machine::FlushVolumes() { kernel::ShutdownSystem(); }

void Machine::Shutdown() {
  if (down_) return;
  down_ = true;
  // The file system writes what its volumes hold; then the filter goes (its instances let go of the
  // volumes they hold), then the volumes, then the file system, then the devices it sat on.
  kernel::ShutdownSystem();
  // The devices of units gone by surprise are let go of now: their volumes' files are closed.
  for (const GoneUnit& gone : gone_) {
    if (gone.surprised) kernel::RemoveDevice(gone.device);
  }
  if (jovmf::Globals.FilterHandle) fltmgr::UnloadFilter(jovmf::Globals.FilterHandle, true);
  if (filter_) kernel::UnloadDriver(filter_);
  filter_ = nullptr;
  kernel::UnregisterDriverEntry(kFilterName);
  for (const auto& unit : units_) RemoveMountedVolume(unit.device);
  for (const GoneUnit& gone : gone_) RemoveMountedVolume(gone.device);
  if (driver_) {
    kernel::UnloadDriver(driver_);
    FreeDriverBuffers();
  }
  driver_ = nullptr;
  kernel::UnregisterDriverEntry(kServiceName);
  for (const auto& unit : units_) {
    if (unit.letter) Unlink(LetterLink(unit.letter));
    Unlink(CdRomLink(unit.number));
    storage::DeleteStorageDevice(unit.device);
  }
  for (const GoneUnit& gone : gone_) storage::DeleteStorageDevice(gone.device);
  gone_.clear();
  std::lock_guard lock(unitsMutex_);
  units_.clear();
}

void Machine::Attach(const storage::UnitSelection& selection, char16_t letter) {
  HostUnit unit;
  unit.name = selection.name;
  unit.number = nextNumber_;
  unit.letter = letter;
  const NTSTATUS status = storage::CreateStorageDevice(storage::OpenUnit(selection), unit.number, &unit.device);
  if (!NT_SUCCESS(status)) throw std::runtime_error("unit " + unit.name + ": no device, status " + Hex(status));
  ++nextNumber_;
  PublishDeviceInterfaces(unit.device, unit.name, unit.number);
  Link(CdRomLink(unit.number), DeviceName(unit.number));
  if (unit.letter) Link(LetterLink(unit.letter), DeviceName(unit.number));
  std::lock_guard lock(unitsMutex_);
  units_.push_back(unit);
}

NTSTATUS Machine::AddUnit(const std::string& name, std::string* error) {
  std::lock_guard changing(changing_);
  try {
    std::optional<storage::UnitSelection> selection;
    for (const auto& configured : storage::ConfiguredUnits()) {
      if (configured.name == name) selection = configured;
    }
    if (!selection) {
      *error = "no unit '" + name + "' is configured on this machine";
      return STATUS_NO_SUCH_DEVICE;
    }
    uint32_t taken = LocalLetters();
    {
      std::lock_guard lock(unitsMutex_);
      if (FindUnit(name)) {
        *error = "unit '" + name + "' is on the machine already";
        return STATUS_OBJECT_NAME_COLLISION;
      }
      for (const auto& unit : units_) {
        if (unit.letter) taken |= 1u << (unit.letter - u'A');
      }
    }
    char16_t letter = ConfiguredLetter(name);
    if (letter && (taken & (1u << (letter - u'A')))) {
      *error = "unit " + name + ": drive letter " + Utf16ToUtf8(std::u16string(1, letter)) + ": is taken";
      return STATUS_OBJECT_NAME_COLLISION;
    }
    Attach(*selection, letter ? letter : FreeLetter(&taken));
  } catch (const std::exception& e) {
    *error = e.what();
    return STATUS_UNSUCCESSFUL;
  }
  if (observer_) observer_->MediumChanged();
  return STATUS_SUCCESS;
}

std::vector<HostUnit> Machine::units() const {
  std::lock_guard lock(unitsMutex_);
  return units_;
}

NTSTATUS Machine::RemoveUnit(const std::string& name, bool surprise) {
  std::lock_guard changing(changing_);
  PDEVICE_OBJECT device = nullptr;
  {
    std::lock_guard lock(unitsMutex_);
    const HostUnit* found = FindUnit(name);
    if (!found) return STATUS_NO_SUCH_DEVICE;
    device = found->device;
  }
  // Off the list, its links gone and its unit closed, all at once for whoever looks at the units.
  auto takeOff = [&] {
    std::lock_guard lock(unitsMutex_);
    for (auto it = units_.begin(); it != units_.end(); ++it) {
      if (it->device != device) continue;
      if (it->letter) Unlink(LetterLink(it->letter));
      Unlink(CdRomLink(it->number));
      units_.erase(it);
      break;
    }
    storage::DisconnectStorageDevice(device);
  };
  // The device stays while the removal runs: only a removal takes a unit off the list, and changes
  // take turns. A unit that vanished is gone before anyone is told.
  if (surprise) {
    takeOff();
    kernel::SurpriseRemoveDevice(device);
  } else {
    const NTSTATUS status = kernel::QueryRemoveDevice(device);
    if (!NT_SUCCESS(status)) return status;
    kernel::RemoveDevice(device);
    takeOff();
  }
  gone_.push_back({device, surprise});
  if (observer_) observer_->MediumChanged();
  return STATUS_SUCCESS;
}

uint32_t Machine::LetterMask() const {
  std::lock_guard lock(unitsMutex_);
  uint32_t mask = 0;
  for (const auto& unit : units_) {
    if (unit.letter) mask |= 1u << (unit.letter - u'A');
  }
  return mask;
}

bool Machine::OwnsPath(std::u16string* full) const {
  constexpr std::u16string_view kPrefix = u"\\??\\";
  std::u16string_view path = *full;
  if (!path.starts_with(kPrefix)) return false;
  path.remove_prefix(kPrefix.size());
  std::lock_guard lock(unitsMutex_);
  for (const auto& unit : units_) {
    const std::u16string cdrom = CdRomLink(unit.number).substr(kPrefix.size());
    if (EqualsIgnoringCase(path, cdrom)) {
      *full = DeviceName(unit.number);
      return true;
    }
    if (unit.letter && path.size() >= 2 && path[1] == u':' && (path[0] & ~0x20) == unit.letter &&
        (path.size() == 2 || path[2] == u'\\')) {
      return true;
    }
  }
  return false;
}

const HostUnit* Machine::FindUnit(const std::string& name) const {
  for (const auto& unit : units_) {
    if (unit.name == name) return &unit;
  }
  return nullptr;
}

std::string Machine::StatusText() const {
  // What the units hold is read under the lock (a removal closes a unit under it); the writer
  // handler's session and the observer's part are asked without it.
  struct Line {
    HostUnit unit;
    std::string text;
    bool mounted;
  };
  std::vector<Line> lines;
  {
    std::lock_guard lock(unitsMutex_);
    for (const auto& unit : units_) {
      std::string text = "unit " + unit.name + " device " + Utf16ToUtf8(DeviceName(unit.number)) + " letter " +
                         (unit.letter ? Utf16ToUtf8(std::u16string(1, unit.letter)) + ":" : std::string("-"));
      // A volume whose cartridge is out is no longer shown, even before the driver has let go of it.
      bool medium = true;
      if (auto* emulated = Emulated(unit.device)) {
        const auto cartridge = emulated->drive().cartridge();
        const auto slot = emulated->drive().loadedSlot();
        medium = cartridge.has_value();
        text += " cartridge " + cartridge.value_or("-");
        if (slot) text += " slot " + std::to_string(*slot);
      }
      KIRQL irql;
      IoAcquireVpbSpinLock(&irql);
      PVPB vpb = unit.device->Vpb;
      const bool mounted = medium && vpb && (vpb->Flags & VPB_MOUNTED);
      IoReleaseVpbSpinLock(irql);
      lines.push_back({unit, std::move(text), mounted});
    }
  }
  std::string text;
  for (const Line& line : lines) {
    text += line.text;
    // A volume the driver refused (raw) is no mounted volume: the mount's part says why. The session is
    // asked once: the writer handler's part and the mount's read-write or read-only come from the same
    // answer.
    const bool mounted = line.mounted && !(observer_ && observer_->Refused(line.unit));
    text += mounted ? " volume mounted" : line.mounted ? " volume refused" : " volume -";
    const bool session = mounted && WriterSession(line.unit);
    if (mounted && observer_) text += observer_->LabelText(line.unit);
    if (mounted) text += session ? " writer handler session open" : " writer handler -";
    if (observer_) text += observer_->MountText(line.unit, line.mounted, session);
    text += "\n";
  }
  return text;
}

NTSTATUS Machine::LoadCartridge(const std::string& unit, const std::string& cartridge, std::string* error) {
  {
    std::lock_guard lock(unitsMutex_);
    const HostUnit* found = FindUnit(unit);
    storage::EmulatedUnit* emulated = found ? Emulated(found->device) : nullptr;
    if (!emulated) return STATUS_NO_SUCH_DEVICE;
    try {
      emulated->drive().InsertCartridge(cartridge);
    } catch (const std::exception& e) {
      *error = e.what();
      return STATUS_UNSUCCESSFUL;
    }
  }
  if (observer_) observer_->MediumChanged();
  return STATUS_SUCCESS;
}

NTSTATUS Machine::EjectCartridge(const std::string& unit, bool force, std::string* why) {
  // The unit's eject button: while the file system holds the cartridge, the drive reports the request
  // and the driver finishes the volume (its metadata closed on the disc) and ejects it, or turns the
  // press down while a program keeps the cartridge. The wait is made without the units' lock, which the
  // file system's users may need meanwhile.
  bool pending = false;
  {
    std::lock_guard lock(unitsMutex_);
    const HostUnit* found = FindUnit(unit);
    storage::EmulatedUnit* emulated = found ? Emulated(found->device) : nullptr;
    if (!emulated) return STATUS_NO_SUCH_DEVICE;
    pending = !emulated->drive().EjectCartridge(force);
  }
  NTSTATUS status = STATUS_SUCCESS;
  if (pending) {
    HostUnit probe;
    probe.name = unit;
    const auto until = std::chrono::steady_clock::now() + kEjectWait;
    while (HasMedium(probe) && !EjectRefused(probe) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (HasMedium(probe)) {
      const bool refused = EjectRefused(probe);
      status = refused ? STATUS_ACCESS_DENIED : STATUS_DEVICE_BUSY;
      if (why) {
        *why = refused ? "the eject was refused: a program keeps the cartridge in unit " + unit + " (removal prevented)"
                       : "the cartridge did not leave unit " + unit + " (the device is busy)";
      }
    }
  }
  if (observer_) observer_->MediumChanged();
  return status;
}

bool Machine::EjectRefused(const HostUnit& unit) const {
  std::lock_guard lock(unitsMutex_);
  const HostUnit* found = FindUnit(unit.name);
  auto* emulated = found ? Emulated(found->device) : nullptr;
  return emulated && emulated->drive().ejectRefused();
}

bool Machine::WriterSession(const HostUnit& unit) const {
  std::lock_guard lock(unitsMutex_);
  const HostUnit* found = FindUnit(unit.name);
  return found && jovmf::WriterSessionOpen(DeviceName(found->number));
}

uint32_t Machine::MediaChanges(const HostUnit& unit) const {
  std::lock_guard lock(unitsMutex_);
  const HostUnit* found = FindUnit(unit.name);
  auto* emulated = found ? Emulated(found->device) : nullptr;
  return emulated ? emulated->drive().mediaChangeCount() : 0;
}

bool Machine::HasMedium(const HostUnit& unit) const {
  std::lock_guard lock(unitsMutex_);
  const HostUnit* found = FindUnit(unit.name);
  if (!found) return false;
  auto* emulated = Emulated(found->device);
  return !emulated || emulated->drive().cartridge().has_value();
}

}  // namespace jov::host
