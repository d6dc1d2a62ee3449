// Documents, document templates, views and form views, and the application's document commands.
#include <algorithm>
#include <cstring>

#include "child_dialog.h"

IMPLEMENT_DYNCREATE(CDocument, CCmdTarget)
IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)
IMPLEMENT_DYNAMIC(CMultiDocTemplate, CDocTemplate)
IMPLEMENT_DYNAMIC(CView, CWnd)
IMPLEMENT_DYNAMIC(CFormView, CView)

namespace {

// Positions over a vector: the index plus one (so that the first one is not null).
POSITION ToPosition(size_t index) { return reinterpret_cast<POSITION>(index + 1); }
size_t FromPosition(POSITION pos) { return reinterpret_cast<size_t>(pos) - 1; }

template <typename T>
T* NextOf(const std::vector<T*>& list, POSITION& pos) {
  const size_t i = FromPosition(pos);
  T* item = i < list.size() ? list[i] : nullptr;
  pos = i + 1 < list.size() ? ToPosition(i + 1) : nullptr;
  return item;
}

}  // namespace

// ---- documents -----------------------------------------------------------------------------------

void CDocument::SetTitle(LPCWSTR title) {
  m_strTitle = title;
  // The frames showing the document show its new title.
  for (CView* view : std::vector<CView*>(m_viewList))
    if (CFrameWnd* frame = view->GetParentFrame()) frame->OnUpdateFrameTitle(TRUE);
}

void CDocument::SetPathName(LPCWSTR path, BOOL) {
  m_strPathName = path;
  CString name = m_strPathName;
  const int slash = std::max(name.ReverseFind(u'\\'), name.ReverseFind(u'/'));
  SetTitle(slash < 0 ? name : name.Mid(slash + 1));
}

void CDocument::AddView(CView* view) {
  if (std::find(m_viewList.begin(), m_viewList.end(), view) != m_viewList.end()) return;
  m_viewList.push_back(view);
  view->m_pDocument = this;
  OnChangedViewList();
}

void CDocument::RemoveView(CView* view) {
  auto it = std::find(m_viewList.begin(), m_viewList.end(), view);
  if (it == m_viewList.end()) return;
  m_viewList.erase(it);
  view->m_pDocument = nullptr;
  OnChangedViewList();
}

void CDocument::OnChangedViewList() {
  if (m_viewList.empty() && m_bAutoDelete) OnCloseDocument();
}

POSITION CDocument::GetFirstViewPosition() const { return m_viewList.empty() ? nullptr : ToPosition(0); }
CView* CDocument::GetNextView(POSITION& pos) const { return NextOf(m_viewList, pos); }

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject) {
  for (CView* view : m_viewList)
    if (view != sender) view->OnUpdate(sender, hint, hintObject);
}

BOOL CDocument::OnNewDocument() {
  DeleteContents();
  m_strPathName.Empty();
  SetModifiedFlag(FALSE);
  return TRUE;
}

BOOL CDocument::OnOpenDocument(LPCWSTR path) {
  DeleteContents();
  SetPathName(path);
  SetModifiedFlag(FALSE);
  return TRUE;
}

void CDocument::OnCloseDocument() {
  // Closing the frames removes the views; the document must not delete itself on the way.
  const BOOL autoDelete = std::exchange(m_bAutoDelete, FALSE);
  while (!m_viewList.empty()) {
    CView* view = m_viewList.front();
    CFrameWnd* frame = view->GetParentFrame();
    if (frame && frame->m_hWnd) frame->DestroyWindow();
    else if (view->m_hWnd) view->DestroyWindow();
    if (!m_viewList.empty() && m_viewList.front() == view) RemoveView(view);  // a view that outlived its window
  }
  DeleteContents();
  m_bAutoDelete = autoDelete;
  if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
  if (m_bAutoDelete) delete this;
}

BOOL CDocument::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return m_pDocTemplate && m_pDocTemplate->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// ---- document templates --------------------------------------------------------------------------

CDocTemplate::CDocTemplate(UINT resourceId, CRuntimeClass* docClass, CRuntimeClass* frameClass,
                           CRuntimeClass* viewClass)
    : m_nIDResource(resourceId), m_pDocClass(docClass), m_pFrameClass(frameClass), m_pViewClass(viewClass) {}

void CDocTemplate::LoadTemplate() {
  if (m_strDocStrings.IsEmpty()) m_strDocStrings.LoadString(m_nIDResource);
}

BOOL CDocTemplate::GetDocString(CString& text, DocStringIndex index) const {
  CString strings = m_strDocStrings;
  if (strings.IsEmpty()) strings.LoadString(m_nIDResource);
  int start = 0;
  for (int i = 0; i <= int(index); ++i) {
    const int end = strings.Find(u'\n', start);
    if (i == int(index)) {
      text = end < 0 ? strings.Mid(start) : strings.Mid(start, end - start);
      return TRUE;
    }
    if (end < 0) break;
    start = end + 1;
  }
  text.Empty();
  return FALSE;
}

void CDocTemplate::AddDocument(CDocument* doc) { doc->m_pDocTemplate = this; }
void CDocTemplate::RemoveDocument(CDocument* doc) { doc->m_pDocTemplate = nullptr; }

CDocument* CDocTemplate::CreateNewDocument() {
  auto* doc = m_pDocClass ? static_cast<CDocument*>(m_pDocClass->CreateObject()) : nullptr;
  if (doc) AddDocument(doc);
  return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* doc, CFrameWnd* other) {
  CCreateContext context;
  context.m_pCurrentFrame = other;
  context.m_pCurrentDoc = doc;
  context.m_pNewViewClass = m_pViewClass;
  context.m_pNewDocTemplate = this;
  auto* frame = m_pFrameClass ? static_cast<CFrameWnd*>(m_pFrameClass->CreateObject()) : nullptr;
  if (!frame) return nullptr;
  // A frame whose creation fails deletes itself.
  if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) return nullptr;
  return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible) {
  frame->InitialUpdateFrame(doc, makeVisible);
}

void CDocTemplate::CloseAllDocuments(BOOL) {
  while (POSITION pos = GetFirstDocPosition()) {
    CDocument* doc = GetNextDoc(pos);
    doc->OnCloseDocument();
    // A document that stays (it does not delete itself) is let go by the template.
    if (GetFirstDocPosition() && GetNextDoc(pos = GetFirstDocPosition()) == doc) RemoveDocument(doc);
  }
}

POSITION CMultiDocTemplate::GetFirstDocPosition() const { return m_docList.empty() ? nullptr : ToPosition(0); }
CDocument* CMultiDocTemplate::GetNextDoc(POSITION& pos) const { return NextOf(m_docList, pos); }

void CMultiDocTemplate::AddDocument(CDocument* doc) {
  CDocTemplate::AddDocument(doc);
  m_docList.push_back(doc);
}

void CMultiDocTemplate::RemoveDocument(CDocument* doc) {
  CDocTemplate::RemoveDocument(doc);
  m_docList.erase(std::remove(m_docList.begin(), m_docList.end(), doc), m_docList.end());
}

void CMultiDocTemplate::SetDefaultTitle(CDocument* doc) {
  CString name;
  if (!GetDocString(name, docName) || name.IsEmpty()) name = u"Untitled";
  CString title;
  title.Format(u"%s%d", name.GetString(), ++m_nUntitledCount);
  doc->SetTitle(title);
}

CDocument* CMultiDocTemplate::OpenDocumentFile(LPCWSTR path, BOOL makeVisible) {
  CDocument* doc = CreateNewDocument();
  if (!doc) return nullptr;
  // The document lives as long as its views; until the frame is made it is kept by hand.
  const BOOL autoDelete = std::exchange(doc->m_bAutoDelete, FALSE);
  CFrameWnd* frame = CreateNewFrame(doc, nullptr);
  doc->m_bAutoDelete = autoDelete;
  if (!frame) {
    RemoveDocument(doc);
    delete doc;
    return nullptr;
  }
  if (!path) {
    SetDefaultTitle(doc);
    if (!doc->OnNewDocument()) {
      frame->DestroyWindow();
      return nullptr;
    }
  } else if (!doc->OnOpenDocument(path)) {
    frame->DestroyWindow();
    return nullptr;
  }
  InitialUpdateFrame(frame, doc, makeVisible);
  return doc;
}

// ---- views ---------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CView, CWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_MESSAGE(WM_MOUSEACTIVATE, OnMouseActivateMsg)
END_MESSAGE_MAP()

CView::~CView() {
  if (m_pDocument) m_pDocument->RemoveView(this);
}

BOOL CView::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                   void* context) {
  m_pInitContext = static_cast<CCreateContext*>(context);
  return CWnd::Create(className, windowName, style, rect, parent, id, context);
}

BOOL CView::PreCreateWindow(CREATESTRUCTW& cs) {
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW), HBRUSH(COLOR_WINDOW + 1));
  // A view's border is a sunken client edge.
  if (cs.style & WS_BORDER) {
    cs.style &= ~WS_BORDER;
    cs.dwExStyle |= WS_EX_CLIENTEDGE;
  }
  return TRUE;
}

int CView::OnCreate(LPCREATESTRUCTW cs) {
  if (CWnd::OnCreate(cs) == -1) return -1;
  if (CCreateContext* context = std::exchange(m_pInitContext, nullptr); context && context->m_pCurrentDoc)
    context->m_pCurrentDoc->AddView(this);
  return 0;
}

void CView::OnDestroy() {
  if (CFrameWnd* frame = GetParentFrame(); frame && frame->GetActiveView() == this) frame->SetActiveView(nullptr, FALSE);
  CWnd::OnDestroy();
}

void CView::OnPaint() {
  CPaintDC dc(this);
  OnDraw(&dc);
}

LRESULT CView::OnMouseActivateMsg(WPARAM, LPARAM) {
  const LRESULT result = Default();
  if (CFrameWnd* frame = GetParentFrame()) frame->SetActiveView(this);
  return result;
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(TRUE); }

void CView::OnActivateView(BOOL activate, CView* activated, CView*) {
  if (activate && activated == this && m_hWnd && ::IsWindowVisible(m_hWnd)) SetFocus();
}

BOOL CView::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return m_pDocument && m_pDocument->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// ---- form views ----------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CFormView, CView)
  ON_WM_SETFOCUS()
END_MESSAGE_MAP()

BOOL CFormView::Create(LPCWSTR, LPCWSTR, DWORD style, const RECT& rect, CWnd* parent, UINT id, void* context) {
  // The form is a child dialog of the template; the view's own class is the dialog's.
  m_pInitContext = static_cast<CCreateContext*>(context);
  bool bound;
  HWND hwnd = AfxCreateChildDialog(this, m_lpszTemplateName, parent, &bound);
  if (!bound) {
    // The window never came: the object frees itself as after its window's end.
    m_pInitContext = nullptr;
    PostNcDestroy();
    return FALSE;
  }
  if (!hwnd) return FALSE;
  ::SetWindowLongPtrW(hwnd, GWLP_ID, LONG_PTR(id));
  if (style & WS_BORDER) ModifyStyleEx(0, WS_EX_CLIENTEDGE, SWP_FRAMECHANGED);
  ::SetWindowPos(hwnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  if (style & WS_VISIBLE) ShowWindow(SW_SHOWNOACTIVATE);
  return TRUE;
}

void CFormView::OnInitialUpdate() {
  UpdateData(FALSE);
  CView::OnInitialUpdate();
}

BOOL CFormView::SaveFocusControl() {
  HWND focus = ::GetFocus();
  if (focus && ::IsChild(m_hWnd, focus)) {
    m_hWndFocus = focus;
    return TRUE;
  }
  return FALSE;
}

void CFormView::OnSetFocus(CWnd* old) {
  if (m_hWndFocus && ::IsWindow(m_hWndFocus) && ::IsChild(m_hWnd, m_hWndFocus)) {
    ::SetFocus(m_hWndFocus);
    return;
  }
  // The first control that takes the focus.
  if (HWND first = ::GetNextDlgTabItem(m_hWnd, nullptr, FALSE)) {
    ::SetFocus(first);
    return;
  }
  CView::OnSetFocus(old);
}

void CFormView::OnActivateView(BOOL activate, CView* activated, CView* deactivated) {
  if (!activate && deactivated == this) SaveFocusControl();
  CView::OnActivateView(activate, activated, deactivated);
}

BOOL CFormView::PreTranslateMessage(MSG* msg) {
  if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST) return FALSE;
  // The dialog keys would take the frames' accelerators: the frames come first.
  for (CFrameWnd* frame = GetParentFrame(); frame; frame = frame->GetParentFrame())
    if (frame->PreTranslateMessage(msg)) return TRUE;
  if (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd)) return FALSE;
  return ::IsDialogMessageW(m_hWnd, msg);
}

// ---- the application's documents -----------------------------------------------------------------

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
  ON_COMMAND(ID_APP_EXIT, OnAppExit)
END_MESSAGE_MAP()

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate) {
  docTemplate->LoadTemplate();
  m_templates.push_back(docTemplate);
}

POSITION CWinApp::GetFirstDocTemplatePosition() const { return m_templates.empty() ? nullptr : ToPosition(0); }
CDocTemplate* CWinApp::GetNextDocTemplate(POSITION& pos) const { return NextOf(m_templates, pos); }

void CWinApp::OnFileNew() {
  if (!m_templates.empty()) m_templates.front()->OpenDocumentFile(nullptr);
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
  switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
      if (m_templates.empty()) return FALSE;
      return m_templates.front()->OpenDocumentFile(nullptr) != nullptr;
    case CCommandLineInfo::FileOpen:
      return !m_templates.empty() && m_templates.front()->OpenDocumentFile(info.m_strFileName) != nullptr;
    case CCommandLineInfo::FileNothing:
      return TRUE;
    default:
      return FALSE;
  }
}

void CWinApp::CloseAllDocuments(BOOL endSession) {
  for (CDocTemplate* t : m_templates) t->CloseAllDocuments(endSession);
}

void CWinApp::OnAppExit() {
  if (m_pMainWnd && m_pMainWnd->m_hWnd) m_pMainWnd->SendMessage(WM_CLOSE);
}
