// What the mounts' spools of this process took in and handed over to the writer since its start.
#pragma once

#include <string>

namespace jov::host {

// The status line "spool <n> files taken in, <m> handed over to the writer", empty before the first
// file: a benchmark that copies onto a mount counts the files that went through the spool with it.
std::string SpoolTallyText();

}  // namespace jov::host
