// JOVDriveObject: folder listings from the driver's child node lists with the MD5s it keeps, and the
// look-ups built on them (the job manager's cached one among them).
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include "DivarLog.h"
#include "JOVDriveObject.h"
#include "JOVUtil.h"
#include "LibDriveGuard.h"

namespace {

constexpr const char16_t* kSource = u"JovDriveObject";
constexpr uint32_t kFolderBit = 0x10;
constexpr uint32_t kReparseBit = 0x400;
constexpr uint32_t kEntryNameOffset = 48;
constexpr uint32_t kEntryNameUnits = 128;
constexpr uint16_t kMd5HashType = 3;
constexpr uint32_t kHashEntryHeader = 16;

template <typename T>
T readAt(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The entries of a child list: entry 0 the folder itself, then its children.
const uint8_t* entryOf(const LibDriveIf::NodeListBuffer& list, uint32_t index) {
  return list.buffer.get() + LibDriveIf::kNodeListHeaderSize + size_t(index) * LibDriveIf::kChildNodeEntrySize;
}

bool endsWithLnk(const std::u16string& name) {
  return QString::fromStdU16String(name).endsWith(QStringLiteral(".lnk"), Qt::CaseInsensitive);
}

bool isLocalFolder(const std::u16string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

template <typename R, typename Body>
R guarded(const char16_t* function, R failure, Body&& body) {
  return LibDriveGuard::guardedIn(kSource, function, failure, std::forward<Body>(body));
}

}  // namespace

#define LISTING_LOG(function, ...) DIVAR_LOG(DivarLog::kInfo, kSource, function, __VA_ARGS__)

// ---- Entries ---------------------------------------------------------------------------------------

std::u16string JOVDriveObject::nameOfEntry(const uint8_t* entry) {
  std::u16string name;
  for (uint32_t i = 0; i < kEntryNameUnits; ++i) {
    const char16_t unit = readAt<char16_t>(entry + kEntryNameOffset + i * 2);
    if (unit == 0) break;
    name.push_back(unit);
  }
  return name;
}

JOVFileAttribute JOVDriveObject::attributeOfEntry(const uint8_t* entry) {
  JOVFileAttribute attribute;
  attribute.size = readAt<uint64_t>(entry + 16);
  attribute.setAttributeBits(readAt<uint32_t>(entry + 24));
  attribute.setDiscNumbers(readAt<uint16_t>(entry + 28));
  attribute.setCreationTime(readAt<uint64_t>(entry + 32));
  attribute.setLastWriteTime(readAt<uint64_t>(entry + 40));
  return attribute;
}

bool JOVDriveObject::isHiddenFolderName(const std::u16string& name) {
  static const std::u16string kFolders[] = {u".Trashes", u".TemporaryItems", u".Spotlight-V100", u".fseventsd",
                                            u"System Volume Information"};
  return std::find(std::begin(kFolders), std::end(kFolders), name) != std::end(kFolders);
}

bool JOVDriveObject::isHiddenFileName(const std::u16string& name) {
  return name.rfind(u"._", 0) == 0 || name == u".DS_Store";
}

std::u16string JOVDriveObject::joinRoot(const std::u16string& root, const std::u16string& path) {
  if (path.empty()) return root;
  const bool rootEnds = !root.empty() && root.back() == u'\\';
  const bool pathBegins = path.front() == u'\\';
  if (rootEnds && pathBegins) return root + path.substr(1);
  if (rootEnds || pathBegins) return root + path;
  return root + u'\\' + path;
}

std::shared_ptr<JOVFileInfo> JOVDriveObject::fileInfoOfEntry(const uint8_t* entry, const std::u16string& folder,
                                                             const HashMap* hashes) {
  auto info = std::make_shared<JOVFileInfo>();
  info->name = nameOfEntry(entry);
  info->uniqueId = readAt<uint64_t>(entry);
  info->attributes = readAt<uint32_t>(entry + 24);
  info->size = readAt<uint64_t>(entry + 16);
  info->attribute = attributeOfEntry(entry);
  if (info->attributes & kReparseBit) {
    info->symLink = true;
    libDrive->getSymLinkTarget(joinRoot(driveRoot, folder), info->rawTarget, info->resolvedTarget, entry);
    info->targetIsFolder = info->isFolder();
  }
  if (hashes) {
    const auto found = hashes->find(info->uniqueId);
    if (found != hashes->end()) info->attribute->hashText = found->second;
  }
  return info;
}

// ---- Child lists and hashes ------------------------------------------------------------------------

void JOVDriveObject::parseHashList(const LibDriveIf::HashListData& reply, HashMap& hashes) {
  constexpr const char16_t* kFunction = u"JOVDriveObject::getChildListNode";
  LISTING_LOG(kFunction, u"NumOfHashReturned=%u", reply.NumOfHashReturned_);
  if (reply.NumOfHashReturned_ < reply.TotalNumOfHashInfo_) {
    LISTING_LOG(kFunction, u"listdata.NumOfHashReturned_(%u) < listdata.TotalNumOfHashInfo_(%u)",
                reply.NumOfHashReturned_, reply.TotalNumOfHashInfo_);
  }
  const uint32_t total = reply.TotalHashListLength;
  uint64_t position = 0;
  for (uint32_t i = 0; i < reply.NumOfHashReturned_; ++i) {
    if (position >= total) {
      LISTING_LOG(kFunction, u"TotalHashListLength=%u too small", total);
      break;
    }
    // The entry's fixed part must lie inside the list before its length is read.
    if (position + kHashEntryHeader > total) {
      LISTING_LOG(kFunction, u"bad size TotalHashListLength=%u < last position =%u", total,
                  static_cast<uint32_t>(position + kHashEntryHeader));
      break;
    }
    const uint8_t* entry = reply.entries + position;
    const uint16_t type = readAt<uint16_t>(entry + 8);
    const uint16_t length = readAt<uint16_t>(entry + 10);
    const uint64_t next = position + kHashEntryHeader + ((uint64_t(length) + 3) & ~uint64_t(3));
    if (next > total) {
      LISTING_LOG(kFunction, u"bad size TotalHashListLength=%u < last position =%u", total,
                  static_cast<uint32_t>(next));
      break;
    }
    if (length != 0 && type == kMd5HashType) {
      const QByteArray digest(reinterpret_cast<const char*>(entry + kHashEntryHeader), length);
      hashes.emplace(readAt<uint64_t>(entry), QString::fromLatin1(digest.toHex()));
    }
    position = next;
  }
  if (position != total) {
    LISTING_LOG(kFunction, u"TotalHashListLength=%u last position=%u", total, static_cast<uint32_t>(position));
  }
  LISTING_LOG(kFunction, u"Hash list analyze end");
}

bool JOVDriveObject::getChildListNode(const std::u16string& folder, LibDriveIf::NodeListBuffer& list,
                                      HashMap* hashes) {
  LibDriveIf::HashListData reply;
  bool listed = false;
  bool hashed = false;
  {
    std::lock_guard lock(driveMutex);
    if (!openVolume()) return false;
    listed = libDrive->getChildListNode(&volumeHandle, folder, list);
    if (hashes) hashed = libDrive->getHashList(&volumeHandle, folder, reply);
    closeVolume();
  }
  if (hashes && hashed && reply.buffer && reply.entries) parseHashList(reply, *hashes);
  return listed;
}

bool JOVDriveObject::getChildListNodeTest(const std::u16string& folder) {
  std::lock_guard lock(driveMutex);
  if (!openVolume()) return true;
  const bool exists = libDrive->getChildListNodeTest(&volumeHandle, folder);
  closeVolume();
  return exists;
}

bool JOVDriveObject::getFileListNode(const std::u16string& start, LibDriveIf::NodeListBuffer& list) {
  std::lock_guard lock(driveMutex);
  return libDrive->getFileListNode(driveRoot, start, list);
}

// ---- Listing one folder ----------------------------------------------------------------------------

bool JOVDriveObject::getChild(const std::u16string& path, ChildCollector& collector, bool withHash,
                              bool pathIsVolumeRelative, bool includeRoot) {
  return guarded(u"JOVDriveObject::getChild", false, [&] {
    // The driver takes backslashes only; the views name their folders with slashes ("E:/many").
    std::u16string folder = path;
    std::replace(folder.begin(), folder.end(), u'/', u'\\');
    if (!pathIsVolumeRelative && folder.compare(0, driveRoot.size(), driveRoot) == 0) folder.erase(0, driveRoot.size());
    if (folder.empty()) folder = u"\\";
    HashMap hashes;
    LibDriveIf::NodeListBuffer list;
    if (!getChildListNode(folder, list, withHash ? &hashes : nullptr)) return false;
    const bool withRoot = includeRoot && folder == u"\\" && list.count >= 1;
    collector.reserve(list.count > 0 ? list.count - 1 + (withRoot ? 1 : 0) : 0);
    if (withRoot) {
      const uint8_t* root = entryOf(list, 0);
      JOVPath record(nameOfEntry(root));
      record.setDir(readAt<uint32_t>(root + 24) & kFolderBit);
      collector.add(std::move(record), attributeOfEntry(root));
    }
    const std::u16string folderPath = joinRoot(driveRoot, folder);
    for (uint32_t i = 1; i < list.count; ++i) {
      const uint8_t* entry = entryOf(list, i);
      const std::u16string name = nameOfEntry(entry);
      JOVPath record(name);
      JOVFileAttribute attribute = attributeOfEntry(entry);
      record.setDir(readAt<uint32_t>(entry + 24) & kFolderBit);
      record.setSymLink(attribute.reparsePoint);
      if (attribute.reparsePoint) {
        record.setDir(false);
        std::u16string raw, resolved;
        libDrive->getSymLinkTarget(folderPath, raw, resolved, entry);
        record.setSymLinkTarget(raw, resolved);
        record.setDirTarget(isLocalFolder(resolved));
      } else if (endsWithLnk(name)) {
        // Only a file the system reports as a shortcut is one; Qt reports none outside Windows.
        const QFileInfo shortcut(QString::fromStdU16String(joinRoot(folderPath, name)));
        if (shortcut.isShortcut()) {
          const QString target = getSymLinkTargetPath(shortcut.filePath(), shortcut.symLinkTarget());
          record.setShortcut(true);
          record.setShortcutTarget(QDir::toNativeSeparators(shortcut.symLinkTarget()), QDir::toNativeSeparators(target));
          record.setDirTarget(QFileInfo(target).isDir());
        }
      }
      if (withHash && !record.isDir()) {
        const auto found = hashes.find(readAt<uint64_t>(entry));
        if (found != hashes.end()) attribute.hashText = found->second;
      }
      collector.add(std::move(record), std::move(attribute));
    }
    return true;
  });
}

QString JOVDriveObject::getSymLinkTargetPath(const QString& shortcutPath, const QString& target) {
  QString path = QDir::fromNativeSeparators(target);
  if (QDir::isRelativePath(path)) path = QFileInfo(shortcutPath).absolutePath() + u'/' + path;
  path = QDir::cleanPath(path);
  if (path.size() > 1 && path.endsWith(u'/') && !path.endsWith(QStringLiteral("//"))) path.chop(1);
  return path;
}

// ---- Folder results --------------------------------------------------------------------------------

namespace {

class InfoCollector : public JOVDriveObject::ChildCollector {
 public:
  explicit InfoCollector(JOVInfo& info) : info(info) {}
  void add(JOVPath path, JOVFileAttribute attribute) override {
    auto entry = std::make_shared<JOVPathInfo>(JOVPathInfo{std::move(path), std::move(attribute)});
    (entry->path.isDir() ? info.folders : info.files).push_back(std::move(entry));
  }

 private:
  JOVInfo& info;
};

class FindCollector : public JOVDriveObject::ChildCollector {
 public:
  void reserve(size_t count) override {
    handle = std::make_shared<FindHandle>();
    handle->entries.reserve(count);
  }
  void add(JOVPath path, JOVFileAttribute attribute) override {
    handle->entries.push_back(std::make_shared<JOVPathInfo>(JOVPathInfo{std::move(path), std::move(attribute)}));
  }
  std::shared_ptr<FindHandle> handle;
};

class ListCollector : public JOVDriveObject::ChildCollector {
 public:
  void reserve(size_t count) override { entries.reserve(count); }
  void add(JOVPath path, JOVFileAttribute attribute) override {
    entries.push_back({std::move(path), std::move(attribute)});
  }
  std::vector<JOVPathInfo> entries;
};

}  // namespace

bool JOVDriveObject::getFilesImpl(const std::u16string& path, JOVInfo& info, bool withHash,
                                  bool pathIsVolumeRelative) {
  InfoCollector collector(info);
  return getChild(path, collector, withHash, pathIsVolumeRelative, false);
}

bool JOVDriveObject::getFiles(const std::u16string& path, std::shared_ptr<JOVInfo>& info, bool withHash,
                              bool pathIsVolumeRelative) {
  return guarded(u"JOVDriveObject::getFiles", false, [&] {
    auto result = std::make_shared<JOVInfo>();
    if (!getFilesImpl(path, *result, withHash, pathIsVolumeRelative)) return false;
    info = std::move(result);
    return true;
  });
}

std::shared_ptr<FindHandle> JOVDriveObject::findFirst(const std::u16string& path) {
  FindCollector collector;
  if (!getChild(path, collector, true, false, false)) return nullptr;
  return collector.handle;
}

std::optional<JOVPath> JOVDriveObject::findNext(const std::shared_ptr<FindHandle>& handle,
                                                std::optional<JOVFileAttribute>& attribute) {
  attribute.reset();
  return guarded(u"JOVDriveObject::findNext", std::optional<JOVPath>(), [&]() -> std::optional<JOVPath> {
    if (!handle) return std::nullopt;
    if (handle->next >= handle->entries.size()) {
      // The entries go as soon as the last one was handed out.
      std::vector<std::shared_ptr<JOVPathInfo>>().swap(handle->entries);
      handle->next = 0;
      return std::nullopt;
    }
    const auto& entry = handle->entries[handle->next++];
    attribute = entry->attribute;
    return entry->path;
  });
}

// ---- Look-ups --------------------------------------------------------------------------------------

int JOVDriveObject::findFile(const std::u16string& path, std::shared_ptr<JOVFileInfo>& info, bool withHash) {
  return guarded(u"JOVDriveObject::findFile", 0, [&] {
    auto [folder, name] = JOVUtil::getFileNameOfPath(path);
    if (folder.empty()) folder = u"\\";
    // Transfer-list builds may overlap (an older one is detached, not stopped): the cache is shared.
    std::lock_guard lock(driveMutex);
    auto cached = childListCache.find(folder);
    if (cached == childListCache.end()) {
      HashMap hashes;
      LibDriveIf::NodeListBuffer list;
      if (!getChildListNode(folder, list, withHash ? &hashes : nullptr)) return 0;
      std::map<std::u16string, std::shared_ptr<JOVFileInfo>> names;
      for (uint32_t i = 0; i < list.count; ++i) {
        auto entry = fileInfoOfEntry(entryOf(list, i), folder, nullptr);
        if (withHash && !entry->symLink && !entry->isFolder()) {
          const auto found = hashes.find(entry->uniqueId);
          if (found != hashes.end()) entry->attribute->hashText = found->second;
        }
        names[i == 0 ? std::u16string() : entry->name] = std::move(entry);
      }
      cached = childListCache.emplace(folder, std::move(names)).first;
    }
    auto found = cached->second.find(name);
    if (found == cached->second.end()) {
      cached->second.emplace(name, nullptr);
      return 0;
    }
    if (!found->second) return 0;
    info = found->second;
    return info->isFolder() && !info->symLink ? 1 : 2;
  });
}

std::optional<JOVPath> JOVDriveObject::findFile(const std::u16string& path,
                                                std::optional<JOVFileAttribute>& attribute, bool withHash) {
  return guarded(u"JOVDriveObject::findFile", std::optional<JOVPath>(), [&]() -> std::optional<JOVPath> {
    std::u16string text = path;
    for (char16_t& unit : text) unit = unit == u'/' ? u'\\' : unit;
    if (text.compare(0, driveRoot.size(), driveRoot) == 0) text.erase(0, driveRoot.size());
    auto [folder, name] = JOVUtil::getFileNameOfPath(text);
    if (!name.empty()) {
      ListCollector collector;
      if (!getChild(folder.empty() ? u"\\" : folder, collector, withHash, true, false)) return std::nullopt;
      for (auto& entry : collector.entries) {
        if (entry.path.getPath() == name) {
          attribute = entry.attribute;
          return entry.path;
        }
      }
      return std::nullopt;
    }
    LibDriveIf::NodeListBuffer list;
    if (!getChildListNode(u"\\", list, nullptr) || list.count < 1) return std::nullopt;
    const uint8_t* root = entryOf(list, 0);
    JOVPath record(nameOfEntry(root));
    record.setDir(readAt<uint32_t>(root + 24) & kFolderBit);
    attribute = attributeOfEntry(root);
    return record;
  });
}

bool JOVDriveObject::findPath(const std::u16string& path, std::shared_ptr<JOVDirInfo>& info, bool withHash) {
  return guarded(u"JOVDriveObject::findPath", false, [&] {
    const std::u16string folder = path.empty() ? u"\\" : path;
    HashMap hashes;
    LibDriveIf::NodeListBuffer list;
    if (!getChildListNode(folder, list, withHash ? &hashes : nullptr)) return false;
    auto result = std::make_shared<JOVDirInfo>();
    for (uint32_t i = 1; i < list.count; ++i) {
      auto entry = fileInfoOfEntry(entryOf(list, i), folder, withHash ? &hashes : nullptr);
      if (entry->isFolder() && !entry->symLink) {
        if (!isHiddenFolderName(entry->name)) result->folders.push_back(entry);
      } else if (entry->symLink || !isHiddenFileName(entry->name)) {
        result->files.push_back(entry);
      }
    }
    info = std::move(result);
    return true;
  });
}

void JOVDriveObject::clearChildListCache() {
  std::lock_guard lock(driveMutex);
  childListCache.clear();
}
