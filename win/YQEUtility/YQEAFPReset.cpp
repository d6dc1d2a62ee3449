#include "YQEAFPReset.h"

#include "DriveManager.h"
#include "ProcessingMark.h"
#include "UtilityMessage.h"
#include "YQEProcessingDlg.h"

namespace {

constexpr UINT kCaption = 420;        // "Air Filter Parameter Reset"
constexpr UINT kQuestion = 421;
constexpr UINT kAgreeText = 424, kDisagreeText = 425, kYesText = 139, kNoText = 140;
constexpr UINT kCartridgeIn = 428;    // refused while a cartridge is in the drive
constexpr UINT kResetting = 429;
constexpr UINT kCompleted = 430, kIncompleted = 431;
constexpr unsigned kStatusCartridge = 2;

CString stringOf(UINT id) {
  CString text;
  text.LoadString(id);
  return text;
}

}  // namespace

BEGIN_MESSAGE_MAP(YQEAFPReset, CKxUIDialogEx)
  ON_BN_CLICKED(YQEAFPReset::kAgree, OnAgree)
  ON_BN_CLICKED(YQEAFPReset::kDisagree, OnDisagree)
  ON_BN_CLICKED(IDYES, OnYes)
  ON_BN_CLICKED(IDNO, OnNo)
END_MESSAGE_MAP()

YQEAFPReset::YQEAFPReset(WCHAR driveLetter, CWnd* parent, DriveManager* manager)
    : CKxUIDialogEx(IDD, parent), m_driveLetter(driveLetter), m_manager(manager) {}

DriveManager& YQEAFPReset::manager() const { return m_manager ? *m_manager : *DriveManager::getInstance(); }

BOOL YQEAFPReset::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  m_text.SubclassDlgItem(kText, this);
  m_agree.SubclassDlgItem(kAgree, this);
  m_disagree.SubclassDlgItem(kDisagree, this);
  m_yes.SubclassDlgItem(IDYES, this);
  m_no.SubclassDlgItem(IDNO, this);
  m_line.SubclassDlgItem(kLine, this);
  m_line.Initialize();

  SetWindowPos(nullptr, 0, 0, 526, 340, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  m_text.MoveWindow(25, 50, 470, 150);
  m_agree.MoveWindow(25, 210, 200, 20);
  m_disagree.MoveWindow(25, 235, 200, 20);
  m_line.MoveWindow(9, client.Height() - 45, client.Width() - 18, 2);
  m_yes.MoveWindow(client.Width() - 177, client.Height() - 36, 75, 25);
  m_no.MoveWindow(client.Width() - 94, client.Height() - 36, 75, 25);

  SetWindowTextW(stringOf(kCaption));
  m_text.SetWindowText(stringOf(kQuestion));
  m_agree.SetWindowText(stringOf(kAgreeText));
  m_disagree.SetWindowText(stringOf(kDisagreeText));
  m_yes.SetWindowText(stringOf(kYesText));
  m_no.SetWindowText(stringOf(kNoText));
  m_agree.SetCheck(FALSE);
  m_disagree.SetCheck(TRUE);
  m_yes.EnableWindow(FALSE);
  return TRUE;
}

void YQEAFPReset::OnAgree() { m_yes.EnableWindow(TRUE); }

void YQEAFPReset::OnDisagree() { m_yes.EnableWindow(FALSE); }

void YQEAFPReset::OnNo() { EndDialog(IDCANCEL); }

void YQEAFPReset::OnYes() {
  DriveManager& drives = manager();
  if (drives.getDriveStatus(m_driveLetter, nullptr) == kStatusCartridge) {
    UtilityMessage::show(this, kCartridgeIn, kCaption, MB_ICONEXCLAMATION);
    return;
  }
  YQEProcessingDlg processing(kCaption, kResetting, YQEProcessingDlg::ModeAirFilterReset, this);
  ProcessingMark mark(drives, m_driveLetter, DriveManager::OperationMaintenance);
  processing.m_initialized.ResetEvent();
  const bool started = drives.execClearAlarm(m_driveLetter, &processing, &processing.m_initialized);
  if (started) processing.DoModal();
  if (started && processing.m_clearAlarmResult == 0) {
    UtilityMessage::show(this, kCompleted, kCaption, MB_OK);
  } else {
    UtilityMessage::show(this, kIncompleted, kCaption, MB_ICONEXCLAMATION);
  }
  EndDialog(IDOK);
}
