// The log page's export button and its search for log files.
#include "UtilityLog.h"
#include "YQELogView.h"
#include "base/text.h"
#include "win32/file.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQELogViewExport.cpp";
}  // namespace

void YQELogView::enumLogFiles(std::list<std::string>& files, const std::u16string& folder,
                              const std::u16string& pattern) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + pattern).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    files.push_back(jov::Utf16ToUtf8(folder + found.cFileName));
    UTILITY_INFO(u"YQELogView::enumLogFiles", u">>>> %hs", files.back().c_str());
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

void YQELogView::OnBnClickedButtonLogExport() {}
