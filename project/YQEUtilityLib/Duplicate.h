// Media duplication: the files of a cartridge volume (or of one of its folders) copied to a folder on
// another cartridge or volume, directly or in two steps through a backup folder. This unit holds the
// preparation (the source held read-only with its eject locked, its file map, its identity and
// cartridge-memory attributes), the destination checks, the test whether the source is still loaded and
// the closing with the removal of a backup.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Util.h"
#include "YQEUtilityLib.h"

namespace YqeUtilityLib {

class DriveCtrl;

constexpr uint32_t UTIL_RESULT_DUPLICATE_FREE_SPACE = 0x06000203;
constexpr uint32_t UTIL_RESULT_DUPLICATE_READ_ONLY = 0x06000204;
constexpr uint32_t UTIL_RESULT_DUPLICATE_CLEAR_READ_ONLY = 0x06000205;
constexpr uint32_t UTIL_RESULT_DUPLICATE_VOLUME_ATTRIBUTE = 0x06000206;
constexpr uint32_t UTIL_RESULT_DUPLICATE_FOLDER_ATTRIBUTE = 0x06000207;
constexpr uint32_t UTIL_RESULT_DUPLICATE_VOLUME_TYPE = 0x06000302;
constexpr uint32_t UTIL_RESULT_DUPLICATE_NOT_PREPARED = 0x06000303;
constexpr uint32_t UTIL_RESULT_DUPLICATE_CANCELLED = 0x0600FFFF;

// A directory the backup run created (the root stands for the backup folder) and the files written
// into it.
struct DirTemp {
  std::u16string path;
  std::vector<std::shared_ptr<DirTemp>> dirs;
  std::vector<std::u16string> files;
};

struct DuplicateFileInfo {
  std::u16string relativePath;  // below the source folder, no leading "\"
  const FileEntry* source = nullptr;
  std::u16string backupPath;
  std::u16string finalPath;
  uint8_t backupStatus = 0;
  uint8_t finalStatus = 0;
  std::optional<YQEUtility::FileOperationCallback::FileTimes> sourceTimes;
  std::weak_ptr<Dir> parent;
  bool written = false;
  bool isSymbolicLink = false;
  std::u16string linkTarget;
};

struct CMAttribute {
  uint16_t id;
  uint8_t format;
  std::vector<uint8_t> value;
};

class Duplicate {
 public:
  // Destination kinds: a folder on a cartridge drive, or on any other volume.
  static constexpr uint32_t JOV_DRIVE = 0;
  // Room kept per file: the cartridge writes whole 64 KiB blocks.
  static constexpr uint64_t kCartridgeBlock = 0x10000;

  // What the cartridge check weighs: the destination as mounted, and what the copy brings.
  struct CartridgeRoom {
    uint8_t mediumType = 0;
    uint8_t volumeType = 0;   // upper four bits of the mount information's byte 14
    bool format = false;      // the destination is formatted first
    uint32_t destinationFiles = 0, destinationDirs = 0;
    uint32_t sourceFiles = 0, sourceDirs = 0;
    uint64_t totalBytes = 0, freeBytes = 0;
    uint8_t totalDiscs = 0, lastWrittenDisc = 0;
  };

  Duplicate();
  virtual ~Duplicate();
  Duplicate(const Duplicate&) = delete;
  Duplicate& operator=(const Duplicate&) = delete;

  uint32_t getFilesDuplicateMedia(const std::u16string& drivePath, const std::u16string& sourceFolder, bool copyCM,
                                  bool protect, YQEUtility::DuplicateFileSummary& summary);
  uint32_t checkDuplicateMedia(uint32_t kind, const std::u16string& destination, bool format, bool& rewritable,
                               uint32_t& check, YQEUtility::FileOperationCallback* files);
  // singleFileSize: whether one file of that size still fits, in place of the whole file map.
  uint32_t checkDuplicateMediaImpl(uint32_t kind, const std::u16string& destination, bool format, bool& rewritable,
                                   uint32_t& check, const uint64_t* singleFileSize);
  static uint32_t checkReadonly(const std::u16string& destination, YQEUtility::FileOperationCallback* files);
  uint32_t isSameMedia(bool& same);
  // Removes what the backup run created in the backup folder (never the folder itself).
  uint32_t close(YQEUtility::FileOperationCallback* files);
  // Whether a failed file operation means that the drive is gone: 0 when it is usable.
  uint32_t checkSrcDrive(uint32_t mode);
  uint32_t checkDestDrive(uint32_t kind, const std::u16string& destination);

  // Copies the listed files: mode 0 to the destination, 1 to a backup folder, 2 from the backup copies to
  // the destination. policy 1: a file that could not be written is written again (at most kMaxRewrites
  // times) while the destination has room. The source is given back at the end.
  uint32_t doDuplicateMedia(uint32_t policy, uint32_t mode, uint32_t kind, const std::u16string& destination,
                            std::array<uint32_t, 8>& counters, std::vector<YQEUtility::DuplicateFileResult>& results,
                            bool restrictDiscSpanning, YQEUtility::DuplicateMediaCallback* callback,
                            YQEUtility::FileOperationCallback* files);
  static constexpr uint32_t kMaxRewrites = 3;
  static constexpr uint32_t kMaxGeneratedNames = 100000;

  // The destination's queries, each asked only when the judgement reaches it (so that a failing query
  // never hides an earlier verdict); a missing one leaves the room's figures as given.
  struct RoomQueries {
    std::function<uint32_t(CartridgeRoom&)> fileCount;  // destinationFiles, destinationDirs
    std::function<uint32_t(CartridgeRoom&)> space;      // totalBytes, freeBytes
    std::function<uint32_t(CartridgeRoom&)> discUsage;  // totalDiscs, lastWrittenDisc
  };
  // The check of a cartridge destination from its figures: check 0 fits, 1 too little space, 2 too many
  // files and directories; 0x06000302 for a volume type other than 0 and 1; a query's failure code.
  static uint32_t judgeCartridgeRoom(CartridgeRoom room, uint64_t needed, bool& rewritable, uint32_t& check,
                                     const RoomQueries& queries = {});
  // The root of a destination path: "\\server\share\" or "X:\".
  static std::u16string volumeRoot(const std::u16string& path);
  // The medium identity: the first 32 bytes of the volume identity record without surrounding spaces.
  static std::string mediaUniqueId(const std::array<uint8_t, 44>& record);

  const std::multimap<uint64_t, DuplicateFileInfo>& fileMap() const { return m_fileMap; }
  const std::vector<CMAttribute>& cmAttributes() const { return m_cmAttributes; }
  const std::optional<std::u16string>& volumeLabel() const { return m_volumeLabel; }
  const std::u16string& sourceFolder() const { return m_sourceFolder; }
  bool holdsSource() const { return m_sourceDrive != nullptr; }
  std::shared_ptr<DirTemp> backupRoot() const { return m_backupRoot; }

 private:
  class RecoverOutputFile;
  // The state of one copy run.
  struct Run {
    uint32_t policy = 0, mode = 0, kind = 0;
    std::u16string destination, root;
    bool restrictDiscSpanning = false;
    YQEUtility::DuplicateMediaCallback* callback = nullptr;
    bool cancelled = false;
    uint64_t filesDone = 0, bytesDone = 0, fileSize = 0, position = 0;
    uint32_t phase = 0;
  };

  uint32_t doDuplicateMediaImpl();
  uint32_t copyFile(DuplicateFileInfo& info, bool cartridge);
  uint32_t verifyFile(DuplicateFileInfo& info, std::vector<DuplicateFileInfo*>& again);
  bool verifySize(const std::u16string& path, uint64_t expected);
  void removeDestination(const std::u16string& path);
  uint32_t createDir(bool backup, const std::u16string& path, Dir& dir, bool skipSelf);
  void setAttributeDir(const std::u16string& path, const Dir& dir, bool skipSelf);
  uint32_t writeFileOpen(const std::u16string& root, const DuplicateFileInfo& info, uint32_t openType,
                         std::u16string& generated, HANDLE& handle);
  // Tries "<identity>_<counter>" names in the file's directory with `create`; its last result.
  uint32_t generatedName(const std::u16string& root, const DuplicateFileInfo& info, std::u16string& generated,
                         const std::function<uint32_t(const std::u16string&)>& create);
  uint32_t doRecover(const std::u16string& sourcePath, HANDLE destination, uint64_t position);
  void flushDestination(const std::u16string& destination);
  static bool isCommitNewTrackRequired(DriveCtrl& drive, uint64_t writeSize, bool testSize);
  void commitNewTrackIfRequired(const std::u16string& destination, uint64_t size);
  void writeCartridgeMemory();
  void report();
  void reportPosition(uint64_t position);
  bool cancelled();
  uint8_t& statusOf(DuplicateFileInfo& info) const;
  // Runs a step under the library's rule: its exception becomes the code it carries.
  static uint32_t caughtCode(const char16_t* function, const std::function<uint32_t()>& body);

  void getFilesDuplicateMediaImpl(const std::u16string& drivePath, const std::u16string& sourceFolder, bool copyCM,
                                  bool protect, YQEUtility::DuplicateFileSummary& summary);
  void buildFileMap(const std::shared_ptr<Dir>& dir, const std::u16string& prefix);
  void readCM(uint16_t id);
  // Sizes of the file map (or the single size) rounded up to `unit`.
  uint64_t neededBytes(uint64_t unit, const uint64_t* singleFileSize) const;
  void delTemp(const DirTemp& dir);
  void useFiles(YQEUtility::FileOperationCallback* files);

  std::unique_ptr<DriveCtrl> m_sourceDrive;
  std::u16string m_drivePath;
  std::u16string m_sourceDrivePath;
  std::u16string m_sourceFolder;
  std::string m_mediaUniqueId;
  bool m_copyCM = false;
  std::optional<std::u16string> m_volumeLabel;
  std::vector<CMAttribute> m_cmAttributes;
  YQEUtility::FileOperationCallback* m_files = nullptr;
  std::unique_ptr<YQEUtility::FileOperationCallback> m_localFiles;
  std::shared_ptr<Dir> m_root;
  uint32_t m_dirCount = 0;
  uint32_t m_fileCount = 0;
  std::shared_ptr<DirTemp> m_backupRoot;
  std::multimap<uint64_t, DuplicateFileInfo> m_fileMap;
  uint32_t m_renameCounter = 1;
  Run m_run;
  std::vector<uint8_t> m_buffer;
  std::map<const DuplicateFileInfo*, uint32_t> m_rewrites;
};

}  // namespace YqeUtilityLib
