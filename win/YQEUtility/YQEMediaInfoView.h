// The media pane beside the device tree: the cartridge in one drive (type, volume type, mount and write
// state, capacities and counts) and the buttons of the operations on it. The device tree hands it a copy
// of the drive's information and asks it to redraw its texts (updateMediaInfo) and then its buttons
// (updateButtons); the pane never asks the drive itself. Every text is set only when it differs from
// the one shown.
//
// Its buttons start the operations on the cartridge (YQEMediaInfoViewOperations.cpp): each is marked
// running on the drive for its whole duration, runs on a drive manager thread and ends with its result
// message. The format flow is the pane's YQEMediaFormat.
#pragma once

#include <memory>
#include <string>

#include "DriveInfo.h"
#include "FileOperation.h"
#include "KxUIButton.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"
#include "OperationListeners.h"
#include "YQEMediaFormat.h"

class DriveManager;
class DialogA2;
class DuplicateCaller;
class YQEDupMedia;

class YQEMediaInfoView : public CKxUIDialog, public CMWriteListener, public FileOperationListner {
 public:
  static constexpr UINT IDD = 101;
  enum : UINT {
    kTitle = 1050, kPicture = 1125, kMessage = 1051,
    kVendorLabel = 1087, kVendor = 1088, kProductLabel = 1089, kProduct = 1090,
    kSerialLabel = 1068, kSerial = 1069, kTypeLabel = 1052, kType = 1053, kVolumeTypeLabel = 1080, kVolumeType = 1081,
    kMountLabel = 1054, kMount = 1055, kWriteLabel = 1056, kWrite = 1057, kCapacityLabel = 1058, kCapacity = 1059,
    kFreeLabel = 1060, kFree = 1061, kDirectoriesLabel = 1064, kDirectories = 1065, kFilesLabel = 1062, kFiles = 1063,
    kResourceLabel = 1066, kResource = 1067, kFormatCountLabel = 1070, kFormatCount = 1071,
    kCheckRow1Label = 1077, kCheckRow1 = 1082, kCheckRow2Label = 1083, kCheckRow2 = 1084,
    kCheckRow3Label = 1085, kCheckRow3 = 1086, kWarning = 1192,
    kRollback = 1072, kFormat = 1073, kFinalize = 1074, kRecoverFile = 1076, kDuplicate = 1079, kCheckMedia = 1075,
    kWriteProtect = 1078, kSalvage = 1091,
  };
  // The volume type's text for the media type group (text 2 of the table, text 3 for group 3, text 4
  // for group 4); an unknown volume type reads as the first row.
  static std::u16string volumeTypeText(uint8_t volumeType, unsigned typeGroup);

  // Posted by the write-protect change's end: wParam the drive letter, lParam the result.
  static constexpr UINT UM_OPERATION_END = WM_USER + 121;

  // Null: the program's drive manager.
  explicit YQEMediaInfoView(DriveManager* manager = nullptr);

  // The drive the pane describes: the copy the device tree handed in.
  DriveInfo m_driveInfo;

  void updateMediaInfo();
  void updateButtons();

  // Formats the pane's cartridge (YQEMediaFormat::format); the duplication calls it non-interactive.
  bool format(CWnd* parent, bool interactive, bool restore, uint8_t volumeType);
  // The write-protect change's end, on its run thread: posted to the pane.
  void notifyEndCMWrite(uint32_t result, WCHAR driveLetter) override;

  YQEMediaFormat m_format;

  // ---- the volume duplication (YQEMediaInfoViewDuplicate.cpp, YQEDupMedia.h) ----
  // Starts a duplication of the pane's drive: mode 0 the Duplicate Volume button, 1 a rollback's
  // read-only mount, 2 a volume check (`caller` is the dialog that waits for it), 3 the media check's
  // verdict. Returns once the duplication has ended or could not start.
  void startDuplicate(int mode, DuplicateCaller* caller = nullptr);
  // The helper instance of the duplication's file work: posted to the pane.
  void notifyProcessStart() override;
  void notifyProcessEnd(bool processGone) override;
  ~YQEMediaInfoView() override;

  int m_duplicateMode = 0;
  UINT m_duplicateTitle = 144;
  DialogA2* m_duplicateConfirm = nullptr;
  bool m_driveLockHeld = false;
  bool m_duplicateProcessStarted = false;
  std::shared_ptr<FileOperation> m_fileOperation;
  std::unique_ptr<YQEDupMedia> m_dupMedia;
  DuplicateCaller* m_callingDialog = nullptr;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // Enter and Escape go to the focused control: they neither press a button nor close the pane.
  BOOL PreTranslateMessage(MSG* msg) override;

  afx_msg void OnBnClickedBtnFormat();
  afx_msg void OnBnClickedBtnFinalize();
  afx_msg void OnBnClickedBtnWriteSetting();
  afx_msg void OnBnClickedBtnCheckMedia();
  afx_msg void OnBnClickedBtnRollback();
  afx_msg void OnBnClickedBtnRecoverFile();
  afx_msg void OnBnClickedBtnDuplicate() { startDuplicate(0); }
  afx_msg LRESULT OnProcessStart(WPARAM, LPARAM);
  afx_msg LRESULT OnProcessEnd(WPARAM processGone, LPARAM);
  afx_msg LRESULT OnDuplicateContinue(WPARAM destination, LPARAM);
  afx_msg LRESULT OnDuplicateClosed(WPARAM result, LPARAM);
  afx_msg LRESULT OnNotifyOperationEnd(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

  // Sets a control's text when it differs from the one shown.
  static void setText(CWnd& control, const std::u16string& text);
  void setText(UINT id, const std::u16string& text);
  void setString(UINT id, UINT stringId);
  void show(UINT id, bool visible);
  // The mount and write state's texts, by the mount status and the write-protect reason flags.
  void showMountAndWrite(const YqeUtilityLib::YQEUtility::MediaStatus& status);
  void showCapacities(unsigned typeGroup);

  CKxUITitleStatic m_title;
  CKxUIMultilineTextStatic m_message;
  CKxUITextStatic m_texts[36];
  CKxUIButton m_buttons[8];
};
