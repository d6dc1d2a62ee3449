// A program of the machine that holds the named objects the service, the drivers and the writer
// handler share, as a program watching them would, until its standard input ends (or it is killed):
//   road_holder
// Prints "holding" once it holds them all, or "error <name> <code>" and exits 1.
#include <unistd.h>

#include <cstdio>

#include "base/text.h"
#include "win32/windows.h"

int main() {
  for (const char16_t* name : {u"RwkPortEvent", u"RwkRawMountEvent", u"JovEventWorkerBase_StopEvent",
                               u"RwkVolumeChangeNotifyEvent", u"Global\\YqeShowUtilityEvent"}) {
    if (!CreateEventW(nullptr, TRUE, FALSE, name)) {
      std::printf("error %s %u\n", jov::Utf16ToUtf8(name).c_str(), GetLastError());
      return 1;
    }
  }
  if (!CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, u"Global\\YQEUtilityLangID_SHARED_MEMORY")) {
    std::printf("error section %u\n", GetLastError());
    return 1;
  }
  // Owned, as by a writer handler that runs its local cache.
  if (!CreateMutexW(nullptr, TRUE, u"Global\\RWKWriterHandler_CacheProc")) {
    std::printf("error mutex %u\n", GetLastError());
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
