// The explanation of a drive alarm: the pair's text id, and the language it is loaded in.
#include <gtest/gtest.h>

#include "AlarmMessage.h"
#include "base/text.h"
#include "ui/resources.h"

namespace {

constexpr LANGID kEnglish = 1033, kItalian = 0x0410;

CString englishText(UINT id) {
  SetThreadUILanguage(kEnglish);
  CString text;
  text.LoadString(id);
  SetThreadUILanguage(0);
  return text;
}

TEST(AlarmMessage, EveryPairOfTheTableAndTheMisses) {
  const struct Case {
    uint8_t category;
    uint16_t code;
    UINT id;  // 0: no text
  } cases[] = {
      {0x00, 0x000, 700}, {0x00, 0x001, 0},   {0x21, 0x001, 717}, {0x21, 0x100, 722}, {0x21, 0x101, 729},
      {0x21, 0x102, 730}, {0x21, 0x000, 0},   {0x6D, 0x000, 717}, {0x6D, 0x001, 721}, {0x6D, 0x002, 729},
      {0x51, 0x500, 701}, {0x51, 0x020, 701}, {0x51, 0x021, 716}, {0x50, 0x010, 701}, {0x50, 0x011, 701},
      {0x54, 0x008, 701}, {0x54, 0x006, 712}, {0x54, 0x009, 702}, {0x54, 0x000, 703}, {0x54, 0x001, 703},
      {0x54, 0x002, 703}, {0x54, 0x003, 703}, {0x54, 0x004, 704}, {0x54, 0x005, 704}, {0x54, 0x007, 704},
      {0x54, 0x200, 706}, {0x54, 0x201, 706}, {0x54, 0x300, 723}, {0x54, 0x00A, 0},   {0x20, 0x117, 719},
      {0x20, 0x000, 714}, {0x20, 0xFFFF, 714}, {0x20, 0x116, 714}, {0x3E, 0x501, 713}, {0x3E, 0x500, 715},
      {0x95, 0x517, 704}, {0x95, 0x518, 704}, {0x95, 0x50D, 707}, {0x95, 0x51D, 707}, {0x95, 0x50E, 708},
      {0x95, 0x50F, 728}, {0x95, 0x51F, 728}, {0x95, 0x52F, 728}, {0x95, 0x52A, 724}, {0x53, 0x502, 706},
      {0x37, 0x901, 707}, {0x37, 0xA01, 707}, {0x37, 0xB01, 707}, {0x37, 0xC01, 707}, {0x37, 0x900, 708},
      {0x37, 0xA00, 708}, {0x37, 0xB00, 708}, {0x37, 0xC00, 708}, {0x47, 0x901, 707}, {0x47, 0xA01, 707},
      {0x47, 0xB01, 707}, {0x47, 0xC01, 707}, {0x47, 0x900, 0},   {0x52, 0x00B, 709}, {0x52, 0x08B, 709},
      {0x72, 0x10B, 709}, {0x72, 0x18B, 709}, {0x6F, 0xE00, 710}, {0x8F, 0xE80, 710}, {0x6F, 0xF00, 710},
      {0x8F, 0xF80, 710}, {0x6F, 0xE03, 711}, {0x8F, 0xE83, 711}, {0x6F, 0xF03, 711}, {0x8F, 0xF83, 711},
      {0x22, 0x001, 718}, {0x3F, 0x511, 720}, {0x91, 0x552, 725}, {0x91, 0x553, 726}, {0x91, 0x554, 727},
      {0x91, 0x555, 0},   {0x91, 0x556, 732}, {0x91, 0x557, 0},   {0x91, 0x558, 733}, {0x91, 0x559, 734},
      {0x02, 0x605, 731}, {0x02, 0x685, 731}, {0x12, 0x705, 731}, {0x12, 0x785, 731}, {0x12, 0x606, 0},
      {0xFF, 0x000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << unsigned(c.category) << "-" << c.code);
    const CString text = getAlarmMessageID(c.category, c.code, kEnglish);
    if (c.id == 0) {
      EXPECT_TRUE(text.IsEmpty()) << jov::Utf16ToUtf8(text.GetString());
    } else {
      EXPECT_FALSE(text.IsEmpty());
      EXPECT_EQ(text, englishText(c.id)) << c.id;
    }
  }
  // The texts themselves, as the string table holds them.
  EXPECT_EQ(getAlarmMessageID(0x00, 0, kEnglish), CString(u"The Velarion Drive is functioning normally."));
  EXPECT_EQ(getAlarmMessageID(0x3F, 0x511, kEnglish),
            CString(u"The time for replacement of air filter has been reached.\nReplace the air filter immediately."));
}

// Language 0 is the program's current language; any other is loaded in that language whatever the
// program's is.
TEST(AlarmMessage, LanguageOfTheText) {
  const CString english = u"The Velarion Drive is functioning normally.";
  const CString italian = u"Unita Velarion in funzione.";
  SetThreadUILanguage(kItalian);
  EXPECT_EQ(getAlarmMessageID(0x00, 0x000, 0), italian);
  EXPECT_EQ(getAlarmMessageID(0x00, 0x000, kEnglish), english);
  EXPECT_EQ(getAlarmMessageID(0x00, 0x000, kItalian), italian);
  EXPECT_EQ(getAlarmMessageID(0x95, 0x50D, kEnglish), englishText(707));
  SetThreadUILanguage(kEnglish);
  EXPECT_EQ(getAlarmMessageID(0x00, 0x000, 0), english);
  EXPECT_EQ(getAlarmMessageID(0x00, 0x000, kItalian), italian);
  // A language whose table lacks the text gives none rather than another language's.
  EXPECT_TRUE(getAlarmMessageID(0x95, 0x50D, kItalian).IsEmpty());
  SetThreadUILanguage(0);
}

TEST(AlarmMessage, EveryLanguageOfTheUtilityHoldsTheTexts) {
  for (const LANGID language : {0x0409, 0x0411, 0x0407, 0x0C0A, 0x040C, 0x0412, 0x0804, 0x0404})
    for (UINT id = 700; id <= 734; ++id)
      EXPECT_NE(FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), LANGID(language)), nullptr)
          << std::hex << language << std::dec << " " << id;
  EXPECT_FALSE(getAlarmMessageID(0x3F, 0x511, 0x0411).IsEmpty());
}

}  // namespace
