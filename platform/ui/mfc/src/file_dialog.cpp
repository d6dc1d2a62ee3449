// CFileDialog over the common file dialogs.
#include <algorithm>

#include "ui/mfc.h"
#include "win32/file.h"

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL openFileDialog, LPCWSTR defaultExt, LPCWSTR fileName, DWORD flags, LPCWSTR filter,
                         CWnd* parent, DWORD, BOOL)
    : m_bOpenFileDialog(openFileDialog), m_file(MAX_PATH, 0) {
  m_pParentWnd = parent;
  // The framework's filter separates with '|'; the dialog's with NULs.
  if (filter) {
    m_filter = filter;
    std::replace(m_filter.begin(), m_filter.end(), u'|', u'\0');
  }
  if (defaultExt) m_defExt = defaultExt;
  if (fileName) std::u16string(fileName).copy(m_file.data(), m_file.size() - 1);
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.lpstrFile = m_file.data();
  m_ofn.nMaxFile = DWORD(m_file.size());
  m_ofn.lpstrFilter = filter ? m_filter.c_str() : nullptr;
  m_ofn.lpstrDefExt = defaultExt ? m_defExt.c_str() : nullptr;
  m_ofn.Flags = flags | OFN_EXPLORER;
}

INT_PTR CFileDialog::DoModal() {
  CWnd* owner = m_pParentWnd ? m_pParentWnd : nullptr;
  m_ofn.hwndOwner = owner ? owner->m_hWnd : nullptr;
  const BOOL ok = m_bOpenFileDialog ? GetOpenFileNameW(&m_ofn) : GetSaveFileNameW(&m_ofn);
  return ok ? IDOK : IDCANCEL;
}

POSITION CFileDialog::GetStartPosition() const {
  return m_ofn.lpstrFile && m_ofn.lpstrFile[0] ? reinterpret_cast<POSITION>(m_ofn.lpstrFile) : nullptr;
}

CString CFileDialog::GetNextPathName(POSITION& pos) const {
  auto* at = reinterpret_cast<LPCWSTR>(pos);
  LPCWSTR buffer = m_ofn.lpstrFile;
  const size_t first = std::char_traits<char16_t>::length(buffer);
  // A single path: nothing follows its NUL.
  if (!(m_ofn.Flags & OFN_ALLOWMULTISELECT) || buffer[first + 1] == 0) {
    pos = nullptr;
    return CString(buffer);
  }
  // The folder, then names: the position walks the names.
  if (at == buffer) at = buffer + first + 1;
  CString folder(buffer);
  const size_t length = std::char_traits<char16_t>::length(at);
  CString path = folder.GetLength() && folder[folder.GetLength() - 1] == u'\\' ? folder + at : folder + u"\\" + at;
  LPCWSTR next = at + length + 1;
  pos = *next ? reinterpret_cast<POSITION>(const_cast<LPWSTR>(next)) : nullptr;
  return path;
}

CString CFileDialog::GetPathName() const {
  POSITION pos = GetStartPosition();
  return pos ? GetNextPathName(pos) : CString();
}

CString CFileDialog::GetFileName() const {
  const CString path = GetPathName();
  return path.Mid(path.ReverseFind(u'\\') + 1);
}

CString CFileDialog::GetFileExt() const {
  const CString name = GetFileName();
  const int dot = name.ReverseFind(u'.');
  return dot < 0 ? CString() : name.Mid(dot + 1);
}

CString CFileDialog::GetFolderPath() const {
  const CString path = GetPathName();
  const int slash = path.ReverseFind(u'\\');
  return slash <= 2 ? path.Left(slash + 1) : path.Left(slash);
}
