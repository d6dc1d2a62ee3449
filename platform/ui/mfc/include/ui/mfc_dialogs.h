// The framework's file dialog over GetOpenFileNameW and GetSaveFileNameW.
#pragma once

// Included by ui/mfc.h after the window classes.
#include "ui/dialogs.h"

class CFileDialog : public CDialog {
  DECLARE_DYNAMIC(CFileDialog)
 public:
  // `filter` in the framework's form: "description|patterns|...||".
  explicit CFileDialog(BOOL openFileDialog, LPCWSTR defaultExt = nullptr, LPCWSTR fileName = nullptr,
                       DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR filter = nullptr,
                       CWnd* parent = nullptr, DWORD size = 0, BOOL vistaStyle = TRUE);
  // The dialog's record: a program may point lpstrFile at a larger buffer of its own.
  OPENFILENAMEW m_ofn{};
  BOOL m_bOpenFileDialog;
  // IDOK or IDCANCEL.
  INT_PTR DoModal() override;
  CString GetPathName() const;
  CString GetFileName() const;
  CString GetFileExt() const;
  CString GetFolderPath() const;
  // The chosen files one by one (several with OFN_ALLOWMULTISELECT).
  POSITION GetStartPosition() const;
  CString GetNextPathName(POSITION& pos) const;

 protected:
  std::u16string m_filter;
  std::u16string m_defExt;
  std::vector<WCHAR> m_file;
};
