// Threads, the application object, dialogs and the resource chain.
#include <mutex>

#include "ui/mfc.h"

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)
IMPLEMENT_DYNAMIC(CDialog, CWnd)

namespace {

CWinApp* theApp = nullptr;
HINSTANCE resourceHandle = nullptr;

}  // namespace

// ---- threads -------------------------------------------------------------------------------------

CWinThread::~CWinThread() {
  if (m_hThread) CloseHandle(m_hThread);
}

CWinThread* AfxGetThread() {
  CWinThread* t = AfxGetThreadState()->m_pThread;
  return t ? t : theApp;
}

BOOL CWinThread::IsIdleMessage(MSG* msg) {
  // Mouse moves and timers come too often to count as the end of an idle time.
  return msg->message != WM_MOUSEMOVE && msg->message != WM_NCMOUSEMOVE && msg->message != WM_TIMER &&
         msg->message != WM_NULL;
}

BOOL CWinThread::OnIdle(LONG count) {
  (void)count;
  AfxDeleteTempMaps();
  return FALSE;
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
  if (!msg->hwnd) return FALSE;
  CWnd* main = GetMainWnd();
  return CWnd::WalkPreTranslateTree(main ? main->m_hWnd : nullptr, msg);
}

BOOL CWinThread::PumpMessage() {
  MSG& msg = AfxGetThreadState()->m_msgCur;
  if (!GetMessageW(&msg, nullptr, 0, 0)) return FALSE;
  m_msgCur = msg;
  if (!msg.hwnd) {
    // A thread message: this thread object's map (ON_THREAD_MESSAGE).
    if (const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), msg.message, 0, 0)) {
      AFX_CALL call{msg.message, msg.wParam, msg.lParam, 0, 0, 0, nullptr};
      e->pfn(this, call);
      return TRUE;
    }
  }
  if (!PreTranslateMessage(&msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return TRUE;
}

BOOL AfxPumpMessage() {
  if (CWinThread* t = AfxGetThread()) return t->PumpMessage();
  MSG& msg = AfxGetThreadState()->m_msgCur;
  if (!GetMessageW(&msg, nullptr, 0, 0)) return FALSE;
  if (!CWnd::WalkPreTranslateTree(nullptr, &msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return TRUE;
}

int CWinThread::Run() {
  bool idle = true;
  LONG idleCount = 0;
  MSG msg;
  for (;;) {
    while (idle && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) idle = false;
    }
    do {
      if (!PumpMessage()) return ExitInstance();
      if (IsIdleMessage(&m_msgCur)) {
        idle = true;
        idleCount = 0;
      }
    } while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  }
}

int CWinThread::ExitInstance() {
  return int(AfxGetThreadState()->m_msgCur.message == WM_QUIT ? AfxGetThreadState()->m_msgCur.wParam : 0);
}

int CWinThread::RunThread() {
  AfxGetThreadState()->m_pThread = this;
  m_nThreadID = GetCurrentThreadId();
  int code = InitInstance() ? Run() : ExitInstance();
  AfxGetThreadState()->m_pThread = nullptr;
  return code;
}

namespace {

struct StartInfo {
  CWinThread* thread;
  HANDLE started;
};

}  // namespace

DWORD CWinThread::ThreadEntry(LPVOID p) {
  auto* info = static_cast<StartInfo*>(p);
  CWinThread* self = info->thread;
  AfxGetThreadState()->m_pThread = self;
  self->m_nThreadID = GetCurrentThreadId();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists from here on
  SetEvent(info->started);
  const BOOL init = self->InitInstance();
  const int code = init ? self->Run() : self->ExitInstance();
  AfxDeleteTempMaps();
  AfxGetThreadState()->m_pThread = nullptr;
  if (self->m_bAutoDelete) delete self;
  return DWORD(code);
}

BOOL CWinThread::CreateThread(DWORD, UINT stackSize, LPSECURITY_ATTRIBUTES security) {
  StartInfo info{this, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD id = 0;
  m_hThread = ::CreateThread(security, stackSize, &ThreadEntry, &info, 0, &id);
  if (!m_hThread) {
    CloseHandle(info.started);
    return FALSE;
  }
  WaitForSingleObject(info.started, INFINITE);
  CloseHandle(info.started);
  return TRUE;
}

CWinThread* AfxBeginThread(CRuntimeClass* cls, int, UINT stackSize, DWORD flags, LPSECURITY_ATTRIBUTES security) {
  if (!cls || !cls->IsDerivedFrom(RUNTIME_CLASS(CWinThread))) return nullptr;
  auto* thread = static_cast<CWinThread*>(cls->CreateObject());
  if (!thread) return nullptr;
  if (!thread->CreateThread(flags, stackSize, security)) {
    delete thread;
    return nullptr;
  }
  return thread;
}

// ---- the application -----------------------------------------------------------------------------

CWinApp::CWinApp(LPCWSTR appName) : m_pszAppName(appName) {
  theApp = this;
  m_hInstance = GetModuleHandleW(nullptr);
}

CWinApp::~CWinApp() {
  for (CDocTemplate* t : m_templates) delete t;
  if (theApp == this) theApp = nullptr;
  m_bAutoDelete = FALSE;
}

int CWinApp::ExitInstance() { return CWinThread::ExitInstance(); }

void CCommandLineInfo::ParseParam(LPCWSTR param, BOOL flag, BOOL) {
  if (flag) {
    const std::u16string p = param;
    if (p == u"Embedding" || p == u"embedding") m_bRunEmbedded = TRUE;
    else if (p == u"Automation" || p == u"automation") m_bRunAutomated = TRUE;
    return;
  }
  if (m_strFileName.IsEmpty()) {
    m_strFileName = param;
    if (m_nShellCommand == FileNew) m_nShellCommand = FileOpen;
  }
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
  // Words split at blanks outside double quotes; the quotes are not part of a word.
  std::vector<std::u16string> words;
  std::u16string word;
  bool quoted = false, any = false;
  for (const char16_t* p = m_lpCmdLine ? m_lpCmdLine : u""; *p; ++p) {
    if (*p == u'"') {
      quoted = !quoted;
      any = true;
    } else if ((*p == u' ' || *p == u'\t') && !quoted) {
      if (any) words.push_back(std::exchange(word, {}));
      any = false;
    } else {
      word += *p;
      any = true;
    }
  }
  if (any) words.push_back(word);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::u16string& w = words[i];
    const bool flag = !w.empty() && (w[0] == u'/' || w[0] == u'-');
    info.ParseParam(flag ? w.c_str() + 1 : w.c_str(), flag, i + 1 == words.size());
  }
}

CWinApp* AfxGetApp() { return theApp; }
HINSTANCE AfxGetInstanceHandle() { return theApp && theApp->m_hInstance ? theApp->m_hInstance : GetModuleHandleW(nullptr); }
HINSTANCE AfxGetResourceHandle() { return resourceHandle ? resourceHandle : AfxGetInstanceHandle(); }
void AfxSetResourceHandle(HINSTANCE instance) { resourceHandle = instance; }

CWnd* AfxGetMainWnd() {
  CWinThread* t = AfxGetThread();
  return t ? t->GetMainWnd() : nullptr;
}

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPWSTR cmdLine, int show) {
  CWinApp* app = AfxGetApp();
  if (!app) return -1;
  app->m_hInstance = instance ? instance : GetModuleHandleW(nullptr);
  app->m_cmdLine = cmdLine ? cmdLine : u"";
  app->m_lpCmdLine = app->m_cmdLine.data();
  app->m_nCmdShow = show;
  app->m_nThreadID = GetCurrentThreadId();
  AfxGetThreadState()->m_msgCur = MSG{};
  if (!app->InitApplication()) return app->ExitInstance();
  if (!app->InitInstance()) {
    if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
    return app->ExitInstance();
  }
  return app->Run();
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
  CWnd* owner = CWnd::GetSafeOwner(nullptr);
  CWinApp* app = AfxGetApp();
  return MessageBoxW(owner ? owner->m_hWnd : nullptr, text, app && app->m_pszAppName ? app->m_pszAppName : u"", type);
}

int AfxMessageBox(UINT id, UINT type, UINT helpId) {
  CString text;
  text.LoadString(id);
  return AfxMessageBox(text, type, helpId);
}

// ---- resource chain ------------------------------------------------------------------------------

namespace {

std::mutex chainLock;
std::vector<CDynLinkLibrary*>& Chain() {
  static auto* chain = new std::vector<CDynLinkLibrary*>;
  return *chain;
}

}  // namespace

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& module, HMODULE instance) {
  module.hModule = instance;
  module.hResource = instance;
  module.bInitialized = TRUE;
  return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& module, BOOL) {
  std::lock_guard g(chainLock);
  auto& chain = Chain();
  for (auto it = chain.begin(); it != chain.end();) {
    if ((*it)->m_hModule == module.hModule) {
      (*it)->m_bAutoDelete = FALSE;
      it = chain.erase(it);
    } else {
      ++it;
    }
  }
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& module) : m_hModule(module.hModule), m_hResource(module.hResource) {
  std::lock_guard g(chainLock);
  Chain().push_back(this);
}

CDynLinkLibrary::~CDynLinkLibrary() {
  std::lock_guard g(chainLock);
  auto& chain = Chain();
  std::erase(chain, this);
}

std::vector<HINSTANCE> AfxExtensionModules() {
  std::lock_guard g(chainLock);
  std::vector<HINSTANCE> modules;
  for (CDynLinkLibrary* l : Chain()) modules.push_back(l->m_hResource);
  return modules;
}

std::vector<CDynLinkLibrary*> AfxDynLinkLibraries() {
  std::lock_guard g(chainLock);
  return Chain();
}

HINSTANCE AfxLoadLibrary(LPCWSTR name) { return LoadLibraryW(name); }
BOOL AfxFreeLibrary(HINSTANCE module) { return FreeLibrary(module); }

HINSTANCE AfxFindResourceHandle(LPCWSTR name, LPCWSTR type) {
  HINSTANCE app = AfxGetResourceHandle();
  if (FindResourceW(app, name, type)) return app;
  for (HINSTANCE module : AfxExtensionModules())
    if (FindResourceW(module, name, type)) return module;
  return app;
}

// ---- dialogs -------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
  ON_MESSAGE(WM_KICKIDLE, OnKickIdle)
  ON_COMMAND(IDOK, OnOKCommand)
  ON_COMMAND(IDCANCEL, OnCancelCommand)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_lpszTemplateName(MAKEINTRESOURCEW(templateId)), m_pParentWnd(parent) {
  m_nIDHelp = templateId;
}

CDialog::CDialog(LPCWSTR templateName, CWnd* parent) : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}

LONG_PTR AfxDlgProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    CDialog* dialog = DYNAMIC_DOWNCAST(CDialog, wnd);
    return dialog ? dialog->OnInitDialog() : TRUE;
  }
  return FALSE;
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
  // The dialog manager's procedure calls the dialog procedure, and so OnInitDialog.
  const bool wasVisible = (GetStyle() & WS_VISIBLE) != 0;
  RECT before{}, after{};
  GetWindowRect(&before);
  const LRESULT result = Default();
  // A modal dialog (its owner disabled, or none) that neither showed nor moved itself in its
  // initialisation is centred on its owner, as the framework does on Windows.
  if (wasVisible || !::IsWindow(m_hWnd) || (GetStyle() & (WS_VISIBLE | WS_CHILD))) return result;
  GetWindowRect(&after);
  if (after.left != before.left || after.top != before.top) return result;
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  if (owner && ::IsWindowEnabled(owner)) return result;
  CenterWindow();
  return result;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result) {
  m_nModalResult = result;
  if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL)) EndModalLoop(result);
  ::EndDialog(m_hWnd, result);
}

BOOL CDialog::CreateRunning(const DLGTEMPLATE* dialogTemplate, HWND parent, HINSTANCE instance) {
  InitCommonControls();  // the control classes of the template's items
  AfxHookWindowCreate(this);
  HWND hwnd = CreateDialogIndirectParamW(instance, dialogTemplate, parent, &AfxDlgProc, 0);
  AfxUnhookWindowCreate();
  if (!hwnd && m_hWnd) Detach();
  return hwnd != nullptr;
}

BOOL CDialog::CreateIndirect(const DLGTEMPLATE* dialogTemplate, CWnd* parent, HINSTANCE instance) {
  if (!parent) parent = AfxGetMainWnd();
  m_pParentWnd = parent;
  return CreateRunning(dialogTemplate, parent ? parent->m_hWnd : nullptr, instance ? instance : AfxGetResourceHandle());
}

BOOL CDialog::Create(LPCWSTR templateName, CWnd* parent) {
  m_lpszTemplateName = templateName;
  HINSTANCE instance = AfxFindResourceHandle(templateName, RT_DIALOG);
  HRSRC res = FindResourceW(instance, templateName, RT_DIALOG);
  if (!res) return FALSE;
  auto* t = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(instance, res)));
  return CreateIndirect(t, parent, instance);
}

BOOL CDialog::InitModalIndirect(const DLGTEMPLATE* dialogTemplate, CWnd* parent) {
  m_lpDialogTemplate = dialogTemplate;
  m_lpszTemplateName = nullptr;
  m_pParentWnd = parent;
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  HINSTANCE instance = AfxGetResourceHandle();
  const DLGTEMPLATE* t = m_lpDialogTemplate;
  if (!t) {
    instance = AfxFindResourceHandle(m_lpszTemplateName, RT_DIALOG);
    HRSRC res = FindResourceW(instance, m_lpszTemplateName, RT_DIALOG);
    if (!res) return -1;
    t = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(instance, res)));
  }
  CWnd* ownerWnd = GetSafeOwner(m_pParentWnd);
  HWND owner = ownerWnd ? ownerWnd->m_hWnd : nullptr;
  const bool enableOwner = owner && ::IsWindowEnabled(owner);
  if (enableOwner) ::EnableWindow(owner, FALSE);
  m_nModalResult = -1;
  m_nFlags |= WF_CONTINUEMODAL;
  if (CreateRunning(t, owner, instance)) {
    if (m_nFlags & WF_CONTINUEMODAL) {
      if (!(GetStyle() & WS_VISIBLE)) ShowWindow(SW_SHOWNORMAL);
      RunModalLoop();
    }
    if (m_hWnd) SetWindowPos(nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
  }
  m_nFlags &= ~WF_CONTINUEMODAL;
  if (enableOwner) ::EnableWindow(owner, TRUE);
  if (owner && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(owner);
  DestroyWindow();
  return m_nModalResult;
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) return IsDialogMessageW(m_hWnd, msg);
  return FALSE;
}

DWORD CDialog::GetDefID() const { return DWORD(::SendMessageW(m_hWnd, DM_GETDEFID, 0, 0)); }

void CDialog::NextDlgCtrl() const {
  if (HWND next = ::GetNextDlgTabItem(m_hWnd, ::GetFocus(), FALSE)) ::SetFocus(next);
}

void CDialog::PrevDlgCtrl() const {
  if (HWND prev = ::GetNextDlgTabItem(m_hWnd, ::GetFocus(), TRUE)) ::SetFocus(prev);
}

void CDialog::GotoDlgCtrl(CWnd* control) {
  if (control && control->m_hWnd) ::SetFocus(control->m_hWnd);
}

BOOL CDialogTemplate::Load(LPCWSTR templateName) {
  HINSTANCE instance = AfxFindResourceHandle(templateName, RT_DIALOG);
  HRSRC res = FindResourceW(instance, templateName, RT_DIALOG);
  if (!res) return FALSE;
  auto* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, res)));
  const DWORD size = SizeofResource(instance, res);
  if (!data || !size) return FALSE;
  m_data.assign(data, data + size);
  return TRUE;
}
