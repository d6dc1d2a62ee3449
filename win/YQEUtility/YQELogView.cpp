#include "YQELogView.h"

#include <algorithm>
#include <clocale>
#include <cstring>

#include "UtilityLog.h"
#include "Util.h"
#include "YQELogDetailDlg.h"
#include "YQEUtility.h"
#include "base/format.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQELogView.cpp";
// LVM_SETITEMCOUNT: keep the rows that are already drawn.
constexpr DWORD kNoInvalidateAll = 0x00000001;
constexpr COLORREF kImageBackground = RGB(0x3B, 0x3B, 0x3B);

// The four programs whose logs the page shows: registry key name and file pattern.
struct LogSource {
  const char16_t* key;
  const char16_t* pattern;
};
constexpr LogSource kSources[] = {{u"utility", u"JOVUTILITY_*.log"},
                                  {u"jovsvc", u"JOVSVC_*.log"},
                                  {u"jovmf", u"JOVMF_*.log"},
                                  {u"jovudfsr", u"JOVUDFSR_*.log"}};

int64_t millisecondOfDay(const boost::posix_time::ptime& time) {
  return time.time_of_day().total_milliseconds();
}

// The order of two texts by their code units, in one pass: the shared prefix of log lines (the
// program, the process) is skipped four units at a time.
int compareTexts(const std::u16string& a, const std::u16string& b) {
  const size_t shorter = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 4 <= shorter; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y) break;
  }
  for (; i < shorter; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

template <typename T>
int compare(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

BEGIN_MESSAGE_MAP(YQELogView, CKxUIDialog)
  ON_CBN_SELCHANGE(kDateList, OnDateChange)
  ON_NOTIFY(LVN_COLUMNCLICK, kLines, OnColumnClick)
  ON_NOTIFY(LVN_GETDISPINFOW, kLines, OnGetDispInfo)
  ON_NOTIFY(NM_DBLCLK, kLines, OnDoubleClick)
  ON_WM_CONTEXTMENU()
  ON_COMMAND(kDetailsCommand, OnDetails)
  ON_BN_CLICKED(kInformation, OnInformation)
  ON_BN_CLICKED(kWarning, OnWarning)
  ON_BN_CLICKED(kError, OnError)
  ON_BN_CLICKED(kExport, OnBnClickedButtonLogExport)
  ON_WM_TIMER()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

YQELogView::YQELogView() : CKxUIDialog(IDD) {}

YQELogView::~YQELogView() = default;

void YQELogView::DoDataExchange(CDataExchange* dx) {
  CKxUIDialog::DoDataExchange(dx);
  DDX_Control(dx, kDateLabel, m_dateLabel);
  DDX_Control(dx, kTitle, m_title);
  DDX_Control(dx, kLines, m_lineList);
  DDX_Control(dx, kExport, m_exportButton);
}

BOOL YQELogView::OnInitDialog() {
  CKxUIDialog::OnInitDialog();
  std::setlocale(LC_ALL, "");
  Util::replaceComboBox(this, kDateList, m_dateList);
  m_lineList.SetExtendedStyle(m_lineList.GetExtendedStyle() | LVS_EX_FULLROWSELECT);

  auto place = [](CWnd& control, int x, int y, int width, int height, UINT flags = 0) {
    ::SetWindowPos(control.GetSafeHwnd(), HWND_BOTTOM, x, y, width, height, SWP_NOACTIVATE | flags);
  };
  place(m_lineList, 2, 58, 1144, 711);
  place(m_title, 10, 6, 75, 21);
  place(m_dateLabel, 10, 32, 40, 21);
  place(m_dateList, 65, 30, 0, 0, SWP_NOSIZE);
  place(m_exportButton, 1026, 30, 120, 26);

  CString text;
  text.LoadString(113);
  m_title.SetWindowText(text);
  text.LoadString(147);
  m_dateLabel.SetWindowText(text);
  text.LoadString(200);
  m_exportButton.SetWindowText(text);
  const UINT kindBoxes[] = {kInformation, kWarning, kError};
  for (int kind = 0; kind < 3; ++kind) {
    text.LoadString(250 + kind);
    if (CWnd* box = GetDlgItem(kindBoxes[kind])) box->SetWindowText(text);
    m_typeNames[kind] = text;
  }

  const UINT headings[] = {149, 150, 151};
  const int widths[] = {120, 120, 1400};
  for (int column = 0; column < 3; ++column) {
    text.LoadString(headings[column]);
    m_lineList.InsertColumn(column, text, LVCFMT_LEFT, widths[column]);
  }

  m_images.Create(19, 19, ILC_COLOR32 | ILC_MASK, 3, 1);
  for (UINT bitmapId : {229u, 230u, 228u}) {
    CBitmap bitmap;
    bitmap.LoadBitmap(bitmapId);
    m_images.Add(&bitmap, kImageBackground);
  }
  m_lineList.SetImageList(&m_images, LVSIL_SMALL);

  CKxUICheckBox* boxes[] = {&m_information, &m_warning, &m_error};
  for (int kind = 0; kind < 3; ++kind) {
    Util::replaceCheckBox(this, kindBoxes[kind], *boxes[kind]);
    boxes[kind]->SetCheck(TRUE);
  }
  m_levelFilter = u"123";
  return TRUE;
}

void YQELogView::OnDestroy() {
  if (m_images.GetSafeHandle()) {
    m_images.SetImageCount(0);
    m_images.DeleteImageList();
  }
  CKxUIDialog::OnDestroy();
}

std::u16string YQELogView::formatDate(const boost::gregorian::date& date, LANGID language) {
  const bool yearFirst = language == 0x411 || language == 0x804 || language == 0x404 || language == 0x412;
  const int year = date.year(), month = date.month(), day = date.day();
  return yearFirst ? jov::Format(u"%04d/%02d/%02d", year, month, day)
                   : jov::Format(u"%02d/%02d/%04d", month, day, year);
}

std::vector<YqeUtilityLib::YQEUtility::LogTypeInfo> YQELogView::logSources() {
  std::vector<YqeUtilityLib::YQEUtility::LogTypeInfo> sources;
  for (const LogSource& source : kSources) {
    CString folder;
    Util::getLogSetting(source.key, folder);
    YqeUtilityLib::YQEUtility::LogTypeInfo info;
    info.folder = folder.str();
    info.pattern = source.pattern;
    sources.push_back(std::move(info));
  }
  return sources;
}

void YQELogView::updateLogDate(bool force) {
  std::optional<boost::gregorian::date> remembered;
  if (m_selectedDate >= 0 && size_t(m_selectedDate) < m_dateItems.size()) remembered = *m_dateItems[m_selectedDate];
  std::optional<boost::gregorian::date> previousNewest;
  if (!m_dates.empty()) previousNewest = *m_dates.rbegin();

  if (m_levels.empty()) {
    m_levels = {u"1", u"2", u"3"};
    m_sources = logSources();
  }

  std::set<boost::gregorian::date> dates;
  if (const uint32_t result = YqeUtilityLib::YQEUtility::getLogDateList(m_levels, m_sources, dates); result != 0) {
    UTILITY_INFO(u"YQELogView::updateLogDate", u"YQEUtility::getLogDateList Error result = 0x%08X", result);
    return;
  }

  // The newest day may still be written to: a refresh, or a new newest day, reads it again.
  if (previousNewest && (force || dates.empty() || *dates.rbegin() != *previousNewest)) m_cache.erase(*previousNewest);
  std::erase_if(m_cache, [&](const auto& entry) { return dates.count(entry.first) == 0; });
  m_dates = std::move(dates);

  m_dateList.ResetContent();
  m_dateItems.clear();
  int selection = 0;
  for (auto day = m_dates.rbegin(); day != m_dates.rend(); ++day) {
    const int index = m_dateList.AddString(formatDate(*day, uiLanguageId).c_str());
    if (index < 0) {
      UTILITY_INFO(u"YQELogView::updateLogDate", u"Date ComboBox AddString error %d", index);
      continue;
    }
    m_dateItems.push_back(std::make_unique<boost::gregorian::date>(*day));
    m_dateList.SetItemDataPtr(index, m_dateItems.back().get());
    if (remembered && *day == *remembered) selection = index;
  }
  if (m_dateList.GetCount() > 0) {
    m_dateList.SetCurSel(selection);
    m_selectedDate = selection;
  } else {
    m_selectedDate = -1;
  }
}

void YQELogView::updateLogInfo(bool reload) {
  constexpr const WCHAR* kFunction = u"YQELogView::updateLogInfo";
  if (m_dateList.GetCount() == 0) {
    m_lineList.DeleteAllItems();
    m_currentLines.reset();
    return;
  }
  HCURSOR previousCursor = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  if (reload) m_sortParameter = CSortParameter{};
  int selection = m_dateList.GetCurSel();
  if (selection < 0) selection = 0;
  bool changed = false;
  if (selection != m_selectedDate) {
    m_selectedDate = selection;
    changed = true;
  }
  const auto* date = static_cast<const boost::gregorian::date*>(m_dateList.GetItemDataPtr(selection));
  if (!date) {
    ::SetCursor(previousCursor);
    return;
  }
  UTILITY_DEBUG(kFunction, u"view target Date=%hs", boost::gregorian::to_simple_string(*date).c_str());
  const std::shared_ptr<LogMessageList> shown = m_currentLines;
  if (auto cached = m_cache.find(*date); cached != m_cache.end()) {
    UTILITY_DEBUG(kFunction, u"log find cache");
    m_currentLines = cached->second;
  } else {
    UTILITY_DEBUG(kFunction, u"log not cache");
    readDay(*date);
  }
  // Another list than the one shown is a change even at the same index (the days moved under it).
  changed = changed || m_currentLines != shown;
  sortLogMessage();
  if (changed) {
    m_lineList.DeleteAllItems();
    m_lineList.SetItemCountEx(int(m_currentLines->size()), kNoInvalidateAll);
    if (m_longestText + 1 > m_lineList.GetMaxTextLength()) m_lineList.SetMaxTextLength(m_longestText + 1);
  }
  m_lineList.SetItemState(-1, 0, LVIS_SELECTED);
  m_lineList.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  m_lineList.EnsureVisible(0, FALSE);
  ::SetCursor(previousCursor);
}

void YQELogView::readDay(const boost::gregorian::date& date) {
  m_currentLines = std::make_shared<LogMessageList>();
  m_cache[date] = m_currentLines;
  if (m_levelFilter.empty()) return;
  if (const uint32_t result = YqeUtilityLib::YQEUtility::getLogMessage(date, m_levelFilter, this); result != 0) {
    UTILITY_INFO(u"YQELogView::updateLogInfo", u"YQEUtility::getLogMessage Error result = 0x%08X", result);
    // Lines read before the failure are not a day's lines: the day shows none until it is read again.
    m_currentLines->clear();
    return;
  }
  UTILITY_DEBUG(u"YQELogView::updateLogInfo", u"log get from Lib");
}

void YQELogView::notifyLogMessage(const std::u16string& level, const boost::posix_time::ptime& time,
                                  const std::u16string& text) {
  if (!m_currentLines) return;
  LogMessageView line;
  line.kind = level == u"1" ? 0 : level == u"2" ? 1 : level == u"3" ? 2 : -1;
  line.time = time;
  line.message = text;
  m_currentLines->push_back(std::move(line));
  m_longestText = std::max<uint32_t>(m_longestText, uint32_t(text.size()));
}

bool YQELogView::lineBefore(const LogMessageView& a, const LogMessageView& b, const CSortParameter& sort) {
  int order = 0;  // positive: a is the greater line of the column
  switch (sort.column) {
    case 0:
      order = compare(a.kind, b.kind);
      if (order == 0) order = compare(millisecondOfDay(a.time), millisecondOfDay(b.time));
      break;
    case 1:
      order = compare(millisecondOfDay(a.time), millisecondOfDay(b.time));
      break;
    case 2:
      order = compareTexts(a.message, b.message);
      break;
    default:
      break;
  }
  if (order == 0) return false;
  return sort.direction == 0 ? order > 0 : order < 0;
}

void YQELogView::sortLogMessage() {
  if (m_currentLines) {
    std::stable_sort(m_currentLines->begin(), m_currentLines->end(),
                     [&](const LogMessageView& a, const LogMessageView& b) { return lineBefore(a, b, m_sortParameter); });
  }
  const auto mark = !userSorted ? CKxUIHeaderCtrl::SORT_NONE
                    : m_sortParameter.direction ? CKxUIHeaderCtrl::SORT_UP
                                                : CKxUIHeaderCtrl::SORT_DOWN;
  m_lineList.SetSortMark(int(m_sortParameter.column), mark);
  m_lineList.Invalidate();
}

void YQELogView::OnDateChange() { updateLogInfo(false); }

void YQELogView::OnColumnClick(NMHDR* header, LRESULT* result) {
  const auto* view = reinterpret_cast<const NMLISTVIEW*>(header);
  userSorted = true;
  if (uint32_t(view->iSubItem) != m_sortParameter.column) {
    m_sortParameter.column = uint32_t(view->iSubItem);
    m_sortParameter.direction = 0;
  } else {
    m_sortParameter.direction ^= 1;
  }
  if (m_currentLines && !m_currentLines->empty()) {
    LogMessageList& lines = *m_currentLines;
    for (int row = m_lineList.GetNextItem(-1, LVNI_SELECTED); row >= 0; row = m_lineList.GetNextItem(row, LVNI_SELECTED)) {
      if (size_t(row) < lines.size()) lines[row].marked = true;
    }
    m_lineList.SetItemState(-1, 0, LVIS_SELECTED);
    sortLogMessage();
    for (size_t row = 0; row < lines.size(); ++row) {
      if (!lines[row].marked) continue;
      m_lineList.SetItemState(int(row), LVIS_SELECTED, LVIS_SELECTED);
      lines[row].marked = false;
    }
  }
  if (result) *result = 0;
}

std::u16string YQELogView::cellText(int row, int column) const {
  if (!m_currentLines || row < 0 || size_t(row) >= m_currentLines->size()) return {};
  const LogMessageView& line = (*m_currentLines)[row];
  switch (column) {
    case 0: {
      const auto name = m_typeNames.find(line.kind);
      return name == m_typeNames.end() ? std::u16string() : name->second.str();
    }
    case 1: {
      const auto day = line.time.time_of_day();
      return jov::Format(u"%02d:%02d:%02d:%03d", int(day.hours()), int(day.minutes()), int(day.seconds()),
                         int(day.fractional_seconds() / 1000));
    }
    case 2:
      return line.message;
    default:
      return {};
  }
}

void YQELogView::OnGetDispInfo(NMHDR* header, LRESULT* result) {
  auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
  LVITEMW& item = info->item;
  if (m_currentLines && item.iItem >= 0 && size_t(item.iItem) < m_currentLines->size()) {
    if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
      const std::u16string text = cellText(item.iItem, item.iSubItem);
      const size_t length = std::min(text.size(), size_t(item.cchTextMax - 1));
      std::copy_n(text.begin(), length, item.pszText);
      item.pszText[length] = 0;
    }
    if ((item.mask & LVIF_IMAGE) && item.iSubItem == 0) item.iImage = (*m_currentLines)[item.iItem].kind;
  }
  if (result) *result = 0;
}

void YQELogView::OnDoubleClick(NMHDR* header, LRESULT* result) {
  showLogDetail(reinterpret_cast<const NMITEMACTIVATE*>(header)->iItem);
  if (result) *result = 0;
}

void YQELogView::OnContextMenu(CWnd* window, CPoint point) {
  if (!window || window->GetSafeHwnd() != m_lineList.GetSafeHwnd()) return;
  CPoint inList = point;
  m_lineList.ScreenToClient(&inList);
  if (inList.y < 18) return;  // the header
  CMenu menu;
  if (!menu.LoadMenu(kContextMenu)) return;
  if (CMenu* popup = menu.GetSubMenu(0)) popup->TrackPopupMenu(TPM_RIGHTBUTTON, point.x, point.y, this);
}

void YQELogView::OnDetails() { showLogDetail(m_lineList.GetNextItem(-1, LVNI_SELECTED)); }

void YQELogView::showLogDetail(int row) {
  if (row < 0 || !m_currentLines || size_t(row) >= m_currentLines->size()) return;
  const LogMessageView& line = (*m_currentLines)[row];
  CString dateText;
  if (m_dateList.GetCurSel() >= 0) m_dateList.GetLBText(m_dateList.GetCurSel(), dateText);
  const auto day = line.time.time_of_day();
  const std::u16string detail =
      jov::Format(u" : %ls %02d:%02d:%02d:%03d", dateText.str().c_str(), int(day.hours()), int(day.minutes()),
                  int(day.seconds()), int(day.fractional_seconds() / 1000));
  const std::u16string message = line.message;
  YQELogDetailDlg dialog(line.kind, &detail, &message, this);
  dialog.DoModal();
}

void YQELogView::changeLogLevel(bool show, const std::u16string& level) {
  if (show) {
    m_levelFilter += level;
  } else if (const size_t at = m_levelFilter.find(level); at != std::u16string::npos) {
    m_levelFilter.erase(at, level.size());
  }
  m_cache.clear();
  updateLogInfo(false);
}

void YQELogView::OnInformation() { changeLogLevel(m_information.GetCheck(), u"1"); }
void YQELogView::OnWarning() { changeLogLevel(m_warning.GetCheck(), u"2"); }
void YQELogView::OnError() { changeLogLevel(m_error.GetCheck(), u"3"); }
