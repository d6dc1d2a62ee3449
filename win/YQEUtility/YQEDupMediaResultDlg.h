// The duplication's result: a message, the table of the run's file counts by status, and (after a
// one-drive duplication) the offer to delete what the backup half saved. A double click on a row of
// files opens the detail dialog with those files. The result dialog also asks the question of a quit
// while waiting for the next cartridge ("Yes"/"No").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "BmpAnimationCtrl.h"
#include "KxCommUI.h"
#include "YQEUtilityLib.h"

class YQEDupMedia;

class YQEDupMediaResultDlg : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 270;
  static constexpr UINT kIcon = 1117, kMessage = 1118, kDelete = 1142, kAnimation = 1125, kList = 1112,
                        kLine = 1143;
  struct StatusRow {
    const char16_t* caption;
    int counter;   // index into the run's counters; -1 for a heading
    uint8_t flag;  // the file status the row selects; 0: none
  };
  static constexpr StatusRow kStatusRows[] = {
      {u"Success", -1, 0},
      {u" Successfully completed", 1, 0},
      {u" Renamed", 2, 2},
      {u" Recovery completed", 3, 4},
      {u"Failure", -1, 0},
      {u" Recovery incompleted", 4, 32},
      {u" Failure due to write error", 5, 64},
      {u" Failure due to read error", 6, 128},
      {u"Pending files", 7, 8},
      {u"Total", 0, 0},
  };

  // buttons: 0 one "Close", 4 "Yes" and "No". icon: 0 or 905.
  YQEDupMediaResultDlg(CWnd* parent, UINT titleId, YQEDupMedia* controller, UINT icon, int buttons, bool showDelete,
                       UINT messageId);

  // The run's counters and per-file results (the controller's, unless set).
  const std::array<uint32_t, 8>* m_counts = nullptr;
  const std::vector<YqeUtilityLib::YQEUtility::DuplicateFileResult>* m_files = nullptr;
  bool m_bDelete = false;

  // Opens the detail dialog of a row; false for a row without files.
  bool openDetail(int row);

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override {}
  void OnCancel() override;
  afx_msg void OnClickedClose();
  afx_msg void OnClickedNo() { EndDialog(IDNO); }
  afx_msg void OnItemChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnDoubleClick(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  UINT m_titleId;
  YQEDupMedia* m_controller;
  UINT m_iconId;
  int m_buttons;
  bool m_bShowDelete;
  UINT m_messageId;
  bool m_deleting = false;
  CKxUITextStatic m_icon;
  CKxUIMultilineTextStatic m_message;
  CKxUICheckBox m_delete;
  BmpAnimationCtrl m_animation{true};
  CKxUIListCtrl m_list;
  CKxUIButton m_close, m_no;
  CKxUIHorizLine m_line;
};

class YQEDupMediaDetailDlg : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 271;
  static constexpr UINT kHeading = 1118, kList = 1112, kLine = 1143;
  struct Row {
    std::u16string index, name, newName;
  };
  YQEDupMediaDetailDlg(CWnd* parent, std::u16string heading, std::vector<Row> rows, bool renameView);

  const std::vector<Row>& rows() const { return m_rows; }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  afx_msg void OnGetDispInfo(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  std::u16string m_heading;
  std::vector<Row> m_rows;
  bool m_bRenameView;
  unsigned m_longest = 1;
  CKxUIMultilineTextStatic m_headingText;
  CKxUIListCtrl m_list;
  CKxUIButton m_close;
  CKxUIHorizLine m_line;
};
