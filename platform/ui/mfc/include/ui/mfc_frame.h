// Frames, documents and views: CFrameWnd with its control bars and accelerators, the multiple-
// document frame (CMDIFrameWnd over an MDICLIENT) and its child frames, CView and CFormView,
// CDocument and the document templates that make a document, its frame and its view together.
//
// Commands take one road: a frame offers a command to its active view, the view to its document,
// the document to its template; then the frame's own map and the application's. A multiple-document
// frame offers it first to its active child frame (view, document, child), then to itself and last
// to the application. Command update (WM_INITMENUPOPUP, accelerators) asks the same road, and a
// command no map handles is disabled.
#pragma once

// Included by ui/mfc.h after the window classes.

class CDocument;
class CDocTemplate;
class CView;
class CFrameWnd;
class CMDIFrameWnd;
class CMDIChildWnd;

// Command ids and window ids of the framework.
constexpr UINT ID_FILE_NEW = 0xE100;
constexpr UINT ID_APP_ABOUT = 0xE140;
constexpr UINT ID_APP_EXIT = 0xE141;
constexpr UINT AFX_IDW_CONTROLBAR_FIRST = 0xE800;
constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
constexpr UINT AFX_IDW_DIALOGBAR = 0xE805;
constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
constexpr UINT AFX_IDM_FIRST_MDICHILD = 0xFF00;
// Frame styles (in the window style's low word, which plain windows leave unused).
constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
constexpr DWORD FWS_PREFIXTITLE = 0x00004000;
// Control-bar styles.
constexpr DWORD CBRS_BORDER_LEFT = 0x0100;
constexpr DWORD CBRS_BORDER_TOP = 0x0200;
constexpr DWORD CBRS_BORDER_RIGHT = 0x0400;
constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800;
constexpr DWORD CBRS_ALIGN_TOP = 0x1000;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x4000;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM;
constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP;
constexpr DWORD CBRS_ALL = 0x0040FFFF;
// The default style of a view: a child with a sunken edge.
constexpr DWORD AFX_WS_DEFAULT_VIEW = WS_CHILD | WS_VISIBLE | WS_BORDER;

// What a frame needs to make its view: the view's class, the document it shows, the template.
struct CCreateContext {
  CRuntimeClass* m_pNewViewClass = nullptr;
  CDocument* m_pCurrentDoc = nullptr;
  CDocTemplate* m_pNewDocTemplate = nullptr;
  CView* m_pLastView = nullptr;
  CFrameWnd* m_pCurrentFrame = nullptr;
};

// ---- control bars --------------------------------------------------------------------------------

// A bar docked at the top (CBRS_TOP) or bottom of its frame, as high as CalcFixedLayout says and as
// wide as the frame. Commands of its controls and menus go on to the frame.
class CControlBar : public CWnd {
  DECLARE_DYNAMIC(CControlBar)
 public:
  DWORD m_dwStyle = 0;
  // The bar's size: the derived bar may set it (its height) while it is created.
  CSize m_sizeDefault;
  DWORD GetBarStyle() const { return m_dwStyle; }
  void SetBarStyle(DWORD style) { m_dwStyle = style & CBRS_ALL; }
  virtual CSize CalcFixedLayout(BOOL stretch, BOOL horizontal);
  // Draws the bar (its border line by default); called for WM_PAINT with the paint DC.
  virtual void DoPaint(CDC* dc);
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  afx_msg void OnPaint();

 protected:
  DECLARE_MESSAGE_MAP()
};

// A control bar made from a dialog template: its controls are created as for a dialog.
class CDialogBar : public CControlBar {
  DECLARE_DYNAMIC(CDialogBar)
 public:
  using CWnd::Create;
  virtual BOOL Create(CWnd* parent, LPCWSTR templateName, UINT style, UINT id);
  virtual BOOL Create(CWnd* parent, UINT templateId, UINT style, UINT id) {
    return Create(parent, MAKEINTRESOURCEW(templateId), style, id);
  }
  CSize CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
};

// A toolbar a frame may hold without ever creating it (it then takes no room).
class CToolBar : public CControlBar {
  DECLARE_DYNAMIC(CToolBar)
};

// ---- documents and templates ---------------------------------------------------------------------

class CDocument : public CCmdTarget {
  DECLARE_DYNCREATE(CDocument)
 public:
  CDocument() = default;
  ~CDocument() override = default;
  CString m_strTitle;
  CString m_strPathName;
  CDocTemplate* m_pDocTemplate = nullptr;
  BOOL m_bModified = FALSE;
  // The document deletes itself when its last view goes.
  BOOL m_bAutoDelete = TRUE;

  const CString& GetTitle() const { return m_strTitle; }
  // Sets the title and updates the titles of the frames showing the document.
  virtual void SetTitle(LPCWSTR title);
  const CString& GetPathName() const { return m_strPathName; }
  virtual void SetPathName(LPCWSTR path, BOOL addToMRU = TRUE);
  CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
  BOOL IsModified() const { return m_bModified; }
  void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }

  void AddView(CView* view);
  void RemoveView(CView* view);
  POSITION GetFirstViewPosition() const;
  CView* GetNextView(POSITION& pos) const;
  void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);

  virtual BOOL OnNewDocument();
  // A document from a file: only its name is taken (documents here hold no file data).
  virtual BOOL OnOpenDocument(LPCWSTR path);
  // Destroys the frames showing the document, then the document (when it deletes itself).
  virtual void OnCloseDocument();
  virtual void DeleteContents() {}
  virtual void OnChangedViewList();
  virtual BOOL CanCloseFrame(CFrameWnd*) { return TRUE; }
  // The document's map, then its template's.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

 protected:
  std::vector<CView*> m_viewList;
};

class CDocTemplate : public CCmdTarget {
  DECLARE_DYNAMIC(CDocTemplate)
 public:
  // The parts of the template's string resource ("window\ndocument name\nnew name\n...").
  enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };
  CDocTemplate(UINT resourceId, CRuntimeClass* docClass, CRuntimeClass* frameClass, CRuntimeClass* viewClass);
  ~CDocTemplate() override = default;
  UINT m_nIDResource;
  CRuntimeClass* m_pDocClass;
  CRuntimeClass* m_pFrameClass;
  CRuntimeClass* m_pViewClass;
  CString m_strDocStrings;

  virtual void LoadTemplate();
  BOOL GetDocString(CString& text, DocStringIndex index) const;
  virtual POSITION GetFirstDocPosition() const = 0;
  virtual CDocument* GetNextDoc(POSITION& pos) const = 0;
  virtual void AddDocument(CDocument* doc);
  virtual void RemoveDocument(CDocument* doc);
  virtual CDocument* CreateNewDocument();
  // A frame of the template's frame class from its resource, with a view of its view class on `doc`.
  virtual CFrameWnd* CreateNewFrame(CDocument* doc, CFrameWnd* other);
  virtual void InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible = TRUE);
  virtual CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE) = 0;
  virtual void SetDefaultTitle(CDocument* doc) = 0;
  virtual void CloseAllDocuments(BOOL endSession);
};

class CMultiDocTemplate : public CDocTemplate {
  DECLARE_DYNAMIC(CMultiDocTemplate)
 public:
  using CDocTemplate::CDocTemplate;
  POSITION GetFirstDocPosition() const override;
  CDocument* GetNextDoc(POSITION& pos) const override;
  void AddDocument(CDocument* doc) override;
  void RemoveDocument(CDocument* doc) override;
  // With no path a new document ("<document name><n>"), its frame and view.
  CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE) override;
  void SetDefaultTitle(CDocument* doc) override;

 protected:
  std::vector<CDocument*> m_docList;
  UINT m_nUntitledCount = 0;
};

// ---- views ---------------------------------------------------------------------------------------

class CView : public CWnd {
  DECLARE_DYNAMIC(CView)
 public:
  CDocument* m_pDocument = nullptr;
  ~CView() override;
  CDocument* GetDocument() const { return m_pDocument; }
  using CWnd::Create;
  BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              void* context = nullptr) override;
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  virtual void OnDraw(CDC* dc) = 0;
  virtual void OnInitialUpdate();
  virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
  virtual void OnActivateView(BOOL activate, CView* activated, CView* deactivated);
  // The view's map, then its document's.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  void PostNcDestroy() override { delete this; }

  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg LRESULT OnMouseActivateMsg(WPARAM, LPARAM);

 protected:
  CCreateContext* m_pInitContext = nullptr;
  DECLARE_MESSAGE_MAP()
};

// A view over a dialog template: a child dialog whose controls are created from the template.
class CFormView : public CView {
  DECLARE_DYNAMIC(CFormView)
 public:
  explicit CFormView(UINT templateId) : m_lpszTemplateName(MAKEINTRESOURCEW(templateId)) {}
  explicit CFormView(LPCWSTR templateName) : m_lpszTemplateName(templateName) {}
  LPCWSTR m_lpszTemplateName;
  using CWnd::Create;
  BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              void* context = nullptr) override;
  void OnDraw(CDC*) override {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView* activated, CView* deactivated) override;
  // The frames' accelerators first, then the dialog keys (Tab, arrows, Enter) of the form.
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnSetFocus(CWnd* old);

 protected:
  // The form's control that had the focus, given it back when the view gets the focus again.
  HWND m_hWndFocus = nullptr;
  // Remembers the control that has the focus now (a frame about to be minimised asks for it).
  BOOL SaveFocusControl();
  DECLARE_MESSAGE_MAP()
};

// ---- frames --------------------------------------------------------------------------------------

class CFrameWnd : public CWnd {
  DECLARE_DYNCREATE(CFrameWnd)
 public:
  CFrameWnd() = default;
  ~CFrameWnd() override;
  CString m_strTitle;
  UINT m_nIDHelp = 0;
  HACCEL m_hAccelTable = nullptr;
  BOOL m_bAutoMenuEnable = TRUE;

  // The frame from resource `id`: its title (the string's first part), menu and accelerators.
  virtual BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                         CCreateContext* context = nullptr);
  using CWnd::Create;
  BOOL Create(LPCWSTR className, LPCWSTR title, DWORD style, const RECT& rect, CWnd* parent = nullptr,
              LPCWSTR menuName = nullptr, DWORD exStyle = 0, CCreateContext* context = nullptr);
  BOOL LoadAccelTable(LPCWSTR name);
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  virtual BOOL OnCreateClient(LPCREATESTRUCTW cs, CCreateContext* context);
  CWnd* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);
  // Docks the visible control bars at the top and bottom and gives the rest to the pane.
  virtual void RecalcLayout(BOOL notify = TRUE);
  virtual void OnUpdateFrameTitle(BOOL addToTitle);
  void UpdateFrameTitleForDocument(LPCWSTR documentName);
  virtual void ActivateFrame(int cmdShow = -1);
  virtual void InitialUpdateFrame(CDocument* doc, BOOL makeVisible);
  virtual CView* GetActiveView() const { return m_pViewActive; }
  void SetActiveView(CView* view, BOOL notify = TRUE);
  virtual CDocument* GetActiveDocument();
  virtual CFrameWnd* GetActiveFrame() { return this; }
  virtual HACCEL GetDefaultAccelerator() { return m_hAccelTable; }
  void SetTitle(LPCWSTR title) { m_strTitle = title; }
  const CString& GetTitle() const { return m_strTitle; }
  // Translates the frame's accelerators.
  BOOL PreTranslateMessage(MSG* msg) override;
  // The active view, the frame's own map, then the application.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  void PostNcDestroy() override { delete this; }

  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnClose();
  afx_msg void OnDestroy();
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnInitMenu(CMenu* menu);
  afx_msg void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu);
  afx_msg void OnEndSession(BOOL ending);

 protected:
  CView* m_pViewActive = nullptr;
  int OnCreateHelper(LPCREATESTRUCTW cs, CCreateContext* context);
  DECLARE_MESSAGE_MAP()
};

class CMDIFrameWnd : public CFrameWnd {
  DECLARE_DYNCREATE(CMDIFrameWnd)
 public:
  HWND m_hWndMDIClient = nullptr;
  // Loads the frame, then finds the window menu (a popup with "&Window") for the client.
  BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                 CCreateContext* context = nullptr) override;
  // The MDICLIENT child (id AFX_IDW_PANE_FIRST); `windowMenu` may be null.
  virtual BOOL CreateClient(LPCREATESTRUCTW cs, CMenu* windowMenu);
  BOOL OnCreateClient(LPCREATESTRUCTW cs, CCreateContext* context) override;
  CMDIChildWnd* MDIGetActive(BOOL* maximized = nullptr) const;
  void MDIActivate(CWnd* child) { ::SendMessageW(m_hWndMDIClient, WM_MDIACTIVATE, WPARAM(child->m_hWnd), 0); }
  void MDIMaximize(CWnd* child) { ::SendMessageW(m_hWndMDIClient, WM_MDIMAXIMIZE, WPARAM(child->m_hWnd), 0); }
  void MDIRestore(CWnd* child) { ::SendMessageW(m_hWndMDIClient, WM_MDIRESTORE, WPARAM(child->m_hWnd), 0); }
  void MDINext() { ::SendMessageW(m_hWndMDIClient, WM_MDINEXT, 0, 0); }
  CFrameWnd* GetActiveFrame() override;
  CView* GetActiveView() const override;
  HACCEL GetDefaultAccelerator() override;
  void OnUpdateFrameTitle(BOOL addToTitle) override;
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CMDIChildWnd : public CFrameWnd {
  DECLARE_DYNCREATE(CMDIChildWnd)
 public:
  BOOL LoadFrame(UINT id, DWORD style = WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                 CWnd* parent = nullptr, CCreateContext* context = nullptr) override;
  // Asks the frame's MDI client to create the child (WM_MDICREATE); WS_MAXIMIZE maximises it.
  virtual BOOL Create(LPCWSTR className, LPCWSTR title, DWORD style = WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                      const RECT& rect = CRect(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0), CMDIFrameWnd* parent = nullptr,
                      CCreateContext* context = nullptr);
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  CMDIFrameWnd* GetMDIFrame() const;
  void MDIActivate();
  void MDIMaximize();
  void MDIRestore();
  void MDIDestroy();
  // Through the MDI client, which then activates the next child.
  BOOL DestroyWindow() override;
  void ActivateFrame(int cmdShow = -1) override;
  void OnUpdateFrameTitle(BOOL addToTitle) override;
  // Accelerators are the MDI frame's to translate.
  BOOL PreTranslateMessage(MSG*) override { return FALSE; }
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg LRESULT OnMDIActivateMsg(WPARAM wParam, LPARAM lParam);

 protected:
  DECLARE_MESSAGE_MAP()
};
