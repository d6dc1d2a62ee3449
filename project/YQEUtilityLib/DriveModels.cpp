// The model tests by exact whole-name comparison.
#include "DriveModels.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace YqeUtilityLib {
namespace {
bool isOneOf(const std::string& productId, std::initializer_list<const char*> models) {
  return std::any_of(models.begin(), models.end(), [&](const char* model) { return productId == model; });
}
}  // namespace

bool isFibreChannelModel(const std::string& productId) {
  return isOneOf(productId, {"VMT-K12F", "VMT-K210F", "VMT-K310F", "VLT-K410F"});
}

bool isSupportedDriveModel(const std::string& productId) {
  return isOneOf(productId, {"VMT-K11U", "VMT-K12U", "VMT-K210U", "VMT-K310U"}) || isFibreChannelModel(productId);
}

bool isK12SeriesModel(const std::string& productId) { return isOneOf(productId, {"VMT-K12U", "VMT-K12F"}); }

bool isGeneration3Model(const std::string& productId) {
  return isOneOf(productId, {"VMT-K310U", "VMT-K310F", "VLT-K410F"});
}

std::optional<uint32_t> firmwareRevisionNumber(const std::string& revision) {
  uint64_t number = 0;
  bool digits = false;
  // Leading spaces, like every character but a digit, add nothing.
  for (const char c : revision) {
    if (c < '0' || c > '9') continue;
    number = number * 10 + uint64_t(c - '0');
    if (number > UINT32_MAX) return std::nullopt;
    digits = true;
  }
  if (!digits) return std::nullopt;
  return uint32_t(number);
}

}  // namespace YqeUtilityLib
