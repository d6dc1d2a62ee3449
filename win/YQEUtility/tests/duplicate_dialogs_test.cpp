// The volume duplication's dialogs without a drive: the progress dialog against a thread of the test
// that plays the run, the result dialog with its status table and detail dialog, and the selection
// dialogs' enabling rules, played by the dialog driver on the offscreen platform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "DriveManager.h"
#include "Util.h"
#include "YQEDupMediaDlgs.h"
#include "YQEDupMediaProgressDlg.h"
#include "YQEDupMediaResultDlg.h"
#include "YQEMessageBoxImpl.h"
#include "dialog_driver.h"

namespace {

using namespace std::chrono_literals;
using namespace utility_test;
using YqeUtilityLib::YQEUtility;

constexpr int kYes = 1120, kNo = 1037;

DialogDriver::Match Box(std::string text) {
  return [text](HWND d) { return Control(d, YQEMessageBoxImpl::kMessage) && Text8(d, YQEMessageBoxImpl::kMessage).rfind(text, 0) == 0; };
}
DialogDriver::Match ResultWith(std::string text) {
  return [text](HWND d) { return Control(d, YQEDupMediaResultDlg::kList) && Text8(d, YQEDupMediaResultDlg::kMessage) == text; };
}
template <typename T>
T* Object(HWND dialog, int id) {
  return dynamic_cast<T*>(CWnd::FromHandlePermanent(Control(dialog, id)));
}
// A radio button or check box set as the user's click sets it.
template <typename T>
void Choose(HWND dialog, int id, BOOL check = TRUE) {
  T* control = Object<T>(dialog, id);
  ASSERT_NE(control, nullptr) << id;
  control->SetCheck(check);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(control->m_hWnd));
}
void Type(HWND dialog, int id, const char16_t* text) {
  SetWindowTextW(Control(dialog, id), text);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), LPARAM(Control(dialog, id)));
}

// The bar's position: stages, spans, the restore half, no bytes to copy.
TEST(DuplicateProgress, BarPositionByRecord) {
  struct Case {
    unsigned stage;
    uint64_t bytes, total;
    int span;
    bool secondHalf;
    int expected;
  };
  const Case cases[] = {
      {0, 0, 0, 100, false, 0},           {0, 50, 0, 100, false, 0},          // nothing to copy
      {0, 50, 100, 100, false, 50},       {0, 100, 100, 100, false, 100},
      {1, 100, 100, 100, false, 90},      {1, 50, 100, 100, false, 45},       // stage 1 fills 90 %
      {2, 100, 100, 100, false, 100},     {2, 300, 100, 100, false, 100},     // above 100 stays 100
      {3, 10, 100, 100, false, -1},                                           // stage 3 leaves the bar
      {0, 100, 100, 50, false, 50},       {1, 100, 100, 50, false, 45},       // backup half: at most 50
      {0, 0, 100, 50, true, 50},          {0, 50, 100, 50, true, 75},         // restore half: from 50
      {0, 100, 100, 50, true, 100},       {1, 100, 100, 50, true, 95},
      {0, uint64_t(3) << 40, uint64_t(4) << 40, 100, false, 75},                // 64-bit arithmetic
  };
  for (const Case& c : cases)
    EXPECT_EQ(YQEDupMediaProgressDlg::barPosition(c.stage, c.bytes, c.total, c.span, c.secondHalf), c.expected)
        << "stage " << c.stage << " bytes " << c.bytes << " of " << c.total << " span " << c.span
        << (c.secondHalf ? " second half" : "");
}

// The run: waits for the start event, reports `records`, then asks isCancel until released or told to
// stop, and ends with `result` (0x0600FFFF once told to stop).
class FakeRun {
 public:
  FakeRun(YQEDupMediaProgressDlg& dialog, uint32_t result, std::vector<YQEUtility::DuplicateMediaProgress> records = {})
      : dialog_(dialog) {
    thread_ = std::thread([this, result, records] {
      if (WaitForSingleObject(dialog_.m_hStartEvent.m_hObject, 10000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the dialog never signalled its start event";
        return;
      }
      for (const auto& record : records) dialog_.notifyProgress(&record);
      for (;;) {
        if (dialog_.isCancel()) return dialog_.notifyEndDuplicateMedia(YQEDupMediaProgressDlg::kQuitResult);
        if (release) return dialog_.notifyEndDuplicateMedia(result);
        std::this_thread::sleep_for(3ms);
      }
    });
  }
  ~FakeRun() { thread_.join(); }
  std::atomic<bool> release{false};

 private:
  YQEDupMediaProgressDlg& dialog_;
  std::thread thread_;
};

bool IsProgress(HWND d) { return Control(d, YQEDupMediaProgressDlg::kFilesTotal) != nullptr; }

TEST(DuplicateProgress, CountersStopRestartAndQuit) {
  YQEDupMediaProgressDlg dialog(7, 7000, nullptr, nullptr);
  const uint64_t stage1 = uint64_t(1) << 60;
  FakeRun run(dialog, 0, {{3, 3500}, {4, stage1 | 7000}, {5, (uint64_t(3) << 60) | 10}});
  DialogDriver driver;
  driver.when("the progress dialog", IsProgress, [&](HWND d) {
    EXPECT_EQ(Caption(d), "Duplicate Volume");
    EXPECT_EQ(Text8(d, YQEDupMediaProgressDlg::kMessage).substr(0, 24), "Duplicating the volume.\n");
    EXPECT_EQ(Text8(d, YQEDupMediaProgressDlg::kFilesTotal), "7");
    EXPECT_EQ(Text8(d, YQEDupMediaProgressDlg::kBytesTotal), "7000");
    EXPECT_EQ(Text8(d, YQEDupMediaProgressDlg::kFilesUnit), "Files");
    EXPECT_TRUE(PumpUntil([&] { return Text8(d, YQEDupMediaProgressDlg::kFilesDone) == "4"; }));
    auto* bar = Object<CProgressCtrl>(d, YQEDupMediaProgressDlg::kProgress);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(Text8(d, YQEDupMediaProgressDlg::kBytesDone), "7000") << "stage 3 leaves the counters";
    EXPECT_EQ(bar->GetPos(), 90) << "stage 1 fills 90 %";
    CRect client;
    GetClientRect(d, &client);
    EXPECT_EQ(ClientRectOf(d, YQEDupMediaProgressDlg::kProgress), CRect(50, 158, client.Width() - 50, 164));
    // Escape asks to stop, as Stop does.
    PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  driver.when("the stop question", Box("Do you want to stop the volume duplication?"), [](HWND d) { Click(d, kYes); });
  driver.when("the stopping box", Box("The volume duplication is stopping."), [&](HWND d) {
    for (HWND w : ThreadDialogs())
      if (IsProgress(w)) EXPECT_FALSE(Enabled(w, IDOK)) << "Stop stays disabled while stopping";
    Click(d, kYes);  // Restart
  });
  driver.when("the progress dialog again", IsProgress, [](HWND d) {
    EXPECT_TRUE(PumpUntil([&] { return Enabled(d, IDOK); })) << "Restart enables Stop";
    Click(d, IDOK);
  });
  driver.when("the stop question again", Box("Do you want to stop"), [](HWND d) { Click(d, kYes); });
  driver.when("the stopping box again", Box("The volume duplication is stopping."), [](HWND d) { Click(d, kNo); });
  driver.when("the quitted result", ResultWith("The volume duplication is quitted."), [](HWND d) {
    EXPECT_FALSE(Visible(d, YQEDupMediaResultDlg::kDelete)) << "two drives: nothing to delete";
    EXPECT_FALSE(Visible(d, IDNO));
    Click(d, IDOK);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

// The end by result: completed, files changed during the run, a failure (its error first, then the
// counts under a message that does not claim completion).
TEST(DuplicateProgress, EndMessagesByResult) {
  struct Case {
    uint32_t result;
    std::vector<std::string> messages;
  };
  CString errorText;
  UINT icon = 0;
  Util::getErrorMessage(Util::KindDuplicateMedia, 0x06000301, errorText, icon);
  const Case cases[] = {
      {0, {"Volume duplication completed."}},
      {0x06000103, {"Files related to duplicating the volume were changed."}},
      {0x06000301, {jov::Utf16ToUtf8(errorText.str()).substr(0, 20), "Volume duplication ended with errors."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    YQEDupMediaProgressDlg dialog(2, 10, nullptr, nullptr);
    FakeRun run(dialog, c.result);
    run.release = true;
    DialogDriver driver;
    for (const std::string& message : c.messages) {
      driver.when(message, [message](HWND d) {
        const int id = Control(d, YQEDupMediaResultDlg::kList) ? YQEDupMediaResultDlg::kMessage : YQEMessageBoxImpl::kMessage;
        return Text8(d, id).rfind(message, 0) == 0;
      }, [](HWND d) { Click(d, Control(d, YQEDupMediaResultDlg::kList) ? IDOK : kYes); });
    }
    EXPECT_EQ(dialog.DoModal(), IDOK);
  }
}

class DuplicateResult : public ::testing::Test {
 protected:
  void SetUp() override {
    counts_ = {5, 2, 1, 0, 0, 1, 1, 0};
    files_ = {{u"\\a.txt", u"F:\\a.txt", 1},
              {u"\\dir\\b.txt", u"F:\\dir\\b_1.txt", 1 | 2},
              {u"\\c.bin", u"", 64},
              {u"\\d.bin", u"", 128},
              {u"\\e.txt", u"F:\\e.txt", 1}};
  }
  std::array<uint32_t, 8> counts_;
  std::vector<YQEUtility::DuplicateFileResult> files_;
};

// The detail dialog runs its own modal loop: opened from a timer of the result dialog's loop, as a
// double click would, not from inside a step of the driver.
YQEDupMediaResultDlg* detailOwner = nullptr;
int detailRow = 0;
void OpenDetailSoon(YQEDupMediaResultDlg* dialog, int row) {
  detailOwner = dialog;
  detailRow = row;
  SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    EXPECT_TRUE(detailOwner->openDetail(detailRow));
  });
}

TEST_F(DuplicateResult, StatusTableRowsAndDetails) {
  YQEDupMediaResultDlg dialog(nullptr, 144, nullptr, 905, 0, true, 365);
  dialog.m_counts = &counts_;
  dialog.m_files = &files_;
  DialogDriver driver;
  driver.when("the result", ResultWith("Volume duplication completed."), [&](HWND d) {
    auto* list = Object<CListCtrl>(d, YQEDupMediaResultDlg::kList);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 10);
    const std::pair<const char*, const char*> rows[] = {
        {"Success", ""}, {" Successfully completed", "2"}, {" Renamed", "1"}, {" Recovery completed", "0"},
        {"Failure", ""}, {" Recovery incompleted", "0"}, {" Failure due to write error", "1"},
        {" Failure due to read error", "1"}, {"Pending files", "0"}, {"Total", "5"}};
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(i, 0).str()), rows[i].first);
      EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(i, 1).str()), rows[i].second);
    }
    EXPECT_TRUE(Visible(d, YQEDupMediaResultDlg::kIcon)) << "total differs from the completed count";
    EXPECT_TRUE(Visible(d, YQEDupMediaResultDlg::kDelete));
    EXPECT_EQ(Text8(d, IDOK), "Close");
    // A heading row cannot be selected; a row of files can.
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list->GetItemState(0, LVIS_SELECTED), 0u);
    list->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list->GetItemState(2, LVIS_SELECTED), UINT(LVIS_SELECTED));
    EXPECT_FALSE(dialog.openDetail(9)) << "Total opens nothing";
    EXPECT_FALSE(dialog.openDetail(4)) << "a heading opens nothing";
    OpenDetailSoon(&dialog, 2);
  });
  driver.when("the renamed files", [](HWND d) { return Control(d, YQEDupMediaDetailDlg::kHeading) && !Control(d, YQEDupMediaResultDlg::kIcon); },
              [](HWND d) {
                EXPECT_EQ(Text8(d, YQEDupMediaDetailDlg::kHeading), " Renamed    1 Files");
                auto* detail = dynamic_cast<YQEDupMediaDetailDlg*>(CWnd::FromHandlePermanent(d));
                ASSERT_NE(detail, nullptr);
                ASSERT_EQ(detail->rows().size(), 1u);
                EXPECT_EQ(detail->rows()[0].index, u"000001");
                EXPECT_EQ(detail->rows()[0].name, u"\\dir\\b.txt");
                EXPECT_EQ(detail->rows()[0].newName, u"b_1.txt");
                auto* list = Object<CListCtrl>(d, YQEDupMediaDetailDlg::kList);
                ASSERT_NE(list, nullptr);
                EXPECT_EQ(list->GetHeaderCtrl()->GetItemCount(), 3) << "Index, Original Name, Rename";
                EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(0, 2).str()), "b_1.txt");
                Click(d, IDOK);
                OpenDetailSoon(detailOwner, 6);
              });
  driver.when("the write errors", [](HWND d) { return Control(d, YQEDupMediaDetailDlg::kHeading) && !Control(d, YQEDupMediaResultDlg::kIcon); },
              [](HWND d) {
                EXPECT_EQ(Text8(d, YQEDupMediaDetailDlg::kHeading), " Failure due to write error    1 Files");
                auto* list = Object<CListCtrl>(d, YQEDupMediaDetailDlg::kList);
                EXPECT_EQ(list->GetHeaderCtrl()->GetItemCount(), 2) << "Index, Filename";
                EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(0, 1).str()), "\\c.bin");
                Click(d, IDOK);
              });
  driver.when("the result again", ResultWith("Volume duplication completed."), [](HWND d) { Click(d, IDOK); });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_FALSE(dialog.m_bDelete) << "the delete option left unchecked";
}

TEST_F(DuplicateResult, QuitQuestionAndAllCompletedWithoutIcon) {
  counts_ = {3, 3, 0, 0, 0, 0, 0, 0};
  YQEDupMediaResultDlg question(nullptr, 144, nullptr, 905, 4, true, 371);
  question.m_counts = &counts_;
  DialogDriver driver;
  driver.when("the quit question", ResultWith("Do you want to quit the volume duplication?"), [](HWND d) {
    EXPECT_FALSE(Visible(d, YQEDupMediaResultDlg::kIcon)) << "every file completed";
    EXPECT_EQ(Text8(d, IDOK), "Yes");
    EXPECT_EQ(Text8(d, IDNO), "No");
    Click(d, IDNO);
  });
  EXPECT_EQ(question.DoModal(), IDNO);
}

TEST(DuplicateSelection, SourceFolderMustLieOnTheSourceDrive) {
  DriveManager manager;
  YQEDupMediaModeSelDlg dialog(nullptr, 144, u'E', &manager);
  DialogDriver driver;
  driver.when("the source", [](HWND d) { return Control(d, YQEDupMediaModeSelDlg::kFolderUnit) != nullptr; },
              [](HWND d) {
                EXPECT_EQ(Text8(d, YQEDupMediaModeSelDlg::kMessage), "Select one below for a duplication source.");
                EXPECT_TRUE(Enabled(d, IDOK));
                EXPECT_FALSE(Enabled(d, YQEDupMediaModeSelDlg::kFolder));
                Choose<CKxUIRadioButton>(d, YQEDupMediaModeSelDlg::kFolderUnit);
                EXPECT_FALSE(Enabled(d, YQEDupMediaModeSelDlg::kCmAttributes));
                EXPECT_TRUE(Enabled(d, YQEDupMediaModeSelDlg::kReference));
                EXPECT_FALSE(Enabled(d, IDOK)) << "no folder yet";
                Type(d, YQEDupMediaModeSelDlg::kFolder, u"F:\\photos");
                EXPECT_FALSE(Enabled(d, IDOK)) << "a folder of another drive";
                Type(d, YQEDupMediaModeSelDlg::kFolder, u"e:\\photos");
                EXPECT_TRUE(Enabled(d, IDOK)) << "the source drive, in any case";
                Click(d, IDOK);
              });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_FALSE(dialog.m_bVolumeUnit);
  EXPECT_EQ(dialog.m_sourceFolder, u"e:\\photos");
}

TEST(DuplicateSelection, MediaCheckFormAsksForTheVolumeUnitOnly) {
  DriveManager manager;
  YQEDupMediaModeSelDlg dialog(nullptr, 195, u'E', &manager);
  DialogDriver driver;
  driver.when("the question", [](HWND d) { return Control(d, YQEDupMediaModeSelDlg::kFolderUnit) != nullptr; },
              [](HWND d) {
                EXPECT_EQ(Caption(d), "Check Media");
                EXPECT_FALSE(Visible(d, YQEDupMediaModeSelDlg::kVolumeUnit));
                EXPECT_FALSE(Visible(d, YQEDupMediaModeSelDlg::kFolder));
                EXPECT_EQ(Text8(d, IDOK), "Yes");
                EXPECT_EQ(Text8(d, IDCANCEL), "No");
                Choose<CKxUICheckBox>(d, YQEDupMediaModeSelDlg::kCmAttributes);
                Click(d, IDOK);
              });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(dialog.m_bVolumeUnit);
  EXPECT_TRUE(dialog.m_bWithCmAttributes);
}

TEST(DuplicateSelection, DestinationWithoutCartridgeDrivesAndPolicyAndFormat) {
  DriveManager manager;
  YQEDupMediaDestSelDlg destination(nullptr, 144, 0, false, &manager);
  YQEDupMediaWriteErrPolicyDlg policy(nullptr, 144);
  YQEDupMediaFormatSel format(nullptr, u'F', true);
  DialogDriver driver;
  driver.when("the destination", [](HWND d) { return Control(d, YQEDupMediaDestSelDlg::kToVolume) != nullptr; },
              [](HWND d) {
                EXPECT_FALSE(Enabled(d, YQEDupMediaDestSelDlg::kToDrive));
                EXPECT_FALSE(Enabled(d, YQEDupMediaDestSelDlg::kDrives));
                EXPECT_FALSE(Enabled(d, YQEDupMediaDestSelDlg::kRestrict));
                EXPECT_TRUE(Object<CKxUIRadioButton>(d, YQEDupMediaDestSelDlg::kToVolume)->GetCheck());
                EXPECT_EQ(Text8(d, YQEDupMediaDestSelDlg::kRestrictNote),
                          "You can restrict a single file from being recorded spanning multiple discs.");
                Click(d, IDOK);
              });
  EXPECT_EQ(destination.DoModal(), IDOK);
  EXPECT_FALSE(destination.m_bToDrive);

  driver.when("the policy", [](HWND d) { return Control(d, YQEDupMediaWriteErrPolicyDlg::kRewrite) != nullptr; },
              [](HWND d) {
                EXPECT_TRUE(Object<CKxUIRadioButton>(d, YQEDupMediaWriteErrPolicyDlg::kTerminate)->GetCheck());
                Choose<CKxUIRadioButton>(d, YQEDupMediaWriteErrPolicyDlg::kRewrite);
                Click(d, IDOK);
              });
  EXPECT_EQ(policy.DoModal(), IDOK);
  EXPECT_FALSE(policy.m_bTerminate);

  driver.when("the format choice", [](HWND d) { return Control(d, YQEDupMediaFormatSel::kFolderChoice) != nullptr; },
              [](HWND d) {
                auto* types = Object<CKxUIComboBox>(d, YQEDupMediaFormatSel::kVolumeType);
                ASSERT_NE(types, nullptr);
                ASSERT_EQ(types->GetCount(), 2);
                CString second;
                types->GetLBText(1, second);
                EXPECT_EQ(jov::Utf16ToUtf8(second.str()), "PARITY OFF (Max: 240000 files)");
                EXPECT_TRUE(Enabled(d, YQEDupMediaFormatSel::kRestore)) << "rewritable";
                EXPECT_FALSE(Enabled(d, YQEDupMediaFormatSel::kVolumeType)) << "until the restore is checked";
                Choose<CKxUICheckBox>(d, YQEDupMediaFormatSel::kRestore);
                EXPECT_TRUE(Enabled(d, YQEDupMediaFormatSel::kVolumeType));
                Choose<CKxUIRadioButton>(d, YQEDupMediaFormatSel::kFolderChoice);
                EXPECT_FALSE(Enabled(d, YQEDupMediaFormatSel::kRestore));
                Type(d, YQEDupMediaFormatSel::kFolder, u"E:\\backup");
                EXPECT_FALSE(Enabled(d, IDYES)) << "a folder outside the destination drive";
                Type(d, YQEDupMediaFormatSel::kFolder, u"F:\\copy");
                EXPECT_TRUE(Enabled(d, IDYES));
                Click(d, IDYES);
              });
  EXPECT_EQ(format.DoModal(), IDYES);
  EXPECT_FALSE(format.m_bFormat);
  EXPECT_EQ(format.m_destinationFolder, u"F:\\copy");
}

// DialogK refuses OK while its drive holds no cartridge; Cancel still ends it.
TEST(DuplicateSelection, DialogKWaitsForACartridge) {
  DriveManager manager;
  DialogK box(nullptr, u'F', &manager);
  box.m_style = 1;
  box.m_captionId = 144;
  box.m_message = u"Inject another cartridge as a duplication destination.";
  DialogDriver driver;
  driver.when("the box", Box("Inject another cartridge"), [](HWND d) {
    Click(d, kYes);
    Pump(100ms);
    EXPECT_TRUE(IsWindowVisible(d)) << "no cartridge: OK does nothing";
    Click(d, YQEMessageBoxImpl::kCancelButton);
  });
  EXPECT_EQ(box.DoModal(), IDCANCEL);
}

}  // namespace
