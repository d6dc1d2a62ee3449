// The product's log files read for the Utility's log pane: the dates for which files of the described
// kinds exist, and the lines of one date whose level letter is asked for.
#pragma once

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "YQEUtilityLib.h"

namespace YqeUtilityLib {

constexpr uint32_t UTIL_RESULT_LOG_NO_DATE_LIST = 0x0B000101;
constexpr uint32_t UTIL_RESULT_LOG_FILE_TYPE = 0x0B000102;

// One kind of log files: the files of `pattern` in `folder`.
class LogTypeFile {
 public:
  LogTypeFile(std::u16string folder, std::u16string pattern, std::vector<std::u16string> levels);
  // Lists the kind's files again and adds their dates; a file name with an impossible date throws
  // the calendar's range error.
  void getLogDateList(std::set<boost::gregorian::date>& dates);
  // Hands the lines of `date` whose letter is one of `levels` to the handler.
  bool getLogMessage(YQEUtility::LogHandler* handler, const boost::gregorian::date& date,
                     const std::u16string& levels);
  // One line of a file: "[L] [hh:mm:ss:mmm.uuu] text"; other lines are skipped.
  void parseLine(const std::u16string& line);

 private:
  std::u16string m_folder;
  std::u16string m_pattern;
  std::vector<std::u16string> m_levels;
  std::vector<std::pair<std::u16string, boost::gregorian::date>> m_files;
  YQEUtility::LogHandler* m_pHandler = nullptr;
  boost::gregorian::date m_date;
};

// Reads a UTF-8 text file line by line (CR LF taken as LF) and hands each complete line to `line`; a
// last line without LF is dropped. false when the file cannot be opened.
bool parseLogFile(const std::u16string& path, const std::function<void(const std::u16string&)>& line);

class LogReader {
 public:
  LogReader(const std::vector<std::u16string>& levels, const std::vector<YQEUtility::LogTypeInfo>& types);
  void getLogDateList(std::set<boost::gregorian::date>& dates);
  void getLogMessage(const boost::gregorian::date& date, const std::u16string& levels,
                     YQEUtility::LogHandler* handler);

 private:
  std::vector<std::unique_ptr<LogTypeFile>> m_readers;
};

uint32_t getLogDateList(const std::vector<std::u16string>& levels, const std::vector<YQEUtility::LogTypeInfo>& types,
                        std::set<boost::gregorian::date>& dates);
uint32_t getLogMessage(const boost::gregorian::date& date, const std::u16string& levels,
                       YQEUtility::LogHandler* handler);

}  // namespace YqeUtilityLib
