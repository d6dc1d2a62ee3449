// Key names and paths: case folding, parsing of the accepted path forms, and the file names that
// stand for key names in the store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace jov::registry::detail {

// Key and value names compare without regard to case (ASCII letters).
bool SameName(std::u16string_view a, std::u16string_view b);
// The sort key of a name: upper-cased.
std::u16string FoldName(std::u16string_view name);

// Splits an absolute path into its components below "\Registry", root names replaced by their keys
// and "Wow6432Node" under SOFTWARE folded away. STATUS_OBJECT_PATH_SYNTAX_BAD for a path that is not
// absolute, STATUS_INVALID_PARAMETER for an over-long component.
NTSTATUS ParsePath(std::u16string_view path, std::vector<std::u16string>* names);

// The folder name of a key: printable ASCII kept (except "/", "%" and a leading "."), every other
// character as "%XXXX". Names starting with "." are therefore free for the store's own files.
std::string EncodeName(std::u16string_view name);
// The key name of a folder name; false for names the store did not make.
bool DecodeName(std::string_view encoded, std::u16string* name);

}  // namespace jov::registry::detail
