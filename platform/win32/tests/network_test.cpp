// Network connections of shares the desktop mounted: the session's virtual file system mounts played in
// a temporary runtime folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/temp_machine.h"
#include "win32/network.h"

namespace {

DWORD Connect(std::u16string remote, std::u16string local = {}) {
  NETRESOURCEW resource{};
  resource.dwType = RESOURCETYPE_ANY;
  resource.lpRemoteName = remote.data();
  resource.lpLocalName = local.empty() ? nullptr : local.data();
  return WNetAddConnection2W(&resource, nullptr, nullptr, CONNECT_INTERACTIVE);
}

bool MountTableHoldsShares() {
  std::ifstream table("/proc/self/mounts");
  for (std::string line; std::getline(table, line);) {
    if (line.find(" cifs ") != std::string::npos || line.find(" smb3 ") != std::string::npos) return true;
  }
  return false;
}

TEST(NetworkTest, OnlySharesTheDesktopMountedConnect) {
  jov::testing::TempDir runtime;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string old = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  if (!MountTableHoldsShares()) EXPECT_EQ(Connect(u"\\\\nas\\docs"), ERROR_NO_NETWORK);

  std::filesystem::create_directories(runtime.path() / "gvfs" / "smb-share:server=nas,share=docs");
  struct Case {
    std::u16string remote;
    DWORD result;
  } cases[] = {
      {u"\\\\nas\\docs", NO_ERROR},          {u"smb:\\\\NAS\\Docs\\reports\\2024", NO_ERROR},
      {u"\\\\nas\\music", ERROR_BAD_NET_NAME}, {u"\\\\other\\docs", ERROR_BAD_NET_NAME},
      {u"\\\\nas", ERROR_BAD_NET_NAME},       {u"smb:", ERROR_BAD_NET_NAME},
      {u"C:\\docs", ERROR_BAD_NET_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.remote.begin(), c.remote.end()));
    EXPECT_EQ(Connect(c.remote), c.result);
  }
  EXPECT_EQ(Connect(u"\\\\nas\\docs", u"Z:"), ERROR_BAD_DEVICE);
  EXPECT_EQ(WNetAddConnection2W(nullptr, nullptr, nullptr, 0), ERROR_INVALID_PARAMETER);

  if (saved) {
    setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
