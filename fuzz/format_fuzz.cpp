// The Windows printf dialect: any format, narrow and wide, against a fixed set of arguments of every kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const WCHAR kWide[] = u"wide";
  static const char kNarrow[] = "narrow";
  static UNICODE_STRING counted{8, 10, const_cast<WCHAR*>(kWide)};
  const jov::FormatArg args[] = {jov::FormatArg(-5), jov::FormatArg(0xFFFFFFFFu), jov::FormatArg(1.5),
                                 jov::FormatArg(kNarrow), jov::FormatArg(kWide), jov::FormatArg(&counted),
                                 jov::FormatArg(static_cast<long long>(-1)), jov::FormatArg(u'x')};
  const size_t count = size ? data[0] % (std::size(args) + 1) : 0;
  const std::string narrow(reinterpret_cast<const char*>(data), size);
  jov::FormatArgs(std::string_view(narrow), args, count);
  std::u16string wide(size / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  jov::FormatArgs(std::u16string_view(wide), args, count);
  return 0;
}
