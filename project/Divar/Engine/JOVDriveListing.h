// The records a drive object's folder listings hand out: one entry with its attribute, a folder's
// entries split into folders and files, an enumeration, the directory-update and export forms, and
// the cached look-up records of the job manager.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "JOVEngineTypes.h"
#include "JOVObject.h"

struct JOVPathInfo {
  JOVPath path;
  std::optional<JOVFileAttribute> attribute;
};

// One folder: its folders, then its files (links and shortcuts count as files).
struct JOVInfo {
  std::vector<std::shared_ptr<JOVPathInfo>> folders;
  std::vector<std::shared_ptr<JOVPathInfo>> files;
};

// An enumeration of one folder's entries; the entries go once the last one was handed out.
class FindHandle : public JOVObject {
 public:
  std::vector<std::shared_ptr<JOVPathInfo>> entries;
  size_t next = 0;
};

struct DirectoryInformation {
  std::u16string path;
  std::vector<std::pair<JOVPath, JOVFileAttribute>> entries;
};

struct FileTreeNode {
  JOVPath path;
  std::optional<JOVFileAttribute> attribute;
  std::vector<FileTreeNode> children;
};

// One entry of a child list as the job manager looks it up.
struct JOVFileInfo {
  std::u16string name;
  uint64_t uniqueId = 0;
  uint32_t attributes = 0;
  uint64_t size = 0;
  bool symLink = false;
  std::u16string rawTarget;
  std::u16string resolvedTarget;
  bool targetIsFolder = false;
  std::optional<JOVFileAttribute> attribute;

  bool isFolder() const { return (attributes & 0x10) != 0; }
};

struct JOVDirInfo {
  std::vector<std::shared_ptr<JOVFileInfo>> folders;
  std::vector<std::shared_ptr<JOVFileInfo>> files;
};
