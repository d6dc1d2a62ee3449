// The drive pane on the offscreen platform: the layouts of the three model families, the counter
// texts by counter-set type, the firmware version, button and mark against the firmware table, and
// the alarm shown with its explanation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DriveManager.h"
#include "YQEDriveInfoView.h"
#include "base/dos_path.h"
#include "dialog_driver.h"
#include "testsupport/temp_machine.h"

namespace utility_test {
namespace {

constexpr const char* kAdvice = "You are recommended to update the firmware of the drive.";
constexpr const char* kNormal = "The Velarion Drive is functioning normally.";

class DrivePane : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto table = machine_.root() / "JOVUtility.dat";
    std::ofstream(table) << "VMT-K12FVersion=1652\r\nVMT-K12FApl=k12.bin\r\n"
                         << "VMT-K310FVersion=2100\r\nVMT-K310FApl=k310.bin\r\n";
    jov::SetDriveRoot(u'T', machine_.root());
    ASSERT_TRUE(manager_.loadFirmwareTable(u"T:\\JOVUtility.dat"));
    parent_.CreateEx(0, AfxRegisterWndClass(0), u"parent", WS_POPUP, CRect(0, 0, 1000, 1000), nullptr, 0);
    ASSERT_TRUE(view_.Create(YQEDriveInfoView::IDD, &parent_));
  }
  void TearDown() override {
    view_.DestroyWindow();
    parent_.DestroyWindow();
    jov::SetDriveRoot(u'T', {});
  }
  std::string text(UINT id) { return Text8(view_.m_hWnd, int(id)); }
  bool visible(UINT id) { return (GetWindowLongW(Control(view_.m_hWnd, int(id)), GWL_STYLE) & WS_VISIBLE) != 0; }
  std::string row(size_t i) { return text(YQEDriveInfoView::kRowIds[i].second); }
  size_t visibleRows() {
    size_t n = 0;
    for (const auto& ids : YQEDriveInfoView::kRowIds) n += visible(ids.first) ? 1 : 0;
    return n;
  }

  static DriveInfo Drive(const std::string& model, const std::string& firmware, uint32_t type) {
    DriveInfo info;
    info.driveLetter = u'E';
    info.information.modelName = model;
    info.information.serialNumber = "0000123";
    if (!firmware.empty()) info.information.firmwareVersion = firmware;
    std::array<uint32_t, 31> words{};
    for (size_t i = 1; i < 31; ++i) words[i] = uint32_t(i * 100);  // each counter its own value
    words[27] = type;
    info.information.hoursMeter = words;
    info.information.alarmCode = DriveAlarm{0, 0, 0};
    return info;
  }

  jov::testing::TempMachine machine_;
  DriveManager manager_;
  CWnd parent_;
  YQEDriveInfoView view_{nullptr, &manager_};
};

TEST_F(DrivePane, ClearedAtFirst) {
  EXPECT_EQ(text(YQEDriveInfoView::kTitle), "Drive Information");
  EXPECT_EQ(text(YQEDriveInfoView::kModel), "---");
  EXPECT_EQ(text(YQEDriveInfoView::kFirmwareButton), "Update to ---");
  EXPECT_FALSE(IsWindowEnabled(Control(view_.m_hWnd, YQEDriveInfoView::kFirmwareButton)));
  EXPECT_EQ(visibleRows(), 7u);
  EXPECT_EQ(row(0), "---");
  EXPECT_EQ(text(YQEDriveInfoView::kDetails), "---");
  EXPECT_FALSE(visible(YQEDriveInfoView::kAFPButton));
  EXPECT_FALSE(visible(YQEDriveInfoView::kPicture));
}

TEST_F(DrivePane, LayoutsAndCounters) {
  const struct Case {
    std::string model;
    uint32_t type;
    size_t rows;
    bool afpButton;
    std::vector<std::string> values;  // rows 0..rows-1
  } cases[] = {
      {"VMT-K11U", 0, 7, false, {"1 hours", "8", "300 times", "6 hours", "200 times", "600 times", "700 times"}},
      {"VMT-K12F",
       1,
       11,
       false,
       {"1 hours", "8", "23", "300 times", "1500 times", "6 hours", "200 times", "600 times", "700 times", "---", "---"}},
      {"VMT-K310F",
       5,
       17,
       true,
       {"1 hours", "8", "23", "30", "31", "300 times", "1500 times", "2000 times", "2100 times", "6 hours", "200 times",
        "600 times", "700 times", "2800 times", "2900 times", "3000 times", "43"}},
      // Counter-set type 0 in the long layout: only the base counters.
      {"VMT-K310F",
       0,
       17,
       true,
       {"1 hours", "8", "---", "---", "---", "300 times", "---", "---", "---", "6 hours", "200 times", "600 times",
        "700 times", "---", "---", "---", "---"}},
      // Type 3 has the air filter parameter but not the disc guide and carry motor counters.
      {"VLT-K410F",
       3,
       17,
       true,
       {"1 hours", "8", "23", "30", "31", "300 times", "1500 times", "2000 times", "2100 times", "6 hours", "200 times",
        "600 times", "700 times", "---", "---", "---", "43"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " type " + std::to_string(c.type));
    view_.setDriveInfo(Drive(c.model, "1652", c.type));
    EXPECT_EQ(visibleRows(), c.rows);
    EXPECT_EQ(visible(YQEDriveInfoView::kAFPButton), c.afpButton);
    EXPECT_TRUE(visible(YQEDriveInfoView::kPicture));
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(row(i), c.values[i]) << "row " << i;
  }
  EXPECT_EQ(text(YQEDriveInfoView::kRowIds[16].first), "Air Filter Parameter");
  view_.setDriveInfo(Drive("VMT-K11U", "1652", 0));
  EXPECT_EQ(text(YQEDriveInfoView::kRowIds[1].first), "Laser Parameter");
  // Minutes become whole hours.
  DriveInfo minutes = Drive("VMT-K12F", "1652", 1);
  for (const auto& [value, shown] : {std::pair{59u, "0 hours"}, std::pair{60u, "1 hours"}, std::pair{119u, "1 hours"}}) {
    (*minutes.information.hoursMeter)[1] = value;
    view_.setDriveInfo(minutes);
    EXPECT_EQ(row(0), shown);
  }
  minutes.information.hoursMeter.reset();
  view_.setDriveInfo(minutes);
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(row(i), "---");
}

TEST_F(DrivePane, FirmwareAgainstTheTable) {
  const struct Case {
    std::string model, firmware;
    std::string shown, button;
    bool enabled, mark, advice;
  } cases[] = {
      {"VMT-K11U", "1234", "1.234", "Update to ---", false, false, false},   // no entry
      {"VMT-K12F", "1652", "1.652", "Update to 1.652", true, false, false},  // equal
      {"VMT-K12F", "1408", "1.408", "Update to 1.652", true, true, true},    // the table's is newer
      {"VMT-K12F", "1700", "1.700", "Update to 1.652", false, false, false}, // the drive's is newer
      {"VMT-K12F", "", "---", "Update to 1.652", true, false, false},        // unknown: nothing recommended
      {"VMT-K12F", "14x8", "1.4x8", "Update to 1.652", true, true, true},     // its digits: 148
      {"VMT-K12F", "x", "x.", "Update to 1.652", true, false, false},        // no digit: unknown
      {"VMT-K310F", "12", "1.2", "Update to 2.100", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + c.firmware);
    view_.setDriveInfo(Drive(c.model, c.firmware, 1));
    EXPECT_EQ(text(YQEDriveInfoView::kFirmware), c.shown);
    EXPECT_EQ(text(YQEDriveInfoView::kFirmwareButton), c.button);
    EXPECT_EQ(IsWindowEnabled(Control(view_.m_hWnd, YQEDriveInfoView::kFirmwareButton)) != FALSE, c.enabled);
    EXPECT_EQ(visible(YQEDriveInfoView::kNewFirmware), c.mark);
    EXPECT_EQ(text(YQEDriveInfoView::kDetails), c.advice ? std::string(kNormal) + "\n" + kAdvice : kNormal);
  }
}

TEST_F(DrivePane, AlarmShown) {
  const struct Case {
    int own;       // the Utility's alarm category (-1: none), code 0x558
    int reported;  // the drive's category (-1: none)
    uint16_t reportedCode;
    std::string code, details;
  } cases[] = {
      {-1, -1, 0, "---", "---"},
      {0x91, 0x00, 0x000, "91-558", "The maximum data transfer size of Fibre Channel host bus adapter is not set "
                                    "correctly.\nPlease check VMT-K310U/F Technical Note for details."},
      {0x91, -1, 0, "91-558", "The maximum data transfer size"},
      {0x91, 0x3F, 0x511, "3F-511", "The time for replacement of air filter has been reached."},
      {-1, 0x3F, 0x511, "3F-511", "The time for replacement of air filter has been reached."},
      {-1, 0x91, 0x555, "91-555", ""},  // a pair without a text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    DriveInfo info = Drive("VMT-K310F", "2100", 5);
    if (c.own >= 0) info.stickyAlarm = DriveAlarm{uint8_t(c.own), 0x558, 0};
    info.information.alarmCode.reset();
    if (c.reported >= 0) info.information.alarmCode = DriveAlarm{uint8_t(c.reported), c.reportedCode, 0};
    view_.setDriveInfo(info);
    EXPECT_EQ(text(YQEDriveInfoView::kCode), c.code);
    EXPECT_EQ(text(YQEDriveInfoView::kDetails).substr(0, c.details.size()), c.details);
    if (c.details.empty()) EXPECT_EQ(text(YQEDriveInfoView::kDetails), "");
  }
  view_.clearView();
  EXPECT_EQ(text(YQEDriveInfoView::kCode), "---");
  EXPECT_EQ(view_.driveInfo().driveLetter, 0);
}

}  // namespace
}  // namespace utility_test
