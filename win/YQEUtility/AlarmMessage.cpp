#include "AlarmMessage.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "ui/resources.h"

namespace {

// One row of the alarm table: a category, its codes and the text's string id. A row without codes
// covers every code of its category.
struct AlarmRow {
  uint8_t category;
  std::initializer_list<uint16_t> codes;
  UINT stringId;
};

const AlarmRow kAlarmRows[] = {
    {0x00, {0x000}, 700},
    {0x21, {0x001}, 717},
    {0x21, {0x100}, 722},
    {0x21, {0x101}, 729},
    {0x21, {0x102}, 730},
    {0x6D, {0x000}, 717},
    {0x6D, {0x001}, 721},
    {0x6D, {0x002}, 729},
    {0x51, {0x500, 0x020}, 701},
    {0x51, {0x021}, 716},
    {0x50, {0x010, 0x011}, 701},
    {0x54, {0x008}, 701},
    {0x54, {0x006}, 712},
    {0x54, {0x009}, 702},
    {0x54, {0x000, 0x001, 0x002, 0x003}, 703},
    {0x54, {0x004, 0x005, 0x007}, 704},
    {0x54, {0x200, 0x201}, 706},
    {0x54, {0x300}, 723},
    {0x20, {0x117}, 719},
    {0x20, {}, 714},
    {0x3E, {0x501}, 713},
    {0x3E, {0x500}, 715},
    {0x95, {0x517, 0x518}, 704},
    {0x95, {0x50D, 0x51D}, 707},
    {0x95, {0x50E}, 708},
    {0x95, {0x50F, 0x51F, 0x52F}, 728},
    {0x95, {0x52A}, 724},
    {0x53, {0x502}, 706},
    {0x37, {0x901, 0xA01, 0xB01, 0xC01}, 707},
    {0x37, {0x900, 0xA00, 0xB00, 0xC00}, 708},
    {0x47, {0x901, 0xA01, 0xB01, 0xC01}, 707},
    {0x52, {0x00B, 0x08B, 0x10B, 0x18B}, 709},
    {0x72, {0x00B, 0x08B, 0x10B, 0x18B}, 709},
    {0x6F, {0xE00, 0xE80, 0xF00, 0xF80}, 710},
    {0x8F, {0xE00, 0xE80, 0xF00, 0xF80}, 710},
    {0x6F, {0xE03, 0xE83, 0xF03, 0xF83}, 711},
    {0x8F, {0xE03, 0xE83, 0xF03, 0xF83}, 711},
    {0x22, {0x001}, 718},
    {0x3F, {0x511}, 720},
    {0x91, {0x552}, 725},
    {0x91, {0x553}, 726},
    {0x91, {0x554}, 727},
    {0x91, {0x556}, 732},
    {0x91, {0x558}, 733},
    {0x91, {0x559}, 734},
    {0x02, {0x605, 0x685, 0x705, 0x785}, 731},
    {0x12, {0x605, 0x685, 0x705, 0x785}, 731},
};

// The first row that names the pair; rows of single codes come before a category's catch-all.
UINT alarmStringId(uint8_t category, uint16_t code) {
  for (const AlarmRow& row : kAlarmRows) {
    if (row.category != category) continue;
    if (row.codes.size() == 0) return row.stringId;
    for (uint16_t listed : row.codes)
      if (listed == code) return row.stringId;
  }
  return 0;
}

// The string `id` of the program's resources in exactly `language`; empty when that language's table
// lacks it.
CString loadStringInLanguage(UINT id, LANGID language) {
  HINSTANCE module = AfxGetResourceHandle();
  HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), language);
  if (!found) return CString();
  const auto* block = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  const size_t words = SizeofResource(module, found) / 2;
  if (!block) return CString();
  auto word = [&](size_t i) {
    WORD w;
    std::memcpy(&w, block + 2 * i, 2);
    return w;
  };
  // Sixteen counted strings; ours is the (id % 16)-th.
  size_t at = 0;
  for (UINT i = 0; i < (id & 15); ++i) {
    if (at >= words) return CString();
    at += 1 + word(at);
  }
  if (at >= words) return CString();
  const size_t length = std::min<size_t>(word(at), words - at - 1);
  std::u16string text(length, u'\0');
  std::memcpy(text.data(), block + 2 * (at + 1), length * sizeof(WCHAR));
  return CString(text);
}

}  // namespace

CString getAlarmMessageID(uint8_t category, uint16_t code, LANGID language) {
  const UINT id = alarmStringId(category, code);
  if (id == 0) return CString();
  if (language != 0) return loadStringInLanguage(id, language);
  CString text;
  text.LoadString(id);
  return text;
}
