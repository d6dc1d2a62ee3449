// UTF-16 to UTF-8 through one process-wide transcoder of the XML library's transcoding service.
#pragma once

#include <string>

namespace Util {

// Empty text for empty input or when the transcoder is not available.
std::string toUtf8(const std::u16string& text);

}  // namespace Util
