// The rollback: finds the earlier states of the cartridge's volume (its metadata file entries), lets
// the user preview one through a mount of the driver at that state, and on confirmation makes the
// driver return the volume to it for good. One object per operation, on the operation thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MetadataSearch.h"
#include "Progress.h"
#include "YQEUtilityLib.h"

namespace YqeUtilityLib {

constexpr uint32_t UTIL_RESULT_ROLLBACK_REFUSED = 0x05000001;      // medium not supported, or drive exchanged
constexpr uint32_t UTIL_RESULT_ROLLBACK_BAD_VOLUME = 0x05000002;   // the volume after apply
constexpr uint32_t UTIL_RESULT_ROLLBACK_PREVIEW_DISC = 0x05000003;
constexpr uint32_t UTIL_RESULT_ROLLBACK_REQUEST = 0x05000005;      // the RollbackPoint key
constexpr uint32_t UTIL_RESULT_ROLLBACK_ILLEGAL_ANSWER = 0x05000101;
constexpr uint32_t UTIL_RESULT_ROLLBACK_INVALID_INDEX = 0x05000102;

class Rollback : public MetadataSearch {
 public:
  Rollback(ProcessCallback* progress, YQEUtility::RollbackCallback* callback, const std::u16string& drivePath);

  // 0 once the volume is back at the chosen state and mounted normally; every failure and cancel throws.
  uint32_t doRollback();

 private:
  void searchRollbackPoint(bool fromStart);
  // true: go on with the next disc; false: a point was chosen during the search.
  bool searchRollbackPointOnDisc(bool resume);
  bool isUninitialized();
  // Records the sector as a rollback point when it is a metadata file entry; the entry, or null.
  std::unique_ptr<FileEntryDescriptor> parseMetadata(DataArray& data, uint32_t sectorIndex, uint32_t lsn);
  // Mounts the volume at point `index`; the preview's state.
  uint32_t preview(uint32_t index, bool* full, bool* failed);
  void apply(bool full);
  // Locks the volume again before an answer is carried out, asking the user to close what holds it.
  void lockForAnswer(uint32_t answer);
  void doCancel(bool relock, uint32_t answer);
  uint32_t ask(uint32_t status, const std::vector<uint32_t>* orderNumbers, uint32_t* index, bool* full);
  [[noreturn]] void cancelled(bool relock, uint32_t answer, const std::u16string& message);

  Progress m_progress;
  YQEUtility::RollbackCallback* m_callback;
  bool m_searchFinished = false;
  uint8_t m_lastWrittenSlot = 0;
  uint32_t m_slotCount = 0;
  uint32_t m_loadedDiscStatus = 0;  // of the loaded write-once disc, read by its uninitialized test
  bool m_backward = false;
  bool m_mfeFromMemory = false;  // m_mfeLSN came from the cartridge memory, not yet confirmed
  bool m_pointChosen = false;
  // The disc in the drive when the search began (-1: none or unknown). A cancel has the driver mount
  // the volume again only after a preview, or when the search loaded another disc.
  int m_slotAtStart = -1;
  bool m_remountOnCancel = false;
  uint32_t m_chosenIndex = 0;
  std::vector<MetadataPoint> m_points;
  std::optional<std::vector<uint32_t>> m_orderNumbers;
};

}  // namespace YqeUtilityLib
