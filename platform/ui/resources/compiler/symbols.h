// Constants of the system's headers known to the resource compiler.
#pragma once

#include <string>

namespace jov::rc {

bool BuiltinSymbol(const std::string& name, long long* value);

}  // namespace jov::rc
