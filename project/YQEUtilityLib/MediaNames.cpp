// The cartridge naming rules and the tables of the known cartridges.
#include "MediaNames.h"

#include <cstdio>

namespace YqeUtilityLib {
namespace {

struct ModelRow {
  const char* manufacturer;
  uint8_t policy, discs, mediumType;
  const char* model;
};
constexpr ModelRow kModels[] = {
    {"ZARV    ", 1, 12, 0xE1, "KWC300R"},  {"ZARV    ", 1, 12, 0xE2, "KWC300RE"},
    {"ZARV    ", 1, 12, 0xE3, "KWC600R"},  {"ZARV    ", 1, 12, 0xE4, "KWC600RE"},
    {"ZARV    ", 1, 12, 0xE6, "KWC1200RE"}, {"ZARV    ", 1, 12, 0xE7, "KWC1500R"},
    {"ZARV    ", 1, 11, 0xF1, "KWC3300R"}, {"ZARV    ", 1, 11, 0xF2, "KWC5500R"},
    {"QORVEN  ", 1, 11, 0xF2, "LWC5500R"},
};

struct NameRow {
  uint8_t policy, discs, mediumType, generation, typeAttribute;
  uint64_t capacity;
};
constexpr NameRow kNames[] = {
    {1, 12, 0xE1, 1, 0x80, 0x45EB800000},  {1, 12, 0xE2, 1, 0x00, 0x45EB800000},
    {1, 12, 0xE3, 1, 0x80, 0x8BD7000000},  {1, 12, 0xE4, 1, 0x00, 0x8BD7000000},
    {1, 12, 0xE6, 1, 0x00, 0x117AF800000}, {1, 12, 0xE7, 1, 0x80, 0x165A2000000},
    {1, 11, 0xF1, 2, 0x80, 0x3005B140000}, {1, 11, 0xF2, 3, 0x80, 0x500954BF000},
};

}  // namespace

void makeCartridgeName(char (&names)[kCartridgeNameSize + kCartridgeProductSize], uint8_t generation,
                       uint8_t mediumTypeAttribute, uint64_t capacity) {
  const char* typeName = "Unknown-Type";
  const char* shortForm = "??";
  switch (mediumTypeAttribute) {
    case 0x00: typeName = "Rewritable", shortForm = "RE"; break;
    case 0x01: typeName = "Cleaning", shortForm = "CL"; break;
    case 0x80: typeName = "Write-Once", shortForm = "WO"; break;
    default: break;
  }
  uint64_t gb = capacity / 1000000000;
  uint64_t power = 1;
  while (power <= gb && power < 0x1999999999999999ull) power *= 10;  // stays below overflow
  if (const uint64_t unit = power / 100; unit >= 1) gb = (gb + unit / 2) / unit * unit;
  std::snprintf(names, kCartridgeNameSize, "KWC%u-%s-%llu", static_cast<unsigned>(generation), shortForm,
                static_cast<unsigned long long>(gb));
  std::snprintf(names + kCartridgeNameSize, kCartridgeProductSize, "Velarion %u %s %lluGB",
                static_cast<unsigned>(generation), typeName, static_cast<unsigned long long>(gb));
}

std::optional<std::string> tableMediumModel(const std::string& manufacturer, uint8_t policy, uint8_t discs,
                                            uint8_t mediumType) {
  for (const ModelRow& row : kModels) {
    if (manufacturer == row.manufacturer && policy == row.policy && discs == row.discs && mediumType == row.mediumType)
      return row.model;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> tableCartridgeName(uint8_t policy, uint8_t discs, uint8_t mediumType) {
  for (const NameRow& row : kNames) {
    if (policy != row.policy || discs != row.discs || mediumType != row.mediumType) continue;
    char names[kCartridgeNameSize + kCartridgeProductSize] = {};
    makeCartridgeName(names, row.generation, row.typeAttribute, row.capacity);
    return {names, names + kCartridgeNameSize};
  }
  return {"UnknownMedia", "Unknown Media"};
}

void deriveAlarmCode(std::optional<YQEUtility::DriveAlarmCode>& alarm, uint32_t mountStatus) {
  if (!alarm || alarm->category != 0 || alarm->code != 0) return;
  switch (mountStatus) {
    case 0x80000003: alarm = YQEUtility::DriveAlarmCode{0x22, 0x001, 0}; break;
    case 0x80000600: alarm = YQEUtility::DriveAlarmCode{0x91, 0x556, 0}; break;
    case 0x80000004: alarm = YQEUtility::DriveAlarmCode{0x91, 0x559, 0}; break;
    default: break;
  }
}

}  // namespace YqeUtilityLib
