#include "YQEDupMediaDlgs.h"

#include <cwctype>
#include <iterator>

#include "DriveManager.h"
#include "Util.h"
#include "UtilityMessage.h"
#include "YQEDupMedia.h"
#include "YQEMediaInfoView.h"
#include "base/format.h"

namespace {
constexpr UINT kOkText = 271, kCancelText = 155, kYesText = 139, kNoText = 140, kReferenceText = 182;
constexpr UINT kMediaCheckTitle = 195, kDuplicateTitle = 144;
constexpr UINT kNoDrive = 633, kNoCartridge = 608;
constexpr UINT kComboIcon = 244;
constexpr COLORREF kComboIconTransparent = 0x3B3B3B, kNoteColor = 0x818181;
constexpr uint8_t kVolumeTypes[] = {0, 1};
constexpr unsigned kRewritableGroup = 2;

using UtilityMessage::text;

// The client width after the dialog took its size.
int resize(CWnd& dialog, int width, int height) {
  dialog.SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  dialog.GetClientRect(&client);
  return client.Width();
}

// The folder dialog in the user's session for the folder edit of a dialog: its answer becomes the
// edit's text.
void browseInto(CWnd* owner, CWnd& edit, int kind, WCHAR letter) {
  std::u16string folder;
  uint32_t code = 0;
  if (YQEDupMedia::browseForFolder(owner, jov::Format(u"%d*%lc:\\*%lc", kind, letter, letter), folder, code) &&
      code == 0)
    edit.SetWindowText(folder.c_str());
}

std::u16string windowText(CWnd& window) {
  CString value;
  window.GetWindowText(value);
  return value.str();
}

// The edit's left edge plus the width of its text area, where "Reference" follows it.
int referenceLeft(CKxUIEdit& edit) {
  CRect area;
  edit.GetClientRect(&area);
  return area.Width() + 65;
}

}  // namespace

bool startsWithDriveRoot(const std::u16string& text, WCHAR letter) {
  return text.size() >= 3 && std::towupper(text[0]) == std::towupper(letter) && text[1] == u':' && text[2] == u'\\';
}

// ---- source --------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(YQEDupMediaModeSelDlg, CKxUIDialogEx)
  ON_BN_CLICKED(kVolumeUnit, OnClickedRadio)
  ON_BN_CLICKED(kFolderUnit, OnClickedRadio)
  ON_EN_CHANGE(kFolder, OnChangeFolder)
  ON_BN_CLICKED(kReference, OnClickedReference)
END_MESSAGE_MAP()

YQEDupMediaModeSelDlg::YQEDupMediaModeSelDlg(CWnd* parent, UINT titleId, WCHAR sourceLetter, DriveManager* manager)
    : CKxUIDialogEx(IDD, parent), m_titleId(titleId), m_sourceLetter(sourceLetter), m_manager(manager) {}

void YQEDupMediaModeSelDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kMessage, m_message);
  DDX_Control(dx, kVolumeUnit, m_volumeUnit);
  DDX_Control(dx, kFolderUnit, m_folderUnit);
  DDX_Control(dx, kFolder, m_folder);
  DDX_Control(dx, kReference, m_reference);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_cancel);
  DDX_Control(dx, kLine, m_line);
}

BOOL YQEDupMediaModeSelDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  const bool mediaCheck = m_titleId == kMediaCheckTitle;
  // Checked before any radio is hidden: a radio's check walks its group's visible members.
  m_volumeUnit.SetCheck(TRUE);
  m_folderUnit.SetCheck(FALSE);
  SetWindowTextW(text(m_titleId));
  SetDlgItemText(kCmAttributes, text(341));
  Util::replaceCheckBox(this, kCmAttributes, m_cmAttributes);
  const int w = resize(*this, 646, 268);
  m_line.Initialize();
  if (mediaCheck) {
    m_message.MoveWindow(25, 48, 410, 50);
    m_message.SetWindowText(text(384));
    m_cmAttributes.MoveWindow(25, 98, 380, 25);
    for (CWnd* hidden : {static_cast<CWnd*>(&m_volumeUnit), static_cast<CWnd*>(&m_folderUnit),
                         static_cast<CWnd*>(&m_folder), static_cast<CWnd*>(&m_reference)})
      hidden->ShowWindow(SW_HIDE);
    m_ok.SetWindowText(text(kYesText));
    m_cancel.SetWindowText(text(kNoText));
  } else {
    m_message.MoveWindow(25, 48, 410, 25);
    m_message.SetWindowText(text(339));
    m_volumeUnit.MoveWindow(25, 73, 380, 25);
    m_cmAttributes.MoveWindow(45, 95, 560, 25);
    m_folderUnit.MoveWindow(25, 120, 380, 25);
    m_folder.MoveWindow(45, 142, 280, 25);
    m_reference.MoveWindow(referenceLeft(m_folder), 142, 80, 25);
    m_volumeUnit.SetWindowText(text(340));
    m_folderUnit.SetWindowText(text(342));
    m_reference.SetWindowText(text(kReferenceText));
    m_ok.SetWindowText(text(kOkText));
    m_cancel.SetWindowText(text(kCancelText));
  }
  m_line.MoveWindow(9, 178, w - 18, 2);
  m_ok.MoveWindow(w - 226, 187, 100, 25);
  m_cancel.MoveWindow(w - 118, 187, 100, 25);
  updateControls();
  return TRUE;
}

void YQEDupMediaModeSelDlg::updateControls() {
  if (m_titleId == kMediaCheckTitle) return;
  const bool volume = m_volumeUnit.GetCheck() != FALSE;
  m_cmAttributes.EnableWindow(volume);
  m_folder.EnableWindow(!volume);
  m_reference.EnableWindow(!volume);
  m_ok.EnableWindow(volume || startsWithDriveRoot(windowText(m_folder), m_sourceLetter));
}

void YQEDupMediaModeSelDlg::OnClickedReference() {
  switch (m_manager->getDriveStatus(m_sourceLetter, nullptr)) {
    case 0:
    case 1: {
      const UINT message = m_manager->getDriveStatus(m_sourceLetter, nullptr) == 0 ? kNoDrive : kNoCartridge;
      EndDialog(IDNO);
      UtilityMessage::show(GetParent(), message, m_titleId, MB_ICONEXCLAMATION);
      return;
    }
    default: browseInto(this, m_folder, 1, m_sourceLetter);
  }
}

void YQEDupMediaModeSelDlg::OnOK() {
  if (!m_ok.IsWindowEnabled()) return;
  m_bWithCmAttributes = m_cmAttributes.GetCheck() != FALSE;
  if (m_titleId == kMediaCheckTitle) {
    m_bVolumeUnit = true;
  } else {
    m_bVolumeUnit = m_volumeUnit.GetCheck() != FALSE;
    m_sourceFolder = windowText(m_folder);
  }
  EndDialog(IDOK);
}

// ---- destination ---------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(YQEDupMediaDestSelDlg, CKxUIDialogEx)
  ON_BN_CLICKED(kToDrive, OnClickedRadio)
  ON_BN_CLICKED(kToVolume, OnClickedRadio)
END_MESSAGE_MAP()

YQEDupMediaDestSelDlg::YQEDupMediaDestSelDlg(CWnd* parent, UINT titleId, WCHAR sourceLetter, bool emptyVolumeOnly,
                                             DriveManager* manager)
    : CKxUIDialogEx(IDD, parent),
      m_bEmptyVolumeOnly(emptyVolumeOnly),
      m_titleId(titleId),
      m_sourceLetter(sourceLetter),
      m_manager(manager) {}

void YQEDupMediaDestSelDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kMessage, m_message);
  DDX_Control(dx, kRestrictNote, m_note);
  DDX_Control(dx, kToDrive, m_toDrive);
  DDX_Control(dx, kToVolume, m_toVolume);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_cancel);
  DDX_Control(dx, kLine, m_line);
}

BOOL YQEDupMediaDestSelDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  SetWindowTextW(text(m_titleId));
  SetDlgItemText(kRestrict, text(652));
  Util::replaceCheckBox(this, kRestrict, m_restrict);
  Util::replaceComboBox(this, kDrives, m_drives);
  const int w = resize(*this, 506, 323);
  m_line.Initialize();
  m_message.MoveWindow(25, 48, 410, 25);
  m_toDrive.MoveWindow(25, 73, 380, 25);
  CRect combo;
  m_drives.GetWindowRect(&combo);
  m_drives.MoveWindow(45, 98, combo.Width(), combo.Height());
  m_restrict.MoveWindow(45, 123, 300, 25);
  m_note.MoveWindow(73, 153, 406, 50);
  m_note.SetTextColor(kNoteColor);
  m_toVolume.MoveWindow(25, 203, 380, 25);
  m_line.MoveWindow(9, 230, w - 18, 2);
  m_ok.MoveWindow(w - 226, 240, 100, 25);
  m_cancel.MoveWindow(w - 118, 240, 100, 25);
  m_message.SetWindowText(text(345));
  m_toDrive.SetWindowText(text(346));
  m_toVolume.SetWindowText(text(347));
  m_note.SetWindowText(text(653));
  m_ok.SetWindowText(text(kOkText));
  m_cancel.SetWindowText(text(kCancelText));
  static CBitmap icon;
  if (!icon.GetSafeHandle()) icon.LoadBitmap(kComboIcon);
  m_drives.SetComboBoxIcon(&icon, kComboIconTransparent);

  for (const DriveInfo& drive : m_manager->getDriveInfoList()) {
    const WCHAR letter = drive.driveLetter;
    if (letter == m_sourceLetter) continue;
    bool empty = false;
    if (m_manager->getDriveStatus(letter, &empty) != 2) continue;
    if (m_bEmptyVolumeOnly && !empty) continue;
    const std::string serial = drive.getMediumSerialNumber();
    if (serial.empty()) continue;
    m_drives.AddString(jov::Format(u"[%hs] %lc:", serial.c_str(), letter).c_str());
    m_letters.push_back(letter);
  }
  m_restrict.SetCheck(FALSE);
  if (!m_letters.empty()) {
    m_drives.SetCurSel(0);
    m_toDrive.SetCheck(TRUE);
    m_toVolume.SetCheck(FALSE);
  } else {
    m_toDrive.SetCheck(FALSE);
    m_toVolume.SetCheck(TRUE);
    m_toDrive.EnableWindow(FALSE);
  }
  updateControls();
  return TRUE;
}

void YQEDupMediaDestSelDlg::updateControls() {
  const bool toDrive = m_toDrive.GetCheck() != FALSE && !m_letters.empty();
  m_drives.EnableWindow(toDrive);
  m_restrict.EnableWindow(toDrive);
}

void YQEDupMediaDestSelDlg::OnOK() {
  m_bToDrive = m_toDrive.GetCheck() != FALSE && !m_letters.empty();
  m_bRestrictDiscSpanning = m_restrict.GetCheck() != FALSE;
  if (m_bToDrive) {
    const int selected = m_drives.GetCurSel();
    m_destinationLetter = m_letters[selected >= 0 && size_t(selected) < m_letters.size() ? size_t(selected) : 0];
  }
  EndDialog(IDOK);
}

// ---- format of the next cartridge ----------------------------------------------------------------------

BEGIN_MESSAGE_MAP(YQEDupMediaFormatSel, CKxUIDialogEx)
  ON_BN_CLICKED(IDYES, OnClickedAccept)
  ON_BN_CLICKED(IDNO, OnClickedRefuse)
  ON_BN_CLICKED(kFormat, OnClickedChoice)
  ON_BN_CLICKED(kFolderChoice, OnClickedChoice)
  ON_BN_CLICKED(kRestore, OnClickedChoice)
  ON_EN_CHANGE(kFolder, OnChangeFolder)
  ON_BN_CLICKED(kReference, OnClickedReference)
END_MESSAGE_MAP()

YQEDupMediaFormatSel::YQEDupMediaFormatSel(CWnd* parent, WCHAR destinationLetter, bool rewritable)
    : CKxUIDialogEx(IDD, parent), m_bRewritable(rewritable), m_letter(destinationLetter) {}

void YQEDupMediaFormatSel::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kMessage, m_message);
  DDX_Control(dx, kLabel, m_label);
  DDX_Control(dx, kFormat, m_format);
  DDX_Control(dx, kFolderChoice, m_folderChoice);
  DDX_Control(dx, kFolder, m_folder);
  DDX_Control(dx, kReference, m_reference);
  DDX_Control(dx, IDYES, m_accept);
  DDX_Control(dx, IDNO, m_refuse);
  DDX_Control(dx, kLine, m_line);
}

BOOL YQEDupMediaFormatSel::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  SetWindowTextW(text(kDuplicateTitle));
  SetDlgItemText(kRestore, text(285));
  Util::replaceCheckBox(this, kRestore, m_restore);
  Util::replaceComboBox(this, kVolumeType, m_volumeTypes);
  const int w = resize(*this, 606, 318);
  m_line.Initialize();
  m_message.MoveWindow(25, 48, 470, 40);
  m_format.MoveWindow(25, 93, 470, 25);
  m_restore.MoveWindow(45, 115, 320, 25);
  m_label.MoveWindow(75, 147, 120, 25);
  CRect label, combo;
  m_label.GetClientRect(&label);
  m_volumeTypes.GetWindowRect(&combo);
  m_volumeTypes.MoveWindow(75 + label.Width(), 142, combo.Width(), combo.Height());
  m_folderChoice.MoveWindow(25, 172, 380, 25);
  m_folder.MoveWindow(45, 194, 280, 25);
  m_reference.MoveWindow(referenceLeft(m_folder), 194, 80, 25);
  m_line.MoveWindow(9, 228, w - 18, 2);
  m_accept.MoveWindow(w - 226, 237, 100, 25);
  m_refuse.MoveWindow(w - 118, 237, 100, 25);
  m_message.SetWindowText(text(361));
  m_format.SetWindowText(text(362));
  m_label.SetWindowText(text(167));
  m_folderChoice.SetWindowText(text(363));
  m_reference.SetWindowText(text(kReferenceText));
  m_accept.SetWindowText(text(kOkText));
  m_refuse.SetWindowText(text(kCancelText));
  if (m_bRewritable) {
    for (const uint8_t key : kVolumeTypes)
      m_volumeTypes.AddString(YQEMediaInfoView::volumeTypeText(key, kRewritableGroup).c_str());
    int selected = 0;
    for (int i = 0; i < int(std::size(kVolumeTypes)); ++i)
      if (kVolumeTypes[i] == Util::getDefaultVolType()) selected = i;
    m_volumeTypes.SetCurSel(selected);
  }
  m_format.SetCheck(TRUE);
  m_folderChoice.SetCheck(FALSE);
  updateControls();
  return TRUE;
}

void YQEDupMediaFormatSel::updateControls() {
  const bool format = m_format.GetCheck() != FALSE;
  const bool restore = format && m_bRewritable && m_restore.GetCheck() != FALSE;
  m_restore.EnableWindow(format && m_bRewritable);
  m_volumeTypes.EnableWindow(restore);
  m_label.SetTextColor(restore ? kLabelEnabled : kLabelDisabled);
  m_label.Invalidate();
  m_folder.EnableWindow(!format);
  m_reference.EnableWindow(!format);
  m_accept.EnableWindow(format || startsWithDriveRoot(windowText(m_folder), m_letter));
}

void YQEDupMediaFormatSel::OnClickedReference() { browseInto(this, m_folder, 5, m_letter); }

void YQEDupMediaFormatSel::OnClickedAccept() {
  if (!m_accept.IsWindowEnabled()) return;
  m_bFormat = m_format.GetCheck() != FALSE;
  if (m_bFormat) {
    m_bRestoreCapacity = m_bRewritable && m_restore.GetCheck() != FALSE;
    if (m_bRestoreCapacity) {
      const int selected = m_volumeTypes.GetCurSel();
      m_volumeType = kVolumeTypes[selected == 1 ? 1 : 0];
    }
  } else {
    m_destinationFolder = windowText(m_folder);
  }
  EndDialog(IDYES);
}

// ---- write-error policy --------------------------------------------------------------------------------

YQEDupMediaWriteErrPolicyDlg::YQEDupMediaWriteErrPolicyDlg(CWnd* parent, UINT titleId)
    : CKxUIDialogEx(IDD, parent), m_titleId(titleId) {}

void YQEDupMediaWriteErrPolicyDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kMessage, m_message);
  DDX_Control(dx, kTerminate, m_terminate);
  DDX_Control(dx, kRewrite, m_rewrite);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_cancel);
  DDX_Control(dx, kLine, m_line);
}

BOOL YQEDupMediaWriteErrPolicyDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  SetWindowTextW(text(m_titleId));
  const int w = resize(*this, 506, 268);
  m_line.Initialize();
  m_message.MoveWindow(25, 48, 410, 40);
  m_terminate.MoveWindow(25, 103, 380, 25);
  m_rewrite.MoveWindow(25, 133, 380, 25);
  m_line.MoveWindow(9, 178, w - 18, 2);
  m_ok.MoveWindow(w - 226, 187, 100, 25);
  m_cancel.MoveWindow(w - 118, 187, 100, 25);
  m_message.SetWindowText(text(352));
  m_terminate.SetWindowText(text(353));
  m_rewrite.SetWindowText(text(354));
  m_ok.SetWindowText(text(kOkText));
  m_cancel.SetWindowText(text(kCancelText));
  m_terminate.SetCheck(TRUE);
  m_rewrite.SetCheck(FALSE);
  return TRUE;
}

void YQEDupMediaWriteErrPolicyDlg::OnOK() {
  m_bTerminate = m_terminate.GetCheck() != FALSE;
  EndDialog(IDOK);
}

// ---- the box that waits for a cartridge ----------------------------------------------------------------

void DialogK::OnOKBtn() {
  if (m_manager->getDriveStatus(m_driveLetter, nullptr) == 2) YQEMessageBoxImpl::OnOKBtn();
}
