// The volume check of a write-once cartridge: finds extended file entries that metadata written by the
// file system of other operating systems (Mac OS X, Linux) left unreferenced, has the driver test-mount
// each such metadata file entry and then mount the current state merged with what they bring back, and
// on the user's confirmation makes the driver write the merged metadata for good. One object per
// operation, on the operation thread; the list of files to salvage is read from another thread under
// the mutex the caller gives.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "MetadataSearch.h"
#include "Progress.h"
#include "YQEUtilityLib.h"

namespace YqeUtilityLib {

constexpr uint32_t UTIL_RESULT_SALVAGE_REFUSED = 0x0F000001;     // mount status, or drive exchanged
constexpr uint32_t UTIL_RESULT_SALVAGE_BAD_VOLUME = 0x0F000002;  // the volume after apply
constexpr uint32_t UTIL_RESULT_SALVAGE_PREVIEW_DISC = 0x0F000003;
constexpr uint32_t UTIL_RESULT_SALVAGE_REQUEST = 0x0F000005;     // the RollbackPoint key
constexpr uint32_t UTIL_RESULT_SALVAGE_NO_MFE = 0x0F000006;
constexpr uint32_t UTIL_RESULT_SALVAGE_ILLEGAL_ANSWER = 0x0F000101;
constexpr uint32_t UTIL_RESULT_SALVAGE_INVALID_INDEX = 0x0F000102;
constexpr uint32_t UTIL_RESULT_SALVAGE_NOT_RUNNING = 0x0F000103;

// Whether a metadata file entry written by another system may refer to unreferenced entries, judged by
// its implementation identifier (operating system and version) and its allocation descriptors alone:
// 0 no, 1 Mac OS X, 2 Linux. gen2: the medium's second-generation allocation rules.
uint32_t salvageCandidateKind(const FileEntryDescriptor& entry, bool gen2, const char16_t* function,
                              uint32_t counts[3]);

class Salvage : public MetadataSearch {
 public:
  // listMutex guards the list of files to salvage against getSalvageRequiredFile.
  Salvage(ProcessCallback* progress, YQEUtility::SalvageCallback* callback, const std::u16string& drivePath,
          std::mutex& listMutex);
  // Deletes every EFE cache file written.
  ~Salvage() override;

  uint32_t doSalvage();
  // The files that need salvage; the caller holds listMutex.
  const std::vector<YQEUtility::RequiredFileInformation>& requiredFiles() const { return m_requiredFiles; }

 private:
  struct Candidate {
    uint32_t osKind;
    SalvageFileInfoList list;
  };

  void searchSalvagePoint(bool fromStart);
  bool searchSalvagePointOnDisc(bool resume);
  bool getMFEPos(uint32_t* lsn);
  // Ends the search: the judgment, the end point, the reason in the log. Always true.
  bool finishSearch(const std::u16string& reason);
  bool isCandidateSalvagePoint(const FileEntryDescriptor& entry, uint32_t lsn, uint32_t fsdLsn, bool* error);
  void judgmentCandidateSalvagePoint();
  std::u16string makeEFECacheFile(bool final, const std::vector<std::span<const uint8_t>>& records);
  void setSalvagePoint(const MetadataPoint& point, uint32_t mode, const char16_t* function, const char16_t* message);
  // Dismounts for a RollbackPoint mount and opens the volume again (the check and merge mounts).
  void remount(const char16_t* function, RWKFS_MOUNT_INFORMATION* mount);
  uint32_t preview(bool* failed);
  void apply();
  void retry(uint32_t function);
  void doCancel(bool relock, uint32_t answer);
  // values: handed with the question (SEARCH_FINISH after a failed search: the search's result).
  uint32_t ask(uint32_t status, uint32_t* index, const std::vector<uint32_t>* values = nullptr);
  [[noreturn]] void cancelled(bool relock, uint32_t answer, const std::u16string& message);
  void logSummary();
  void setRequiredFiles(std::vector<YQEUtility::RequiredFileInformation> files);

  Progress m_progress;
  YQEUtility::SalvageCallback* m_callback;
  std::mutex& m_listMutex;
  bool m_searchFinished = false;
  bool m_svgApplied = false;
  bool m_noPrevLocFlow = false;
  bool m_formatPointKnown = false;
  uint32_t m_formatPointLSN = 0;
  bool m_gen2 = false;
  std::set<std::u16string> m_efeCacheFiles;
  std::vector<YQEUtility::RequiredFileInformation> m_requiredFiles;  // under m_listMutex
  bool m_pointChosen = false;
  bool m_salvagePointKnown = false;
  MetadataPoint m_salvagePoint;
  bool m_firstSlotKnown = false;
  uint8_t m_firstSlot = 0;
  std::u16string m_efeCacheFolder;
  bool m_preLocAbnormal = false;
  std::vector<Candidate> m_candidates;
  SalvageFileInfoList m_mergeList;
  std::string m_mediaID;
  uint8_t m_mediumType = 0;
  uint8_t m_startSlot = 0xFF;
  uint32_t m_startLSN = 0;
  uint8_t m_endSlot = 0xFF;
  uint32_t m_endLSN = 0;
  bool m_searchOK = false;
  uint32_t m_searchFailure = 0;  // the result of a failed search
  // Entries written by Windows, Mac OS X and Linux; candidates and unreferenced entries of the two.
  uint32_t m_entries[3] = {};
  uint32_t m_candidateCount[3] = {};
  uint32_t m_unreferenced[3] = {};
};

}  // namespace YqeUtilityLib
