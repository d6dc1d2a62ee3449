// The drawing classes and the value classes.
#include <algorithm>
#include <cwctype>
#include <mutex>

#include "base/text.h"
#include "temps.h"
#include "ui/mfc.h"

IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)
IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)
IMPLEMENT_DYNAMIC(CMenu, CObject)

// ---- GDI objects ---------------------------------------------------------------------------------

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  return ::DeleteObject(Detach());
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ h) {
  if (!h) return nullptr;
  return TempObject(AfxGetThreadState()->m_tempGdi, h, [h] {
    // The temporary object is of the class of the handle's kind, so casts to it hold.
    CGdiObject* object;
    switch (GetObjectType(h)) {
      case OBJ_PEN: object = new CPen; break;
      case OBJ_BRUSH: object = new CBrush; break;
      case OBJ_FONT: object = new CFont; break;
      case OBJ_BITMAP: object = new CBitmap; break;
      case OBJ_REGION: object = new CRgn; break;
      default: object = new CGdiObject; break;
    }
    object->m_hObject = h;
    return object;
  });
}

BOOL CFont::CreatePointFont(int pointSize, LPCWSTR face, CDC* dc) {
  LOGFONTW lf{};
  HDC screen = dc ? dc->m_hDC : ::GetDC(nullptr);
  lf.lfHeight = -MulDiv(pointSize, ::GetDeviceCaps(screen, LOGPIXELSY), 720);
  if (!dc) ::ReleaseDC(nullptr, screen);
  lf.lfWeight = FW_NORMAL;
  for (size_t i = 0; face && face[i] && i + 1 < LF_FACESIZE; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(LPCWSTR name) { return Attach(::LoadBitmapW(AfxFindResourceHandle(name, RT_BITMAP), name)); }
BOOL CBitmap::LoadBitmap(UINT id) { return LoadBitmap(MAKEINTRESOURCEW(id)); }
BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc->m_hDC, width, height));
}

BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask) {
  CBitmap bitmap;
  if (!bitmap.LoadBitmap(bitmapId)) return FALSE;
  BITMAP bm{};
  bitmap.GetBitmap(&bm);
  if (cx <= 0 || !Create(cx, bm.bmHeight, ILC_COLOR32 | (mask != CLR_NONE ? ILC_MASK : 0), bm.bmWidth / cx, grow))
    return FALSE;
  const int added = mask != CLR_NONE ? Add(&bitmap, mask) : Add(&bitmap, static_cast<CBitmap*>(nullptr));
  return added >= 0;
}

// ---- device contexts -----------------------------------------------------------------------------

CDC::~CDC() {
  if (m_hDC) ::DeleteDC(Detach());
}

BOOL CDC::Attach(HDC dc) {
  if (!dc) return FALSE;
  m_hDC = m_hAttribDC = dc;
  return TRUE;
}

HDC CDC::Detach() {
  m_hAttribDC = nullptr;
  return std::exchange(m_hDC, nullptr);
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  return ::DeleteDC(Detach());
}

CDC* CDC::FromHandle(HDC dc) {
  if (!dc) return nullptr;
  return TempObject(AfxGetThreadState()->m_tempDCs, dc, [dc] {
    auto* object = new CDC;
    object->Attach(dc);
    return object;
  });
}

// The caller's buffer, as DrawTextW takes it: with DT_MODIFYSTRING the shortened text is written
// into it (the caller gives room for four more characters).
int CDC::DrawText(LPCWSTR text, int count, LPRECT rect, UINT format) {
  return ::DrawTextW(m_hDC, const_cast<LPWSTR>(text), count, rect, format);
}
// A string's own buffer is not rewritten: a copy with the room an ellipsis may take.
int CDC::DrawText(const CString& text, LPRECT rect, UINT format) {
  std::u16string copy(text.GetString(), size_t(text.GetLength()));
  copy.resize(copy.size() + 4);
  return ::DrawTextW(m_hDC, copy.data(), text.GetLength(), rect, format);
}

CSize CDC::GetTextExtent(LPCWSTR text, int count) const {
  CSize s;
  ::GetTextExtentPoint32W(m_hDC, text, count, &s);
  return s;
}
CSize CDC::GetTextExtent(const CString& text) const { return GetTextExtent(text, text.GetLength()); }

CSize CDC::GetTabbedTextExtent(const CString& text, int tabPositions, LPINT tabStops) const {
  const DWORD e = ::GetTabbedTextExtentW(m_hDC, text, text.GetLength(), tabPositions, tabStops);
  return {LOWORD(e), HIWORD(e)};
}

void CDC::FillSolidRect(const RECT* r, COLORREF color) {
  ::SetBkColor(m_hDC, color);
  ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, r, nullptr, 0, nullptr);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
  const RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, color);
}

void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight) {
  FillSolidRect(x, y, cx - 1, 1, topLeft);
  FillSolidRect(x, y, 1, cy - 1, topLeft);
  FillSolidRect(x + cx - 1, y, 1, cy, bottomRight);
  FillSolidRect(x, y + cy - 1, cx, 1, bottomRight);
}

void CDC::Draw3dRect(const RECT* r, COLORREF topLeft, COLORREF bottomRight) {
  Draw3dRect(r->left, r->top, r->right - r->left, r->bottom - r->top, topLeft, bottomRight);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd) { Attach(::BeginPaint(m_hWnd, &m_ps)); }
CPaintDC::~CPaintDC() {
  ::EndPaint(m_hWnd, &m_ps);
  Detach();
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }
CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }

CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetWindowDC(m_hWnd)); }
CWindowDC::~CWindowDC() { ::ReleaseDC(m_hWnd, Detach()); }

// ---- menus ---------------------------------------------------------------------------------------

namespace {

std::mutex menuLock;
std::map<HMENU, CMenu*>& PermanentMenus() {
  static auto* map = new std::map<HMENU, CMenu*>;
  return *map;
}

}  // namespace

BOOL CMenu::Attach(HMENU menu) {
  if (!menu) return FALSE;
  m_hMenu = menu;
  std::lock_guard g(menuLock);
  PermanentMenus()[menu] = this;
  return TRUE;
}

HMENU CMenu::Detach() {
  HMENU menu = std::exchange(m_hMenu, nullptr);
  std::lock_guard g(menuLock);
  auto it = PermanentMenus().find(menu);
  if (it != PermanentMenus().end() && it->second == this) PermanentMenus().erase(it);
  return menu;
}

CMenu* CMenu::FromHandlePermanent(HMENU menu) {
  std::lock_guard g(menuLock);
  auto it = PermanentMenus().find(menu);
  return it == PermanentMenus().end() ? nullptr : it->second;
}

CMenu* CMenu::FindPermanentWithItem(UINT id) {
  std::lock_guard g(menuLock);
  for (auto& [handle, menu] : PermanentMenus())
    if (::GetMenuState(handle, id, MF_BYCOMMAND) != UINT(-1)) return menu;
  return nullptr;
}

CMenu* CMenu::FromHandle(HMENU menu) {
  if (!menu) return nullptr;
  if (CMenu* permanent = FromHandlePermanent(menu)) return permanent;
  return TempObject(AfxGetThreadState()->m_tempMenus, menu, [menu] {
    auto* object = new CMenu;
    object->m_hMenu = menu;  // not attached: a temporary object is not found by its handle
    return object;
  });
}

BOOL CMenu::LoadMenu(UINT id) {
  LPCWSTR name = MAKEINTRESOURCEW(id);
  return Attach(::LoadMenuW(AfxFindResourceHandle(name, RT_MENU), name));
}

BOOL CMenu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  return ::DestroyMenu(Detach());
}

int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const {
  WCHAR buffer[512];
  const int n = ::GetMenuStringW(m_hMenu, item, buffer, 512, flags);
  text = CString(buffer, std::max(n, 0));
  return n;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* rect) {
  return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
}

// ---- values --------------------------------------------------------------------------------------

void CRect::NormalizeRect() {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
}

CString::CString(const char* utf8) : m_s(jov::Utf8ToUtf16(utf8 ? utf8 : "")) {}

namespace {

char16_t Upper(char16_t c) { return char16_t(std::towupper(wint_t(c))); }
char16_t Lower(char16_t c) { return char16_t(std::towlower(wint_t(c))); }

bool IsIn(char16_t c, LPCWSTR chars) {
  if (!chars) return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
  for (; *chars; ++chars)
    if (*chars == c) return true;
  return false;
}

}  // namespace

int CString::Compare(LPCWSTR s) const {
  const int r = m_s.compare(s ? s : u"");
  return r < 0 ? -1 : r > 0;
}

int CString::CompareNoCase(LPCWSTR s) const {
  std::u16string a = m_s, b = s ? s : u"";
  std::transform(a.begin(), a.end(), a.begin(), Lower);
  std::transform(b.begin(), b.end(), b.begin(), Lower);
  const int r = a.compare(b);
  return r < 0 ? -1 : r > 0;
}

CString CString::Left(int count) const { return CString(m_s.substr(0, size_t(std::clamp(count, 0, GetLength())))); }
CString CString::Right(int count) const {
  const int n = std::clamp(count, 0, GetLength());
  return CString(m_s.substr(m_s.size() - size_t(n)));
}
CString CString::Mid(int first) const { return Mid(first, GetLength()); }
CString CString::Mid(int first, int count) const {
  first = std::clamp(first, 0, GetLength());
  count = std::clamp(count, 0, GetLength() - first);
  return CString(m_s.substr(size_t(first), size_t(count)));
}

int CString::Find(WCHAR ch, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  const size_t at = m_s.find(ch, size_t(start));
  return at == std::u16string::npos ? -1 : int(at);
}

int CString::Find(LPCWSTR sub, int start) const {
  if (!sub || start < 0 || start > GetLength()) return -1;
  const size_t at = m_s.find(sub, size_t(start));
  return at == std::u16string::npos ? -1 : int(at);
}

int CString::ReverseFind(WCHAR ch) const {
  const size_t at = m_s.rfind(ch);
  return at == std::u16string::npos ? -1 : int(at);
}

int CString::Replace(WCHAR oldCh, WCHAR newCh) {
  int n = 0;
  for (auto& c : m_s)
    if (c == oldCh) c = newCh, ++n;
  return n;
}

int CString::Replace(LPCWSTR oldText, LPCWSTR newText) {
  const std::u16string from = oldText ? oldText : u"", to = newText ? newText : u"";
  if (from.empty()) return 0;
  int n = 0;
  for (size_t at = m_s.find(from); at != std::u16string::npos; at = m_s.find(from, at + to.size())) {
    m_s.replace(at, from.size(), to);
    ++n;
  }
  return n;
}

int CString::Remove(WCHAR ch) {
  const size_t before = m_s.size();
  std::erase(m_s, ch);
  return int(before - m_s.size());
}

CString& CString::TrimLeft(LPCWSTR chars) {
  size_t i = 0;
  while (i < m_s.size() && IsIn(m_s[i], chars)) ++i;
  m_s.erase(0, i);
  return *this;
}

CString& CString::TrimRight(LPCWSTR chars) {
  size_t n = m_s.size();
  while (n > 0 && IsIn(m_s[n - 1], chars)) --n;
  m_s.resize(n);
  return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(LPCWSTR chars) { return TrimRight(chars).TrimLeft(chars); }
CString& CString::Trim(WCHAR ch) {
  const WCHAR set[2] = {ch, 0};
  return Trim(set);
}

CString& CString::MakeUpper() {
  std::transform(m_s.begin(), m_s.end(), m_s.begin(), Upper);
  return *this;
}

CString& CString::MakeLower() {
  std::transform(m_s.begin(), m_s.end(), m_s.begin(), Lower);
  return *this;
}

CString CString::Tokenize(LPCWSTR delims, int& start) const {
  if (start < 0) return CString();
  size_t i = size_t(start);
  while (i < m_s.size() && IsIn(m_s[i], delims ? delims : u"")) ++i;
  if (i >= m_s.size() || !delims || !*delims) {
    start = -1;
    return CString();
  }
  size_t end = i;
  while (end < m_s.size() && !IsIn(m_s[end], delims)) ++end;
  start = int(end + 1 > m_s.size() ? m_s.size() : end + 1);
  return CString(m_s.substr(i, end - i));
}

LPWSTR CString::GetBuffer(int minLength) {
  if (minLength > GetLength()) m_s.resize(size_t(minLength));
  return m_s.data();
}

LPWSTR CString::GetBufferSetLength(int length) {
  m_s.resize(size_t(std::max(length, 0)));
  return m_s.data();
}

void CString::ReleaseBuffer(int newLength) {
  if (newLength < 0) newLength = int(std::char_traits<char16_t>::length(m_s.c_str()));
  m_s.resize(size_t(std::min(newLength, GetLength())));
}

BOOL CString::LoadString(UINT id) {
  LPCWSTR block = MAKEINTRESOURCEW((id >> 4) + 1);
  HINSTANCE module = AfxFindResourceHandle(block, RT_STRING);
  std::u16string buffer(4096, u'\0');
  const int n = ::LoadStringW(module, id, buffer.data(), int(buffer.size()));
  if (n <= 0) return FALSE;
  buffer.resize(size_t(n));
  m_s = std::move(buffer);
  return TRUE;
}
