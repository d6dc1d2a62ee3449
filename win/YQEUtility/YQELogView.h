// The main view's "Log" page: the operation-log lines (information, warning, error) of one day, read
// from the daily logs of the Utility, the service, the minifilter and the file-system driver by the
// utility library's log reader. A date list (newest first), three kind boxes, a virtual list sorted by
// any column, the line's detail dialog and the export of every log.
//
// Each day's lines, once read, are kept until a refresh finds the newest day changed, the day
// disappears from the logs, or a kind box changes (every day is read again then).
#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KxUIButton.h"
#include "KxUICheckBox.h"
#include "KxUIComboBox.h"
#include "KxUIDialog.h"
#include "KxUIListCtrl.h"
#include "KxUIStatic.h"
#include "LogExportSession.h"
#include "YQEUtilityLib.h"

class YQELogView : public CKxUIDialog, public YqeUtilityLib::YQEUtility::LogHandler {
 public:
  static constexpr UINT IDD = 153;
  static constexpr UINT kDateList = 1109;
  static constexpr UINT kDateLabel = 1110;
  static constexpr UINT kTitle = 1111;
  static constexpr UINT kLines = 1112;
  static constexpr UINT kExport = 1038;
  static constexpr UINT kInformation = 1201;
  static constexpr UINT kWarning = 1198;
  static constexpr UINT kError = 1199;
  static constexpr UINT kDetailsCommand = 32789;
  static constexpr UINT kContextMenu = 266;

  // The sort: column 0 type, 1 time, 2 contents; direction 0 descending, 1 ascending.
  struct CSortParameter {
    uint32_t direction = 0;
    uint32_t column = 1;
  };
  // One line of the list.
  struct LogMessageView {
    bool marked = false;  // keeps a row selected across a re-sort
    int32_t kind = -1;    // 0 information, 1 warning, 2 error, -1 another level
    boost::posix_time::ptime time;
    std::u16string message;
  };
  using LogMessageList = std::vector<LogMessageView>;

  YQELogView();
  ~YQELogView() override;

  // Lists the days for which logs exist; `force` drops the newest day's lines (a refresh).
  void updateLogDate(bool force);
  // Shows the lines of the selected day; `reload` also resets the sort to the time, newest first.
  void updateLogInfo(bool reload);
  // From the log reader, once per line.
  void notifyLogMessage(const std::u16string& level, const boost::posix_time::ptime& time,
                        const std::u16string& text) override;
  // The line's detail dialog, modal; a negative row does nothing.
  void showLogDetail(int row);
  // Shows or hides a kind ("1", "2" or "3") and reads the day again.
  void changeLogLevel(bool show, const std::u16string& level);
  // Sorts the current lines and sets the header's mark.
  void sortLogMessage();
  // The export button: the question, the user's save dialog, the files to pack and the export in the
  // wait box, then "Export completed." or "Export incompleted.".
  void OnBnClickedButtonLogExport();
  // The export's work as the session's user (the program's copy in the user's session when unset).
  std::shared_ptr<LogExportSession> m_exportSession;
  // The four programs' log folders and daily-file patterns, in the page's order.
  static std::vector<YqeUtilityLib::YQEUtility::LogTypeInfo> logSources();
  // Appends folder + name of every file that folder + pattern finds (the folder ends with a backslash),
  // in the ANSI code page, and logs each.
  static void enumLogFiles(std::list<std::string>& files, const std::u16string& folder, const std::u16string& pattern);

  // Whether `a` goes before `b` under the sort; lines that compare equal keep their order.
  static bool lineBefore(const LogMessageView& a, const LogMessageView& b, const CSortParameter& sort);
  // The date list's text of a day in the interface's language.
  static std::u16string formatDate(const boost::gregorian::date& date, LANGID language);

  // Set by a column click; the main view clears it on a tab switch or a refresh.
  bool userSorted = false;

  // What the page holds, for its owner and its tests.
  const CSortParameter& sortParameter() const { return m_sortParameter; }
  const std::set<boost::gregorian::date>& dates() const { return m_dates; }
  const std::shared_ptr<LogMessageList>& currentLines() const { return m_currentLines; }
  size_t cachedDays() const { return m_cache.size(); }
  const std::u16string& levelFilter() const { return m_levelFilter; }
  CKxUIComboBox& dateList() { return m_dateList; }
  CKxUIListCtrl& lineList() { return m_lineList; }
  // The list's text of a row's column, as the list asks for it.
  std::u16string cellText(int row, int column) const;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override {}
  void OnCancel() override {}
  afx_msg void OnDateChange();
  afx_msg void OnColumnClick(NMHDR* header, LRESULT* result);
  afx_msg void OnGetDispInfo(NMHDR* header, LRESULT* result);
  afx_msg void OnDoubleClick(NMHDR* header, LRESULT* result);
  afx_msg void OnContextMenu(CWnd* window, CPoint point);
  afx_msg void OnDetails();
  afx_msg void OnInformation();
  afx_msg void OnWarning();
  afx_msg void OnError();
  afx_msg void OnTimer(UINT_PTR) {}
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void readDay(const boost::gregorian::date& date);

  CSortParameter m_sortParameter;
  CKxUITextStatic m_dateLabel;
  CKxUIComboBox m_dateList;
  CKxUITitleStatic m_title;
  CKxUIListCtrl m_lineList;
  CKxUIButton m_exportButton;
  CKxUICheckBox m_information, m_warning, m_error;
  std::vector<std::u16string> m_levels;
  std::vector<YqeUtilityLib::YQEUtility::LogTypeInfo> m_sources;
  std::set<boost::gregorian::date> m_dates;  // shown newest first
  std::u16string m_levelFilter;
  std::map<boost::gregorian::date, std::shared_ptr<LogMessageList>> m_cache;
  std::map<int, CString> m_typeNames;
  int m_selectedDate = -1;
  std::shared_ptr<LogMessageList> m_currentLines;
  CImageList m_images;
  uint32_t m_longestText = 0;
  std::vector<std::unique_ptr<boost::gregorian::date>> m_dateItems;  // the date list's item data
};
