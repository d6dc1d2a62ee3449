// The questions before a format and before a write-protect change, without a drive: their texts,
// layout and answers, and the format approval's handling of the run's messages when it has no pane.
#include <gtest/gtest.h>

#include "FormatApproval.h"
#include "WriteSetting.h"
#include "dialog_driver.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"

namespace utility_test {
namespace {

using YqeUtilityLib::YQEUtility;

CSize WindowSize(HWND window) {
  CRect r;
  GetWindowRect(window, &r);
  return r.Size();
}

CSize ClientSize(HWND window) {
  CRect r;
  GetClientRect(window, &r);
  return r.Size();
}

// The selected row's text of the approval's volume-type combo box.
std::string SelectedVolumeType(HWND dialog) {
  auto* combo = dynamic_cast<CKxUIComboBox*>(CWnd::FromHandlePermanent(Control(dialog, FormatApproval::kVolumeType)));
  if (!combo || combo->GetCurSel() < 0) return {};
  CString text;
  combo->GetLBText(combo->GetCurSel(), text);
  return jov::Utf16ToUtf8(text.str());
}

class FormatDialogs : public ::testing::Test {
 protected:
  void SetDefaultVolumeType(uint8_t type) {
    YQEUtility::UserSetting setting;
    setting.defaultVolType = type;
    ASSERT_EQ(YQEUtility::setUserSetting(setting), 0u);
  }
  jov::testing::TempMachine machine_;
};

TEST_F(FormatDialogs, WriteSettingAnswers) {
  const struct Case {
    const char* name;
    std::function<void(HWND)> act;
    INT_PTR result;
  } cases[] = {
      {"Apply", [](HWND d) { Click(d, WriteSetting::kApply); }, IDOK},
      {"Cancel", [](HWND d) { Click(d, WriteSetting::kCancel); }, IDCANCEL},
      {"title bar", [](HWND d) { CloseFromTitleBar(d); }, IDCANCEL},
      {"Enter on Cancel", [](HWND d) { PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 0); }, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSetting dialog;
    DialogDriver driver;
    HWND seen = nullptr;
    driver.whenUp("the write setting", [&](HWND d) {
      seen = d;
      EXPECT_EQ(Caption(d), "Write-protect setting");
      EXPECT_EQ(Text8(d, WriteSetting::kMessage),
                "Do you want to change the write-protect setting?\nIf so, the cartridge is automatically ejected.");
      EXPECT_EQ(Text8(d, WriteSetting::kNote), "Check that another program is not using a file on the volume.");
      EXPECT_EQ(Text8(d, WriteSetting::kApply), "Apply");
      EXPECT_EQ(Text8(d, WriteSetting::kCancel), "Cancel");
      EXPECT_FALSE(Visible(d, WriteSetting::kCheck));
      EXPECT_EQ(WindowSize(d), CSize(606, 216));
      const int w = ClientSize(d).cx;
      EXPECT_EQ(ClientRectOf(d, WriteSetting::kApply), CRect(w - 207, 134, w - 117, 159));
      EXPECT_EQ(ClientRectOf(d, WriteSetting::kCancel), CRect(w - 109, 134, w - 19, 159));
      EXPECT_EQ(GetFocus(), Control(d, WriteSetting::kCancel));
      c.act(d);
    });
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_NE(seen, nullptr);
  }
}

// What the approval shows by the medium: write-once, rewritable, rewritable whose capacity must be
// restored; and the preselected volume type by the user's default.
TEST_F(FormatDialogs, ApprovalByMedium) {
  YQEUtility::MediaStatus plain, required;
  required.restoreCapacityRequired = true;
  const struct Case {
    const char* name;
    bool rewritable;
    const YQEUtility::MediaStatus* status;
    uint8_t defaultType;
    int height;
    bool checked, checkEnabled, comboEnabled;
    std::string selected;
  } cases[] = {
      {"write-once", false, &plain, 0, 234, false, false, false, ""},
      {"rewritable", true, &plain, 0, 290, false, true, false, "PARITY ON (Max: 60000 files)"},
      {"rewritable, parity off by default", true, &plain, 1, 290, false, true, false,
       "PARITY OFF (Max: 240000 files)"},
      {"rewritable, an unknown default", true, &plain, 7, 290, false, true, false, "PARITY ON (Max: 60000 files)"},
      {"restore required", true, &required, 1, 290, true, false, true, "PARITY OFF (Max: 240000 files)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(SetDefaultVolumeType(c.defaultType));
    FormatApproval dialog;
    dialog.mediaStatus = c.status;
    dialog.m_bShowVolumeType = c.rewritable;
    DialogDriver driver;
    utillib_test::LogTail log;
    driver.whenUp("the approval", [&](HWND d) {
      EXPECT_EQ(Text8(d, FormatApproval::kMessage),
                "Are you sure you want to format the media?\nIf you format it, all files saved on it are deleted.");
      EXPECT_EQ(Caption(d), "Format");
      EXPECT_EQ(Text8(d, FormatApproval::kYes), "Yes");
      EXPECT_EQ(Text8(d, FormatApproval::kNo), "No");
      EXPECT_EQ(WindowSize(d), CSize(606, c.height));
      const CSize client = ClientSize(d);
      EXPECT_EQ(ClientRectOf(d, FormatApproval::kYes).TopLeft(), CPoint(client.cx - 177, client.cy - 44));
      EXPECT_EQ(ClientRectOf(d, FormatApproval::kNo).TopLeft(), CPoint(client.cx - 94, client.cy - 44));
      EXPECT_EQ(GetFocus(), Control(d, FormatApproval::kNo));
      EXPECT_EQ(Visible(d, FormatApproval::kRestore), c.rewritable);
      EXPECT_EQ(Visible(d, FormatApproval::kVolumeType), c.rewritable);
      EXPECT_EQ(Visible(d, FormatApproval::kVolumeTypeLabel), c.rewritable);
      if (c.rewritable) {
        auto* box = dynamic_cast<CKxUICheckBox*>(CWnd::FromHandlePermanent(Control(d, FormatApproval::kRestore)));
        ASSERT_NE(box, nullptr) << "the skinned check box";
        EXPECT_EQ(box->GetCheck() != FALSE, c.checked);
        EXPECT_EQ(Text8(d, FormatApproval::kVolumeTypeLabel), "Volume Type");
        EXPECT_EQ(Enabled(d, FormatApproval::kRestore), c.checkEnabled);
        EXPECT_EQ(Enabled(d, FormatApproval::kVolumeType), c.comboEnabled);
        EXPECT_EQ(SelectedVolumeType(d), c.selected);
        if (c.checkEnabled) {
          // The combo box follows the check box.
          box->SetCheck(TRUE);
          SendMessageW(d, WM_COMMAND, MAKEWPARAM(FormatApproval::kRestore, BN_CLICKED), LPARAM(box->m_hWnd));
          EXPECT_TRUE(Enabled(d, FormatApproval::kVolumeType));
          box->SetCheck(FALSE);
          SendMessageW(d, WM_COMMAND, MAKEWPARAM(FormatApproval::kRestore, BN_CLICKED), LPARAM(box->m_hWnd));
          EXPECT_FALSE(Enabled(d, FormatApproval::kVolumeType));
        }
      }
      Click(d, FormatApproval::kNo);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(log.contains("m_pParent is NULL"));
  }
}

// The run's messages reach the approval even without its pane: the question is not asked, the end
// enables every control (the combo box also with the box unticked), a failure ends it with IDOK.
TEST_F(FormatDialogs, ApprovalWithoutPaneHandlesTheRunsMessages) {
  ASSERT_NO_FATAL_FAILURE(SetDefaultVolumeType(0));
  YQEUtility::MediaStatus plain;
  FormatApproval dialog;
  dialog.mediaStatus = &plain;
  dialog.m_bShowVolumeType = true;
  DialogDriver driver;
  utillib_test::LogTail log;
  driver.whenUp("the approval", [&](HWND d) {
    EnableWindow(Control(d, FormatApproval::kYes), FALSE);
    PostMessageW(d, FormatApproval::UM_CLEAR_FORMAT_COMFIRM, 12, 0);
    PostMessageW(d, FormatApproval::UM_FORMAT_ENDED, 0, 0);
  });
  driver.when(
      "the approval after the end", [](HWND d) { return Enabled(d, FormatApproval::kVolumeType); },
      [&](HWND d) {
    EXPECT_TRUE(Enabled(d, FormatApproval::kYes));
    EXPECT_TRUE(Enabled(d, FormatApproval::kRestore));
    EXPECT_EQ(GetFocus(), Control(d, FormatApproval::kNo));
    PostMessageW(d, FormatApproval::UM_FORMAT_FAILED, 0, 0);
      });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(log.contains("OnClearFormatComfirm[wParam=12 lParam=0]"));
  EXPECT_EQ(ThreadDialogs().size(), 0u) << "no question was asked";
}

}  // namespace
}  // namespace utility_test
