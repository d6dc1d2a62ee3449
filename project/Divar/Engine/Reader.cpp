#include "Reader.h"

#include "DivarLog.h"
#include "JobExecPeers.h"
#include "LibDriveImpl.h"
#include "ftpimpl.h"

namespace {

constexpr const char16_t* kSource = u"Reader";
constexpr int64_t kMillisecondsFrom1601To1970 = 11644473600000LL;

LibDriveIf::FileTimes toFileTimes(const FileInformation& information) {
  auto split = [](uint64_t value) { return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)}; };
  LibDriveIf::FileTimes times;
  times.creation = split(information.creationTime);
  times.lastAccess = split(information.lastAccessTime);
  times.lastWrite = split(information.lastWriteTime);
  return times;
}

uint64_t joined(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

}  // namespace

uint64_t toFileTime(int64_t millisecondsSinceEpoch) {
  return static_cast<uint64_t>(millisecondsSinceEpoch + kMillisecondsFrom1601To1970) * 10000;
}

// ---- DriveFile ------------------------------------------------------------------------------------

DriveFile::DriveFile(const std::u16string& path, std::shared_ptr<LibDriveIf> drive)
    : path_(path), drive_(std::move(drive)) {}

DriveFile::~DriveFile() { closeHandle(); }

void DriveFile::closeHandle() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  if (drive_) {
    drive_->closeFile(&handle_);
  } else {
    CloseHandle(handle_);
  }
  handle_ = INVALID_HANDLE_VALUE;
}

LibDriveIf::OpenStatus DriveFile::openWithControlOption(LibDriveIf::OpenType mode,
                                                        const std::optional<LibDriveIf::FileControlOption>& option) {
  closeHandle();
  return drive_->openFile(path_, mode, option, &handle_);
}

bool DriveFile::getSize(uint64_t& size) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (drive_->openFile(path_, LibDriveIf::OpenRead, std::nullopt, &file) != LibDriveIf::OpenSuccess) return false;
  const bool ok = drive_->getFileSize(&file, size);
  drive_->closeFile(&file);
  return ok;
}

bool DriveFile::closeWithFileInformation(const FileInformation& information) {
  const bool timesSet = drive_->setFileTime(&handle_, toFileTimes(information));
  closeHandle();
  return timesSet && drive_->setFileAttributes(path_, information.attributes);
}

bool DriveFile::deleteFile(bool clearReadOnly, DWORD& error) {
  DWORD attributes = 0;
  if (clearReadOnly && drive_->getFileAttributes(path_, attributes) && (attributes & FILE_ATTRIBUTE_READONLY)) {
    drive_->setFileAttributes(path_, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  return drive_->deleteFile(path_, error);
}

LibDriveIf::WriteStatus DriveFile::write(uint32_t count, const void* buffer) {
  return drive_->writeFile(&handle_, count, buffer);
}

// ---- Reader ---------------------------------------------------------------------------------------

Reader::Reader(const std::u16string& path, std::shared_ptr<LibDriveIf> drive) : DriveFile(path, std::move(drive)) {}

Reader::~Reader() = default;

LibDriveIf::OpenStatus Reader::open(LibDriveIf::OpenType mode) { return openWithControlOption(mode, std::nullopt); }

bool Reader::seek(uint64_t position) {
  if (!seekFile(position)) return false;
  readPosition_ = position;
  return true;
}

bool Reader::read(uint32_t count, uint32_t& read, void* buffer, uint32_t retries) {
  bool ok = drive_->readFile(&handle_, count, read, buffer);
  for (uint32_t retry = 1; !ok && retry <= retries; ++retry) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"Reader::read", u"%s read retry[%u]", path_.c_str(), retry);
    if (!drive_->seekFile(&handle_, readPosition_)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"Reader::read", u"%s seek for retry error", path_.c_str());
      return false;
    }
    ok = drive_->readFile(&handle_, count, read, buffer);
  }
  if (ok) readPosition_ += read;
  return ok;
}

void Reader::close() { closeHandle(); }

bool Reader::getFileInformation(FileInformation& information) {
  LibDriveIf::FileTimes times;
  if (!drive_->getFileTime(&handle_, times)) return false;
  DWORD attributes = 0;
  if (!drive_->getFileAttributes(path_, attributes)) return false;
  information.creationTime = joined(times.creation);
  information.lastAccessTime = joined(times.lastAccess);
  information.lastWriteTime = joined(times.lastWrite);
  information.attributes = attributes;
  return true;
}

bool Reader::setMD5(QCryptographicHash& digest) { return drive_->setMD5(&handle_, digest); }

// ---- FTPReader ------------------------------------------------------------------------------------

FTPReader::FTPReader(const std::u16string& path, std::shared_ptr<FtpFileSource> proxy)
    : Reader(path, nullptr), proxy_(std::move(proxy)) {
  serverPath_ = proxy_->toServerPath(QString::fromStdU16String(path));
}

FTPReader::~FTPReader() {
  if (opened_ && proxy_->closefile()) opened_ = false;
}

LibDriveIf::OpenStatus FTPReader::open(LibDriveIf::OpenType mode) {
  if (mode != LibDriveIf::OpenRead && mode != LibDriveIf::OpenReadUnbuffered) return LibDriveIf::OpenOtherError;
  if (!proxy_->openfile(serverPath_)) return LibDriveIf::OpenNotFound;
  opened_ = true;
  readPosition_ = 0;
  return LibDriveIf::OpenSuccess;
}

bool FTPReader::seek(uint64_t position) {
  if (!proxy_->seekfile(position)) return false;
  readPosition_ = position;
  return true;
}

bool FTPReader::read(uint32_t count, uint32_t& read, void* buffer, uint32_t /*retries*/) {
  read = 0;
  if (!proxy_->readfile(count, static_cast<char*>(buffer), read)) return false;
  readPosition_ += read;
  return true;
}

void FTPReader::close() {
  if (opened_ && proxy_->closefile()) opened_ = false;
}

bool FTPReader::getFileInformation(FileInformation& information) {
  FtpFileInfo entry;
  if (!proxy_->getFileInfo(serverPath_, entry)) return false;
  const uint64_t time = toFileTime(entry.lastModified().toMSecsSinceEpoch());
  information.creationTime = information.lastAccessTime = information.lastWriteTime = time;
  information.attributes = entry.attributes;
  return true;
}

// ---- FtpProxySource --------------------------------------------------------------------------------

FtpProxySource::FtpProxySource(std::shared_ptr<FtpProxy> proxy) : proxy_(std::move(proxy)) {}

bool FtpProxySource::isLoggedIn() { return proxy_ && proxy_->isLoggedIn(); }
QString FtpProxySource::toServerPath(const QString& path) { return proxy_ ? proxy_->toServerPath(path) : QString(); }
bool FtpProxySource::openfile(const QString& serverPath) { return proxy_ && proxy_->openfile(serverPath); }
bool FtpProxySource::readfile(uint32_t count, char* buffer, uint32_t& read) {
  read = 0;
  return proxy_ && proxy_->readfile(buffer, count, read);
}
bool FtpProxySource::seekfile(uint64_t position) { return proxy_ && proxy_->seekfile(position); }
bool FtpProxySource::closefile() { return proxy_ && proxy_->closefile(); }
bool FtpProxySource::getFileInfo(const QString& serverPath, FtpFileInfo& info) {
  return proxy_ && proxy_->getFileInfo(serverPath, info);
}
void FtpProxySource::clearFileInfoCache() {
  if (proxy_) proxy_->clearFileInfoCache();
}

// ---- Writer ---------------------------------------------------------------------------------------

Writer::Writer(const std::u16string& path, std::shared_ptr<LibDriveIf> drive) : DriveFile(path, std::move(drive)) {}

Writer::~Writer() = default;

bool Writer::openSymLink() {
  closeHandle();
  const std::u16string extended = LibDriveImpl::toExtendedLengthPath(path_);
  HANDLE link = CreateFileW(extended.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (link == INVALID_HANDLE_VALUE) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"Writer::openSymLink", u"CreateFile(%ls) error GetLastError=%u",
              path_.c_str(), GetLastError());
    return false;
  }
  handle_ = link;
  return true;
}
