// The log page on the logs of the four programs over three days: the date list and its format by
// language, the merged lines of a day, the sort rules with the selection kept, the kind boxes, the
// upkeep of the day cache, and the line's detail dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "YQELogDetailDlg.h"
#include "YQELogView.h"
#include "YQEUtility.h"
#include "base/dos_path.h"
#include "dialog_driver.h"
#include "registry/winreg.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using boost::gregorian::date;
using utility_test::DialogDriver;
using utility_test::Text;

const char* const kPrograms[][2] = {
    {"utility", "JOVUTILITY_"}, {"jovsvc", "JOVSVC_"}, {"jovmf", "JOVMF_"}, {"jovudfsr", "JOVUDFSR_"}};

class LogPage : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)utility_test::kOffscreen;
    jov::SetDriveRoot(u'L', machine_.root());
    for (const auto& program : kPrograms) {
      const std::u16string key = u"SOFTWARE\\Zarv Corporation\\Velarion Software\\" + jov::Utf8ToUtf16(program[0]);
      const std::u16string folder = u"L:\\logs\\" + jov::Utf8ToUtf16(program[0]);
      fs::create_directories(machine_.root() / "logs" / program[0]);
      HKEY handle = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                                nullptr),
                ERROR_SUCCESS);
      RegSetValueExW(handle, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     DWORD((folder.size() + 1) * sizeof(WCHAR)));
      RegCloseKey(handle);
    }
    // Three days; the middle one has lines of all four programs, a second file, other levels and a
    // malformed line.
    put(0, "20240530", "[1] [08:00:00:000.000] E: Utility: 1 first day\n");
    put(0, "20240531", "[1] [10:20:30:250.000] E: Utility: 1 information line\n"
                       "[4] [10:20:31:000.000] debug line, not shown\n"
                       "[3] [09:00:00:000.000] E: Utility: 1 error line\n"
                       "not a log line at all\n");
    put(0, "20240531_2", "[2] [23:59:59:999.000] E: Utility: 1 warning of the second file\n");
    put(1, "20240531", "[1] [12:00:00:000.000] service line\n[E] [12:00:01:000.000] other level\n");
    put(2, "20240531", "[3] [07:30:00:000.000] minifilter error\n");
    put(3, "20240531", "[2] [11:11:11:111.000] driver warning\n[1] [11:11:11:111.000] driver information\n");
    put(3, "20240601", "[1] [00:00:01:000.000] newest day\n");
    ASSERT_TRUE(host_.CreateEx(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 1200, 800, nullptr, nullptr));
    ASSERT_TRUE(page_.Create(YQELogView::IDD, &host_));
  }
  void TearDown() override {
    page_.DestroyWindow();
    host_.DestroyWindow();
    uiLanguageId = 1033;
    jov::SetDriveRoot(u'L', {});
  }
  void put(int program, const std::string& day, const std::string& text, bool append = false) {
    const fs::path file = machine_.root() / "logs" / kPrograms[program][0] / (std::string(kPrograms[program][1]) + day + ".log");
    std::ofstream(file, append ? std::ios::app : std::ios::trunc) << text;
  }
  // The page as the main view shows it on a switch to its tab.
  void showTab(bool force = false) {
    page_.userSorted = false;
    page_.updateLogDate(force);
    page_.updateLogInfo(true);
  }
  std::vector<std::u16string> dateTexts() {
    std::vector<std::u16string> texts;
    for (int i = 0; i < page_.dateList().GetCount(); ++i) {
      CString text;
      page_.dateList().GetLBText(i, text);
      texts.push_back(text.str());
    }
    return texts;
  }
  void selectDate(int index) {
    page_.dateList().SetCurSel(index);
    page_.SendMessage(WM_COMMAND, MAKEWPARAM(YQELogView::kDateList, CBN_SELCHANGE), 0);
  }
  // The rows as the list shows them: "type|time|contents".
  std::vector<std::u16string> rows() {
    std::vector<std::u16string> shown;
    const int count = page_.lineList().GetItemCount();
    for (int row = 0; row < count; ++row) {
      shown.push_back(page_.cellText(row, 0) + u"|" + page_.cellText(row, 1) + u"|" + page_.cellText(row, 2));
    }
    return shown;
  }
  std::vector<std::u16string> messages() {
    std::vector<std::u16string> shown;
    for (int row = 0; row < page_.lineList().GetItemCount(); ++row) shown.push_back(page_.cellText(row, 2));
    return shown;
  }
  void clickColumn(int column) {
    NMLISTVIEW view{};
    view.hdr.hwndFrom = page_.lineList().GetSafeHwnd();
    view.hdr.idFrom = YQELogView::kLines;
    view.hdr.code = LVN_COLUMNCLICK;
    view.iItem = -1;
    view.iSubItem = column;
    page_.SendMessage(WM_NOTIFY, YQELogView::kLines, LPARAM(&view));
  }
  std::vector<int> selectedRows() {
    std::vector<int> selected;
    for (int row = page_.lineList().GetNextItem(-1, LVNI_SELECTED); row >= 0;
         row = page_.lineList().GetNextItem(row, LVNI_SELECTED)) {
      selected.push_back(row);
    }
    return selected;
  }

  jov::testing::TempMachine machine_;
  CWnd host_;
  YQELogView page_;
};

TEST_F(LogPage, DatesNewestFirstInTheLanguagesFormat) {
  EXPECT_EQ(YQELogView::formatDate(date(2024, 5, 31), 0x411), u"2024/05/31");
  EXPECT_EQ(YQELogView::formatDate(date(2024, 5, 31), 0x412), u"2024/05/31");
  EXPECT_EQ(YQELogView::formatDate(date(2024, 5, 31), 0x804), u"2024/05/31");
  EXPECT_EQ(YQELogView::formatDate(date(2024, 5, 31), 0x404), u"2024/05/31");
  EXPECT_EQ(YQELogView::formatDate(date(2024, 5, 31), 0x409), u"05/31/2024");
  EXPECT_EQ(YQELogView::formatDate(date(2024, 5, 31), 0x407), u"05/31/2024");

  uiLanguageId = 0x411;
  showTab();
  EXPECT_EQ(dateTexts(), (std::vector<std::u16string>{u"2024/06/01", u"2024/05/31", u"2024/05/30"}));
  uiLanguageId = 0x409;
  showTab(true);
  EXPECT_EQ(dateTexts(), (std::vector<std::u16string>{u"06/01/2024", u"05/31/2024", u"05/30/2024"}));
  EXPECT_EQ(page_.dateList().GetCurSel(), 0);
  EXPECT_EQ(rows(), (std::vector<std::u16string>{u"Information|00:00:01:000|newest day"}));
}

TEST_F(LogPage, ADayMergesTheLinesOfEveryProgramNewestFirst) {
  showTab();
  selectDate(1);
  EXPECT_EQ(rows(), (std::vector<std::u16string>{
                        u"Warning|23:59:59:999|E: Utility: 1 warning of the second file",
                        u"Information|12:00:00:000|service line",
                        u"Warning|11:11:11:111|driver warning",
                        u"Information|11:11:11:111|driver information",
                        u"Information|10:20:30:250|E: Utility: 1 information line",
                        u"Error|09:00:00:000|E: Utility: 1 error line",
                        u"Error|07:30:00:000|minifilter error",
                    }));
  EXPECT_EQ(selectedRows(), std::vector<int>{0});
}

TEST(LogPageSort, ComparisonRules) {
  using Line = YQELogView::LogMessageView;
  auto at = [](int kind, int ms, std::u16string text) {
    return Line{false, kind, boost::posix_time::ptime(date(2024, 5, 31), boost::posix_time::milliseconds(ms)), text};
  };
  const struct Case {
    uint32_t column, direction;
    Line a, b;
    bool before, after;  // a before b, b before a
  } cases[] = {
      {0, 0, at(2, 1, u"a"), at(1, 9, u"a"), true, false},     // errors first
      {0, 1, at(2, 1, u"a"), at(1, 9, u"a"), false, true},
      {0, 0, at(1, 9, u"a"), at(1, 1, u"a"), true, false},     // equal kind: newest first
      {0, 0, at(1, 5, u"a"), at(1, 5, u"b"), false, false},    // equal kind and time: equal
      {0, 1, at(1, 5, u"a"), at(1, 5, u"b"), false, false},    // never inverted
      {1, 0, at(0, 2000, u"x"), at(2, 1000, u"y"), true, false},
      {1, 1, at(0, 2000, u"x"), at(2, 1000, u"y"), false, true},
      {1, 1, at(0, 2000, u"x"), at(2, 2000, u"y"), false, false},
      {2, 0, at(0, 1, u"b"), at(0, 1, u"a"), true, false},
      {2, 0, at(0, 1, u"ab"), at(0, 1, u"a"), true, false},    // a prefix is the smaller
      {2, 1, at(0, 1, u"ab"), at(0, 1, u"a"), false, true},
      {2, 1, at(0, 1, u"same"), at(0, 2, u"same"), false, false},
      // Long shared prefixes, a difference past them or in the last units, a unit above 0x7FFF.
      {2, 1, at(0, 1, u"E: Utility: 4242 line 10"), at(0, 1, u"E: Utility: 4242 line 9"), true, false},
      {2, 1, at(0, 1, u"E: Utility: 4242 line"), at(0, 1, u"E: Utility: 4242 line!"), true, false},
      {2, 1, at(0, 1, u"E: Utility: 4242 \u30ed"), at(0, 1, u"E: Utility: 4242 z"), false, true},
      {2, 1, at(0, 1, u"abcdefgh"), at(0, 1, u"abcdefgh"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << "/" << c.direction << " " << jov::Utf16ToUtf8(c.a.message));
    const YQELogView::CSortParameter sort{c.direction, c.column};
    EXPECT_EQ(YQELogView::lineBefore(c.a, c.b, sort), c.before);
    EXPECT_EQ(YQELogView::lineBefore(c.b, c.a, sort), c.after);
  }
}

TEST_F(LogPage, HeaderClicksSortAndKeepTheSelection) {
  showTab();
  selectDate(1);
  const std::vector<std::u16string> byTime = messages();
  // Select "service line" and "minifilter error".
  page_.lineList().SetItemState(-1, 0, LVIS_SELECTED);
  page_.lineList().SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  page_.lineList().SetItemState(6, LVIS_SELECTED, LVIS_SELECTED);
  auto selectedMessages = [&] {
    std::vector<std::u16string> texts;
    for (int row : selectedRows()) texts.push_back(page_.cellText(row, 2));
    return texts;
  };
  clickColumn(2);  // contents, descending
  std::vector<std::u16string> sorted = byTime;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  EXPECT_EQ(messages(), sorted);
  EXPECT_TRUE(page_.userSorted);
  EXPECT_EQ(selectedMessages(), (std::vector<std::u16string>{u"service line", u"minifilter error"}));
  clickColumn(2);  // ascending
  std::reverse(sorted.begin(), sorted.end());
  EXPECT_EQ(messages(), sorted);
  EXPECT_EQ(selectedMessages(), (std::vector<std::u16string>{u"minifilter error", u"service line"}));
  clickColumn(2);  // descending again
  std::reverse(sorted.begin(), sorted.end());
  EXPECT_EQ(messages(), sorted);
  clickColumn(0);  // type starts descending: errors first, then by time
  EXPECT_EQ(page_.cellText(0, 2), u"E: Utility: 1 error line");
  EXPECT_EQ(page_.cellText(1, 2), u"minifilter error");
  EXPECT_EQ(page_.sortParameter().direction, 0u);
  EXPECT_EQ(page_.sortParameter().column, 0u);
  int markColumn = -1;
  CKxUIHeaderCtrl::_SortType mark = CKxUIHeaderCtrl::SORT_NONE;
  page_.lineList().GetSortMark(markColumn, mark);
  EXPECT_EQ(markColumn, 0);
  EXPECT_EQ(mark, CKxUIHeaderCtrl::SORT_DOWN);

  // A change of the date keeps the sort; a switch to the tab goes back to the time, newest first.
  selectDate(2);
  selectDate(1);
  EXPECT_EQ(page_.cellText(0, 2), u"E: Utility: 1 error line");
  showTab();
  EXPECT_EQ(messages(), byTime);
}

TEST_F(LogPage, KindBoxesFilterAndReadAgain) {
  showTab();
  selectDate(1);
  EXPECT_EQ(page_.cachedDays(), 2u);
  // The skinned box that took the template's place, ticked or cleared as a click would, and its click.
  auto toggle = [&](UINT id, BOOL check) {
    HWND handle = page_.GetDlgItem(id)->GetSafeHwnd();
    auto* box = dynamic_cast<CKxUICheckBox*>(CWnd::FromHandlePermanent(handle));
    ASSERT_NE(box, nullptr);
    box->SetCheck(check);
    page_.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(handle));
  };
  toggle(YQELogView::kWarning, FALSE);
  EXPECT_EQ(page_.levelFilter(), u"13");
  EXPECT_EQ(page_.cachedDays(), 1u);  // every day dropped, the shown one read again
  for (const std::u16string& row : rows()) EXPECT_EQ(row.find(u"Warning"), std::u16string::npos) << jov::Utf16ToUtf8(row);
  EXPECT_EQ(rows().size(), 5u);
  // A line added meanwhile is read with the day.
  put(3, "20240531", "[2] [13:00:00:000.000] later warning\n", true);
  toggle(YQELogView::kWarning, TRUE);
  EXPECT_EQ(page_.levelFilter(), u"132");
  EXPECT_EQ(rows().size(), 8u);
  toggle(YQELogView::kInformation, FALSE);
  toggle(YQELogView::kWarning, FALSE);
  toggle(YQELogView::kError, FALSE);
  EXPECT_EQ(page_.levelFilter(), u"");
  EXPECT_TRUE(rows().empty());
}


TEST_F(LogPage, TheDayCacheFollowsTheLogs) {
  showTab();
  EXPECT_EQ(messages(), std::vector<std::u16string>{u"newest day"});
  // The newest day grows: a switch to the tab keeps what was read, a refresh reads it again.
  put(3, "20240601", "[1] [00:00:02:000.000] newest day, later\n", true);
  showTab();
  EXPECT_EQ(messages().size(), 1u);
  showTab(true);
  EXPECT_EQ(messages().size(), 2u);
  // An older day stays cached across a refresh.
  selectDate(2);
  put(0, "20240530", "[1] [09:00:00:000.000] E: Utility: 1 added late\n", true);
  page_.updateLogDate(true);
  page_.updateLogInfo(true);
  EXPECT_EQ(messages(), std::vector<std::u16string>{u"E: Utility: 1 first day"});
  // A new newest day drops the previous newest one; the selected day stays selected.
  put(1, "20240602", "[1] [01:00:00:000.000] a new day\n");
  showTab();
  EXPECT_EQ(page_.dateList().GetCurSel(), 3);
  EXPECT_EQ(page_.cachedDays(), 1u);  // 05/30 (05/31 was never read, 06/01 dropped)
  // A day whose files are gone leaves the list and the cache; the first day is selected again.
  fs::remove(machine_.root() / "logs" / "utility" / "JOVUTILITY_20240530.log");
  showTab();
  EXPECT_EQ(page_.dates().size(), 3u);
  EXPECT_EQ(page_.dateList().GetCurSel(), 0);
  EXPECT_EQ(messages(), std::vector<std::u16string>{u"a new day"});
  EXPECT_EQ(page_.cachedDays(), 1u);
}

TEST_F(LogPage, NoLogsNoRows) {
  fs::remove_all(machine_.root() / "logs");
  showTab();
  EXPECT_EQ(page_.dateList().GetCount(), 0);
  EXPECT_EQ(page_.lineList().GetItemCount(), 0);
}

TEST_F(LogPage, TheDetailDialogShowsTheWholeLine) {
  const std::string longText(5000, 'z');
  put(2, "20240531", "[3] [07:30:00:000.000] minifilter error\n[3] [06:05:04:321.000] " + longText + "\n");
  showTab();
  selectDate(1);
  const int row = int(messages().size()) - 1;
  ASSERT_EQ(page_.cellText(row, 2), jov::Utf8ToUtf16(longText));
  DialogDriver driver;
  std::u16string kind, dateTime, message;
  bool hasIcon = false;
  driver.when(
      "the detail dialog", [](HWND d) { return GetDlgItem(d, YQELogDetailDlg::kClose) != nullptr; },
      [&](HWND d) {
        kind = Text(d, 1147);
        dateTime = Text(d, 1148);
        message = Text(d, 1145);
        hasIcon = SendMessageW(GetDlgItem(d, 1154), STM_GETICON, 0, 0) != 0;
        CRect window;
        GetWindowRect(d, &window);
        EXPECT_EQ(window.Width(), 516);
        EXPECT_EQ(window.Height(), 438);
        utility_test::Click(d, YQELogDetailDlg::kClose);
      });
  page_.showLogDetail(row);
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(kind, u"Error");
  EXPECT_EQ(dateTime, u"DateTime : 05/31/2024 06:05:04:321");
  EXPECT_EQ(message, jov::Utf8ToUtf16(longText));
  EXPECT_TRUE(hasIcon);
  page_.showLogDetail(-1);  // nothing
}

}  // namespace
