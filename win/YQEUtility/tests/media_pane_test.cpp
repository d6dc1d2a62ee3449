// The media pane against drive-information fixtures: every value text the tables give (media type by
// type and capacity group, mount state, write state in the order of its tests, serial number, volume
// type, capacities and counts only when mounted normally, write resource) and the button states,
// also while a write-protect change runs.
#include <gtest/gtest.h>

#include <optional>

#include "DriveManager.h"
#include "YQEMediaInfoView.h"
#include "dialog_driver.h"

namespace utility_test {
namespace {

using View = YQEMediaInfoView;

// A drive holding a cartridge of `type`, mounted normally, writable, with every fact present.
DriveInfo Medium(uint8_t type, uint32_t mount = 0, uint32_t flags = 0) {
  DriveInfo info;
  info.driveLetter = u'E';
  info.information.modelName = "VMT-K12U";
  YqeUtilityLib::YQEUtility::MediaStatus status;
  status.MountStatus = mount;
  status.WriteProtectReasonFlags = flags;
  status.MediumType = type;
  status.mountStatusSuccess = mount == 0;
  status.allDeleteAllowed = status.finalizeAllowed = status.supportedMediumType = true;
  status.cmWriteProtectValid = true;
  status.mediaCheckAllowed = true;
  info.information.mediaStatus = status;
  info.information.mediaSerialNumber = "SN0001";
  info.information.totalCapacity = 300000000000ull;
  info.information.freeSpace = 299000000000ull;
  info.information.fileCount = 12;
  info.information.directoryCount = 3;
  info.information.writeResource = 2;
  info.information.rewriteCount = 5;
  return info;
}

class MediaPane : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cmWriteRunning = false;
    ASSERT_TRUE(pane_.Create(View::IDD, &host_));
    pane_.ShowWindow(SW_SHOW);
  }
  void TearDown() override {
    pane_.DestroyWindow();
    g_cmWriteRunning = false;
  }
  // Shows `info` as the device tree does.
  void Show(const DriveInfo& info) {
    pane_.m_driveInfo = info;
    pane_.updateMediaInfo();
    pane_.updateButtons();
  }
  std::string Value(UINT id) { return Text8(pane_.m_hWnd, int(id)); }
  std::vector<bool> Buttons() {
    std::vector<bool> states;
    for (UINT id : {View::kRollback, View::kFormat, View::kFinalize, View::kRecoverFile, View::kDuplicate,
                    View::kCheckMedia, View::kWriteProtect})
      states.push_back(Enabled(pane_.m_hWnd, int(id)));
    return states;
  }
  HostWindow host_;
  View pane_;
};

TEST_F(MediaPane, TitleLabelsAndLayout) {
  EXPECT_EQ(Value(View::kTitle), "Media Information");
  EXPECT_EQ(Value(View::kSerialLabel), "Media Serial Number");
  EXPECT_EQ(Value(View::kSerial), "---");
  EXPECT_EQ(Value(View::kWriteProtect), "Write-protect");
  EXPECT_EQ(ClientRectOf(pane_.m_hWnd, View::kSerialLabel).TopLeft(), CPoint(225, 134));
  EXPECT_EQ(ClientRectOf(pane_.m_hWnd, View::kSerialLabel).Width(), 173);
  EXPECT_EQ(ClientRectOf(pane_.m_hWnd, View::kFiles).TopLeft(), CPoint(405, 358));
  EXPECT_EQ(ClientRectOf(pane_.m_hWnd, View::kWrite).Width(), 270);
  EXPECT_EQ(ClientRectOf(pane_.m_hWnd, View::kFormat), CRect(18, 288, 18 + 196, 288 + 26));
  EXPECT_EQ(ClientRectOf(pane_.m_hWnd, View::kWriteProtect).TopLeft(), CPoint(677, 240));
  EXPECT_EQ(ClientRectOf(pane_.m_hWnd, View::kPicture).Size(), CSize(210, 210));
  for (UINT hidden : {View::kVendor, View::kProduct, View::kCheckMedia, View::kWarning, View::kCheckRow3})
    EXPECT_FALSE(Visible(pane_.m_hWnd, int(hidden))) << hidden;
}

TEST_F(MediaPane, WithoutACartridgeEveryValueIsEmptyAndNoButtonWorks) {
  DriveInfo empty;
  empty.driveLetter = u'E';
  Show(empty);
  for (UINT id : {View::kSerial, View::kType, View::kMount, View::kWrite, View::kMessage, View::kCapacity, View::kFree,
                  View::kDirectories, View::kFiles, View::kResource, View::kFormatCount, View::kVolumeType})
    EXPECT_EQ(Value(id), "---") << id;
  EXPECT_EQ(Buttons(), std::vector<bool>(7, false));
  EXPECT_FALSE(Visible(pane_.m_hWnd, View::kSalvage));
}

TEST_F(MediaPane, MediaTypeAndVolumeTypeByTheirGroups) {
  struct Case {
    uint8_t type;
    const char* text;
    const char* parityOn;
  };
  const char* second = "PARITY ON (Max: 60000 files)";
  const Case cases[] = {{0xE1, "Velarion 1 Write-Once 300GB", second},  {0xE3, "Velarion 1 Write-Once 600GB", second},
                        {0xE7, "Velarion 1 Write-Once 1500GB", second}, {0xD2, "Velarion 1 Write-Once 1500GB", second},
                        {0xE2, "Velarion 1 Rewritable 300GB", second},  {0x53, "Velarion 1 Rewritable 300GB", second},
                        {0xE4, "Velarion 1 Rewritable 600GB", second},  {0xE6, "Velarion 1 Rewritable 1200GB", second},
                        {0xE5, "Velarion 2 Write-Once 3300GB", "PARITY ON (Max: 480000 files)"},
                        {0xF1, "Velarion 2 Write-Once 3300GB", "PARITY ON (Max: 480000 files)"},
                        {0xF2, "Velarion 3 Write-Once 5500GB", "PARITY ON (Max: 800000 files)"},
                        {0x99, "---", second}};
  for (const Case& c : cases) {
    Show(Medium(c.type));
    EXPECT_EQ(Value(View::kType), c.text) << int(c.type);
    EXPECT_EQ(Value(View::kVolumeType), c.parityOn) << int(c.type);
  }
  DriveInfo off = Medium(0xF2);
  off.information.mediaStatus->volumeTypeNibble = 1;
  Show(off);
  EXPECT_EQ(Value(View::kVolumeType), "PARITY OFF (Max: 800000 files)");
  off.information.mediaStatus->volumeTypeNibble = 7;
  Show(off);
  EXPECT_EQ(Value(View::kVolumeType), "PARITY ON (Max: 800000 files)") << "an unknown type reads as the first row";
}

TEST_F(MediaPane, MountedNormallyShowsCapacitiesAndCountsOtherwiseNot) {
  Show(Medium(0xE1));
  EXPECT_EQ(Value(View::kMount), "Mounting normally");
  EXPECT_EQ(Value(View::kWrite), "Enabled");
  EXPECT_EQ(Value(View::kMessage), "The volume is mounted normally.\n");
  EXPECT_EQ(Value(View::kCapacity), "300000000000 Bytes");
  EXPECT_EQ(Value(View::kFree), "299000000000 Bytes");
  EXPECT_EQ(Value(View::kFiles), "12");
  EXPECT_EQ(Value(View::kDirectories), "3");
  EXPECT_EQ(Value(View::kResourceLabel), "Write Resource");
  EXPECT_EQ(Value(View::kResource), "Sufficient");
  EXPECT_FALSE(Visible(pane_.m_hWnd, View::kFormatCount)) << "write-once media have no format count";

  DriveInfo unformatted = Medium(0xE1, 0x80000010);
  Show(unformatted);
  EXPECT_EQ(Value(View::kType), "Velarion 1 Write-Once 300GB");
  EXPECT_EQ(Value(View::kMount), "Unformatted");
  EXPECT_EQ(Value(View::kMessage), "The media is not formatted.\n");
  EXPECT_EQ(Value(View::kSerial), "SN0001");
  for (UINT id : {View::kCapacity, View::kFree, View::kDirectories, View::kFiles, View::kResource})
    EXPECT_EQ(Value(id), "---") << id;

  const std::pair<uint32_t, const char*> mounts[] = {{0x80000003, "Error (Protection)"},
                                                     {0x80000004, "Disabled (Cache setting)"},
                                                     {0x80000500, "Error (Inconsistency)"},
                                                     {0x80000700, "---"}};
  for (const auto& [code, text] : mounts) {
    Show(Medium(0xE1, code));
    EXPECT_EQ(Value(View::kMount), text) << std::hex << code;
  }
  Show(Medium(0xE1, 0x80000500));
  EXPECT_EQ(Value(View::kMessage),
            "Some inconsistency happened in the volume.\nThe volume needs to be recovered.\n");

  // A rewritable medium: its rewrite count and the format count row.
  DriveInfo rewritable = Medium(0xE2);
  Show(rewritable);
  EXPECT_EQ(Value(View::kResourceLabel), "Rewrite Count");
  EXPECT_EQ(Value(View::kResource), "5 times");
  EXPECT_EQ(Value(View::kFormatCountLabel), "Format Count");
  EXPECT_TRUE(Visible(pane_.m_hWnd, View::kFormatCount));
  EXPECT_EQ(Value(View::kFormatCount), "---") << "no format count reported";
  rewritable.information.formatCount = 17;
  Show(rewritable);
  EXPECT_EQ(Value(View::kFormatCount), "17 times");
  Show(Medium(0xE2, 0x80000010));
  EXPECT_EQ(Value(View::kFormatCount), "---") << "not mounted normally";
}

TEST_F(MediaPane, WriteStateFollowsTheOrderOfItsTests) {
  struct Case {
    uint32_t flags;
    std::optional<uint64_t> freeSpace;
    const char* state;
    const char* message;
  };
  const Case cases[] = {
      {0x4400, 1, "Disabled (CM defect)",
       "It is not possible to write because the cartridge memory in the media is broken."},
      {0x2001, 1, "Disabled (CM setting)",
       "It is not possible to write because the write-protect setting in the cartridge memory\nis activated."},
      {0x800, 0, "Restricted (Media worn-out)",
       "It is not possible to write because the availability is insufficient."},
      {0x800, std::nullopt, "Restricted (Media worn-out)", "It is not possible to write because the media is worn-out."},
      {0x800, 5, "Restricted (Media worn-out)", "It is not possible to write because the media is worn-out."},
      {0x180000, 1, "Restricted (Volume condition)", "Writing to the volume is restricted by the driver software."},
      {0x8, 1, "---", ""},
  };
  for (const Case& c : cases) {
    DriveInfo info = Medium(0xE1, 0, c.flags);
    info.information.freeSpace = c.freeSpace;
    Show(info);
    EXPECT_EQ(Value(View::kWrite), c.state) << std::hex << c.flags;
    EXPECT_EQ(Value(View::kMessage), std::string("The volume is mounted normally.\n") + c.message) << std::hex << c.flags;
  }
}

TEST_F(MediaPane, SerialShowsControlBytesAsDotsWithinItsField) {
  DriveInfo info = Medium(0xE1);
  info.information.mediaSerialNumber = std::string("AB\x01" "C\x7F\xE9", 6);
  Show(info);
  EXPECT_EQ(Value(View::kSerial), "AB.C..");
  info.information.mediaSerialNumber = std::string(40, 'S');
  Show(info);
  EXPECT_EQ(Value(View::kSerial), std::string(32, 'S'));
  info.information.mediaSerialNumber = "";
  Show(info);
  EXPECT_EQ(Value(View::kSerial), "---");
}

TEST_F(MediaPane, WriteResourceOfDrivesThatCannotTellIt) {
  struct Case {
    const char* model;
    uint8_t type;
    uint32_t flags;
    std::optional<uint32_t> resource;
    const char* text;
  };
  const Case cases[] = {{"VMT-K210U", 0xE1, 0x200, 2, "---"},       {"VMT-K310F", 0xE1, 0x200, 2, "---"},
                        {"VMT-K210F", 0xE1, 0, 1, "Few"},           {"VMT-K210U", 0xF1, 0x200, 0, "Empty"},
                        {"VMT-K12U", 0xE1, 0x200, 2, "Sufficient"}, {"VMT-K12U", 0xE1, 0, std::nullopt, "---"},
                        {"VMT-K12U", 0xE1, 0, 7, "---"}};
  for (const Case& c : cases) {
    DriveInfo info = Medium(c.type, 0, c.flags);
    info.information.modelName = c.model;
    info.information.writeResource = c.resource;
    Show(info);
    EXPECT_EQ(Value(View::kResource), c.text) << c.model << " " << int(c.type);
  }
}

TEST_F(MediaPane, ButtonsFollowTheMediumAndWaitForAWriteProtectChange) {
  DriveInfo info = Medium(0xE1);
  Show(info);
  EXPECT_EQ(Buttons(), std::vector<bool>(7, true));
  auto& status = *info.information.mediaStatus;
  status.allDeleteAllowed = false;
  status.cmWriteProtectValid = false;
  Show(info);
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, true, true, true, true, false}));

  // While a write-protect change runs nothing can be started, also after a refresh.
  g_cmWriteRunning = true;
  Show(Medium(0xE1));
  EXPECT_EQ(Buttons(), std::vector<bool>(7, false));
  g_cmWriteRunning = false;
  Show(Medium(0xE1));
  EXPECT_EQ(Buttons(), std::vector<bool>(7, true));

  // The caption says what the change would do.
  DriveInfo protectedMedium = Medium(0xE1, 0, 0x2000);
  protectedMedium.information.mediaStatus->cmWriteProtectState = 0;
  Show(protectedMedium);
  EXPECT_EQ(Value(View::kWriteProtect), "Write-protect release");
  Show(Medium(0xE1));
  EXPECT_EQ(Value(View::kWriteProtect), "Write-protect");
}

}  // namespace
}  // namespace utility_test
