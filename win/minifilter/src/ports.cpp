// Port names unique across volumes and remounts, the single client connection of each port, and the
// driver-wide table of connected clients by volume, through which a remount retires the old instance.
#include <cstring>
#include <vector>

#include "jovmf.h"
#include "port_protocol.h"

namespace jov::jovmf {
namespace {

constexpr size_t kClientPorts = 32;
constexpr ULONG kTagVolumeName = PoolTag("JmVn");

struct PortNameEntry {
  ULONG time;
  char16_t tail[4];
  USHORT duplicates;
};

struct ClientPortEntry {
  PFLT_PORT ClientPort;
  PFLT_INSTANCE Instance;
  UNICODE_STRING VolumeName;
};

// Driver-wide, under ClientPortTableMutex. Entries of the name table are never removed.
std::vector<PortNameEntry> g_portNames;
ClientPortEntry g_clients[kClientPorts];

WCHAR NextRollingChar(WCHAR c) {
  if (c == u'9') return u'a';
  if (c == u'z') return u'A';
  if (c == u'Z') return u'0';
  return static_cast<WCHAR>(c + 1);
}

void FreeEntry(ClientPortEntry* entry) {
  if (entry->VolumeName.Buffer) ExFreePoolWithTag(entry->VolumeName.Buffer, kTagVolumeName);
  *entry = ClientPortEntry{};
}

}  // namespace

void ResetPortTables() {
  g_portNames.clear();
  g_portNames.shrink_to_fit();
  for (ClientPortEntry& entry : g_clients) FreeEntry(&entry);
}

// "\FileSystem\Filters\RWKPORT_", DDhhmmss of the local time, three characters of the volume's device
// name, the rolling character, and a four-digit counter when that time and tail were made before.
NTSTATUS GeneratePortName(PCUNICODE_STRING volumeName, PUNICODE_STRING portName) {
  Lock(&Globals.ClientPortTableMutex);
  const WCHAR rolling = Globals.PortNameRollingChar;
  Globals.PortNameRollingChar = NextRollingChar(rolling);
  LARGE_INTEGER now, local;
  KeQuerySystemTime(&now);
  ExSystemTimeToLocalTime(&now, &local);
  TIME_FIELDS t;
  RtlTimeToTimeFields(&local, &t);
  const ULONG time = (t.Day + 10) * 1'000'000u + t.Hour * 10'000u + t.Minute * 100u + t.Second;

  std::u16string_view volume(reinterpret_cast<const char16_t*>(volumeName->Buffer), volumeName->Length / sizeof(WCHAR));
  size_t end = volume.size();
  int backslashes = 0;
  for (size_t i = 0; i < volume.size(); ++i) {
    if (volume[i] == u'\\' && ++backslashes == 3) {
      end = i;
      break;
    }
  }
  if (end < 3) {
    Unlock(&Globals.ClientPortTableMutex);
    LOG(1, 'E', nullptr, u"return FALSE Status=%08X", STATUS_OBJECT_NAME_INVALID);
    return STATUS_OBJECT_NAME_INVALID;
  }
  std::u16string name(kPortNamePrefix);
  name += Fmt(u"%08u", time - 10'000'000u);
  char16_t tail[4] = {volume[end - 3], volume[end - 2], volume[end - 1], static_cast<char16_t>(rolling)};
  name.append(tail, 4);
  PortNameEntry* found = nullptr;
  for (PortNameEntry& entry : g_portNames) {
    if (entry.time == time && std::memcmp(entry.tail, tail, sizeof(tail)) == 0) found = &entry;
  }
  if (found) {
    ++found->duplicates;
    name += Fmt(u"%04X", static_cast<ULONG>(found->duplicates));
  } else {
    PortNameEntry entry{time, {tail[0], tail[1], tail[2], tail[3]}, 0};
    g_portNames.push_back(entry);
  }
  Unlock(&Globals.ClientPortTableMutex);
  if (found) LOG(2, 'I', nullptr, u"new PortName for avoiding duplicates = %ws", name.c_str());

  portName->MaximumLength = 200;
  NTSTATUS status = DrulmfAllocateUnicodeString(portName);
  if (!NT_SUCCESS(status)) return status;
  std::memcpy(portName->Buffer, name.data(), name.size() * sizeof(WCHAR));
  portName->Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  return STATUS_SUCCESS;
}

// Records the connection in the context (the client and the connecting process, by id and start time)
// and in the first free table entry; -1 when no entry was free or the context could not be had.
int RegistClientPort(PFLT_PORT clientPort, PFLT_INSTANCE instance) {
  Lock(&Globals.ClientPortTableMutex);
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  int index = -1;
  if (!c) {
    LOG(1, 'E', nullptr, u"Failed to get instanceContext status=%08X", status);
  } else {
    Lock(&c->Mutex);
    c->ClientPort = clientPort;
    c->ClientPortClosed = 0;
    PEPROCESS process = PsGetCurrentProcess();
    c->ClientProcessId = PsGetProcessId(process);
    c->ClientProcessCreateTime = PsGetProcessCreateTimeQuadPart(process);
    Unlock(&c->Mutex);
    for (size_t i = 0; i < kClientPorts; ++i) {
      ClientPortEntry& entry = g_clients[i];
      if (entry.ClientPort) continue;
      entry.VolumeName.Buffer =
          static_cast<PWCH>(ExAllocatePoolWithTag(NonPagedPool, c->VolumeName.MaximumLength + 2, kTagVolumeName));
      if (!entry.VolumeName.Buffer) break;
      std::memcpy(entry.VolumeName.Buffer, c->VolumeName.Buffer, c->VolumeName.Length);
      entry.VolumeName.Length = c->VolumeName.Length;
      entry.VolumeName.MaximumLength = c->VolumeName.MaximumLength + 2;
      entry.ClientPort = clientPort;
      entry.Instance = instance;
      index = static_cast<int>(i);
      break;
    }
    FltReleaseContext(c);
  }
  Unlock(&Globals.ClientPortTableMutex);
  LOG(3, 'D', nullptr, u"Function End index = %d", index);
  return index;
}

// Ends the instance's client connection; by the client's own disconnect the service side of the
// instance is turned off too, and a volume whose session it served is mounted afresh for a new one.
// The former client port, or null when none was registered.
PFLT_PORT UnregistClientPort(PFLT_INSTANCE instance, bool byClient) {
  Lock(&Globals.ClientPortTableMutex);
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  PFLT_PORT former = nullptr;
  bool sessionOpen = false;
  if (c) {
    Lock(&c->Mutex);
    sessionOpen = c->SessionEnableFlag != 0;
    Lock(&c->ClientPortMutex);
    former = c->ClientPort;
    if (c->ClientPort) FltCloseClientPort(Globals.FilterHandle, &c->ClientPort);
    c->ClientPort = nullptr;
    c->ClientProcessId = nullptr;
    c->ClientProcessCreateTime = 0;
    if (byClient) c->ClientPortClosed = 1;
    Unlock(&c->ClientPortMutex);
    Unlock(&c->Mutex);
  } else {
    LOG(1, 'E', nullptr, u"Failed to get instanceContext status=%08X", status);
  }
  for (ClientPortEntry& entry : g_clients) {
    if (entry.ClientPort && entry.Instance == instance) {
      if (!former) former = entry.ClientPort;
      FreeEntry(&entry);
      break;
    }
  }
  Unlock(&Globals.ClientPortTableMutex);
  if (c && byClient && former) {
    LOG(2, 'I', c, u"port closed by client call TurnOffDrulSvc");
    TurnOffDrulSvc(instance, sessionOpen);
  }
  if (c) FltReleaseContext(c);
  LOG(3, 'D', nullptr, u"Function End clientPort = %p", static_cast<PVOID>(former));
  return former;
}

namespace {

// Holds the instance (rundown reference) when it still has its client in the table; false when its
// port was let go (its teardown may have freed it) or its teardown began.
bool ReferenceConnectedInstance(PFLT_INSTANCE instance) {
  Lock(&Globals.ClientPortTableMutex);
  bool held = false;
  for (const ClientPortEntry& entry : g_clients) {
    if (entry.ClientPort && entry.Instance == instance) {
      held = NT_SUCCESS(FltObjectReference(instance));
      break;
    }
  }
  Unlock(&Globals.ClientPortTableMutex);
  return held;
}

}  // namespace

// Retires every older instance of the same volume: its service side is turned off, its session closed
// on a work item, and its table entry freed.
void CheckClientPortByDrive(PCUNICODE_STRING volumeName) {
  std::vector<PFLT_INSTANCE> retired;
  Lock(&Globals.ClientPortTableMutex);
  for (ClientPortEntry& entry : g_clients) {
    if (!entry.ClientPort || entry.VolumeName.Length != volumeName->Length ||
        std::memcmp(entry.VolumeName.Buffer, volumeName->Buffer, volumeName->Length) != 0) {
      continue;
    }
    LOG(1, 'E', nullptr, u"CheckClientPortByDrive:Find Old instance");
    // Held while it is retired: an instance whose teardown began is left to it.
    if (NT_SUCCESS(FltObjectReference(entry.Instance))) retired.push_back(entry.Instance);
    FreeEntry(&entry);
  }
  Unlock(&Globals.ClientPortTableMutex);
  for (PFLT_INSTANCE instance : retired) {
    NTSTATUS status;
    if (PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status)) {
      c->SupersededFlag = 1;
      FltReleaseContext(c);
      TurnOffDrulSvc(instance);
    }
    KickCloseSessionDirect(instance);
    FltObjectDereference(instance);
  }
  LOG(3, 'D', nullptr, u"CheckClientPortByDrive:Finish");
}

NTSTATUS DrulmfPortConnect(PFLT_PORT clientPort, PVOID serverCookie, PVOID, ULONG, PVOID* connectionCookie) {
  LOG(3, 'D', nullptr, u"Connect ClientPort");
  RegistClientPort(clientPort, static_cast<PFLT_INSTANCE>(serverCookie));
  *connectionCookie = serverCookie;
  LOG(3, 'D', nullptr, u"Function End return STATUS_SUCCESS ClientPort=%p", static_cast<PVOID>(clientPort));
  return STATUS_SUCCESS;
}

void DrulmfPortDisconnect(PVOID connectionCookie) {
  // The instance may be going: its teardown lets go of its port first. It is used only while it
  // still has its client in the table, and held (rundown) until this handling ends.
  auto instance = static_cast<PFLT_INSTANCE>(connectionCookie);
  if (!ReferenceConnectedInstance(instance)) {
    LOG(2, 'D', nullptr, u"ClientPort = NULL");
    return;
  }
  if (!UnregistClientPort(instance, true)) {
    LOG(2, 'D', nullptr, u"ClientPort = NULL");
  }
  FltObjectDereference(instance);
}

namespace {

// The referenced context of the first connected volume of that device that `accept` takes (under the
// context's port mutex).
template <typename Accept>
PDRULMF_INSTANCE_CONTEXT FindConnected(std::u16string_view deviceName, Accept accept) {
  if (!Globals.FilterHandle) return nullptr;
  PDRULMF_INSTANCE_CONTEXT found = nullptr;
  Lock(&Globals.ClientPortTableMutex);
  for (const ClientPortEntry& entry : g_clients) {
    if (!entry.ClientPort || !entry.Instance) continue;
    const std::u16string_view volume(entry.VolumeName.Buffer, entry.VolumeName.Length / sizeof(WCHAR));
    if (volume != deviceName) continue;
    NTSTATUS status;
    if (PDRULMF_INSTANCE_CONTEXT c = ContextOf(entry.Instance, &status)) {
      Lock(&c->Mutex);
      const bool taken = accept(c);
      Unlock(&c->Mutex);
      if (taken) {
        found = c;
        break;
      }
      FltReleaseContext(c);
    }
  }
  Unlock(&Globals.ClientPortTableMutex);
  return found;
}

}  // namespace

PDRULMF_INSTANCE_CONTEXT ConnectedInstanceContext(std::u16string_view deviceName) {
  return FindConnected(deviceName, [](PDRULMF_INSTANCE_CONTEXT c) { return c->ClientPort != nullptr; });
}

bool WriterSessionOpen(std::u16string_view deviceName) {
  PDRULMF_INSTANCE_CONTEXT c = FindConnected(deviceName, [](PDRULMF_INSTANCE_CONTEXT c) {
    return c->ClientPort && c->SessionEnableFlag && c->SessionState == 16 && !c->PassThroughMode;
  });
  if (c) FltReleaseContext(c);
  return c != nullptr;
}

}  // namespace jov::jovmf
