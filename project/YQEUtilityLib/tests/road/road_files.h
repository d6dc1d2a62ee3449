// The names in a folder of a volume, as the road tests read them through the machine.
#pragma once

#include <set>
#include <string>

#include "win32/file.h"

namespace road_test {

// The names in a folder of a volume ("E:\\"), without "." and "..".
inline std::set<std::u16string> Listing(const std::u16string& folder) {
  std::set<std::u16string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string name = data.cFileName;
    if (name != u"." && name != u"..") names.insert(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

}  // namespace road_test
