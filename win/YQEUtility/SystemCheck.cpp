#include "SystemCheck.h"

#include "DriveManager.h"
#include "YQEUtility.h"
#include "base/text.h"
#include "ui/resources.h"

namespace {
constexpr COLORREF kResultsBackground = RGB(59, 59, 59);

CString loadText(UINT id) {
  CString text;
  text.LoadString(id);
  return text;
}

// The text with each line feed made carriage return and line feed, as the results field shows lines.
CString withCrLf(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) out += c == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, c);
  return CString(out);
}
}  // namespace

BEGIN_MESSAGE_MAP(SystemCheck, CKxUIDialogEx)
  ON_BN_CLICKED(SystemCheck::kPerform, OnPerform)
  ON_BN_CLICKED(SystemCheck::kClose, OnCloseButton)
  ON_MESSAGE(SystemCheck::UM_SYSTEM_CHECK_RESULT, OnResult)
END_MESSAGE_MAP()

SystemCheck::SystemCheck(DriveManager* manager, CWnd* parent) : CKxUIDialogEx(IDD, parent), m_manager(manager) {}

void SystemCheck::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kHeading, m_heading);
  DDX_Control(dx, kExplanation1, m_explanation1);
  DDX_Control(dx, kExplanation2, m_explanation2);
  DDX_Control(dx, kStatus, m_status);
  DDX_Control(dx, kResults, m_results);
  DDX_Control(dx, kPerform, m_perform);
  DDX_Control(dx, kClose, m_close);
  DDX_Control(dx, kSeparator, m_separator);
  DDX_Control(dx, kWarningIcon, m_warningIcon);
}

BOOL SystemCheck::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  if (HICON icon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(905))) {
    m_warningIcon.ModifyStyle(0, SS_ICON);
    m_warningIcon.SendMessage(STM_SETICON, WPARAM(icon));
  }
  SetWindowPos(nullptr, 0, 0, 766, 481, SWP_NOMOVE | SWP_NOZORDER);
  struct Place {
    CWnd* control;
    int x, y, width, height;
  };
  const Place places[] = {
      {&m_heading, 21, 40, 720, 18},   {&m_explanation1, 21, 65, 720, 18}, {&m_explanation2, 21, 80, 720, 18},
      {&m_warningIcon, 21, 103, 16, 16}, {&m_status, 46, 105, 445, 18},   {&m_results, 19, 129, 711, 251},
      {&m_perform, 377, 400, 250, 25}, {&m_close, 632, 400, 100, 25},
  };
  for (const Place& p : places) p.control->SetWindowPos(nullptr, p.x, p.y, p.width, p.height, SWP_NOZORDER);
  m_separator.Initialize();
  CRect client;
  GetClientRect(&client);
  m_separator.SetWindowPos(nullptr, 9, 390, client.Width() - 18, 2, SWP_NOZORDER);
  m_results.SetBkColor(kResultsBackground);
  SetWindowTextW(loadText(278));
  m_heading.SetWindowText(loadText(278));
  m_explanation1.SetWindowText(loadText(281));
  m_explanation2.SetWindowText(loadText(282));
  m_warningIcon.ShowWindow(SW_HIDE);
  m_status.SetWindowText(u"");
  m_perform.SetWindowText(loadText(279));
  m_close.SetWindowText(loadText(270));
  return TRUE;
}

SystemCheck::Findings SystemCheck::findingsOf(uint32_t bits, bool firmwareOlder, const std::u16string& causedDevices) {
  const size_t colon = causedDevices.find(u':');
  const std::u16string nameA = colon == std::u16string::npos ? causedDevices : causedDevices.substr(0, colon);
  const std::u16string nameB = colon == std::u16string::npos ? causedDevices : causedDevices.substr(colon + 1);
  struct Rule {
    bool found;
    UINT text;
    const char16_t* name;  // fills the text's %s
  };
  const Rule rules[] = {
      {(bits & 0x1) != 0, 393, nameA.c_str()},     {(bits & 0x2000) != 0, 393, u"VMT-K210U"},
      {(bits & 0x4000) != 0, 481, nameB.c_str()},  {(bits & 0x80000) != 0, 485, nullptr},
      {(bits & 0x8000) != 0, 482, nullptr},        {(bits & 0x20000) != 0, 483, nullptr},
      {(bits & 0x40000) != 0, 484, nullptr},       {(bits & 0x100000) != 0, 486, nullptr},
      {(bits & 0x2) != 0, 394, nullptr},           {firmwareOlder, 395, nullptr},
      {(bits & 0x4) != 0, 396, nullptr},           {(bits & 0x8) != 0, 397, nullptr},
      {(bits & 0x10) != 0, 398, nullptr},          {(bits & 0x20) != 0, 399, nullptr},
      {(bits & 0x40) != 0, 400, nullptr},          {(bits & 0x80) != 0, 401, nullptr},
      {(bits & 0x100) != 0, 402, nullptr},         {(bits & 0x200) != 0, 403, nullptr},
      {(bits & 0x800) != 0, 479, nullptr},         {(bits & 0x1000) != 0, 480, nullptr},
  };
  std::u16string advice;
  unsigned count = 0;
  for (const Rule& rule : rules) {
    if (!rule.found) continue;
    const CString text = loadText(rule.text);
    advice += jov::Format(u"%u. ", ++count);
    advice += rule.name ? jov::Format(text.GetString(), rule.name) : text.str();
    advice += u"\n\n";
  }
  Findings findings;
  findings.any = count != 0;
  if (!findings.any) {
    findings.status = loadText(386);
    return findings;
  }
  findings.status.Format(loadText(387), count);
  advice.resize(advice.size() - 2);
  findings.advice = withCrLf(advice);
  return findings;
}

void SystemCheck::OnPerform() {
  if (m_manager->getDriveInfoList().empty()) {
    CString status;
    status.Format(loadText(387), 1u);
    m_status.SetWindowText(status);
    m_results.SetWindowText(withCrLf(loadText(910).str()));
    m_warningIcon.ShowWindow(SW_SHOW);
    return;
  }
  m_warningIcon.ShowWindow(SW_HIDE);
  m_status.SetWindowText(u"");
  m_results.SetWindowText(u"");
  m_perform.EnableWindow(FALSE);
  m_close.EnableWindow(FALSE);
  m_running = true;
  if (!m_manager->execSystemCheck(this)) {
    m_running = false;
    m_close.EnableWindow(TRUE);
    m_perform.EnableWindow(TRUE);
  }
}

void SystemCheck::notifySystemCheckResult(uint32_t resultBits, bool firmwareOlder, const std::u16string& causedDevices) {
  SetThreadUILanguage(uiLanguageId);
  auto* findings = new Findings(findingsOf(resultBits, firmwareOlder, causedDevices));
  // The dialog cannot end while the check runs, so its window is still there.
  if (!::PostMessageW(m_hWnd, UM_SYSTEM_CHECK_RESULT, 0, reinterpret_cast<LPARAM>(findings))) delete findings;
}

LRESULT SystemCheck::OnResult(WPARAM, LPARAM lParam) {
  std::unique_ptr<Findings> findings(reinterpret_cast<Findings*>(lParam));
  m_status.SetWindowText(findings->status);
  m_results.SetWindowText(findings->advice);
  m_warningIcon.ShowWindow(findings->any ? SW_SHOW : SW_HIDE);
  m_running = false;
  m_close.EnableWindow(TRUE);
  return 0;
}

void SystemCheck::OnCloseButton() { EndDialog(IDCANCEL); }

// Escape, Enter and the close box do nothing while the check runs.
void SystemCheck::OnCancel() {
  if (!m_running) CKxUIDialogEx::OnCancel();
}

void SystemCheck::OnOK() {}
