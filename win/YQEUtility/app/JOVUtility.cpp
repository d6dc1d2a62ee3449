// JOVUtility: the application object and the program's entry.
#include "YQEUtility.h"
#include "base/text.h"

CYQEUtilityApp theApp;

int main(int argc, char** argv) {
  // The command line as the program got it, each argument with blanks quoted.
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    std::u16string argument = jov::Utf8ToUtf16(argv[i]);
    if (!line.empty()) line += u' ';
    line += argument.find_first_of(u" \t") == std::u16string::npos ? argument : u"\"" + argument + u"\"";
  }
  return AfxWinMain(nullptr, nullptr, line.data(), SW_SHOWNORMAL);
}
