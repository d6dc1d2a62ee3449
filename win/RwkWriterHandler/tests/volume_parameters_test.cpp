// The volume parameter record from the settings and from the driver's mount information.
#include "volume_parameters.h"

#include "host_fixture.h"
#include "registry/winreg.h"

namespace {

using namespace jov::writerhandler;

class VolumeParameters : public HostFixture {
 protected:
  static void Set(const char16_t* key, const char16_t* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  static void SetText(const char16_t* key, const char16_t* name, const std::u16string& text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(2 * text.size() + 2));
    RegCloseKey(k);
  }
  static constexpr const char16_t* kSettings = u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings";
  static constexpr const char16_t* kJovsvc = u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc";
};

TEST_F(VolumeParameters, SettingsAndTheirDefaults) {
  Set(kJovsvc, u"MaxWriteRetryR", 4);
  _Volume_Param p;
  p.pckdWrtMaxFNum = 5;
  GetVolumeParamFromRegistry(p);
  EXPECT_EQ(p.maxWriteRetryR, 4u);
  EXPECT_EQ(p.pckdWrtEndSects, 0x200000u);
  EXPECT_EQ(p.dfltFsFlshPlcy, 1u);

  Set(kSettings, u"RecInhibit", 1);
  Set(kSettings, u"VerifyOnWrite", 0);
  Set(kSettings, u"DiscSpanInhibit", 2);
  Set(kSettings, u"PckdWrtMaxFNum", 100);
  SetText(kSettings, u"DiscSpanThld", u"77");
  GetVolumeParamFromRegistry(p);
  EXPECT_EQ(p.recInhibit, 0x00040000u);
  EXPECT_FALSE(p.verifyOnWrite);
  EXPECT_FALSE(p.discSpanInhibit) << "only 1 inhibits";
  EXPECT_EQ(p.discSpanThld, 0u) << "a text is not taken";
  EXPECT_EQ(p.pckdWrtMaxFNum, 100u);
  Set(kSettings, u"DiscSpanInhibit", 1);
  GetVolumeParamFromRegistry(p);
  EXPECT_TRUE(p.discSpanInhibit);
}

TEST_F(VolumeParameters, TheDriverWriteProtectReasonsAreAdded) {
  Boot();
  _Volume_Param p;
  p.recInhibit = 0x00040000;
  EXPECT_TRUE(GetVolumeParamFromYmudfs(u'E', p));
  EXPECT_EQ(p.recInhibit & 0x00040000u, 0x00040000u);
  EXPECT_FALSE(GetVolumeParamFromYmudfs(u'1', p));
  EXPECT_FALSE(GetVolumeParamFromYmudfs(u'Q', p));
}

}  // namespace
