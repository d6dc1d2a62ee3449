#include "BLXKKZE/BLXKKZEAPI/UserDataFileIO.h"

#include <vector>

#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "BLXKKZE/BLXKKZEAPI/TimerFlushBuffer.h"
#include "BLXKKZE/Common/Util/FileUtil.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "RWKWriter/DRULWriterLastError.h"

namespace BLXKKZE {
namespace {

using CorlithFileIO::YMFSFile;
using DRULWriterLastError::DRULLastErrorManager;

void Refuse(DWORD windowsError) {
  DRULLastErrorManager::clear();
  DRULLastErrorManager::set(windowsError);
}

bool ContainerOpen() { return static_cast<bool>(ProxyWriter::current()); }

}  // namespace

int64_t calcCorlithBufferSizeBytes() {
  const auto settings = YmfsCtrlVolume::settings();
  const uint32_t blocks = Ymfs::BufferBlocks(settings.reserveWriteBlocks, settings.parityInClusterBlocks);
  const int64_t bytes = int64_t{blocks} * USBManager::kBlockBytes;
  KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::calcCorlithBufferSizeBytes", u"corlith buffer size(bytes) = %lld", bytes);
  return bytes;
}

std::u16string makeUserDataPath(const std::u16string& root, const std::u16string& name) {
  return root + u"\\$\\" + name;
}

UserDataFileIO::~UserDataFileIO() {
  if (open_ && !closed_) {
    // A holder that lets the file go without closing it: the data taken is finished, and the
    // open lock released, rather than left held for ever.
    KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::UserDataFileIO::~UserDataFileIO", u"closing %ls left open", path_.c_str());
    close(false);
  }
}

KZE_RESULT UserDataFileIO::convertPort2Writer(const std::u16string& root, const std::u16string& name,
                                              DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                                              DWORD portDisposition, DWORD flagsAndAttributes, HANDLE templateFile,
                                              std::shared_ptr<UserDataFileIO>* file) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::convertPort2Writer";
  auto& timer = TimerFlushBuffer::instance();
  if (!timer.acquire(true)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"a user-data file is open on this thread already: %ls refused", name.c_str());
    Refuse(ERROR_SHARING_VIOLATION);
    return KZE_RESULT_ERROR_FILE_OPEN;
  }
  static constexpr DWORD kMap[] = {CREATE_ALWAYS, OPEN_EXISTING, CREATE_NEW, OPEN_ALWAYS, OPEN_EXISTING, CREATE_ALWAYS};
  DWORD disposition = 0;
  if (portDisposition < 6) {
    disposition = kMap[portDisposition];
  } else {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"wrong disposition! : 0x%08X", portDisposition);
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWK Port CreationDisposition=0x%08X, DRUL CreationDisposition=0%08X",
          portDisposition, disposition);
  std::shared_ptr<UserDataFileIO> created(new UserDataFileIO());
  created->path_ = makeUserDataPath(root, name);
  created->root_ = root;
  created->name_ = name;
  created->portDisposition_ = portDisposition;
  created->open_ = true;
  const KZE_RESULT result =
      created->setup(desiredAccess, shareMode, security, disposition, flagsAndAttributes, templateFile);
  if (result != KZE_RESULT_SUCCESS) {
    created->closed_ = true;
    created->writer_.reset();
    created->engine_.reset();
    created->parity_.reset();
    created->body_.reset();
    if (created->createdBody_) {
      // The body this open created goes again; one that existed before is never touched.
      if (DeleteFileW(created->path_.c_str())) {
        KZE_LOG(DRULLogger::LogInfo, kFunction, u"removed %ls created by the failed open", created->path_.c_str());
      }
    }
    created->volume_.reset();
    created->releaseOpen();
    if (ContainerOpen()) timer.start();
    return result;
  }
  *file = created;
  return KZE_RESULT_SUCCESS;
}

void UserDataFileIO::releaseOpen() { TimerFlushBuffer::instance().release(); }

KZE_RESULT UserDataFileIO::setup(DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::setup";
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"desiredAccess_=0x%08X, securityAttributes_=%p, creationDisposition_=0x%08X, flagsAndAttributes_=0x%08X, "
          u"templateFile_=%p\n",
          desiredAccess, static_cast<void*>(security), disposition, flagsAndAttributes, static_cast<void*>(templateFile));
  if (disposition == 0) {
    Refuse(ERROR_INVALID_PARAMETER);
    return KZE_RESULT_ERROR_PARAMETERS;
  }
  bool existed = false;
  KZE_RESULT result = checkFileExisting(u"\\\\?\\" + path_, disposition, &preCreateSize_, &existed);
  if (result != KZE_RESULT_SUCCESS) return result;
  result = createOBase(existed);
  if (result != KZE_RESULT_SUCCESS) return result;
  userDataRoot_ = volume_->getTarvoRootPath();
  if (!ContainerOpen()) {
    engine_ = createFileEngine(userDataRoot_, 0, volume_, true);
    if (!engine_) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"no file engine");
      return KZE_RESULT_ERROR_FILE_OPEN;
    }
  }
  maxCorlithSizeBytes_ = calcCorlithBufferSizeBytes();
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"maxCorlithSizeBytes=%lld", maxCorlithSizeBytes_);
  if (engine_) {
    result = engine_->setup(static_cast<uint64_t>(maxCorlithSizeBytes_));
    if (result != KZE_RESULT_SUCCESS) return result;
  }
  body_ = std::make_shared<YMFSFile>();
  if (!body_->createFile(path_, GENERIC_READ | GENERIC_WRITE, shareMode & FILE_SHARE_DELETE, security, disposition,
                         flagsAndAttributes | FILE_FLAG_NO_BUFFERING, templateFile) ||
      !body_->customizeFileSetting()) {
    if (DRULLastErrorManager::get() == ERROR_FILE_EXISTS) Refuse(ERROR_ALREADY_EXISTS);
    createdBody_ = !existed && Util::fileExists(path_);
    return KZE_RESULT_ERROR_FILE_OPEN;
  }
  createdBody_ = !existed;
  body_->changedByOpen = !existed || preCreateSize_ > 0;
  const int64_t size = body_->getFileSize();
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"size of after create file=%lld", size);
  const auto geometry = ParityConstant::current();
  const std::u16string parityPath =
      path_ + u":" + ParityConstant::streamName(geometry.totalSymbols, geometry.dataSymbols);
  const bool generate = YmfsCtrlVolume::settings().generateParity && geometry.enabled;
  if (size <= 0) {
    if (generate) {
      if (preCreateSize_ > 0) {
        result = truncateParityFileIfExist(parityPath, 0);
        if (result != KZE_RESULT_SUCCESS) return result;
      }
      // The body is empty, so is its stream, whatever the body's disposition was.
      parity_ = std::make_shared<YMFSFile>();
      if (!parity_->createFile(parityPath, GENERIC_READ | GENERIC_WRITE, shareMode & FILE_SHARE_DELETE, security,
                               CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING, nullptr) ||
          !parity_->customizeFileSetting()) {
        parity_.reset();
        return KZE_RESULT_ERROR_FILE_OPEN;
      }
    }
  } else {
    body_->appendStatus = YMFSFile::FILE_APPEND_INITIAL;
    existingSize_ = size;
    if (generate) {
      parityPath_ = parityPath;
      result = openParityOfExistingFile(shareMode, security, size);
      if (result != KZE_RESULT_SUCCESS) return result;
    }
  }
  if (engine_) {
    result = engine_->setFile(body_, parity_);
    if (result != KZE_RESULT_SUCCESS) return result;
  }
  if (size > 0) {
    result = createWriterObject();
    if (result != KZE_RESULT_SUCCESS) return result;
    if (writer_->isRealFile()) return std::static_pointer_cast<RealFileWriter>(writer_)->readOfIncompletenessPartRUB(size);
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIO::openParityOfExistingFile(DWORD shareMode, LPSECURITY_ATTRIBUTES security, int64_t size) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::openParityOfExistingFile";
  parity_ = std::make_shared<YMFSFile>();
  // The stream's handle is customized like the body's: the driver takes the allocation the appended
  // parity needs only through a handle in writer allocation.
  if (!parity_->createFile(parityPath_, GENERIC_READ | GENERIC_WRITE, shareMode & FILE_SHARE_DELETE, security,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr) ||
      !parity_->customizeFileSetting()) {
    parity_.reset();
    return KZE_RESULT_ERROR_FILE_OPEN;
  }
  const auto geometry = ParityConstant::current();
  const int64_t dsb = static_cast<int64_t>(geometry.dataBytes), psb = static_cast<int64_t>(geometry.parityBytes);
  const int64_t rub = static_cast<int64_t>(USBManager::getRubBytes());
  const int64_t x = size / dsb, remains = size % dsb;
  int64_t expected = x * psb;
  if (remains != 0) {
    const int64_t r = (remains + rub - 1) / rub * rub;
    expected = r >= psb ? (x + 1) * psb : x * psb + r;
  }
  const int64_t streamSize = parity_->getFileSize();
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"x=%lld mx=%lld parity size=%lld file size(after)=%lld", x, x * psb,
          expected, size);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"remainsForK=%lld)", remains);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"filesSize=%lld, parityFileSize=%lld", size, streamSize);
  if (streamSize != expected) {
    parityPath_.clear();
    return dropParityStream(u"its size does not match the file");
  }
  if (remains == 0) {
    parityPath_.clear();
    return parity_->seek(streamSize) ? KZE_RESULT_SUCCESS : KZE_RESULT_ERROR_FILE_OPEN;
  }
  int64_t tail = streamSize % psb;
  if (tail == 0) tail = psb;
  std::vector<uint8_t> bytes(static_cast<size_t>(tail));
  uint64_t read = 0;
  if (!parity_->seek(streamSize - tail) || !parity_->readFile(bytes.data(), bytes.size(), &read) || read != bytes.size() ||
      !parity_->seek(streamSize - tail)) {
    return KZE_RESULT_ERROR_FILE_OPEN;
  }
  if (engine_) engine_->setupLastIncompleteParity(static_cast<uint64_t>(size), bytes.data(), bytes.size());
  return KZE_RESULT_SUCCESS;
}

// The file is written on without parity: a stale stream beside it would let the recovery reader
// rebuild wrong bytes, so the stream is emptied.
KZE_RESULT UserDataFileIO::dropParityStream(const WCHAR* why) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::dropParityStream";
  if (body_) body_->parity = false;
  bool emptied = false;
  if (parity_ && parity_->handle() != INVALID_HANDLE_VALUE) {
    emptied = parity_->seek(0) && parity_->setEndOfFile();
  }
  if (!emptied && !parityPath_.empty()) {
    YMFSFile stream;
    emptied = stream.createFile(parityPath_, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr) &&
              stream.seek(0) && stream.setEndOfFile();
  }
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"parity stream of %ls dropped (%ls): %hs", path_.c_str(), why,
          emptied ? "emptied" : "could not be emptied");
  parity_.reset();
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIO::checkFileExisting(const std::u16string& path, DWORD disposition, int64_t* preCreateSize,
                                             bool* existed) {
  *preCreateSize = 0;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  *existed = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != FALSE;
  if (!*existed) {
    if (disposition == OPEN_EXISTING) {
      Refuse(ERROR_FILE_NOT_FOUND);
      return KZE_RESULT_ERROR_FILE_NOT_FOUND;
    }
    return KZE_RESULT_SUCCESS;
  }
  if (disposition == CREATE_NEW) {
    Refuse(ERROR_ALREADY_EXISTS);
    return KZE_RESULT_ERROR_FILE_EXISTS;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    Refuse(ERROR_ACCESS_DENIED);
    return KZE_RESULT_ERROR_PATH_IS_DIRECTORY;
  }
  *preCreateSize = static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  if (*preCreateSize == 0) return KZE_RESULT_SUCCESS;
  return checkLastWriteFile(path);
}

KZE_RESULT UserDataFileIO::checkLastWriteFile(const std::u16string& path) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::checkLastWriteFile";
  KZE_RESULT result = createOBase(true);
  if (result != KZE_RESULT_SUCCESS) return result;
  int64_t lastIndex = -1;
  result = volume_->getYmfsCtrlVolume().getLastFileIndex(&lastIndex);
  if (result != KZE_RESULT_SUCCESS) return result;
  int64_t fileIndex = -1;
  {
    YMFSFile file;
    if (!file.createFile(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"open error.");
      return KZE_RESULT_ERROR_FILE_OPEN;
    }
    fileIndex = file.getFileIndex();
    if (fileIndex < 0) return KZE_RESULT_ERROR_FILE_OPEN;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"last write status:%hs, lastFileIndex=%lld, fileIndex=%lld",
          fileIndex == lastIndex ? "true" : "false", lastIndex, fileIndex);
  if (fileIndex != lastIndex) {
    Refuse(ERROR_ACCESS_DENIED);
    return KZE_RESULT_ERROR_NOT_LAST_FILE;
  }
  if (ContainerOpen()) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"Start ProxyWriter::protocolFlushBuffer");
    uint8_t policy = kFlushPolicyPartial;
    KZE_RESULT closed = KZE_RESULT_SUCCESS;
    if (ProxyWriter::protocolFlushBuffer(true, &policy, &closed)) {
      if (closed != KZE_RESULT_SUCCESS) return closed;
      result = volume_->getYmfsCtrlVolume().enterPrivilegedMode(false);
      if (result != KZE_RESULT_SUCCESS) return result;
    }
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIO::createOBase(std::optional<bool> exists) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::createOBase";
  if (volume_) return KZE_RESULT_SUCCESS;
  if (auto proxy = ProxyWriter::current()) {
    volume_ = proxy->volume();
    if (!volume_) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"OBae is empty !!");
      return KZE_RESULT_ERROR_FILE_OPEN;
    }
    return volume_->reserveFileCreartion();
  }
  if (!exists) exists = GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES;
  volume_ = std::make_shared<OBase>(root_, *exists ? OBase::WRITE_MODE_EXISTING : OBase::WRITE_MODE_NEW);
  return volume_->good();
}

KZE_RESULT UserDataFileIO::ensureEngine() {
  if (engine_) return KZE_RESULT_SUCCESS;
  engine_ = createFileEngine(userDataRoot_, 0, volume_, true);
  if (!engine_) return KZE_RESULT_ERROR_FILE_OPEN;
  KZE_RESULT result = engine_->setup(static_cast<uint64_t>(maxCorlithSizeBytes_));
  if (result == KZE_RESULT_SUCCESS) result = engine_->setFile(body_, parity_);
  if (result != KZE_RESULT_SUCCESS) engine_.reset();
  return result;
}

KZE_RESULT UserDataFileIO::createWriterObject() {
  if (writer_) return KZE_RESULT_SUCCESS;
  if (ContainerOpen()) isRealFile_ = false;
  WriterFiles files{body_, parity_, parityPath_, existingSize_, path_, userDataRoot_, maxCorlithSizeBytes_, volume_};
  std::shared_ptr<FileWriterBase> writer;
  if (isRealFile_) {
    // A file opened while the container was open has no engine of its own yet.
    const KZE_RESULT made = ensureEngine();
    if (made != KZE_RESULT_SUCCESS) return made;
    writer = std::make_shared<RealFileWriter>(*this, files,
                                              std::max<uint32_t>(1, YmfsCtrlVolume::settings().bufferNum));
  } else {
    writer = std::make_shared<GhostFileWriter>(*this, files);
  }
  KZE_RESULT result = writer->initialize(engine_);
  if (result != KZE_RESULT_SUCCESS) return result;
  writer_ = writer;
  if (!isRealFile_ && m_virtualFilePointer > 0 && m_virtualFileSize > 0) {
    result = std::static_pointer_cast<GhostFileWriter>(writer_)->upperFileSize(m_virtualFilePointer);
    if (result != KZE_RESULT_SUCCESS) {
      KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::UserDataFileIO::createWriterObject", u"Error Add Zero Data");
      return result;
    }
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIO::write(const uint8_t* data, uint32_t length, uint32_t* written) {
  *written = 0;
  if (closed_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  const KZE_RESULT result = createWriterObject();
  if (result != KZE_RESULT_SUCCESS) return result;
  return writer_->write(data, length, written);
}

KZE_RESULT UserDataFileIO::read(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (closed_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  if (!writer_) return KZE_RESULT_SUCCESS;
  return writer_->read(buffer, length, bytesRead);
}

KZE_RESULT UserDataFileIO::seek(int64_t distance, int64_t* newPosition, int whence) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::seek";
  int64_t position;
  switch (whence) {
    case DRUL_SEEK_SET:
      position = distance;
      break;
    case DRUL_SEEK_CUR:
      position = m_virtualFilePointer + distance;
      break;
    case DRUL_SEEK_END:
      position = m_virtualFileSize + distance;
      break;
    default:
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"unknown whence type: %d", whence);
      return KZE_RESULT_ERROR_PARAMETERS;
  }
  if (position < 0) position = 0;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"newPointer=%lld old_virtualFilePointer=%lld", position, m_virtualFilePointer);
  m_virtualFilePointer = position;
  if (newPosition) *newPosition = position;
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIO::setEndOfFile() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::setEndOfFile";
  if (closed_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  if (writer_) return writer_->setEndOfFile();
  if (m_virtualFileSize == 0 && m_virtualFilePointer == 0) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"m_virtualFileSize & m_virtualFilePointer is zero");
    return KZE_RESULT_SUCCESS;
  }
  if (auto proxy = ProxyWriter::current()) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"Check Volume Capacity");
    const KZE_RESULT result = proxy->checkVolumeCapacity(m_virtualFilePointer);
    if (result == KZE_RESULT_SUCCESS) m_virtualFileSize = m_virtualFilePointer;
    return result;
  }
  if (!engine_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  const int64_t saved = engine_->getFilePointer();
  KZE_RESULT result = engine_->seek(m_virtualFilePointer);
  if (result == KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"SetEndOfFile m_virtualFilePointer=%lld", m_virtualFilePointer);
    result = engine_->setEndOfFile(0, !YmfsCtrlVolume::settings().newWrite);
  }
  if (result == KZE_RESULT_SUCCESS) result = engine_->seek(saved);
  if (result != KZE_RESULT_SUCCESS) {
    engine_->setLastError(result);
    return result;
  }
  m_virtualFileSize = m_virtualFilePointer;
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIO::getFileSize(int64_t* size) {
  *size = 0;
  if (!writer_) return KZE_RESULT_SUCCESS;
  return writer_->getFileSize(size);
}

KZE_RESULT UserDataFileIO::getFileType(uint32_t* type) {
  if (!body_ || body_->handle() == INVALID_HANDLE_VALUE) return KZE_RESULT_ERROR_NO_CREATEFILE;
  // Every handle of a cartridge file is a disk file.
  *type = DRUL_FILE_TYPE_DISK;
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIO::getFileInformation(_DRUL_FILE_INFORMATION* information) {
  return fileInformationOf(body_.get(), m_virtualFileSize, information);
}

int64_t UserDataFileIO::fileIndex() {
  return body_ && body_->handle() != INVALID_HANDLE_VALUE ? body_->knownFileIndex() : -1;
}

KZE_RESULT UserDataFileIO::fileInformationOf(YMFSFile* body, int64_t size, _DRUL_FILE_INFORMATION* information) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::getFileInformation";
  if (!body || body->handle() == INVALID_HANDLE_VALUE) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"KZE_RESULT_ERROR_NO_CREATEFILE");
    return KZE_RESULT_ERROR_NO_CREATEFILE;
  }
  if (!information) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"fileInformation is null");
    return KZE_RESULT_ERROR_NULL_RECORD;
  }
  // The size is the writer's own; the index is fixed for the open: only the attributes and times are
  // asked of the volume (one request).
  const int64_t index = body->getFileIndex();
  FILE_BASIC_INFO basic{};
  if (index < 0 || !GetFileInformationByHandleEx(body->handle(), FileBasicInfo, &basic, sizeof basic))
    return KZE_RESULT_ERROR_GET_FILE_INFORMATION;
  information->FileAttributes = basic.FileAttributes;
  information->CreationTime = basic.CreationTime.QuadPart;
  information->LastAccessTime = basic.LastAccessTime.QuadPart;
  information->LastWriteTime = basic.LastWriteTime.QuadPart;
  information->FileSize = size;
  information->FileIndex = static_cast<uint64_t>(index);
  information->FileName = body->name();
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIO::setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::setFileInformation";
  if (closed_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  const bool flagsValid = (information.ValidFields & DRUL_VALID_FILE_ATTRIBUTES) != 0;
  const uint32_t flags = information.FileAttributes;
  if (flagsValid && (flags & DRUL_CONTROL_PACKED_WRITE_START)) {
    if (writer_) {
      // The way of the file is fixed once its writer exists.
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"packed write requested for a file already written: refused");
      return KZE_RESULT_ERROR_PARAMETERS;
    }
    isRealFile_ = false;
    if (volume_) {
      if (flags & DRUL_CONTROL_VERIFY_ON_WRITE_ON) {
        volume_->setWriteVerifyMode(OBase::VERIFY_ON);
      } else if (flags & DRUL_CONTROL_VERIFY_ON_WRITE_OFF) {
        volume_->setWriteVerifyMode(OBase::VERIFY_OFF);
      }
    }
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"Packed Write Start");
    return KZE_RESULT_SUCCESS;
  }
  if (!writer_ && flagsValid && (flags & (RWKFS_FILE_REFRAIN_FS_FLUSH_AT_CLOSE | RWK_FILE_ATTRIBUTE_FORCE_FS_FLUSH_AT_CLOSE)) &&
      ContainerOpen()) {
    isRealFile_ = false;
    forceContainerClose_ = true;
  }
  const KZE_RESULT result = createWriterObject();
  if (result != KZE_RESULT_SUCCESS) return result;
  return writer_->setFileInformation(information);
}

KZE_RESULT UserDataFileIO::setFileTime(int64_t creation, int64_t lastAccess, int64_t lastWrite) {
  if (closed_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  const KZE_RESULT result = createWriterObject();
  if (result != KZE_RESULT_SUCCESS) return result;
  return writer_->setFileTime(creation, lastAccess, lastWrite);
}

KZE_RESULT UserDataFileIO::flush(bool isWhenClose) {
  if (closed_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  // The flush of a close decides like the close: a packed file without data and without an open
  // container is a real file.
  if (isWhenClose && !writer_ && !isRealFile_ && !ContainerOpen()) isRealFile_ = true;
  const KZE_RESULT result = createWriterObject();
  if (result != KZE_RESULT_SUCCESS) return result;
  return writer_->flush(isWhenClose);
}

KZE_RESULT UserDataFileIO::close(bool deleteOnClose) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::close";
  if (closed_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  if (!isRealFile_ && !ContainerOpen() && !writer_) isRealFile_ = true;
  KZE_RESULT result = createWriterObject();
  if (result != KZE_RESULT_SUCCESS) {
    closed_ = true;
    releaseOpen();
    return result;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"isDeleteOnClose=%d", deleteOnClose ? 1 : 0);
  result = writer_->close(deleteOnClose);
  closedSize_ = writer_->closedSize();
  fileSystemFlushed_ = writer_->fileSystemFlushed();
  closed_ = true;
  bool containerStays = false;
  if (!writer_->isRealFile()) {
    // The container is closed under the open lock, like its opening.
    uint8_t policy = kFlushPolicyAtLimit;
    KZE_RESULT cleanup = KZE_RESULT_SUCCESS;
    if (ProxyWriter::protocolFlushBuffer(forceContainerClose_, &policy, &cleanup)) {
      fileSystemFlushed_ = cleanup == KZE_RESULT_SUCCESS && policy == kFlushPolicyPartial;
      if (result == KZE_RESULT_SUCCESS) result = cleanup;
    } else {
      fileSystemFlushed_ = false;
      containerStays = ContainerOpen();
    }
  }
  writer_.reset();
  engine_.reset();
  body_.reset();
  parity_.reset();
  volume_.reset();
  releaseOpen();
  if (containerStays) TimerFlushBuffer::instance().start();
  return result;
}

bool UserDataFileIO::closeProxy(KZE_RESULT* result) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::closeProxy";
  if (result) *result = KZE_RESULT_SUCCESS;
  auto& timer = TimerFlushBuffer::instance();
  if (!timer.acquire(false)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"%hs", "not flushed");
    return false;
  }
  uint8_t policy = kFlushPolicyClose;
  KZE_RESULT cleanup = KZE_RESULT_SUCCESS;
  const bool closed = ProxyWriter::protocolFlushBuffer(true, &policy, &cleanup);
  timer.release();
  if (result) *result = cleanup;
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"%hs", closed && cleanup == KZE_RESULT_SUCCESS ? "flushed" : "not flushed");
  return closed;
}

KZE_RESULT UserDataFileIO::truncateParityFileIfExist(const std::u16string& parityPath, int64_t bodySize) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::truncateParityFileIfExist";
  int64_t streamSize = 0;
  {
    YMFSFile stream;
    if (!stream.createFile(parityPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"parity file is not exist(%ls).", parityPath.c_str());
      return KZE_RESULT_SUCCESS;
    }
    streamSize = stream.getFileSize();
    if (streamSize < 0) return KZE_RESULT_ERROR_GET_FILE_SIZE;
  }
  const auto geometry = ParityConstant::current();
  const int64_t dsb = static_cast<int64_t>(geometry.dataBytes), psb = static_cast<int64_t>(geometry.parityBytes);
  if (dsb == 0 || psb == 0) return KZE_RESULT_SUCCESS;
  if (bodySize > 0 && bodySize % dsb == 0) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"body file size(%lld) is DATASYMBOLS_BYTES's integral multiple.", bodySize);
    return KZE_RESULT_SUCCESS;
  }
  const int64_t kept = bodySize * geometry.paritySymbols / geometry.dataSymbols / psb * psb;
  if (streamSize <= kept) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"parity TRUNCATE: no action.");
    return KZE_RESULT_SUCCESS;
  }
  YMFSFile stream;
  if (!stream.createFile(parityPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"parity file open error.");
    return KZE_RESULT_ERROR_FILE_OPEN;
  }
  if (!stream.seek(kept)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"parity file seek error.");
    return KZE_RESULT_ERROR_SETFILEPOINTER;
  }
  if (!stream.setEndOfFile()) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"parity file setEndOfFile error.");
    return KZE_RESULT_ERROR_SETENDOFFILE;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"parity TRUNCATE. %lld to %lld", streamSize, kept);
  return KZE_RESULT_SUCCESS;
}

}  // namespace BLXKKZE
