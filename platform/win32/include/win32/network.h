// Network connections.
//
// WNetAddConnection2W connects a network resource that the desktop has mounted: on this platform the
// desktop's network mounts are the SMB shares of the mount table (file systems cifs and smb3, source
// "//server/share") and the shares its virtual file system mounted for the session
// ($XDG_RUNTIME_DIR/gvfs/smb-share:server=<server>,share=<share>). The remote name "\\server\share",
// optionally followed by "\folder..." and optionally written "smb:\\server\share...", names such a
// share (server and share without case). Answers NO_ERROR when the share is mounted,
// ERROR_BAD_NET_NAME when the desktop has network mounts but not that share or the name is no share,
// and ERROR_NO_NETWORK when it has none. A local device name cannot be given to a share here
// (ERROR_BAD_DEVICE); the user name and password are not used, since the desktop mounted the share.
#pragma once

#include "base/status.h"
#include "base/types.h"

constexpr DWORD RESOURCETYPE_ANY = 0x00000000;
constexpr DWORD RESOURCETYPE_DISK = 0x00000001;
constexpr DWORD CONNECT_INTERACTIVE = 0x00000008;
constexpr DWORD ERROR_BAD_NET_NAME = 67;
constexpr DWORD ERROR_BAD_DEVICE = 1200;
constexpr DWORD ERROR_NO_NETWORK = 1222;

struct NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
};

DWORD WNetAddConnection2W(const NETRESOURCEW* resource, LPCWSTR password, LPCWSTR userName, DWORD flags);
