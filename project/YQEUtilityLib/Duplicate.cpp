// Media duplication: preparation, destination checks, the source identity and the closing.
#include "Duplicate.h"

#include <algorithm>

#include "DriveCtrl.h"
#include "FileOperationCallbackImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"Duplicate";
constexpr uint32_t kReparsePoint = 0x400;

uint64_t roundUp(uint64_t value, uint64_t unit) { return unit ? (value + unit - 1) / unit * unit : value; }

}  // namespace

uint32_t Duplicate::caughtCode(const char16_t* function, const std::function<uint32_t()>& body) {
  try {
    return body();
  } catch (const YQEUtilityLibException& e) {
    UTIL_LOG(kLogDebug, function, u"YQEUtilityLibException result=0x%08X", e.result);
    return e.result;
  } catch (const std::exception& e) {
    UTIL_LOG(kLogInfo, function, u"std::exception: what()=%hs", e.what());
    return UTIL_RESULT_STD_EXCEPTION;
  } catch (...) {
    UTIL_LOG(kLogInfo, function, u"unknown exception");
    return UTIL_RESULT_UNKNOWN_EXCEPTION;
  }
}

Duplicate::Duplicate() = default;
Duplicate::~Duplicate() = default;

void Duplicate::useFiles(YQEUtility::FileOperationCallback* files) {
  if (files) {
    m_files = files;
    return;
  }
  if (!m_localFiles) m_localFiles = std::make_unique<FileOperationCallbackImpl>();
  m_files = m_localFiles.get();
}

std::string Duplicate::mediaUniqueId(const std::array<uint8_t, 44>& record) {
  return trimChar(std::string(record.begin(), record.begin() + 32), ' ');
}

std::u16string Duplicate::volumeRoot(const std::u16string& path) {
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    const size_t server = path.find(u'\\', 2);
    if (server == std::u16string::npos) return path;
    const size_t share = path.find(u'\\', server + 1);
    if (share == std::u16string::npos) return path + u"\\";
    return path.substr(0, share + 1);
  }
  return path.substr(0, 2) + u"\\";
}

uint32_t Duplicate::getFilesDuplicateMedia(const std::u16string& drivePath, const std::u16string& sourceFolder,
                                           bool copyCM, bool protect, YQEUtility::DuplicateFileSummary& summary) {
  const uint32_t result = caughtCode(u"Duplicate::getFilesDuplicateMediaImpl", [&] {
    getFilesDuplicateMediaImpl(drivePath, sourceFolder, copyCM, protect, summary);
    return 0u;
  });
  // A failed preparation gives the source back (protection and eject lock undone).
  if (result != 0) m_sourceDrive.reset();
  return result;
}

void Duplicate::getFilesDuplicateMediaImpl(const std::u16string& drivePath, const std::u16string& sourceFolder,
                                           bool copyCM, bool protect, YQEUtility::DuplicateFileSummary& summary) {
  constexpr const char16_t* kFunction = u"Duplicate::getFilesDuplicateMediaImpl";
  summary = {};
  const std::u16string folder = sourceFolder.empty() ? u"\\" : sourceFolder;
  m_drivePath = drivePath;
  m_sourceDrive = std::make_unique<DriveCtrl>(drivePath, false);
  checkStep(m_sourceDrive->open(), kFunction, u"open error");
  bool present = false;
  checkStep(m_sourceDrive->checkMediaExist(&present), kFunction, u"checkMediaExist error");
  if (!present) {
    UTIL_LOG(kLogInfo, kFunction, u"media is not exist");
    UTIL_THROW(UTIL_RESULT_NO_MEDIA, kFunction);
  }
  if (m_sourceDrive->close() != 0) UTIL_LOG(kLogInfo, kFunction, u"close error");
  checkStep(m_sourceDrive->openReadOnly(), kFunction, u"open error");
  checkStep(m_sourceDrive->lockEject(true), kFunction, u"lockEject(true) error");
  m_sourceDrivePath = drivePath;
  m_sourceFolder = folder.back() == u'\\' ? folder : folder + u"\\";
  if (protect) checkStep(m_sourceDrive->protectVolumeFromChange(), kFunction, u"protectVolumeFromChange error");
  std::array<uint8_t, 44> identity{};
  checkStep(m_sourceDrive->getVolumeIdentityInformation(&identity), kFunction, u"getVolumeIdentityInformation error");
  m_mediaUniqueId = mediaUniqueId(identity);
  UTIL_LOG(kLogDebug, kFunction, u"MediaUniqueId=\"%hs\"", m_mediaUniqueId);

  FileTree tree;
  checkStep(makeFileList(*m_sourceDrive, m_sourceFolder, tree), kFunction, u"makeFileList error");
  m_dirCount = tree.dirCount;
  m_fileCount = tree.fileCount;
  summary.files = tree.fileCount;
  summary.totalBytes = tree.totalSize;
  m_backupRoot = std::make_shared<DirTemp>();
  m_fileMap.clear();
  if (tree.nodeCount != 0 && tree.root) {
    m_root = tree.root;
    buildFileMap(m_root, u"");
  } else {
    m_root = std::make_shared<Dir>();
  }
  m_root->temp = m_backupRoot;

  m_copyCM = copyCM;
  if (copyCM) {
    std::u16string label;
    if (m_sourceDrive->getVolumeLabel(&label)) {
      m_volumeLabel = label;
    } else {
      UTIL_LOG(kLogDebug, kFunction, u"getVolumeLabel error");
    }
    m_cmAttributes.clear();
    readCM(0x0806);
    readCM(0x1505);
    for (uint16_t id = 0x1580; id <= 0x159B; ++id) readCM(id);
  }
}

void Duplicate::buildFileMap(const std::shared_ptr<Dir>& dir, const std::u16string& prefix) {
  for (const FileEntry& file : dir->files) {
    DuplicateFileInfo info;
    info.relativePath = prefix + file.name;
    info.source = &file;
    info.parent = dir;
    info.isSymbolicLink = (file.attributes & kReparsePoint) != 0;
    m_fileMap.emplace(info.isSymbolicLink ? 0 : file.uniqueId, std::move(info));
  }
  for (const auto& sub : dir->dirs) buildFileMap(sub, prefix + sub->name + u"\\");
}

void Duplicate::readCM(uint16_t id) {
  CMAttribute attribute{id, 0, {}};
  if (m_sourceDrive->readCMAttribute(id, &attribute.format, &attribute.value) != 0) {
    UTIL_LOG(kLogInfo, u"Duplicate::readCM", u"RWKFSCTL_READ_ATTRIBUTE 0x%04X error", unsigned{id});
    return;
  }
  m_cmAttributes.push_back(std::move(attribute));
}

uint64_t Duplicate::neededBytes(uint64_t unit, const uint64_t* singleFileSize) const {
  if (singleFileSize) return roundUp(*singleFileSize, unit);
  uint64_t needed = 0;
  for (const auto& [key, info] : m_fileMap) needed += roundUp(info.source->size, unit);
  return needed;
}

uint32_t Duplicate::checkDuplicateMedia(uint32_t kind, const std::u16string& destination, bool format, bool& rewritable,
                                        uint32_t& check, YQEUtility::FileOperationCallback* files) {
  useFiles(files);
  return checkDuplicateMediaImpl(kind, destination, format, rewritable, check, nullptr);
}

uint32_t Duplicate::judgeCartridgeRoom(CartridgeRoom room, uint64_t needed, bool& rewritable, uint32_t& check,
                                      const RoomQueries& queries) {
  constexpr const char16_t* kFunction = u"Duplicate::checkDuplicateMediaImpl";
  auto ask = [&room](const std::function<uint32_t(CartridgeRoom&)>& query) { return query ? query(room) : 0u; };
  if (room.format) {
    rewritable = room.mediumType == 0x53 || room.mediumType == 0xE2 || room.mediumType == 0xE4 || room.mediumType == 0xE6;
  }
  uint32_t limit = 0;
  if (room.mediumType == 0xF2) {
    limit = 800000;
  } else if (room.volumeType == 0 || room.volumeType == 1) {
    limit = room.volumeType == 0 ? 60000 : 240000;
  } else {
    UTIL_LOG(kLogInfo, kFunction, u"invalid VolumeType(%u) error", unsigned{room.volumeType});
    return UTIL_RESULT_DUPLICATE_VOLUME_TYPE;
  }
  if (const uint32_t r = ask(queries.fileCount); r != 0) return r;
  const uint64_t destinationFiles = room.format ? 0 : room.destinationFiles;
  const uint64_t destinationDirs = room.format ? 1 : room.destinationDirs;
  const uint64_t total = destinationFiles + destinationDirs + room.sourceFiles + room.sourceDirs;
  if (total > limit) {
    UTIL_LOG(kLogInfo, kFunction, u"(%u dirs + %u files) + (%u dirs + %u files) > %u", unsigned(destinationDirs),
             unsigned(destinationFiles), room.sourceDirs, room.sourceFiles, limit);
    check = 2;
    return 0;
  }
  if (const uint32_t r = ask(queries.space); r != 0) return r;
  const bool wholeVolume = room.format && rewritable;
  const uint64_t available = wholeVolume ? room.totalBytes : room.freeBytes;
  if (available < needed) {
    UTIL_LOG(kLogInfo, kFunction, u"RVS(%llu) < ATFS(%llu)", available, needed);
    check = 1;
    return 0;
  }
  if (const uint32_t r = ask(queries.discUsage); r != 0) return r;
  const uint64_t rest = (available - needed) & ~uint64_t{0xFFFF};
  // The metadata reserve per disc to come, in 64 bits: the counts of large volumes overflow 32.
  uint64_t reserve = room.volumeType == 0
                         ? ((room.sourceDirs + 3 * (destinationFiles + room.sourceFiles) + destinationDirs) * 22528 +
                            total * 3300) / 10
                         : total * 25828 / 10;
  reserve = roundUp(reserve, kCartridgeBlock);
  const int64_t discs = int64_t{room.totalDiscs} - (wholeVolume ? 0 : room.lastWrittenDisc);
  const bool tooLittle = discs > 0 && rest < reserve * static_cast<uint64_t>(discs);
  if (tooLittle) {
    UTIL_LOG(kLogInfo, kFunction, u"RVS(%llu) < FSMS(%llu) x (TND(%u) - CDI(%u))", available, reserve,
             unsigned{room.totalDiscs}, unsigned{room.lastWrittenDisc});
  }
  check = tooLittle ? 1 : 0;
  return 0;
}

uint32_t Duplicate::checkDuplicateMediaImpl(uint32_t kind, const std::u16string& destination, bool format,
                                            bool& rewritable, uint32_t& check, const uint64_t* singleFileSize) {
  constexpr const char16_t* kFunction = u"Duplicate::checkDuplicateMediaImpl";
  auto diskSpace = [&](const std::u16string& root, YQEUtility::FileOperationCallback::DiskSpace& space) -> uint32_t {
    if (m_files->getDiskFreeSpace(root, space)) return 0;
    UTIL_LOG(kLogInfo, kFunction, u"GetDiskFreeSpaceW(%ls) error GetLastError=%u", root, GetLastError());
    return UTIL_RESULT_DUPLICATE_FREE_SPACE;
  };
  if (kind != JOV_DRIVE) {
    YQEUtility::FileOperationCallback::DiskSpace space{};
    if (const uint32_t r = diskSpace(volumeRoot(destination), space); r != 0) return r;
    UTIL_LOG(kLogDebug, kFunction, u"bytesClusters=%llu,freeSpaceSize=%llu)", space.bytesPerCluster,
             space.freeBytesAvailable);
    const uint64_t needed = neededBytes(space.bytesPerCluster, singleFileSize);
    check = space.freeBytesAvailable < needed ? 1 : 0;
    if (check) UTIL_LOG(kLogInfo, kFunction, u"RVS(%llu) < ATFS(%llu)", space.freeBytesAvailable, needed);
    return 0;
  }
  const std::u16string drivePath = destination.substr(0, 2);
  DriveCtrl drive(drivePath, false);
  if (const uint32_t r = drive.openReadOnly(); r != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"openReadOnly(%ls) error", drivePath);
    return r;
  }
  RWKFS_MOUNT_INFORMATION mount{};
  if (const uint32_t r = drive.getMountInformation(&mount); r != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"getMountInformation(%ls) error", drivePath);
    return r;
  }
  CartridgeRoom room;
  room.mediumType = mount.MediumType;
  room.volumeType = mount.VolumeType >> 4;
  room.format = format;
  room.sourceFiles = singleFileSize ? 1 : m_fileCount;
  room.sourceDirs = singleFileSize ? 0 : m_dirCount;
  RoomQueries queries;
  queries.fileCount = [&](CartridgeRoom& r) {
    const uint32_t result = drive.getFileCount(&r.destinationFiles, &r.destinationDirs);
    if (result != 0) UTIL_LOG(kLogInfo, kFunction, u"getFileCount(%ls) error", drivePath);
    return result;
  };
  queries.space = [&](CartridgeRoom& r) {
    YQEUtility::FileOperationCallback::DiskSpace space{};
    if (const uint32_t result = diskSpace(drivePath + u"\\", space); result != 0) return result;
    r.totalBytes = space.totalBytes;
    r.freeBytes = space.freeBytesAvailable;
    return 0u;
  };
  queries.discUsage = [&](CartridgeRoom& r) {
    std::array<uint8_t, 24> usage{};
    const uint32_t result = drive.getDiscUsageInformation(&usage);
    if (result != 0) {
      UTIL_LOG(kLogInfo, kFunction, u"getDiscUsageInformation(%ls) error", drivePath);
      return result;
    }
    r.totalDiscs = usage[0];
    r.lastWrittenDisc = usage[3];
    return 0u;
  };
  return judgeCartridgeRoom(room, neededBytes(kCartridgeBlock, singleFileSize), rewritable, check, queries);
}

uint32_t Duplicate::checkReadonly(const std::u16string& destination, YQEUtility::FileOperationCallback* files) {
  constexpr const char16_t* kFunction = u"Duplicate::checkReadonly";
  FileOperationCallbackImpl local;
  YQEUtility::FileOperationCallback* ops = files ? files : &local;
  const std::u16string root = volumeRoot(destination);
  bool readOnly = false;
  if (!ops->getVolumeAttribute(root, readOnly)) {
    UTIL_LOG(kLogInfo, kFunction, u"getVolumeAttribute(%ls) error", root);
    return UTIL_RESULT_DUPLICATE_VOLUME_ATTRIBUTE;
  }
  if (readOnly) return UTIL_RESULT_DUPLICATE_READ_ONLY;
  uint32_t attributes = 0;
  if (!ops->getFileAttribute(destination, attributes)) {
    UTIL_LOG(kLogInfo, kFunction, u"getFileAttribute(%ls) error", destination);
    return UTIL_RESULT_DUPLICATE_FOLDER_ATTRIBUTE;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !ops->setFileAttribute(destination, attributes & ~FILE_ATTRIBUTE_READONLY)) {
    UTIL_LOG(kLogInfo, kFunction, u"setFileAttribute(%ls) error", destination);
    return UTIL_RESULT_DUPLICATE_CLEAR_READ_ONLY;
  }
  return 0;
}

uint32_t Duplicate::isSameMedia(bool& same) {
  constexpr const char16_t* kFunction = u"Duplicate::isSameMedia";
  DriveCtrl drive(m_sourceDrivePath, false);
  checkStep(drive.openReadOnly(), kFunction, u"open error");
  std::array<uint8_t, 44> identity{};
  checkStep(drive.getVolumeIdentityInformation(&identity), kFunction, u"getVolumeIdentityInformation error");
  const std::string now = mediaUniqueId(identity);
  UTIL_LOG(kLogDebug, kFunction, u"MediaUniqueId org=\"%hs\" now=\"%hs\"", m_mediaUniqueId, now);
  same = now == m_mediaUniqueId;
  if (drive.close() != 0) UTIL_LOG(kLogInfo, kFunction, u"close error");
  return 0;
}

uint32_t Duplicate::close(YQEUtility::FileOperationCallback* files) {
  useFiles(files);
  if (m_backupRoot) delTemp(*m_backupRoot);
  return 0;
}

void Duplicate::delTemp(const DirTemp& dir) {
  constexpr const char16_t* kFunction = u"Duplicate::delTemp";
  for (const auto& child : dir.dirs) {
    delTemp(*child);
    if (!m_files->deleteDirectory(child->path)) UTIL_LOG(kLogInfo, kFunction, u"deleteDirectory(%ls) error", child->path);
  }
  for (const std::u16string& file : dir.files) {
    if (!m_files->deleteFile(file)) UTIL_LOG(kLogInfo, kFunction, u"deleteFile(%ls) error", file);
  }
}

uint32_t Duplicate::checkSrcDrive(uint32_t mode) {
  constexpr const char16_t* kFunction = u"Duplicate::checkSrcDrive";
  if (mode == 2) return 0;
  if (!m_sourceDrive) {
    UTIL_LOG(kLogInfo, kFunction, u"m_pDriveCtrl is NULL");
    return 0;
  }
  return caughtCode(kFunction, [&] {
    RWKFS_MOUNT_INFORMATION mount{};
    return m_sourceDrive->getMountInformation(&mount) == 0 ? 0u : UTIL_RESULT_OPEN;
  });
}

uint32_t Duplicate::checkDestDrive(uint32_t kind, const std::u16string& destination) {
  if (kind != JOV_DRIVE) return 0;
  return caughtCode(u"Duplicate::checkDestDrive", [&] {
    DriveCtrl drive(destination.substr(0, 2), false);
    if (drive.openReadOnly() != 0) return UTIL_RESULT_OPEN;
    drive.close();
    return 0u;
  });
}

}  // namespace YqeUtilityLib
