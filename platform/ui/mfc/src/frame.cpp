// Frames, control bars and the child dialogs that form views and dialog bars are made of.
#include <cstring>

#include "child_dialog.h"

IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CDialogBar, CControlBar)
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)
IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)
IMPLEMENT_DYNCREATE(CMDIFrameWnd, CFrameWnd)
IMPLEMENT_DYNCREATE(CMDIChildWnd, CFrameWnd)

namespace {

bool IsKeyMessage(const MSG* msg) { return msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST; }

// A frame's title: the first part of its resource string (the parts are separated by newlines).
void LoadTitle(UINT id, CString& title) {
  CString strings;
  if (!strings.LoadString(id)) return;
  const int end = strings.Find(u'\n');
  title = end < 0 ? strings : strings.Left(end);
}

}  // namespace

HWND AfxCreateChildDialog(CWnd* wnd, LPCWSTR name, CWnd* parent, bool* bound) {
  *bound = false;
  CDialogTemplate t;
  if (!parent || !t.Load(name) || t.m_data.size() < sizeof(DLGTEMPLATE)) return nullptr;
  // The style is the first field of a DLGTEMPLATE, after version, signature, help id and extended
  // style in a DLGTEMPLATEEX.
  const bool ex = reinterpret_cast<const WORD*>(t.m_data.data())[1] == 0xFFFF;
  const size_t at = ex ? 12 : 0;
  if (t.m_data.size() < at + sizeof(DWORD)) return nullptr;
  DWORD style;
  std::memcpy(&style, t.m_data.data() + at, sizeof style);
  style &= ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE | DS_MODALFRAME | WS_BORDER);
  style |= WS_CHILD | DS_CONTROL;
  std::memcpy(t.m_data.data() + at, &style, sizeof style);
  InitCommonControls();
  AfxHookWindowCreate(wnd);
  HWND hwnd = CreateDialogIndirectParamW(AfxFindResourceHandle(name, RT_DIALOG), t.Template(), parent->m_hWnd,
                                         &AfxDlgProc, 0);
  *bound = AfxUnhookWindowCreate();
  if (!hwnd && wnd->m_hWnd) wnd->Detach();
  return hwnd;
}

CFrameWnd* CWnd::GetParentFrame() const {
  for (HWND h = m_hWnd ? ::GetParent(m_hWnd) : nullptr; h; h = ::GetParent(h))
    if (auto* frame = DYNAMIC_DOWNCAST(CFrameWnd, FromHandlePermanent(h))) return frame;
  return nullptr;
}

// ---- control bars --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CControlBar, CWnd)
  ON_WM_PAINT()
END_MESSAGE_MAP()

CSize CControlBar::CalcFixedLayout(BOOL stretch, BOOL horizontal) {
  CSize size = m_sizeDefault;
  if (stretch) (horizontal ? size.cx : size.cy) = 32767;
  return size;
}

void CControlBar::DoPaint(CDC* dc) {
  CRect r;
  GetClientRect(r);
  if (m_dwStyle & CBRS_BORDER_BOTTOM) {
    dc->FillSolidRect(r.left, r.bottom - 2, r.Width(), 1, GetSysColor(COLOR_BTNSHADOW));
    dc->FillSolidRect(r.left, r.bottom - 1, r.Width(), 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  }
  if (m_dwStyle & CBRS_BORDER_TOP) {
    dc->FillSolidRect(r.left, r.top, r.Width(), 1, GetSysColor(COLOR_BTNSHADOW));
    dc->FillSolidRect(r.left, r.top + 1, r.Width(), 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  }
}

void CControlBar::OnPaint() {
  CPaintDC dc(this);
  DoPaint(&dc);
}

BOOL CControlBar::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  // What the bar itself does not handle is the frame's: a button's click is its command.
  CFrameWnd* frame = GetParentFrame();
  const int code = lParam ? short(HIWORD(wParam)) : CN_COMMAND;
  return frame && frame->OnCmdMsg(LOWORD(wParam), code, nullptr, nullptr);
}

BOOL CDialogBar::Create(CWnd* parent, LPCWSTR templateName, UINT style, UINT id) {
  m_dwStyle = style & CBRS_ALL;
  m_sizeDefault = CSize();
  bool bound;
  if (!AfxCreateChildDialog(this, templateName, parent, &bound)) return FALSE;
  ::SetWindowLongPtrW(m_hWnd, GWLP_ID, LONG_PTR(id));
  ModifyStyle(0, WS_CLIPSIBLINGS);
  // The template's size, unless the derived bar chose one while it was created.
  CRect r;
  GetWindowRect(r);
  if (m_sizeDefault.cy == 0) m_sizeDefault = r.Size();
  ShowWindow(SW_SHOWNOACTIVATE);
  return TRUE;
}

CSize CDialogBar::CalcFixedLayout(BOOL stretch, BOOL horizontal) { return CControlBar::CalcFixedLayout(stretch, horizontal); }

// ---- frames --------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_CLOSE()
  ON_WM_DESTROY()
  ON_WM_SETFOCUS()
  ON_WM_INITMENU()
  ON_WM_INITMENUPOPUP()
  ON_WM_ENDSESSION()
END_MESSAGE_MAP()

CFrameWnd::~CFrameWnd() {
  if (m_hAccelTable) DestroyAcceleratorTable(m_hAccelTable);
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCTW& cs) {
  if (!cs.lpszClass)
    cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW), HBRUSH(COLOR_WINDOW + 1),
                                       nullptr);
  return TRUE;
}

BOOL CFrameWnd::Create(LPCWSTR className, LPCWSTR title, DWORD style, const RECT& rect, CWnd* parent,
                       LPCWSTR menuName, DWORD exStyle, CCreateContext* context) {
  HMENU menu = nullptr;
  if (menuName && !(menu = ::LoadMenuW(AfxFindResourceHandle(menuName, RT_MENU), menuName))) return FALSE;
  m_strTitle = title;
  if (!CreateEx(exStyle, className, title, style, rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr, menu, context)) {
    if (menu) ::DestroyMenu(menu);
    return FALSE;
  }
  return TRUE;
}

BOOL CFrameWnd::LoadAccelTable(LPCWSTR name) {
  if (m_hAccelTable) return FALSE;
  m_hAccelTable = LoadAcceleratorsW(AfxFindResourceHandle(name, RT_ACCELERATOR), name);
  return m_hAccelTable != nullptr;
}

BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
  m_nIDHelp = id;
  LoadTitle(id, m_strTitle);
  LPCWSTR name = MAKEINTRESOURCEW(id);
  HMENU menu = ::LoadMenuW(AfxFindResourceHandle(name, RT_MENU), name);
  if (!CreateEx(0, nullptr, m_strTitle, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                parent ? parent->m_hWnd : nullptr, menu, context)) {
    if (menu) ::DestroyMenu(menu);
    return FALSE;
  }
  LoadAccelTable(name);
  if (!context) RecalcLayout();
  return TRUE;
}

int CFrameWnd::OnCreate(LPCREATESTRUCTW cs) {
  return OnCreateHelper(cs, static_cast<CCreateContext*>(cs->lpCreateParams));
}

int CFrameWnd::OnCreateHelper(LPCREATESTRUCTW cs, CCreateContext* context) {
  if (CWnd::OnCreate(cs) == -1) return -1;
  if (!OnCreateClient(cs, context)) return -1;
  return 0;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCTW, CCreateContext* context) {
  if (context && context->m_pNewViewClass) return CreateView(context, AFX_IDW_PANE_FIRST) != nullptr;
  return TRUE;
}

CWnd* CFrameWnd::CreateView(CCreateContext* context, UINT id) {
  auto* view = static_cast<CWnd*>(context->m_pNewViewClass->CreateObject());
  if (!view || !view->IsKindOf(RUNTIME_CLASS(CWnd))) {
    delete view;
    return nullptr;
  }
  // A view deletes itself when its window goes, also when its creation fails after the window existed.
  if (!view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), this, id, context)) return nullptr;
  return view;
}

void CFrameWnd::RecalcLayout(BOOL) {
  if (!m_hWnd) return;
  CRect r;
  GetClientRect(r);
  for (HWND h = ::GetWindow(m_hWnd, GW_CHILD); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
    auto* bar = DYNAMIC_DOWNCAST(CControlBar, FromHandlePermanent(h));
    if (!bar || !::IsWindowVisible(h)) continue;
    const int height = bar->CalcFixedLayout(TRUE, TRUE).cy;
    if (bar->m_dwStyle & CBRS_ALIGN_BOTTOM) {
      ::SetWindowPos(h, nullptr, r.left, r.bottom - height, r.Width(), height, SWP_NOZORDER | SWP_NOACTIVATE);
      r.bottom -= height;
    } else {
      ::SetWindowPos(h, nullptr, r.left, r.top, r.Width(), height, SWP_NOZORDER | SWP_NOACTIVATE);
      r.top += height;
    }
  }
  if (r.bottom < r.top) r.bottom = r.top;
  if (HWND pane = ::GetDlgItem(m_hWnd, int(AFX_IDW_PANE_FIRST)))
    ::SetWindowPos(pane, nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

void CFrameWnd::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  if (type != SIZE_MINIMIZED) RecalcLayout();
}

void CFrameWnd::UpdateFrameTitleForDocument(LPCWSTR documentName) {
  CString title = m_strTitle;
  if ((GetStyle() & FWS_ADDTOTITLE) && documentName && *documentName)
    title = (GetStyle() & FWS_PREFIXTITLE) ? CString(documentName) + u" - " + m_strTitle
                                           : m_strTitle + u" - " + documentName;
  CString now;
  GetWindowText(now);
  if (!(now == title)) SetWindowText(title);
}

void CFrameWnd::OnUpdateFrameTitle(BOOL addToTitle) {
  CDocument* doc = GetActiveDocument();
  UpdateFrameTitleForDocument(addToTitle && doc ? doc->GetTitle().GetString() : nullptr);
}

CDocument* CFrameWnd::GetActiveDocument() {
  CView* view = GetActiveView();
  return view ? view->GetDocument() : nullptr;
}

void CFrameWnd::SetActiveView(CView* view, BOOL notify) {
  CView* old = m_pViewActive;
  if (old == view) return;
  m_pViewActive = view;
  if (!notify) return;
  if (old) old->OnActivateView(FALSE, view, old);
  if (view) view->OnActivateView(TRUE, view, old);
}

void CFrameWnd::ActivateFrame(int cmdShow) {
  if (cmdShow == -1) cmdShow = IsWindowVisible() ? SW_SHOW : SW_SHOWNORMAL;
  ShowWindow(cmdShow);
  BringWindowToTop(m_hWnd);
}

void CFrameWnd::InitialUpdateFrame(CDocument* doc, BOOL makeVisible) {
  CView* first = DYNAMIC_DOWNCAST(CView, GetDlgItem(int(AFX_IDW_PANE_FIRST)));
  if (!GetActiveView() && first) SetActiveView(first, FALSE);
  // Every view of the frame gets its first update.
  for (HWND h = ::GetWindow(m_hWnd, GW_CHILD); h; h = ::GetWindow(h, GW_HWNDNEXT))
    if (auto* view = DYNAMIC_DOWNCAST(CView, FromHandlePermanent(h))) view->OnInitialUpdate();
  if (makeVisible) {
    ActivateFrame(-1);
    if (CView* view = GetActiveView()) view->OnActivateView(TRUE, view, view);
  }
  (void)doc;
  OnUpdateFrameTitle(TRUE);
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg) {
  if (!IsKeyMessage(msg)) return FALSE;
  HACCEL accel = GetDefaultAccelerator();
  return accel && ::TranslateAcceleratorW(m_hWnd, accel, msg);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  if (CView* view = GetActiveView(); view && view->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CFrameWnd::OnClose() {
  // The main frame ends the application: its documents close with it.
  if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->CloseAllDocuments(FALSE);
  if (m_hWnd) DestroyWindow();
}

void CFrameWnd::OnDestroy() {
  m_pViewActive = nullptr;
  CWnd::OnDestroy();
}

void CFrameWnd::OnSetFocus(CWnd* old) {
  if (CView* view = GetActiveView(); view && view->m_hWnd) view->SetFocus();
  else CWnd::OnSetFocus(old);
}

void CFrameWnd::OnInitMenu(CMenu* menu) { CWnd::OnInitMenu(menu); }

void CFrameWnd::OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu) {
  CWnd::OnInitMenuPopup(popup, index, sysMenu);
  if (!sysMenu && popup) AfxUpdatePopupMenu(this, popup, m_bAutoMenuEnable);
}

void CFrameWnd::OnEndSession(BOOL ending) {
  if (CWinApp* app = AfxGetApp(); ending && app && app->m_pMainWnd == this) app->CloseAllDocuments(TRUE);
  CWnd::OnEndSession(ending);
}

// ---- the multiple-document frame -----------------------------------------------------------------

BOOL CMDIFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
  return CFrameWnd::LoadFrame(id, style, parent, context);
}

BOOL CMDIFrameWnd::OnCreateClient(LPCREATESTRUCTW cs, CCreateContext*) {
  // The window menu is the menu bar's popup whose text starts with "&Window", when there is one.
  CMenu* windowMenu = nullptr;
  if (CMenu* bar = GetMenu())
    for (UINT i = 0; i < bar->GetMenuItemCount(); ++i) {
      CString text;
      bar->GetMenuString(i, text, MF_BYPOSITION);
      if (text.Left(7) == CString(u"&Window")) windowMenu = bar->GetSubMenu(int(i));
    }
  return CreateClient(cs, windowMenu);
}

BOOL CMDIFrameWnd::CreateClient(LPCREATESTRUCTW, CMenu* windowMenu) {
  CLIENTCREATESTRUCT ccs{windowMenu ? HANDLE(windowMenu->m_hMenu) : nullptr, AFX_IDM_FIRST_MDICHILD};
  m_hWndMDIClient = ::CreateWindowExW(WS_EX_CLIENTEDGE, u"MDICLIENT", nullptr,
                                      WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0, m_hWnd,
                                      reinterpret_cast<HMENU>(UINT_PTR(AFX_IDW_PANE_FIRST)), AfxGetInstanceHandle(),
                                      &ccs);
  return m_hWndMDIClient != nullptr;
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive(BOOL* maximized) const {
  if (maximized) *maximized = FALSE;
  if (!m_hWndMDIClient) return nullptr;
  HWND active = HWND(::SendMessageW(m_hWndMDIClient, WM_MDIGETACTIVE, 0, LPARAM(maximized)));
  return DYNAMIC_DOWNCAST(CMDIChildWnd, FromHandlePermanent(active));
}

CFrameWnd* CMDIFrameWnd::GetActiveFrame() {
  CMDIChildWnd* child = MDIGetActive();
  return child ? static_cast<CFrameWnd*>(child) : this;
}

CView* CMDIFrameWnd::GetActiveView() const {
  CMDIChildWnd* child = MDIGetActive();
  return child ? child->GetActiveView() : m_pViewActive;
}

HACCEL CMDIFrameWnd::GetDefaultAccelerator() {
  CMDIChildWnd* child = MDIGetActive();
  return child && child->m_hAccelTable ? child->m_hAccelTable : m_hAccelTable;
}

void CMDIFrameWnd::OnUpdateFrameTitle(BOOL addToTitle) {
  CMDIChildWnd* child = MDIGetActive();
  CDocument* doc = child ? child->GetActiveDocument() : nullptr;
  UpdateFrameTitleForDocument(addToTitle && doc ? doc->GetTitle().GetString() : nullptr);
}

BOOL CMDIFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  // The active child's view, document and the child itself, then this frame and the application.
  if (CMDIChildWnd* child = MDIGetActive()) {
    if (CView* view = child->GetActiveView(); view && view->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    if (child->CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  }
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

LRESULT CMDIFrameWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefFrameProcW(m_hWnd, m_hWndMDIClient, message, wParam, lParam);
}

// ---- child frames --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CMDIChildWnd, CFrameWnd)
  ON_WM_CREATE()
  ON_MESSAGE(WM_MDIACTIVATE, OnMDIActivateMsg)
END_MESSAGE_MAP()

BOOL CMDIChildWnd::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style |= WS_CHILD;
  return CFrameWnd::PreCreateWindow(cs);
}

BOOL CMDIChildWnd::Create(LPCWSTR className, LPCWSTR title, DWORD style, const RECT& rect, CMDIFrameWnd* parent,
                          CCreateContext* context) {
  if (!parent) parent = DYNAMIC_DOWNCAST(CMDIFrameWnd, AfxGetMainWnd());
  if (!parent || !parent->m_hWndMDIClient) return FALSE;
  const bool place = rect.left != CW_USEDEFAULT;
  CREATESTRUCTW cs{context, AfxGetInstanceHandle(), nullptr, parent->m_hWndMDIClient,
                   place ? rect.bottom - rect.top : CW_USEDEFAULT, place ? rect.right - rect.left : CW_USEDEFAULT,
                   place ? rect.top : CW_USEDEFAULT, rect.left, LONG(style), title, className, WS_EX_MDICHILD};
  if (!PreCreateWindow(cs)) {
    PostNcDestroy();
    return FALSE;
  }
  const bool maximize = (cs.style & WS_MAXIMIZE) != 0;
  m_strTitle = cs.lpszName;
  MDICREATESTRUCTW mcs{cs.lpszClass, cs.lpszName, cs.hInstance, cs.x, cs.y, cs.cx, cs.cy,
                       DWORD(cs.style) & ~(WS_MAXIMIZE | WS_CHILD), LPARAM(context)};
  AfxHookWindowCreate(this);
  HWND hwnd = HWND(::SendMessageW(parent->m_hWndMDIClient, WM_MDICREATE, 0, LPARAM(&mcs)));
  if (!AfxUnhookWindowCreate()) PostNcDestroy();
  if (hwnd && maximize) MDIMaximize();
  return hwnd != nullptr;
}

BOOL CMDIChildWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
  m_nIDHelp = id;
  LoadTitle(id, m_strTitle);
  if (!Create(nullptr, m_strTitle, style, CRect(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0),
              DYNAMIC_DOWNCAST(CMDIFrameWnd, parent), context))
    return FALSE;
  LoadAccelTable(MAKEINTRESOURCEW(id));
  return TRUE;
}

int CMDIChildWnd::OnCreate(LPCREATESTRUCTW cs) {
  // The context travels in the MDI creation record.
  auto* mcs = static_cast<MDICREATESTRUCTW*>(cs->lpCreateParams);
  return OnCreateHelper(cs, mcs ? reinterpret_cast<CCreateContext*>(mcs->lParam) : nullptr);
}

CMDIFrameWnd* CMDIChildWnd::GetMDIFrame() const {
  HWND client = ::GetParent(m_hWnd);
  return client ? DYNAMIC_DOWNCAST(CMDIFrameWnd, FromHandlePermanent(::GetParent(client))) : nullptr;
}

void CMDIChildWnd::MDIActivate() { ::SendMessageW(::GetParent(m_hWnd), WM_MDIACTIVATE, WPARAM(m_hWnd), 0); }
void CMDIChildWnd::MDIMaximize() { ::SendMessageW(::GetParent(m_hWnd), WM_MDIMAXIMIZE, WPARAM(m_hWnd), 0); }
void CMDIChildWnd::MDIRestore() { ::SendMessageW(::GetParent(m_hWnd), WM_MDIRESTORE, WPARAM(m_hWnd), 0); }
void CMDIChildWnd::MDIDestroy() { ::SendMessageW(::GetParent(m_hWnd), WM_MDIDESTROY, WPARAM(m_hWnd), 0); }

BOOL CMDIChildWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  MDIDestroy();
  return TRUE;
}

void CMDIChildWnd::ActivateFrame(int cmdShow) {
  if (cmdShow == -1 && !IsWindowVisible()) cmdShow = SW_SHOW;
  if (cmdShow == SW_SHOWMAXIMIZED) MDIMaximize();  // the client keeps its children maximised
  else if (cmdShow != -1) ShowWindow(cmdShow);
  MDIActivate();
}

void CMDIChildWnd::OnUpdateFrameTitle(BOOL addToTitle) {
  CDocument* doc = GetActiveDocument();
  if (addToTitle && (GetStyle() & FWS_ADDTOTITLE) && doc) {
    CString now;
    GetWindowText(now);
    if (!(now == doc->GetTitle())) SetWindowText(doc->GetTitle());
  }
  if (CMDIFrameWnd* frame = GetMDIFrame()) frame->OnUpdateFrameTitle(addToTitle);
}

LRESULT CMDIChildWnd::OnMDIActivateMsg(WPARAM, LPARAM lParam) {
  Default();
  const bool activating = HWND(lParam) == m_hWnd;
  if (CView* view = GetActiveView()) view->OnActivateView(activating, view, view);
  if (activating) OnUpdateFrameTitle(TRUE);
  return 0;
}

LRESULT CMDIChildWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefMDIChildProcW(m_hWnd, message, wParam, lParam);
}
