// The registry store's files: a key's values file as read back (whole bytes, and the same body with a
// matching CRC so the parser gets past the check), key folder names and paths.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "names.h"
#include "values_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace jov::registry;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<Value> values;
  detail::ParseValues(bytes, &values);
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
  bytes.append(reinterpret_cast<const char*>(&crc), sizeof crc);
  values.clear();
  if (detail::ParseValues(bytes, &values)) detail::SerializeValues(values);

  std::u16string name;
  detail::DecodeName(std::string_view(reinterpret_cast<const char*>(data), size), &name);
  std::u16string path(size / 2, u'\0');
  for (size_t i = 0; i < path.size(); ++i) path[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  std::vector<std::u16string> names;
  detail::ParsePath(path, &names);
  return 0;
}
