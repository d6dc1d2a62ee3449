// The shared helpers of the Utility's windows: result messages from the string tables in every language,
// the operation log's result texts, the product's log settings in the registry, the log export's folder.
#include <gtest/gtest.h>

#include <set>

#include "Resource.h"
#include "Util.h"
#include "YQEUtilityLib.h"
#include "registry/winreg.h"
#include "testsupport/temp_machine.h"
#include "ui/resources.h"

namespace {

const std::u16string kSuffix = u"\n(Error Code : 0x%08X)\n";

std::u16string suffixOf(uint32_t code) { return jov::Format(kSuffix.c_str(), code); }

TEST(UtilMessages, MessageAndIconByKindAndCode) {
  const struct Case {
    unsigned kind;
    uint32_t code;
    std::u16string message;
    UINT icon;
  } cases[] = {
      {1, 0x1000001, u"Recording is inhibited.", MB_ICONEXCLAMATION},
      {2, 0xFF0003, u"An internal error occurred during processing.", MB_ICONSTOP},
      {1, 0xFF0003, u"", MB_ICONEXCLAMATION},  // not a code of the format
      {11, 0x10001, u"", MB_ICONEXCLAMATION},  // no such kind
      {0, 0x10001, u"", MB_ICONEXCLAMATION},
      {2, 0x230104, u"Inaccessible to the media.\nThe media may be damaged, or the management area of the disc is not\nwritten correctly.",
       MB_ICONEXCLAMATION},  // inside a range of codes
      {2, 0x230107, u"", MB_ICONEXCLAMATION},  // past it
      {9, 0x700000B, u"Unable to check the media.\nChecking media is discontinued due to an error.", MB_ICONEXCLAMATION},
      {1, 0x210007,
       u"Unable to perform formatting.\nAnother program is using a file on the volume. Terminate that program,\nand then try again formatting.",
       MB_ICONEXCLAMATION},
      {6, 0x150100, u"An internal error occurred during processing.", MB_ICONSTOP},
      {7, 0xA000002, u"Operational mode has not been changed.\nOperational mode setting is discontinued due to an error.",
       MB_ICONEXCLAMATION},
      {10, 0xF00FFFF, u"Quitted the salvage.", MB_ICONEXCLAMATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " 0x" << std::hex << c.code);
    CString text;
    UINT icon = 0;
    Util::getErrorMessage(c.kind, c.code, text, icon);
    EXPECT_EQ(text.str(), c.message + suffixOf(c.code));
    EXPECT_EQ(icon, c.icon);
  }
  CString text;
  UINT icon = 0;
  Util::getErrorMessage(1, 0x1000001, text, icon);
  EXPECT_EQ(text.str(), u"Recording is inhibited.\n(Error Code : 0x01000001)\n");
}

TEST(UtilMessages, ResultLogTexts) {
  const struct Case {
    uint32_t code;
    std::u16string text;
  } cases[] = {
      {0x220002, u"The drive is unsupported."},      {0x220003, u"No cartridge is injected."},
      {0x1000001, u"The media cannot be formatted."}, {0x1000002, u"The volume is corrupted."},
      {0x3000002, u"The volume is corrupted."},      {0x5000002, u"The volume is corrupted."},
      {0x3000001, u"The media cannot be finalized."}, {0x5000001, u"Unable to perform the roll-back."},
      {0x5000003, u"The media is unsupported."},     {0x3000003, u""},
      {0x210007, u""},                               {0, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Util::getResultLogText(c.code), c.text) << std::hex << c.code;
}

// Every string the result messages use stands in each of the eight languages' tables.
TEST(UtilMessages, EveryMessageInEveryLanguage) {
  const std::set<UINT> ids = {IDS_INTERNAL_ERROR, 153, 174, IDS_ERROR_CODE, 385, 600, 601, 602, 603, 604, 605, 606,
                              607, 608, 609, 610, 611, 612, 613, 614, 615, 616, 617, 618, 619, 620, 621, 622, 623,
                              624, 625, 626, 627, 628, 629, 630, 631, 632, 633, 634, 635, 636, 637, 638, 639, 640,
                              641, 642, 644, 645, 646, 647, 654};
  const LANGID languages[] = {0x0409, 0x0411, 0x0407, 0x0C0A, 0x040C, 0x0412, 0x0804, 0x0404};
  for (const LANGID language : languages) {
    SetThreadUILanguage(language);
    for (const UINT id : ids) {
      // A string's block must be in the language's own table, not found through the fallback.
      EXPECT_NE(FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), language), nullptr)
          << std::hex << language << std::dec << " " << id;
      CString text;
      EXPECT_TRUE(text.LoadString(id)) << std::hex << language << std::dec << " " << id;
    }
  }
  SetThreadUILanguage(0);
}

class UtilSettings : public ::testing::Test {
 protected:
  static void setValue(const std::u16string& key, const WCHAR* name, DWORD type, const void* data, size_t bytes) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), DWORD(bytes)), ERROR_SUCCESS);
    RegCloseKey(handle);
  }
  static void setText(const std::u16string& key, const WCHAR* name, const std::u16string& value) {
    setValue(key, name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
  }
  static void setNumber(const std::u16string& key, const WCHAR* name, DWORD value) {
    setValue(key, name, REG_DWORD, &value, sizeof(value));
  }

  const std::u16string product_ = u"SOFTWARE\\Zarv Corporation\\Velarion Software";
  jov::testing::TempMachine machine_;
};

TEST_F(UtilSettings, LogSettingOfAProgram) {
  // A missing program subkey leaves the caller's values.
  CString folder(u"kept");
  DWORD count = 7, size = 9;
  Util::getLogSetting(u"jovsvc", folder, &count, &size);
  EXPECT_EQ(folder.str(), u"kept");
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(size, 9u);

  // A subkey without values: the default folder, the limits as they were.
  setNumber(product_ + u"\\jovsvc", u"Other", 1);
  Util::getLogSetting(u"jovsvc", folder, &count, &size);
  EXPECT_EQ(folder.str(), u"C:\\Program Files\\Zarv\\Velarion Software\\log\\");
  EXPECT_EQ(count, 7u);

  // A folder without its final backslash gets one; one with it stays; the limits are read.
  setText(product_ + u"\\jovsvc", u"LogFolder", u"D:\\logs");
  setNumber(product_ + u"\\jovsvc", u"MaxLogFileNum", 12);
  setNumber(product_ + u"\\jovsvc", u"MaxLogFileSize", 4096);
  Util::getLogSetting(u"jovsvc", folder, &count, &size);
  EXPECT_EQ(folder.str(), u"D:\\logs\\");
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(size, 4096u);
  setText(product_ + u"\\jovsvc", u"LogFolder", u"D:\\logs\\");
  Util::getLogSetting(u"jovsvc", folder);
  EXPECT_EQ(folder.str(), u"D:\\logs\\");

  // A limit stored as text is no number: the caller's value stays.
  setText(product_ + u"\\utility", u"MaxLogFileNum", u"12");
  count = 3;
  Util::getLogSetting(u"utility", folder, &count);
  EXPECT_EQ(count, 3u);
}

TEST_F(UtilSettings, LogExportDestination) {
  EXPECT_EQ(Util::getLogExportDestination().str(), u"C:\\") << "the system drive";
  setText(product_ + u"\\utility", u"LogExportDestination", u"D:\\export");
  EXPECT_EQ(Util::getLogExportDestination().str(), u"D:\\export\\");
}

TEST_F(UtilSettings, DefaultVolumeType) {
  EXPECT_EQ(Util::getDefaultVolType(), 0u) << "the defaults' without settings";
  YqeUtilityLib::YQEUtility::UserSetting setting;
  setting.defaultVolType = 1;
  ASSERT_EQ(YqeUtilityLib::YQEUtility::setUserSetting(setting), 0u);
  EXPECT_EQ(Util::getDefaultVolType(), 1u);
}

}  // namespace
