#include "FormatApproval.h"

#include "DriveManager.h"
#include "Util.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "YQEMediaFormat.h"
#include "YQEMediaInfoView.h"

namespace {
constexpr const WCHAR* kLogSource = u"FormatApproval.cpp";
constexpr int kWidth = 606, kHeightWithVolumeType = 290, kHeight = 234;
constexpr COLORREF kNoteColor = 0x818181, kLabelEnabled = 0xDCDCDC, kLabelDisabled = 0x757575;
constexpr UINT kWarningIcon = 905;
constexpr UINT kFormatCaption = 104, kFormatTitle = 314;
constexpr UINT kStartFailed = 614, kRestoreQuestion = 292;
// The volume types offered (the keys of the pane's volume-type table), with the texts of rewritable media.
constexpr uint8_t kVolumeTypes[] = {0, 1};
constexpr unsigned kRewritableGroup = 2;
}  // namespace

BEGIN_MESSAGE_MAP(FormatApproval, CKxUIDialogEx)
  ON_BN_CLICKED(kYes, OnClickedYes)
  ON_BN_CLICKED(kNo, OnClickedNo)
  ON_BN_CLICKED(kRestore, OnClickedRestore)
  ON_MESSAGE(UM_CLEAR_FORMAT_COMFIRM, OnClearFormatComfirm)
  ON_MESSAGE(UM_FORMAT_FAILED, OnFormatFailed)
  ON_MESSAGE(UM_FORMAT_ENDED, OnFormatEnded)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

FormatApproval::FormatApproval(CWnd* parent) : CKxUIDialogEx(IDD, parent) {}

void FormatApproval::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kIcon, m_icon);
  DDX_Control(dx, kMessage, m_message);
  DDX_Control(dx, kNote, m_note);
  DDX_Control(dx, kYes, m_yes);
  DDX_Control(dx, kNo, m_no);
  DDX_Control(dx, kVolumeTypeLabel, m_label);
  DDX_Control(dx, kLine, m_line);
}

BOOL FormatApproval::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  using UtilityMessage::text;
  SetWindowTextW(text(kFormatTitle));
  m_message.SetWindowText(text(304));
  m_note.SetWindowText(text(392));
  m_yes.SetWindowText(text(139));
  m_no.SetWindowText(text(140));
  m_label.SetWindowText(text(167));
  SetDlgItemText(kRestore, text(286));
  if (HICON icon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(kWarningIcon))) m_icon.SetIcon(icon);
  Util::replaceComboBox(this, kVolumeType, m_volumeType);
  Util::replaceCheckBox(this, kRestore, m_restore);

  CRect window;
  GetWindowRect(&window);
  MoveWindow(window.left, window.top, kWidth, m_bShowVolumeType ? kHeightWithVolumeType : kHeight, FALSE);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  m_icon.SetWindowPos(nullptr, 25, 52, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  m_message.MoveWindow(70, 52, w - 86, 48);
  m_note.SetTextColor(kNoteColor);
  m_note.MoveWindow(70, 100, w - 86, 24);
  if (m_bShowVolumeType) {
    m_restore.MoveWindow(66, 124, 320, 25);
    m_label.MoveWindow(66, 156, 120, 25);
    CRect label, combo;
    m_label.GetClientRect(&label);
    m_volumeType.GetWindowRect(&combo);
    m_volumeType.MoveWindow(66 + label.Width(), 151, combo.Width(), combo.Height());
  }
  m_line.Initialize();
  m_line.MoveWindow(9, h - 53, w - 18, 2);
  m_yes.MoveWindow(w - 177, h - 44, 75, 25);
  m_no.MoveWindow(w - 94, h - 44, 75, 25);

  if (!m_bShowVolumeType) {
    m_restore.ShowWindow(SW_HIDE);
    m_volumeType.ShowWindow(SW_HIDE);
    m_label.ShowWindow(SW_HIDE);
  } else {
    m_restore.ShowWindow(SW_SHOW);
    m_volumeType.ShowWindow(SW_SHOW);
    if (restoreRequired()) {
      m_restore.SetCheck(TRUE);
      m_restore.EnableWindow(FALSE);
    } else {
      m_volumeType.EnableWindow(FALSE);
      setLabelEnabled(false);
    }
    for (const uint8_t key : kVolumeTypes)
      m_volumeType.AddString(YQEMediaInfoView::volumeTypeText(key, kRewritableGroup).c_str());
    const uint8_t preferred = Util::getDefaultVolType();
    int selected = 0;
    for (int i = 0; i < int(std::size(kVolumeTypes)); ++i)
      if (kVolumeTypes[i] == preferred) selected = i;
    m_volumeType.SetCurSel(selected);
  }

  m_no.SetFocus();
  if (!m_pParent) {
    UTILITY_DEBUG(u"FormatApproval::OnInitDialog", u"m_pParent is NULL");
    return TRUE;
  }
  m_pParent->setFormatApproval(this);
  return FALSE;
}

void FormatApproval::OnDestroy() {
  if (m_pParent) m_pParent->setFormatApproval(nullptr);
  CKxUIDialogEx::OnDestroy();
}

void FormatApproval::setLabelEnabled(bool enabled) {
  m_label.SetTextColor(enabled ? kLabelEnabled : kLabelDisabled);
  m_label.Invalidate();
}

void FormatApproval::enableControls(bool enable) {
  m_yes.EnableWindow(enable);
  m_no.EnableWindow(enable);
  m_restore.EnableWindow(enable);
  m_volumeType.EnableWindow(enable);
  setLabelEnabled(enable);
}

void FormatApproval::OnClickedRestore() {
  const bool checked = m_restore.GetCheck() != FALSE;
  m_volumeType.EnableWindow(checked);
  setLabelEnabled(checked);
}

void FormatApproval::OnCancel() {
  if (m_runGoing) {
    UTILITY_DEBUG(u"FormatApproval::OnCancel", u"refused: the format is running");
    return;
  }
  CKxUIDialogEx::OnCancel();
}

void FormatApproval::OnClickedYes() {
  const bool checked = m_restore.GetCheck() != FALSE;
  const int row = m_volumeType.GetCurSel();
  enableControls(false);
  restoreCapacity = m_bShowVolumeType && checked;
  volumeType = restoreCapacity && row >= 0 && row < int(std::size(kVolumeTypes)) ? kVolumeTypes[row] : 0;
  // Without its pane there is nobody to hear the run: it is not started.
  const bool started = m_pParent != nullptr &&
                       m_pParent->manager().execFormat(driveLetter, m_pParent, restoreCapacity, volumeType,
                                                       confirmationEvent, m_pParent, false);
  if (!started) {
    UtilityMessage::show(this, kStartFailed, kFormatCaption, MB_ICONEXCLAMATION);
    CKxUIDialogEx::EndDialog(IDCANCEL);
    return;
  }
  if (restoreCapacity) {
    m_runGoing = true;
    return;
  }
  CKxUIDialogEx::EndDialog(IDOK);
}

LRESULT FormatApproval::OnClearFormatComfirm(WPARAM wParam, LPARAM lParam) {
  UTILITY_DEBUG(u"FormatApproval::OnClearFormatComfirm", u"OnClearFormatComfirm[wParam=%d lParam=%d]", int(wParam),
                int(lParam));
  if (!m_pParent) {
    UTILITY_DEBUG(u"FormatApproval::OnClearFormatComfirm", u"m_pParent is NULL");
    return 0;
  }
  const int minutes = YQEMediaFormat::getFormatClearMinute(uint32_t(wParam));
  CString text;
  text.Format(kRestoreQuestion, minutes);
  if (UtilityMessage::show(this, text, kFormatTitle, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) == IDYES) {
    UTILITY_DEBUG(u"FormatApproval::OnClearFormatComfirm", u"IDYES");
    m_pParent->m_iFormatClearMinute = minutes;
    m_pParent->m_bFormatApproved = true;
    CKxUIDialogEx::EndDialog(IDOK);
    return 0;
  }
  // The run goes on without approval; its end enables the controls again.
  if (confirmationEvent) confirmationEvent->SetEvent();
  return 0;
}

LRESULT FormatApproval::OnFormatFailed(WPARAM, LPARAM) {
  CKxUIDialogEx::EndDialog(IDOK);
  return 0;
}

LRESULT FormatApproval::OnFormatEnded(WPARAM, LPARAM) {
  m_runGoing = false;
  enableControls(true);
  m_no.SetFocus();
  if (restoreRequired()) m_restore.EnableWindow(FALSE);
  return 0;
}
