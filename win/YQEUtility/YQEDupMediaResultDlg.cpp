#include "YQEDupMediaResultDlg.h"

#include <algorithm>

#include "Util.h"
#include "UtilityMessage.h"
#include "YQEDupMedia.h"
#include "base/format.h"

namespace {
constexpr UINT kDuplicateTitle = 144, kDeleteText = 358, kDeleting = 369, kYesText = 139, kNoText = 140,
               kCloseText = 270;
constexpr int kRenamedRow = 2;

using UtilityMessage::text;
}  // namespace

BEGIN_MESSAGE_MAP(YQEDupMediaResultDlg, CKxUIDialogEx)
  ON_BN_CLICKED(IDOK, OnClickedClose)
  ON_BN_CLICKED(IDNO, OnClickedNo)
  ON_NOTIFY(LVN_ITEMCHANGED, kList, OnItemChanged)
  ON_NOTIFY(NM_DBLCLK, kList, OnDoubleClick)
END_MESSAGE_MAP()

YQEDupMediaResultDlg::YQEDupMediaResultDlg(CWnd* parent, UINT titleId, YQEDupMedia* controller, UINT icon,
                                           int buttons, bool showDelete, UINT messageId)
    : CKxUIDialogEx(IDD, parent),
      m_titleId(titleId),
      m_controller(controller),
      m_iconId(icon),
      m_buttons(buttons),
      m_bShowDelete(showDelete),
      m_messageId(messageId) {
  if (controller) {
    m_counts = &controller->m_counts;
    m_files = &controller->m_files;
  }
}

void YQEDupMediaResultDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kIcon, m_icon);
  DDX_Control(dx, kMessage, m_message);
  DDX_Control(dx, kList, m_list);
  DDX_Control(dx, IDOK, m_close);
  DDX_Control(dx, IDNO, m_no);
  DDX_Control(dx, kLine, m_line);
}

BOOL YQEDupMediaResultDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  SetWindowTextW(text(m_titleId));
  SetDlgItemText(kDelete, text(kDeleteText));
  Util::replaceCheckBox(this, kDelete, m_delete);
  m_animation.SubclassDlgItem(kAnimation, this);
  SetWindowPos(nullptr, 0, 0, 506, 435, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  const int x0 = m_iconId ? 65 : 40;
  m_icon.SetWindowPos(nullptr, 25, 52, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_message.MoveWindow(x0, 48, 410, m_iconId ? 20 : 40);
  m_delete.MoveWindow(x0, 68, 300, 20);
  m_animation.MoveWindow(x0 + 305, 68, 20, 20);
  m_list.MoveWindow(25, 108, 440, 224);
  m_line.Initialize();
  m_line.MoveWindow(9, 345, w - 18, 2);
  if (m_buttons == 4) {
    m_close.MoveWindow(w - 226, 354, 100, 25);
    m_no.MoveWindow(w - 118, 354, 100, 25);
    m_close.SetWindowText(text(kYesText));
    m_no.SetWindowText(text(kNoText));
  } else {
    m_close.MoveWindow(w - 118, 354, 100, 25);
    m_close.SetWindowText(text(kCloseText));
    m_no.ShowWindow(SW_HIDE);
  }
  m_message.SetWindowText(text(m_messageId));
  m_delete.ShowWindow(m_bShowDelete ? SW_SHOW : SW_HIDE);
  m_animation.ShowWindow(SW_HIDE);

  static const std::array<uint32_t, 8> kNone{};
  const std::array<uint32_t, 8>& counts = m_counts ? *m_counts : kNone;
  const bool showIcon = m_iconId != 0 && counts[0] != counts[1];
  if (showIcon) {
    if (HICON icon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_iconId))) m_icon.SetIcon(icon);
  }
  m_icon.ShowWindow(showIcon ? SW_SHOW : SW_HIDE);

  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
  m_list.InsertColumn(0, u"Status", LVCFMT_LEFT, 200);
  m_list.InsertColumn(1, u"Number of files", LVCFMT_LEFT, 240);
  int index = 0;
  for (const StatusRow& row : kStatusRows) {
    m_list.InsertItem(index, row.caption);
    if (row.counter >= 0) m_list.SetItemText(index, 1, jov::Format(u"%u", counts[size_t(row.counter)]).c_str());
    ++index;
  }
  return TRUE;
}

void YQEDupMediaResultDlg::OnCancel() {
  if (m_deleting) return;
  EndDialog(m_buttons == 4 ? IDNO : IDCANCEL);
}

void YQEDupMediaResultDlg::OnClickedClose() {
  if (m_deleting) return;
  if (!m_bShowDelete || !m_delete.GetCheck() || !m_controller) {
    EndDialog(m_buttons == 4 ? IDYES : IDOK);
    return;
  }
  // The backup's removal runs on a thread of the drive manager; its end closes this dialog.
  m_bDelete = true;
  m_deleting = true;
  for (CWnd* control : {static_cast<CWnd*>(&m_delete), static_cast<CWnd*>(&m_close), static_cast<CWnd*>(&m_no),
                        static_cast<CWnd*>(&m_list)})
    control->EnableWindow(FALSE);
  m_message.SetWindowText(text(kDeleting));
  m_animation.ShowWindow(SW_SHOW);
  m_controller->close(this);
}

void YQEDupMediaResultDlg::OnItemChanged(NMHDR* header, LRESULT* result) {
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  const int row = change->iItem;
  if ((change->uNewState & LVIS_SELECTED) && row >= 0 && row < int(std::size(kStatusRows)) &&
      kStatusRows[row].flag == 0)
    m_list.SetItemState(row, 0, LVIS_SELECTED);
  if (result) *result = 0;
}

void YQEDupMediaResultDlg::OnDoubleClick(NMHDR* header, LRESULT* result) {
  openDetail(reinterpret_cast<const NMITEMACTIVATE*>(header)->iItem);
  if (result) *result = 0;
}

bool YQEDupMediaResultDlg::openDetail(int row) {
  if (row < 0 || row >= int(std::size(kStatusRows)) || kStatusRows[row].flag == 0 || !m_files) return false;
  const StatusRow& status = kStatusRows[row];
  std::vector<YQEDupMediaDetailDlg::Row> rows;
  {
    HCURSOR previous = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    for (const auto& file : *m_files) {
      if (!(file.status & status.flag)) continue;
      YQEDupMediaDetailDlg::Row entry;
      entry.index = jov::Format(u"%06d", int(rows.size() + 1));
      entry.name = file.sourcePath;
      if (row == kRenamedRow) {
        const size_t slash = file.destinationPath.rfind(u'\\');
        entry.newName = slash == std::u16string::npos ? file.destinationPath : file.destinationPath.substr(slash + 1);
      }
      rows.push_back(std::move(entry));
    }
    ::SetCursor(previous);
  }
  const uint32_t count = m_counts ? (*m_counts)[size_t(status.counter)] : uint32_t(rows.size());
  YQEDupMediaDetailDlg detail(this, jov::Format(u"%s    %u Files", status.caption, count), std::move(rows),
                              row == kRenamedRow);
  detail.DoModal();
  return true;
}

// ---- the files of one row ------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(YQEDupMediaDetailDlg, CKxUIDialogEx)
  ON_NOTIFY(LVN_GETDISPINFOW, kList, OnGetDispInfo)
END_MESSAGE_MAP()

YQEDupMediaDetailDlg::YQEDupMediaDetailDlg(CWnd* parent, std::u16string heading, std::vector<Row> rows,
                                           bool renameView)
    : CKxUIDialogEx(IDD, parent), m_heading(std::move(heading)), m_rows(std::move(rows)), m_bRenameView(renameView) {
  for (const Row& row : m_rows)
    m_longest = std::max<unsigned>(m_longest, unsigned(std::max({row.index.size(), row.name.size(), row.newName.size()})) + 1);
}

void YQEDupMediaDetailDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kHeading, m_headingText);
  DDX_Control(dx, kList, m_list);
  DDX_Control(dx, IDOK, m_close);
  DDX_Control(dx, kLine, m_line);
}

BOOL YQEDupMediaDetailDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  SetWindowTextW(text(kDuplicateTitle));
  SetWindowPos(nullptr, 0, 0, m_bRenameView ? 696 : 506, 415, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  m_headingText.MoveWindow(25, 48, 410, 50);
  m_list.MoveWindow(25, 68, m_bRenameView ? 630 : 440, 244);
  m_line.Initialize();
  m_line.MoveWindow(9, 325, w - 18, 2);
  m_close.MoveWindow(w - 118, 334, 100, 25);
  m_close.SetWindowText(text(kCloseText));
  m_headingText.SetWindowText(m_heading.c_str());
  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
  m_list.SetMaxTextLength(m_longest);
  m_list.InsertColumn(0, u"Index", LVCFMT_LEFT, 60);
  if (m_bRenameView) {
    m_list.InsertColumn(1, u"Original Name", LVCFMT_LEFT, 360);
    m_list.InsertColumn(2, u"Rename", LVCFMT_LEFT, 190);
  } else {
    m_list.InsertColumn(1, u"Filename", LVCFMT_LEFT, 360);
  }
  m_list.SetItemCountEx(std::max<int>(1, int(m_rows.size())));
  return TRUE;
}

void YQEDupMediaDetailDlg::OnGetDispInfo(NMHDR* header, LRESULT* result) {
  LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
  if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
    std::u16string cell;
    if (item.iItem >= 0 && size_t(item.iItem) < m_rows.size()) {
      const Row& row = m_rows[size_t(item.iItem)];
      cell = item.iSubItem == 0 ? row.index : item.iSubItem == 1 ? row.name : row.newName;
    }
    const size_t length = std::min(cell.size(), size_t(item.cchTextMax - 1));
    std::copy_n(cell.begin(), length, item.pszText);
    item.pszText[length] = 0;
  }
  if (result) *result = 0;
}
