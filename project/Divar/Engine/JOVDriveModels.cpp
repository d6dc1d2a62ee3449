#include "JOVDriveModels.h"

#include <array>

#include "DriveCtrl.h"

namespace JOVDriveModels {
namespace {

constexpr std::array<Model, 8> kModels{{
    {"VMT-K11U", 1, false, 'A'},
    {"VMT-K12U", 1, false, 'B'},
    {"VMT-K12F", 1, true, 'B'},
    {"VMT-K210U", 2, false, 'C'},
    {"VMT-K210F", 2, true, 'C'},
    {"VMT-K310U", 3, false, 'D'},
    {"VMT-K310F", 3, true, 'D'},
    {"VLT-K410F", 3, true, 'D'},
}};

// The rates of a rate class for a group of media types: read, write, write with verification.
struct RateRow {
  char rateClass;
  int32_t firstType, lastType;
  TransferRate read, write, verified;
};
constexpr RateRow kRates[] = {
    {'A', 1, 3, {330, 5}, {210, 1}, {105, 2}},   {'A', 4, 5, {330, 5}, {110, 2}, {55, 2}},
    {'A', 6, 6, {330, 5}, {130, 2}, {65, 2}},    {'B', 1, 2, {1000, 3}, {530, 0}, {350, 1}},
    {'B', 3, 3, {1100, 3}, {510, 0}, {310, 1}},  {'B', 4, 5, {1000, 3}, {200, 1}, {130, 2}},
    {'B', 6, 6, {660, 4}, {230, 1}, {160, 2}},   {'C', 1, 2, {1000, 9}, {530, 6}, {350, 7}},
    {'C', 3, 3, {1100, 9}, {510, 6}, {310, 7}},  {'C', 4, 5, {1000, 9}, {200, 7}, {130, 8}},
    {'C', 6, 6, {660, 10}, {230, 7}, {160, 8}},  {'C', 7, 7, {1700, 13}, {450, 12}, {450, 12}},
    {'D', 1, 2, {1000, 17}, {530, 14}, {350, 15}}, {'D', 3, 3, {1100, 17}, {510, 14}, {310, 15}},
    {'D', 4, 5, {1000, 17}, {200, 15}, {130, 16}}, {'D', 6, 6, {660, 18}, {230, 15}, {160, 16}},
    {'D', 7, 7, {1700, 21}, {450, 20}, {450, 20}}, {'D', 8, 8, {2550, 21}, {675, 20}, {675, 20}},
};

YqeUtilityLib::RWKFS_MOUNT_INFORMATION libraryRecord(const LibDriveIf::RWKFS_MOUNT_INFORMATION& r) {
  return {r.MountStatus,  r.WriteProtectReasonFlags,         r.AccessMode, r.MediumType,
          r.VolumeStatus, r.VolumeTypeAndInformationVersion, r.Reserved};
}

}  // namespace

int32_t mediaTypeOf(uint8_t mediumType) {
  switch (mediumType) {
    case 0xE1: return 1;
    case 0xE3: return 2;
    case 0xE7: return 3;
    case 0xE2: return 4;
    case 0xE4: return 5;
    case 0xE6: return 6;
    case 0xE5:
    case 0xF1: return 7;
    case 0xF2: return 8;
    default: return 0;
  }
}

uint32_t maxFileCountOf(const LibDriveIf::RWKFS_MOUNT_INFORMATION& record) {
  switch (record.MediumType) {
    case 0xF2: return 800000;
    case 0xE5:
    case 0xF1: return 480000;
    default: return (record.VolumeTypeAndInformationVersion & 0xF0) ? 240000 : 60000;
  }
}

uint64_t nominalCapacityOf(int32_t mediaType) {
  switch (mediaType) {
    case 1:
    case 4: return 300'000'000'000ull;
    case 2:
    case 5: return 600'000'000'000ull;
    case 3: return 1'500'000'000'000ull;
    case 6: return 1'200'000'000'000ull;
    case 7: return 3'300'000'000'000ull;
    case 8: return 5'500'000'000'000ull;
    default: return 0;
  }
}

bool isFormattable(const LibDriveIf::RWKFS_MOUNT_INFORMATION& record) {
  return YqeUtilityLib::DriveCtrl::isAllDeleteAllowed(libraryRecord(record));
}
bool isRestoreCapacityRequired(const LibDriveIf::RWKFS_MOUNT_INFORMATION& record) {
  return YqeUtilityLib::DriveCtrl::isRestoreCapacityRequired(libraryRecord(record));
}
bool isFinalizable(const LibDriveIf::RWKFS_MOUNT_INFORMATION& record) {
  return YqeUtilityLib::DriveCtrl::isFinalizeAllowed(libraryRecord(record));
}

std::optional<Model> findModel(const std::string& name) {
  for (const Model& model : kModels) {
    if (name == model.name) return model;
  }
  return std::nullopt;
}

bool usesLongSerial(const std::string& name) {
  const auto model = findModel(name);
  return model && model->generation == 3;
}

TransferRate transferRateOf(char rateClass, int32_t mediaType, bool forWrite, bool verified) {
  for (const RateRow& row : kRates) {
    if (row.rateClass == rateClass && mediaType >= row.firstType && mediaType <= row.lastType) {
      return !forWrite ? row.read : verified ? row.verified : row.write;
    }
  }
  return {};
}

}  // namespace JOVDriveModels
