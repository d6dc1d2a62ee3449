// UTF-8 and UTF-16 converters that append to an existing string (the formatter writes in place).
#pragma once

#include <string>
#include <string_view>

namespace jov {

// Invalid UTF-8 becomes U+FFFD, one for each broken piece.
void AppendUtf8AsUtf16(std::u16string& out, std::string_view utf8);
// A lone surrogate becomes U+FFFD.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view utf16);

}  // namespace jov
