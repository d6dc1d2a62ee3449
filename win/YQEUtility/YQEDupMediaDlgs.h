// The volume duplication's selection dialogs: the source (the whole volume or one folder), the
// destination (a cartridge in a drive or another volume), the format of a next cartridge (format it or
// copy into a folder of it), the write-error policy, and DialogK, the box that waits for a cartridge.
// Each lays its controls out in code and reads every text from the string table; the title is the
// duplication's (the media pane's duplicate title).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KxCommUI.h"
#include "YQEMessageBoxImpl.h"

class DriveManager;

// Whether `text` begins with the root "<letter>:\" of the drive (without regard to case).
bool startsWithDriveRoot(const std::u16string& text, WCHAR letter);

class YQEDupMediaModeSelDlg : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 261;
  static constexpr UINT kMessage = 1156, kVolumeUnit = 1157, kFolderUnit = 1158, kCmAttributes = 1171,
                        kFolder = 1145, kReference = 1172, kLine = 1143;
  YQEDupMediaModeSelDlg(CWnd* parent, UINT titleId, WCHAR sourceLetter, DriveManager* manager);

  bool m_bVolumeUnit = true;
  bool m_bWithCmAttributes = false;
  std::u16string m_sourceFolder;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  afx_msg void OnClickedRadio() { updateControls(); }
  afx_msg void OnChangeFolder() { updateControls(); }
  afx_msg void OnClickedReference();
  DECLARE_MESSAGE_MAP()

 private:
  void updateControls();
  UINT m_titleId;
  WCHAR m_sourceLetter;
  DriveManager* m_manager;
  CKxUIMultilineTextStatic m_message;
  CKxUIRadioButton m_volumeUnit, m_folderUnit;
  CKxUICheckBox m_cmAttributes;
  CKxUIEdit m_folder;
  CKxUIButton m_reference, m_ok, m_cancel;
  CKxUIHorizLine m_line;
};

class YQEDupMediaDestSelDlg : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 262;
  static constexpr UINT kMessage = 1159, kToDrive = 1160, kToVolume = 1161, kDrives = 1162, kRestrict = 1238,
                        kRestrictNote = 1239, kLine = 1143;
  // sourceLetter 0: the source drive is offered as well (a duplication through a backup folder).
  YQEDupMediaDestSelDlg(CWnd* parent, UINT titleId, WCHAR sourceLetter, bool emptyVolumeOnly, DriveManager* manager);

  bool m_bEmptyVolumeOnly;
  std::vector<WCHAR> m_letters;  // the offered drives, in the list's order
  bool m_bToDrive = false;
  WCHAR m_destinationLetter = 0;
  bool m_bRestrictDiscSpanning = false;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  afx_msg void OnClickedRadio() { updateControls(); }
  DECLARE_MESSAGE_MAP()

 private:
  void updateControls();
  UINT m_titleId;
  WCHAR m_sourceLetter;
  DriveManager* m_manager;
  CKxUIMultilineTextStatic m_message, m_note;
  CKxUIRadioButton m_toDrive, m_toVolume;
  CKxUIComboBox m_drives;
  CKxUICheckBox m_restrict;
  CKxUIButton m_ok, m_cancel;
  CKxUIHorizLine m_line;
};

class YQEDupMediaFormatSel : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 269;
  static constexpr UINT kMessage = 1118, kFormat = 1180, kFolderChoice = 1181, kRestore = 1183, kLabel = 1123,
                        kVolumeType = 1166, kFolder = 1145, kReference = 1172, kLine = 1143;
  static constexpr COLORREF kLabelEnabled = 0xDCDCDC, kLabelDisabled = 0x757575;
  YQEDupMediaFormatSel(CWnd* parent, WCHAR destinationLetter, bool rewritable);

  bool m_bRewritable;
  bool m_bFormat = true;
  bool m_bRestoreCapacity = false;
  uint8_t m_volumeType = 0;
  std::u16string m_destinationFolder;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override {}
  void OnCancel() override { EndDialog(IDNO); }
  afx_msg void OnClickedAccept();
  afx_msg void OnClickedRefuse() { EndDialog(IDNO); }
  afx_msg void OnClickedChoice() { updateControls(); }
  afx_msg void OnChangeFolder() { updateControls(); }
  afx_msg void OnClickedReference();
  DECLARE_MESSAGE_MAP()

 private:
  void updateControls();
  WCHAR m_letter;
  CKxUIMultilineTextStatic m_message;
  CKxUITextStatic m_label;
  CKxUIRadioButton m_format, m_folderChoice;
  CKxUICheckBox m_restore;
  CKxUIComboBox m_volumeTypes;
  CKxUIEdit m_folder;
  CKxUIButton m_reference, m_accept, m_refuse;
  CKxUIHorizLine m_line;
};

class YQEDupMediaWriteErrPolicyDlg : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 266;
  static constexpr UINT kMessage = 1175, kTerminate = 1173, kRewrite = 1174, kLine = 1143;
  YQEDupMediaWriteErrPolicyDlg(CWnd* parent, UINT titleId);

  bool m_bTerminate = true;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  UINT m_titleId;
  CKxUIMultilineTextStatic m_message;
  CKxUIRadioButton m_terminate, m_rewrite;
  CKxUIButton m_ok, m_cancel;
  CKxUIHorizLine m_line;
};

// A message box whose first button ends it only while a cartridge is in its drive.
class DialogK : public YQEMessageBoxImpl {
 public:
  DialogK(CWnd* parent, WCHAR driveLetter, DriveManager* manager)
      : YQEMessageBoxImpl(parent), m_driveLetter(driveLetter), m_manager(manager) {}
  void OnOKBtn() override;

 private:
  WCHAR m_driveLetter;
  DriveManager* m_manager;
};
