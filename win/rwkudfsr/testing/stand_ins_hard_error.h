// Stand-in for the I/O manager's informational hard error (IoRaiseInformationalHardError), which the
// kernel runtime does not provide yet: it records the status and the text of each pop-up. The header
// defines it: include it in exactly one source of a test program.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dispatch/file_corrupt_popup.h"

struct HardErrorStandIns {
  static inline std::vector<std::pair<NTSTATUS, std::u16string>> raised;
  static inline std::vector<PKTHREAD> threads;
  static void Reset() {
    raised.clear();
    threads.clear();
  }
};

BOOLEAN IoRaiseInformationalHardError(NTSTATUS ErrorStatus, PUNICODE_STRING String, PKTHREAD Thread) {
  std::u16string text;
  if (String && String->Buffer) text.assign(String->Buffer, String->Length / sizeof(WCHAR));
  HardErrorStandIns::raised.emplace_back(ErrorStatus, text);
  HardErrorStandIns::threads.push_back(Thread);
  return TRUE;
}
