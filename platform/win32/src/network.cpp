#include "win32/network.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "server/share" (lower case) of a remote name "\\server\share..." or "smb:\\server\share..."; empty
// when the name holds no server and share.
std::string shareOf(std::u16string_view remote) {
  std::string name = jov::Utf16ToUtf8(remote);
  for (char& c : name) c = c == '\\' ? '/' : c;
  if (lower(name.substr(0, 4)) == "smb:") name.erase(0, 4);
  if (name.rfind("//", 0) != 0) return {};
  name.erase(0, 2);
  const size_t slash = name.find('/');
  if (slash == std::string::npos || slash == 0) return {};
  const size_t end = name.find('/', slash + 1);
  std::string share = name.substr(0, end);
  if (share.size() == slash + 1) return {};
  return lower(share);
}

// Every mounted share as "server/share" (lower case), from the mount table and the session's virtual
// file system.
std::vector<std::string> mountedShares() {
  std::vector<std::string> shares;
  std::ifstream table("/proc/self/mounts");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string source, target, type;
    fields >> source >> target >> type;
    if ((type == "cifs" || type == "smb3") && source.rfind("//", 0) == 0) shares.push_back(lower(source.substr(2)));
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string prefix = "smb-share:";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(runtime) / "gvfs", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      std::string server, share;
      std::istringstream keys(name.substr(prefix.size()));
      for (std::string key; std::getline(keys, key, ',');) {
        if (key.rfind("server=", 0) == 0) server = key.substr(7);
        if (key.rfind("share=", 0) == 0) share = key.substr(6);
      }
      if (!server.empty() && !share.empty()) shares.push_back(lower(server + "/" + share));
    }
  }
  return shares;
}

}  // namespace

DWORD WNetAddConnection2W(const NETRESOURCEW* resource, LPCWSTR, LPCWSTR, DWORD) {
  if (!resource || !resource->lpRemoteName) return ERROR_INVALID_PARAMETER;
  if (resource->lpLocalName && *resource->lpLocalName) return ERROR_BAD_DEVICE;
  const std::vector<std::string> shares = mountedShares();
  if (shares.empty()) return ERROR_NO_NETWORK;
  const std::string wanted = shareOf(resource->lpRemoteName);
  for (const std::string& share : shares) {
    if (!wanted.empty() && share == wanted) return NO_ERROR;
  }
  return ERROR_BAD_NET_NAME;
}
