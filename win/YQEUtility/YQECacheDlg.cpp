#include "YQECacheDlg.h"

#include "DriveManager.h"
#include "JOVQFileDialog.h"
#include "UtilityLog.h"
#include "YQEMessageBoxImpl.h"
#include "YQEUtility.h"
#include "base/format.h"
#include "win32/synch.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQECacheDlg.cpp";

// A cartridge in any drive the drive manager knows.
bool anyCartridge() {
  for (const DriveInfo& drive : DriveManager::getInstance()->getDriveInfoList()) {
    if (drive.information.mediaStatus) return true;
  }
  return false;
}

}  // namespace

BEGIN_MESSAGE_MAP(YQECacheDlg, CKxUIDialogEx)
  ON_BN_CLICKED(kYes, OnBnClickedYes)
  ON_BN_CLICKED(kNo, OnBnClickedNo)
  ON_BN_CLICKED(kReference, OnBnClickedButtonReference)
  ON_MESSAGE(WM_CHANGE_CACHE_SPACE, OnNotifySapce)
  ON_MESSAGE(WM_CHANGE_CACHE_END, OnNotifyEndChangeCache)
END_MESSAGE_MAP()

YQECacheDlg::YQECacheDlg(CWnd* parent)
    : CKxUIDialogEx(IDD, parent), m_startChange([](ChangeCacheListener* listener, const std::u16string& folder,
                                     YqeUtilityLib::YQEUtility::ChangeCacheCallback* callback) {
        return DriveManager::getInstance()->execChangeCache(listener, folder, callback);
      }), m_cartridgeInjected(anyCartridge) {
  m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

YQECacheDlg::~YQECacheDlg() {
  if (m_wake) CloseHandle(m_wake);
}

void YQECacheDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kAnimation, m_animation);
  DDX_Control(dx, kLine, m_line);
  DDX_Control(dx, kYes, m_yes);
  DDX_Control(dx, kNo, m_no);
  DDX_Control(dx, kReference, m_reference);
  DDX_Control(dx, kQuestion, m_question);
  DDX_Control(dx, kHint, m_hint);
  DDX_Control(dx, kLabel, m_label);
  DDX_Control(dx, kFolder, m_edit);
  DDX_Text(dx, kFolder, m_folder);
}

BOOL YQECacheDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  SetWindowPos(nullptr, 0, 0, 810, 256, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CString text;
  text.LoadString(kCaption);
  CWnd::SetWindowText(text);  // the window's own title, and the skin's caption
  SetWindowTextW(text);
  const struct {
    CWnd* control;
    UINT id;
  } texts[] = {{&m_question, 407}, {&m_hint, 408}, {&m_label, 409}, {&m_reference, 182}, {&m_yes, 139}, {&m_no, 140}};
  for (const auto& t : texts) {
    text.LoadString(t.id);
    t.control->SetWindowText(text);
  }
  CRect client;
  GetClientRect(&client);
  m_question.MoveWindow(25, 45, client.Width() - 50, 21);
  m_hint.MoveWindow(25, 70, client.Width() - 50, 21);
  m_label.MoveWindow(25, 108, 170, 21);
  m_edit.MoveWindow(200, 105, client.Width() - 340, 24);
  m_reference.MoveWindow(client.Width() - 130, 104, 105, 26);
  m_animation.MoveWindow(client.Width() / 2 - 10, 145, 20, 20);
  m_line.Initialize();
  m_line.MoveWindow(9, client.Height() - 47, client.Width() - 18, 2);
  m_yes.MoveWindow(client.Width() - 177, client.Height() - 37, 75, 25);
  m_no.MoveWindow(client.Width() - 94, client.Height() - 37, 75, 25);
  m_animation.ShowWindow(SW_HIDE);
  m_yesAllowed = !(m_cartridgeInjected && m_cartridgeInjected());
  m_yes.EnableWindow(m_yesAllowed);
  return TRUE;
}

void YQECacheDlg::enableControls(bool enable) {
  m_yes.EnableWindow(enable && m_yesAllowed);
  m_no.EnableWindow(enable);
  m_reference.EnableWindow(enable);
  m_edit.EnableWindow(enable);
}

int YQECacheDlg::showMessage(UINT style, const std::u16string& text) {
  YQEMessageBoxImpl box(this);
  box.m_style = style;
  box.m_captionId = kCaption;
  box.m_message = text;
  return int(box.DoModal());
}

void YQECacheDlg::OnBnClickedButtonReference() {
  const HWND self = GetSafeHwnd();
  if (!self) {
    UTILITY_INFO(u"YQECacheDlg::OnBnClickedButtonReference", u"Main Window handle is null !!");
    return;
  }
  ::EnableWindow(self, FALSE);
  LockSetForegroundWindow(LSFW_LOCK);
  UpdateData(TRUE);
  CString title;
  title.LoadString(kCaption);
  std::u16string chosen;
  if (JOVQFileDialogFunc(uiLanguageId, title.str(), m_folder.str(), chosen)) {
    m_folder = chosen;
    m_edit.SetWindowText(m_folder);
  }
  ::EnableWindow(self, TRUE);
  LockSetForegroundWindow(LSFW_UNLOCK);
}

void YQECacheDlg::OnBnClickedYes() {
  if (m_changing) return;
  m_animation.ShowWindow(SW_SHOW);
  enableControls(false);
  UpdateData(TRUE);
  m_changing = true;
  if (!m_startChange(this, m_folder.str(), this)) {
    m_changing = false;
    m_animation.ShowWindow(SW_HIDE);
    enableControls(true);
  }
}

void YQECacheDlg::OnBnClickedNo() {
  if (!m_changing) EndDialog(IDNO);
}

// The close box and Escape: refused while the change runs, whose thread still reports to the dialog.
void YQECacheDlg::OnCancel() {
  if (!m_changing) CKxUIDialogEx::OnCancel();
}

bool YQECacheDlg::notifySapce(const std::u16string& freeSpace) {
  constexpr const WCHAR* kFunction = u"YQECacheDlg::notifySapce";
  ResetEvent(m_wake);
  // Without a window to ask in nobody would ever answer: the change is declined at once.
  const HWND window = GetSafeHwnd();
  if (!window || !::IsWindow(window) || !::PostMessageW(window, WM_CHANGE_CACHE_SPACE, 0, LPARAM(&freeSpace))) {
    UTILITY_INFO(kFunction, u"no window to ask in: declined");
    return false;
  }
  UTILITY_DEBUG(kFunction, u"wait start");
  WaitForSingleObject(m_wake, INFINITE);
  UTILITY_DEBUG(kFunction, u"wait end");
  return m_continue != 0;
}

void YQECacheDlg::notifyEndChangeCache(uint32_t result) {
  UTILITY_DEBUG(u"YQECacheDlg::notifyEndChangeCache", u"result=0x%08X", result);
  ::PostMessageW(GetSafeHwnd(), WM_CHANGE_CACHE_END, 0, LPARAM(result));
}

LRESULT YQECacheDlg::OnNotifySapce(WPARAM, LPARAM text) {
  CString format;
  format.LoadString(412);
  const auto* freeSpace = reinterpret_cast<const std::u16string*>(text);
  const int answer = showMessage(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                                 jov::Format(format.str().c_str(), freeSpace ? freeSpace->c_str() : u""));
  UTILITY_DEBUG(u"YQECacheDlg::OnNotifySapce", u"select %d %hs", answer, answer == IDYES ? "continue" : "cancel");
  m_continue = answer == IDYES ? 1 : 0;
  SetEvent(m_wake);
  UTILITY_DEBUG(u"YQECacheDlg::OnNotifySapce", u"notify");
  return 0;
}

LRESULT YQECacheDlg::OnNotifyEndChangeCache(WPARAM wParam, LPARAM lParam) {
  const uint32_t result = uint32_t(lParam);
  UTILITY_DEBUG(u"YQECacheDlg::OnNotifyEndChangeCache", u"OnNotifynotifyEndChangeCache[wParam=%d lParam=0x%08X]",
                int(wParam), result);
  m_animation.ShowWindow(SW_HIDE);
  UINT message = 0;
  bool end = true;
  switch (result) {
    case 0x0E000002: message = 410, end = false; break;
    case 0x0E000003: message = 411, end = false; break;
    case 0x0E000004: message = 413; break;
    case 0x0E000005: message = 414; break;
    case 0x0E000006: end = false; break;
    default: break;
  }
  if (message) {
    CString text;
    text.LoadString(message);
    showMessage(MB_ICONWARNING, text.str());
  }
  // The change counts as running until its end is shown: a click or close that arrives while the
  // message is up waits for the controls to come back.
  m_changing = false;
  enableControls(true);
  if (end) EndDialog(IDYES);
  return 0;
}
