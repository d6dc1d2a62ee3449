// The file names of the crash dumps the service writes when a program asks for them:
// "MiniDump_<requester>_<program>.dmp", the requester "U" for the Utility and "F" for the Divar, the
// program the one dumped. The service names the files and the programs' log exports collect them.
#pragma once

#include <string>

namespace MinidumpNames {

inline constexpr char kUtility[] = "Utility";
inline constexpr char kDivar[] = "Divar";

inline std::string dumpFileName(bool requestedByUtility, const std::string& program) {
  return std::string("MiniDump_") + (requestedByUtility ? "U_" : "F_") + program + ".dmp";
}

}  // namespace MinidumpNames
