// The Divar's log in the tests: one folder for the whole test program, fixed before the first test
// (the logger keeps the folder of its first line), read back as text.
#pragma once

#include <string>

namespace divar_testing {

// Everything the Divar's log files hold so far (UTF-8).
std::string LogText();
// How often `text` occurs in the log now.
size_t LogCount(const std::string& text);

}  // namespace divar_testing
