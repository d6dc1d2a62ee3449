// The shared file helpers of the engines: a file's allocation and parity-stream name from the
// file-system driver, the zero test, and the volume's file tree from the driver's node list.
#include <cstring>

#include "DriveCtrl.h"
#include "Util.h"
#include "rwkfsctl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"Util";
constexpr size_t kNodeListHeader = 8;
constexpr size_t kNodeEntrySize = 288;
constexpr size_t kNodeNameOffset = 28;
constexpr size_t kNodeNameChars = 128;
constexpr size_t kAllocationEntrySize = 12;
constexpr size_t kStreamInfoSize = 536;
constexpr size_t kStreamNameOffset = 20;
constexpr uint32_t kDirectoryAttribute = 0x10;
constexpr uint32_t kReparseAttribute = 0x400;

template <typename T>
T readAt(const uint8_t* data, size_t offset) {
  T value;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

// A NUL-terminated UTF-16 name of at most `maxChars` characters at `data`.
std::u16string nameAt(const uint8_t* data, size_t maxChars) {
  std::u16string name;
  for (size_t i = 0; i < maxChars; ++i) {
    const char16_t c = readAt<char16_t>(data, i * sizeof(char16_t));
    if (c == u'\0') break;
    name.push_back(c);
  }
  return name;
}

uint32_t treeError() { return UTIL_RESULT_FAMILY_DUPLICATE | 0x301; }

}  // namespace

uint32_t getFileAlloc(bool isFile, uint32_t& count, HANDLE handle, std::unique_ptr<uint8_t[]>& buffer) {
  constexpr const char16_t* kFunction = u"getFileAlloc";
  const char* what = isFile ? "file" : "parity";
  uint32_t extents = 0;
  DWORD returned = 0;
  if (!wrapperDeviceIoControl(handle, RWKFSCTL_GET_FILE_ALLOCATION, nullptr, 0, &extents, sizeof extents, &returned,
                              nullptr)) {
    UTIL_LOG(kLogInfo, kFunction, u"DeviceIoControl(%hs, RWKFSCTL_GET_FILE_ALLOCATION) error GetLastError=%u", what,
             GetLastError());
    return 0x00120E00;
  }
  if (extents == 0) {
    UTIL_LOG(kLogInfo, kFunction, u"DeviceIoControl(%hs, RWKFSCTL_GET_FILE_ALLOCATION) TotalSpaceCount==0", what);
    return UTIL_RESULT_FAMILY_RECOVERY | (isFile ? 0x23 : 0x24);
  }
  count = extents;
  const size_t size = size_t(extents) * kAllocationEntrySize + 4;
  buffer = std::make_unique<uint8_t[]>(size);
  if (!wrapperDeviceIoControl(handle, RWKFSCTL_GET_FILE_ALLOCATION, nullptr, 0, buffer.get(), static_cast<DWORD>(size),
                              &returned, nullptr)) {
    UTIL_LOG(kLogInfo, kFunction, u"DeviceIoControl(%hs, RWKFSCTL_GET_FILE_ALLOCATION) error GetLastError=%u", what,
             GetLastError());
    return 0x00120E00;
  }
  return 0;
}

uint32_t getParityName(HANDLE handle, std::u16string& name) {
  constexpr const char16_t* kFunction = u"getParityName";
  uint32_t index = 0;
  std::vector<uint8_t> info(kStreamInfoSize);
  DWORD returned = 0;
  if (!wrapperDeviceIoControl(handle, RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO, &index, sizeof index, info.data(),
                              static_cast<DWORD>(info.size()), &returned, nullptr)) {
    UTIL_LOG(kLogInfo, kFunction, u"DeviceIoControl(RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO) error GetLastError=%u",
             GetLastError());
    return 0x00120D00;
  }
  const uint32_t streams = readAt<uint32_t>(info.data(), 0);
  if (streams == 0) {
    UTIL_LOG(kLogInfo, kFunction, u"TotalNumOfAlternateStream %u less than 1", streams);
    return UTIL_RESULT_FAMILY_RECOVERY | 0x21;
  }
  // The name from the driver ends at its NUL or at the end of the answer.
  name = nameAt(info.data() + kStreamNameOffset, (kStreamInfoSize - kStreamNameOffset) / sizeof(char16_t));
  UTIL_LOG(kLogDebug, kFunction, u"parity stream name=%ls, TotalNumOfAlternateStream=%u", name, streams);
  return 0;
}

bool isAllZero(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

uint32_t makeFileList(DriveCtrl& drive, const std::u16string& startPath, FileTree& tree) {
  constexpr const char16_t* kFunction = u"makeFileList";
  tree = FileTree{};
  uint32_t count = 0;
  if (const uint32_t result = drive.getFileNodeListNum(startPath, &count); result != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"getFileNodeListNum error =0x%X", result);
    return result;
  }
  tree.nodeCount = count;
  if (count == 0) return 0;
  std::vector<uint8_t> list(kNodeListHeader + size_t(count) * kNodeEntrySize);
  if (const uint32_t result = drive.getFileNodeList(startPath, &list, &count); result != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"getFileNodeList error =0x%X", result);
    return result;
  }
  return buildFileTree(list, count, startPath, tree);
}

uint32_t buildFileTree(const std::vector<uint8_t>& list, uint32_t count, const std::u16string& startPath,
                       FileTree& tree) {
  constexpr const char16_t* kFunction = u"makeFileList";
  // Only the entries that lie inside the list are read.
  const size_t available = list.size() < kNodeListHeader ? 0 : (list.size() - kNodeListHeader) / kNodeEntrySize;
  const size_t entries = std::min<size_t>(count, available);
  if (entries == 0) return 0;
  auto entryAt = [&](size_t i) { return list.data() + kNodeListHeader + i * kNodeEntrySize; };

  const std::u16string rootName =
      startPath == u"\\" ? startPath : startPath.substr(startPath.find_last_of(u'\\') + 1);
  const uint8_t* first = entryAt(0);
  const std::u16string firstName = nameAt(first + kNodeNameOffset, kNodeNameChars);
  if (firstName != rootName) {
    UTIL_LOG(kLogInfo, kFunction, u"RWKFSCTL_GET_FILE_NODE_LIST analize error root name(%s) not specified name(%s)",
             firstName, rootName);
    return treeError();
  }
  if (!(readAt<uint32_t>(first, 24) & kDirectoryAttribute)) {
    UTIL_LOG(kLogInfo, kFunction, u"RWKFSCTL_GET_FILE_NODE_LIST analize error root not has FILE_ATTRIBUTE_DIRECTORY");
    return treeError();
  }
  auto root = std::make_shared<Dir>();
  root->name = firstName;
  root->uniqueId = readAt<uint64_t>(first, 0);
  root->attributes = readAt<uint32_t>(first, 24);

  std::shared_ptr<Dir> current = root;
  for (size_t i = 1; i < entries; ++i) {
    const uint8_t* entry = entryAt(i);
    const uint64_t id = readAt<uint64_t>(entry, 0);
    const uint64_t parentId = readAt<uint64_t>(entry, 8);
    const uint64_t size = readAt<uint64_t>(entry, 16);
    const uint32_t attributes = readAt<uint32_t>(entry, 24);
    const std::u16string name = nameAt(entry + kNodeNameOffset, kNodeNameChars);
    // The parent is the current directory or one above it: the driver lists a directory before its
    // contents.
    std::shared_ptr<Dir> parent = current;
    while (parent && parent->uniqueId != parentId) parent = parent->parent.lock();
    if (!parent) {
      UTIL_LOG(kLogInfo, kFunction, u"RWKFSCTL_GET_FILE_NODE_LIST analize error name(%s) not found", name);
      return treeError();
    }
    current = parent;
    if (attributes & kReparseAttribute) {
      UTIL_LOG(kLogDebug, kFunction, u"%s is symlink", name);
      parent->files.push_back({name, id, attributes, 0});
      ++tree.fileCount;
    } else if (attributes & kDirectoryAttribute) {
      auto dir = std::make_shared<Dir>();
      dir->name = name;
      dir->uniqueId = id;
      dir->attributes = attributes;
      dir->parent = parent;
      parent->dirs.push_back(dir);
      current = dir;
      ++tree.dirCount;
    } else {
      parent->files.push_back({name, id, attributes, size});
      ++tree.fileCount;
      tree.totalSize += size;
    }
  }
  tree.root = root;
  return 0;
}

void makeFileListSub(FileSizeMap& files, const std::u16string& prefix, const Dir& dir) {
  for (const FileEntry& file : dir.files) files.emplace(prefix + file.name, file.size);
  for (const auto& child : dir.dirs) makeFileListSub(files, prefix + child->name + u"\\", *child);
}

}  // namespace YqeUtilityLib
