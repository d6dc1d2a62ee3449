#include "emu/models.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace jov::emu {
namespace {

constexpr uint32_t kMiB = 1024 * 1024;

constexpr std::array<DriveModel, 9> kModels{{
    {5, "ZARV    ", "YQE-T2          ", "1.00", Bus::kNone, 1, 2 * kMiB, false, 20, 56},
    {6, "ZARV    ", "VMT-K11U        ", "1198", Bus::kUsb, 1, 2 * kMiB, false, 20, 56, "3A5C0111"},
    {7, "ZARV    ", "VMT-K12U        ", "1652", Bus::kUsb, 1, 2 * kMiB, false, 20, 120, "3A5C0112"},
    {8, "ZARV    ", "VMT-K12F        ", "1652", Bus::kFibreChannel, 1, 2 * kMiB, false, 20, 120},
    {9, "ZARV    ", "VMT-K210U       ", " 795", Bus::kUsb, 2, 2 * kMiB, false, 20, 120, "3A5C0210"},
    {10, "ZARV    ", "VMT-K210F       ", " 795", Bus::kFibreChannel, 2, 2 * kMiB, false, 20, 120},
    {11, "ZARV    ", "VMT-K310U       ", "1.06", Bus::kUsb, 3, 1 * kMiB, true, 32, 120, "3A5C0310"},
    {12, "ZARV    ", "VMT-K310F       ", "1.06", Bus::kFibreChannel, 3, 2 * kMiB, true, 32, 120},
    {13, "QORVEN  ", "VLT-K410F       ", "1.06", Bus::kFibreChannel, 3, 2 * kMiB, true, 32, 120},
}};

constexpr std::array<MediumInfo, 11> kMedia{{
    {0x53, false, 12, 11'230'464, 1, 1, "", "YMRE 23GB"},
    {0xD2, true, 12, 62'500'000, 1, 1, "", "YMR 128GB"},
    {0xE1, true, 12, 12'219'392, 1, 1, "KWC300R", "R 25GB"},
    {0xE2, false, 12, 12'219'392, 1, 1, "KWC300RE", "RE 25GB"},
    {0xE3, true, 12, 24'438'784, 1, 1, "KWC600R", "R 50GB"},
    {0xE4, false, 12, 24'438'784, 1, 1, "KWC600RE", "RE 50GB"},
    {0xE5, true, 12, 24'438'784, 1, 1, "", "Unknown"},
    {0xE6, false, 12, 48'878'592, 1, 1, "KWC1200RE", "RE 100GB"},
    {0xE7, true, 12, 62'500'864, 1, 1, "KWC1500R", "R 128GB"},
    {0xF1, true, 11, 146'487'168, 2, 2, "KWC3300R", "KQR 300GB"},
    {0xF2, true, 11, 244'143'360, 3, 2, "KWC5500R", "KQ2R 500GB"},
}};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

template <typename Table, typename Pred>
auto FindIn(const Table& table, Pred pred) -> decltype(&table[0]) {
  auto it = std::ranges::find_if(table, pred);
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

const DriveModel* FindDriveModel(uint32_t driveType) {
  return FindIn(kModels, [&](const DriveModel& m) { return m.driveType == driveType; });
}

const DriveModel* FindDriveModel(std::string_view product) {
  return FindIn(kModels, [&](const DriveModel& m) { return EqualNoCase(Trim(m.product), product); });
}

const MediumInfo* FindMedium(uint8_t code) {
  return FindIn(kMedia, [&](const MediumInfo& m) { return m.code == code; });
}

const MediumInfo* ParseMedium(std::string_view text) {
  if (auto m = FindIn(kMedia, [&](const MediumInfo& m) { return !m.model.empty() && EqualNoCase(m.model, text); })) {
    return m;
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) text.remove_suffix(1);
  unsigned code = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code, 16);
  if (ec != std::errc() || end != text.data() + text.size() || code > 0xFF) return nullptr;
  return FindMedium(uint8_t(code));
}

}  // namespace jov::emu
