#include "core_volume.h"

#include <cstring>
#include <vector>

#include "RWKWriter/UserDataManagerWrapper.h"
#include "base/status.h"
#include "rwkfsctl.h"
#include "win32/file.h"

namespace jovcoreapi {
namespace {

using LastError = DRULWriterLastError::DRULLastErrorManager;

constexpr uint32_t kCorruptedDisc = 0x80000000;
// The driver's request carries the path's byte length in 16 bits.
constexpr size_t kMaxUniqueIdPathUnits = 0x7FFF;

int32_t fail(int32_t code) {
  storeLastError(code);
  return 0;
}

int32_t recordingRefusal(uint32_t flags) { return flags == kCorruptedDisc ? -3002 : -3012; }

// Closes the writer file of an entry without a delete, its status only logged by the call frame.
void closeQuietly(WriterUserDataFile& file) {
  if (!file.writer) return;
  invokeWriter(u"WriterFile::closeImpl", [&] { file.writer->Close(false); });
}

}  // namespace

FileNameManage::FileNameManage(const WCHAR* path) {
  fullPath = path ? std::u16string(path) : std::u16string();
  for (auto& c : fullPath)
    if (c == u'/') c = u'\\';
  if (!fullPath.empty() && fullPath[0] == u'\\') {
    pathKind = 1;
    relativePath = fullPath.substr(1);
  }
}

CtrlVolume::CtrlVolume(const std::u16string& root) : root_(root) {}

CtrlVolume::~CtrlVolume() {
  if (handle_) CloseHandle(handle_);
}

bool CtrlVolume::open() {
  if (root_.empty()) return false;
  const std::u16string device = std::u16string(u"\\\\.\\") + root_[0] + u":";
  HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
}

bool CtrlVolume::registerPrivilegedProcess() {
  CORE_LOG(DRULLogger::LogDebug, u"YmfsCtrlVolume::registerPrivilegedProcess", u"RWKFSCTL_REGISTER_PRIVILEGED_PROCESS");
  DWORD returned = 0;
  if (DeviceIoControl(handle_, RWKFSCTL_REGISTER_PRIVILEGED_PROCESS, nullptr, 0, nullptr, 0, &returned, nullptr))
    return true;
  CORE_LOG(DRULLogger::LogInfo, u"YmfsCtrlVolume::registerPrivilegedProcess",
           u"RWKFSCTL_REGISTER_PRIVILEGED_PROCESS error GetLastError=%08X", GetLastError());
  return false;
}

uint64_t CtrlVolume::getUniqueId(const std::u16string& path) {
  const size_t units = std::min(path.find(u'\0'), path.size());
  // A longer path cannot be described to the driver: no ID rather than the ID of a cut path.
  if (units > kMaxUniqueIdPathUnits) return 0;
  std::vector<uint8_t> input(2 * units + 4, 0);
  const uint16_t bytes = static_cast<uint16_t>(2 * units);
  std::memcpy(input.data(), &bytes, 2);
  std::memcpy(input.data() + 2, path.data(), 2 * units);
  uint8_t output[9] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(handle_, RWKFSCTL_GET_FILE_UNIQUE_ID_WITH_FULL_PATH_NAME, input.data(),
                       static_cast<DWORD>(input.size()), output, sizeof output, &returned, nullptr)) {
    CORE_LOG(DRULLogger::LogInfo, u"YmfsCtrlVolume::getUniqueId",
             u"RWKFSCTL_GET_FILE_UNIQUE_ID_WITH_FULL_PATH_NAME(%ls) error GetLastError=%08X", path, GetLastError());
    return 0;
  }
  if (returned < 8) return 0;
  uint64_t id = 0;
  for (int i = 7; i >= 0; --i) id = (id << 8) | output[i];
  return id;
}

VolumeHandle& volume() {
  static VolumeHandle v;
  return v;
}

OpenFileEntry* VolumeHandle::find(int32_t handle) {
  if (!open) return nullptr;
  auto it = handles.find(handle);
  return it == handles.end() ? nullptr : it->second.get();
}

uint64_t VolumeHandle::uniqueId(const std::u16string& path) {
  const DWORD saved = GetLastError();
  CtrlVolume control(rootPath);
  const uint64_t id = control.open() ? control.getUniqueId(path) : 0;
  SetLastError(saved);
  return id;
}

uint64_t VolumeHandle::uniqueIdOf(OpenFileStruct& record, const std::u16string& path) {
  if (record.uniqueId == 0) record.uniqueId = uniqueId(path);
  return record.uniqueId;
}

std::u16string VolumeHandle::drive() const {
  return jov::Format(u"%c:", rootPath.empty() ? u' ' : rootPath[0]);
}

std::u16string VolumeHandle::pathOf(int32_t handle) {
  OpenFileEntry* entry = find(handle);
  return entry ? entry->record->name->fullPath : std::u16string();
}

int32_t createVolume(const WCHAR* rootPath, _Volume_Param& param) {
  VolumeHandle& v = volume();
  if (v.open) {
    storeLastError(-3001);
    return -1;
  }
  v.recordingFlags = param.recInhibit;
  v.rootPath = rootPath;
  // The device path is made from the first character: only a drive letter and a colon name one.
  const bool driveRoot = v.rootPath.size() >= 2 && v.rootPath[1] == u':' &&
                         ((v.rootPath[0] >= u'A' && v.rootPath[0] <= u'Z') || (v.rootPath[0] >= u'a' && v.rootPath[0] <= u'z'));
  if (!driveRoot) {
    storeLastError(-5);
    v.volumeStatus = -5;
    return -1;
  }
  const WriterStatus status =
      invokeTraced(u"WriterVolume::CreateVolume", jov::Format(u"DRULWriter::CreateVolume(\"%ls\")", v.rootPath),
                   [&] { DRULWriter::CreateVolume(v.rootPath, param); }, successLine);
  if (!status.keepsObject()) {
    // A repaired creation keeps no writer volume: it fails like any other.
    if (status.check()) storeLastError(status.code ? status.code : -1, status.message);
    v.volumeStatus = lastErrorCode();
    return -1;
  }
  bool registered = false;
  {
    CtrlVolume control(v.rootPath);
    registered = control.open() && control.registerPrivilegedProcess();
  }
  if (!registered) {
    storeLastError(-3101);
    DRULWriter::closeProxy();
    v.volumeStatus = -3101;
    return -1;
  }
  v.parameters = param;
  v.nextHandle = 1;
  v.handles.clear();
  v.names.clear();
  v.open = true;
  // A new volume starts without a failure of its own, whatever the thread held before.
  v.volumeStatus = 0;
  return 0;
}

int32_t closeVolume(int32_t handle) {
  VolumeHandle& v = volume();
  if (handle != 0 || !v.open) return fail(-4);
  for (auto& [h, entry] : v.handles) {
    closeQuietly(*entry->file);
    entry->file.reset();
  }
  DRULWriter::closeProxy();
  v.handles.clear();
  v.names.clear();
  v.open = false;
  return -1;
}

int32_t openFile(int32_t volumeHandle, const WCHAR* path, uint32_t desiredAccess, uint32_t shareMode,
                 void* security, uint32_t disposition, uint32_t flags, void* templateFile, uint32_t openKind,
                 OpenResult& result) {
  VolumeHandle& v = volume();
  if (volumeHandle != 0 || !v.open) {
    storeLastError(-4);
    return -1;
  }
  auto name = std::make_shared<FileNameManage>(path);
  LastErrorGuard guard;
  if (v.recordingFlags != 0) {
    storeLastError(recordingRefusal(v.recordingFlags));
    return -1;
  }
  if (name->pathKind == 1) {
    auto same = v.names.find(name->relativePath);
    if (same != v.names.end() && !same->second->handles.empty()) {
      storeLastError(-3010);
      return -1;
    }
  }
  for (auto& [key, record] : v.names) {
    if (!record->handles.empty()) {
      storeLastError(-8, u"API call was denied because another file is open on the volume (it takes one file at a time)");
      return -1;
    }
  }
  if (name->pathKind != 1) {
    storeLastError(name->pathKind == 0 ? -9 : -3005);
    return -1;
  }
  LastError::clear();
  auto file = std::make_unique<WriterUserDataFile>();
  const WriterStatus status = invokeTraced(
      u"WriterUserDataFile::createFileImpl",
      jov::Format(u"UserDataWriter::createFile(\"%ls\", \"%ls\", 0x%08X, 0x%08X, %p, 0x%08X, 0x%08X, %p)\n", v.rootPath,
                  name->relativePath, desiredAccess, shareMode, security, disposition, flags, templateFile),
      [&] {
        file->writer = DRULWriter::UserDataWriter::createFile(v.rootPath, name->relativePath, desiredAccess, shareMode,
                                                             static_cast<LPSECURITY_ATTRIBUTES>(security), disposition,
                                                             flags, static_cast<HANDLE>(templateFile));
      },
      [&] { return jov::Format(u"SUCCESS result=%p\n", static_cast<const void*>(file->writer.get())); });
  result.writerResult = status.detail;
  if (!status.keepsObject() || !file->writer) {
    // A repaired open returns no file to register: it fails rather than leave a handle without one.
    if (status.check()) storeLastError(status.code ? status.code : -1, status.message);
    if (file->writer) closeQuietly(*file);
    return -1;
  }
  const int32_t handle = v.nextHandle++;
  auto entry = std::make_unique<OpenFileEntry>();
  auto& record = v.names[name->relativePath];
  if (!record) {
    record = std::make_unique<OpenFileStruct>();
    record->name = name;
  }
  record->handles.push_back(entry.get());
  record->openKind = openKind;
  entry->file = std::move(file);
  entry->record = record.get();
  entry->deleteAccess = (desiredAccess & DELETE) != 0;
  // The file just opened names the same file entry as the path: its index, known to the writer since
  // the open, is the unique ID the driver would answer for the path (asked only without it).
  const int64_t index = entry->file->writer->GetFileIndex();
  if (record->uniqueId == 0 && index > 0) record->uniqueId = static_cast<uint64_t>(index);
  v.handles.emplace(handle, std::move(entry));
  result.uniqueId = v.uniqueIdOf(*record, path ? std::u16string(path) : std::u16string());
  return handle;
}

int32_t closeFile(int32_t handle, CloseResult& result) {
  VolumeHandle& v = volume();
  OpenFileEntry* entry = v.find(handle);
  if (!entry) return fail(-1299);
  LastErrorGuard guard;
  OpenFileStruct* record = entry->record;
  result.openKind = record->openKind;
  WriterUserDataFile& file = *entry->file;
  const bool deleting = record->deletePending;
  const WriterStatus status = invokeTraced(
      u"WriterUserDataFile::closeImpl", jov::Format(u"UserDataWriter::Close(%hs)\n", deleting ? "true" : "false"),
      [&] {
        file.writer->Close(deleting);
        file.sizeAtClose = file.writer->closedFileSize;
        file.fsSync = file.writer->flushedAtClose;
      },
      successLine);
  result.writerResult = status.detail;
  result.writeError = LastError::getWriteError();
  result.sizeAtClose = file.sizeAtClose;
  result.fsSync = file.fsSync;
  entry->file.reset();
  const int32_t outcome = status.check() ? -1 : 0;
  record->handles.remove(entry);
  if (record->handles.empty()) v.names.erase(record->name->relativePath);
  v.handles.erase(handle);
  return outcome;
}

int32_t readFile(int32_t handle, void* buffer, uint32_t length, uint32_t* count, std::u16string& fullPath,
                 uint64_t& uniqueId) {
  VolumeHandle& v = volume();
  OpenFileEntry* entry = v.find(handle);
  if (!entry) return fail(-4);
  if (!count) return fail(-5);
  LastErrorGuard guard;
  *count = 0;
  const WriterStatus status = invokeTraced(
      u"WriterUserDataFile::readFileImpl",
      jov::Format(u"UserDataWriter::Read(%p,%u,%p)\n", buffer, length, static_cast<const void*>(count)),
      [&] { entry->file->writer->Read(buffer, length, *count); },
      [&] { return jov::Format(u"SUCCESS bytesRead=%u\n", *count); });
  if (status.check()) return -1;
  fullPath = entry->record->name->fullPath;
  uniqueId = v.uniqueIdOf(*entry->record, fullPath);
  return 0;
}

int32_t writeFile(int32_t handle, const void* buffer, uint32_t length, uint32_t* count, WriteResult& result) {
  VolumeHandle& v = volume();
  OpenFileEntry* entry = v.find(handle);
  if (!entry) return fail(-4);
  LastErrorGuard guard;
  if (count) *count = 0;
  int32_t outcome = 0;
  if (entry->record->deletePending) {
    storeLastError(-8, u"API call was denied because the file is to be deleted");
  } else if (entry->record->name->pathKind == 1 && entry->discFull) {
    storeLastError(-3003);
  } else {
    uint32_t written = 0;
    const WriterStatus status = invokeTraced(
        u"WriterUserDataFile::writeFileImpl",
        jov::Format(u"UserDataWriter::Write(%p,%u,%p)\n", buffer, length, static_cast<const void*>(&written)),
        [&] { entry->file->writer->Write(buffer, length, written); },
        [&] { return jov::Format(u"SUCCESS bytesWritten=%u\n", written); });
    result.writerResult = status.detail;
    result.writeError = LastError::getWriteError();
    if (count) *count = written;
    if (status.check()) return -1;
  }
  result.uniqueId = v.uniqueIdOf(*entry->record, entry->record->name->fullPath);
  return outcome;
}

int32_t seekFile(int32_t handle, int64_t distance, int64_t* newPosition, _DRUL_WHENCE whence) {
  OpenFileEntry* entry = volume().find(handle);
  if (!entry) return fail(-4);
  LastErrorGuard guard;
  int64_t position = 0;
  const WriterStatus status = invokeTraced(
      u"WriterUserDataFile::setFilePointerImpl",
      jov::Format(u"UserDataWriter::Seek(%lld,%p,%d)\n", static_cast<long long>(distance),
                  static_cast<const void*>(&position), static_cast<int>(whence)),
      [&] { entry->file->writer->Seek(distance, position, whence); },
      [&] { return jov::Format(u"SUCCESS newPosition=%lld\n", static_cast<long long>(position)); });
  if (newPosition) *newPosition = position;
  return status.check() ? -1 : 0;
}

int32_t setEndOfFile(int32_t handle) {
  OpenFileEntry* entry = volume().find(handle);
  if (!entry) return fail(-4);
  LastErrorGuard guard;
  const WriterStatus status = invokeTraced(u"WriterUserDataFile::setEndOfFileImpl", u"UserDataWriter::SetEndOfFile()\n",
                                           [&] { entry->file->writer->SetEndOfFile(); }, successLine);
  entry->discFull = status.code == -3003;
  return status.check() ? -1 : 0;
}

int32_t setFileTime(int32_t handle, int64_t creation, int64_t lastAccess, int64_t lastWrite) {
  OpenFileEntry* entry = volume().find(handle);
  if (!entry) return fail(-4);
  LastErrorGuard guard;
  const WriterStatus status = invokeTraced(
      u"WriterUserDataFile::setFileTimeImpl",
      jov::Format(u"UserDataWriter::setFileTime(%lld, %lld, %lld)\n", static_cast<long long>(creation),
                  static_cast<long long>(lastAccess), static_cast<long long>(lastWrite)),
      [&] { entry->file->writer->SetFileTime(creation, lastAccess, lastWrite); }, successLine);
  return status.check() ? -1 : 0;
}

int32_t getFileInformation(int32_t handle, _DRUL_FILE_INFORMATION* info) {
  OpenFileEntry* entry = volume().find(handle);
  if (!entry || !info) return fail(-4);
  LastErrorGuard guard;
  const WriterStatus status = invokeTraced(
      u"WriterUserDataFile::getFileInformationImpl",
      jov::Format(u"UserDataWriter::GetFileInformation(%p)\n", static_cast<const void*>(info)),
      [&] { entry->file->writer->GetFileInformation(*info); }, successLine);
  if (!status.check()) return 0;
  if (entry->record->deletePending) info->FileAttributes |= 0x10000000;
  return -1;
}

int32_t setFileInformation(int32_t handle, const _DRUL_FILE_INFORMATION_FOR_SET* info, std::u16string& fullPath,
                           uint64_t& uniqueId) {
  VolumeHandle& v = volume();
  OpenFileEntry* entry = v.find(handle);
  if (!entry) return fail(-4);
  fullPath = entry->record->name->fullPath;
  uniqueId = v.uniqueIdOf(*entry->record, fullPath);
  if (!info) return fail(-4);
  LastErrorGuard guard;
  const WriterStatus status = invokeTraced(
      u"WriterUserDataFile::setFileInformationImpl",
      jov::Format(u"UserDataWriter::SetFileInformation(%p)\n", static_cast<const void*>(info)),
      [&] { entry->file->writer->SetFileInformation(*info); }, successLine);
  return status.check() ? -1 : 0;
}

int32_t setFileAttributes(int32_t volumeHandle, const WCHAR* path, uint32_t attributes) {
  VolumeHandle& v = volume();
  if (volumeHandle != 0 || !v.open) return fail(-4);
  FileNameManage name(path);
  if (v.recordingFlags != 0) return fail(recordingRefusal(v.recordingFlags));
  if (name.pathKind != 1) return fail(-3005);
  LastErrorGuard guard;
  const WriterStatus status = invokeTraced(
      u"WriterVolume::setFileAttributes",
      jov::Format(u"DRULWriter::SetUserDataFileAttributes(\"%ls\", \"%ls\", 0x%08X\n", v.rootPath, name.relativePath,
                  attributes),
      [&] { DRULWriter::SetUserDataFileAttributes(v.rootPath, name.relativePath, attributes); }, successLine);
  return status.check() ? -1 : 0;
}

int32_t deleteFile(int32_t handle, std::u16string& fullPath, uint64_t& uniqueId) {
  VolumeHandle& v = volume();
  OpenFileEntry* entry = v.find(handle);
  if (!entry) return fail(-4);
  if (!entry->deleteAccess) {
    storeLastError(-8, u"API call was denied because the file was not opened for deletion");
    return 0;
  }
  fullPath = entry->record->name->fullPath;
  uniqueId = v.uniqueIdOf(*entry->record, fullPath);
  entry->record->deletePending = true;
  return -1;
}

}  // namespace jovcoreapi
