// What the Divar knows of drive models and cartridge kinds without asking a drive: the media type and
// file limit of a mount record, the nominal capacities, the supported models with their generation,
// interface and transfer rates, and the library's rules on a mount record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "LibDriveIf.h"

namespace JOVDriveModels {

// A media type code (1 SL-WO, 2 DL-WO, 3 QL-WO, 4 SL-RE, 5 DL-RE, 6 TL-RE, 7 TL-WO, 8 TL-WO(G3); 0 none).
int32_t mediaTypeOf(uint8_t mediumType);
// The most files the volume can hold.
uint32_t maxFileCountOf(const LibDriveIf::RWKFS_MOUNT_INFORMATION& record);
// The nominal capacity in bytes (decimal units); 0 for a type without one.
uint64_t nominalCapacityOf(int32_t mediaType);

// The utility library's rules on a driver record.
bool isFormattable(const LibDriveIf::RWKFS_MOUNT_INFORMATION& record);
bool isRestoreCapacityRequired(const LibDriveIf::RWKFS_MOUNT_INFORMATION& record);
bool isFinalizable(const LibDriveIf::RWKFS_MOUNT_INFORMATION& record);

struct Model {
  const char* name;
  int32_t generation;
  bool fibreChannel;
  char rateClass;  // 'A' to 'D'
};
// The model whose name equals `name` exactly (case-sensitive); none for another product.
std::optional<Model> findModel(const std::string& name);
// Whether the model reads the drive serial number in its long form (the generation-3 models).
bool usesLongSerial(const std::string& name);

// A nominal transfer rate in Mbit/s and its column of the efficiency table; (0, 22) means none.
struct TransferRate {
  int32_t rate = 0;
  int32_t column = 22;
  bool operator==(const TransferRate&) const = default;
};
TransferRate transferRateOf(char rateClass, int32_t mediaType, bool forWrite, bool verified);

}  // namespace JOVDriveModels
