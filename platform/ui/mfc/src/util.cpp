// Files and time of the framework.
#include "base/text.h"
#include "ui/gdi_surface.h"
#include "ui/mfc_util.h"

// ---- CFile ---------------------------------------------------------------------------------------

BOOL CFile::Open(LPCWSTR fileName, UINT flags, CFileException* error) {
  Close();
  DWORD access = GENERIC_READ;
  switch (flags & 3) {
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
  }
  DWORD share = 0;
  switch (flags & 0x70) {
    case shareCompat:
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
  }
  DWORD disposition = OPEN_EXISTING;
  if (flags & modeCreate) disposition = (flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE h = CreateFileW(fileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) {
      error->m_lOsError = GetLastError();
      error->m_strFileName = fileName;
    }
    return FALSE;
  }
  m_hFile = h;
  m_strFileName = fileName;
  return TRUE;
}

UINT CFile::Read(void* buffer, UINT count) {
  DWORD read = 0;
  if (!ReadFile(m_hFile, buffer, count, &read, nullptr)) return 0;
  return read;
}

BOOL CFile::Write(const void* buffer, UINT count) {
  DWORD written = 0;
  return WriteFile(m_hFile, buffer, count, &written, nullptr) && written == count;
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  LARGE_INTEGER distance, now{};
  distance.QuadPart = offset;
  SetFilePointerEx(m_hFile, distance, &now, from);
  return ULONGLONG(now.QuadPart);
}

ULONGLONG CFile::GetPosition() const {
  LARGE_INTEGER zero{}, now{};
  SetFilePointerEx(m_hFile, zero, &now, FILE_CURRENT);
  return ULONGLONG(now.QuadPart);
}

ULONGLONG CFile::GetLength() const {
  LARGE_INTEGER size{};
  GetFileSizeEx(m_hFile, &size);
  return ULONGLONG(size.QuadPart);
}

void CFile::Close() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}

// ---- CStdioFile ----------------------------------------------------------------------------------

BOOL CStdioFile::Open(LPCWSTR fileName, UINT flags, CFileException* error) {
  m_buffer.clear();
  m_at = 0;
  m_eof = m_wide = m_checkedMark = false;
  return CFile::Open(fileName, flags, error);
}

void CStdioFile::Close() {
  m_buffer.clear();
  m_at = 0;
  CFile::Close();
}

bool CStdioFile::Fill() {
  if (m_eof) return false;
  char chunk[4096];
  const UINT n = Read(chunk, sizeof chunk);
  if (n == 0) {
    m_eof = true;
    return false;
  }
  m_buffer.erase(0, m_at);
  m_at = 0;
  m_buffer.append(chunk, n);
  return true;
}

BOOL CStdioFile::ReadString(CString& line) {
  if (!m_checkedMark) {
    while (m_buffer.size() < 3 && Fill()) {
    }
    m_checkedMark = true;
    if (m_buffer.compare(0, 2, "\xFF\xFE") == 0) {
      m_wide = true;
      m_at = 2;
    } else if (m_buffer.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      m_at = 3;
    }
  }
  const size_t unit = m_wide ? 2 : 1;
  size_t end = std::string::npos;
  bool found = false;
  for (;;) {
    for (size_t i = m_at; i + unit <= m_buffer.size(); i += unit) {
      if (m_buffer[i] == '\n' && (unit == 1 || m_buffer[i + 1] == 0)) {
        end = i;
        found = true;
        break;
      }
    }
    if (found || !Fill()) break;
  }
  if (!found) {
    if (m_at >= m_buffer.size()) return FALSE;
    end = m_buffer.size();
  }
  const std::string bytes = m_buffer.substr(m_at, end - m_at);
  m_at = found ? end + unit : end;
  std::u16string text;
  if (m_wide) {
    text.resize(bytes.size() / 2);
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(BYTE(bytes[2 * i]) | (BYTE(bytes[2 * i + 1]) << 8));
  } else {
    text = jov::Utf8ToUtf16(bytes);
  }
  if (!text.empty() && text.back() == u'\r') text.pop_back();
  line = CString(text);
  return TRUE;
}

void CStdioFile::WriteString(LPCWSTR text) {
  // Text mode: each "\n" is written as "\r\n".
  std::string bytes;
  for (const char16_t* p = text; p && *p; ++p) {
    if (*p == u'\n') bytes += '\r';
    bytes += jov::Utf16ToUtf8(std::u16string_view(p, 1));
  }
  Write(bytes.data(), UINT(bytes.size()));
}

// ---- CTime ---------------------------------------------------------------------------------------

CTime::CTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  m_time = mktime(&t);
}

CTime CTime::GetCurrentTime() { return CTime(time(nullptr)); }

struct tm* CTime::GetLocalTm(struct tm* out) const { return localtime_r(&m_time, out); }

namespace {

struct tm Local(time_t t) {
  struct tm out{};
  localtime_r(&t, &out);
  return out;
}

}  // namespace

int CTime::GetYear() const { return Local(m_time).tm_year + 1900; }
int CTime::GetMonth() const { return Local(m_time).tm_mon + 1; }
int CTime::GetDay() const { return Local(m_time).tm_mday; }
int CTime::GetHour() const { return Local(m_time).tm_hour; }
int CTime::GetMinute() const { return Local(m_time).tm_min; }
int CTime::GetSecond() const { return Local(m_time).tm_sec; }
int CTime::GetDayOfWeek() const { return Local(m_time).tm_wday + 1; }

CString CTime::Format(LPCWSTR format) const {
  const std::string narrow = jov::Utf16ToUtf8(format ? format : u"");
  const struct tm t = Local(m_time);
  char out[512];
  const size_t n = strftime(out, sizeof out, narrow.c_str(), &t);
  return CString(jov::Utf8ToUtf16(std::string_view(out, n)));
}

// ---- CImage --------------------------------------------------------------------------------------

HRESULT CImage::Load(LPCWSTR fileName) {
  Destroy();
  CFile file;
  if (!file.Open(fileName, CFile::modeRead | CFile::shareDenyWrite)) return E_FAIL;
  std::vector<BYTE> bytes(size_t(file.GetLength()));
  if (file.Read(bytes.data(), UINT(bytes.size())) != bytes.size()) return E_FAIL;
  m_hBitmap = jov::gdi::DecodeImageFile(bytes.data(), bytes.size(), true);
  return m_hBitmap ? S_OK : E_FAIL;
}

namespace {

BITMAP Info(HBITMAP bitmap) {
  BITMAP bm{};
  if (bitmap) ::GetObjectW(bitmap, sizeof bm, &bm);
  return bm;
}

}  // namespace

int CImage::GetWidth() const { return Info(m_hBitmap).bmWidth; }
int CImage::GetHeight() const { return Info(m_hBitmap).bmHeight; }

BOOL CImage::Draw(HDC dc, int x, int y) const {
  if (!m_hBitmap) return FALSE;
  HDC source = ::CreateCompatibleDC(dc);
  HGDIOBJ old = ::SelectObject(source, m_hBitmap);
  const BITMAP bm = Info(m_hBitmap);
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const BOOL ok = ::AlphaBlend(dc, x, y, bm.bmWidth, bm.bmHeight, source, 0, 0, bm.bmWidth, bm.bmHeight, blend);
  ::SelectObject(source, old);
  ::DeleteDC(source);
  return ok;
}
