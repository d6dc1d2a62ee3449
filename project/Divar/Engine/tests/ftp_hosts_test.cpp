// The registered FTP hosts as the Divar looks them up: by exact host name and by "ftp://" path.
#include <gtest/gtest.h>

#include "ftpimpl.h"

namespace {

FtpHostInfo host(const QString& name) {
  FtpHostInfo info;
  info.registrationName = QStringLiteral("site ") + name;
  info.hostName = name;
  return info;
}

TEST(FtpHostLookup, ByPathAndByHost) {
  FtpManager manager;
  manager.setHosts({host("a"), host("ab")});
  struct Case {
    const char* path;
    const char* found;  // nullptr: no host
  };
  const Case cases[] = {
      {"ftp://ab/x", "ab"},   {"ftp://a/x", "a"},     {"ftp://A/x", nullptr}, {"ftp://a", "a"},
      {"FTP://a/x", nullptr}, {"ftp:\\\\ab\\x", "ab"}, {"ftp:\\\\a", "a"},    {"ftp://", nullptr},
      {"C:/a", nullptr},      {"ftp://abc/x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FtpProxyPtr proxy = manager.findProxyByPath(QString::fromUtf8(c.path));
    if (!c.found) {
      EXPECT_FALSE(proxy);
    } else {
      ASSERT_TRUE(proxy);
      EXPECT_EQ(proxy->getHostInfo().hostName, QString::fromUtf8(c.found));
    }
  }
  EXPECT_TRUE(manager.findProxyByHost("ab"));
  EXPECT_FALSE(manager.findProxyByHost("AB"));
  EXPECT_FALSE(manager.findProxyByHost("a "));
}

TEST(FtpHostLookup, ProxyOfAHostNotLoggedIn) {
  FtpManager manager;
  manager.setHosts({host("h")});
  const FtpProxyPtr proxy = manager.findProxyByHost("h");
  ASSERT_TRUE(proxy);
  EXPECT_FALSE(proxy->isLoggedIn());
  FtpListHandle handle;
  EXPECT_FALSE(proxy->openList("/pub", handle));
  EXPECT_FALSE(handle);
  EXPECT_EQ(proxy->toServerPath("ftp://h/dir/f"), "/dir/f");
  EXPECT_EQ(proxy->toServerPath("ftp://h"), "");
}

TEST(FtpHostLookup, NewHostsLeaveOldProxiesUsable) {
  FtpManager manager;
  manager.setHosts({host("h"), host("k")});
  const FtpProxyPtr old = manager.findProxyByHost("h");
  manager.setHosts({host("h")});
  ASSERT_EQ(manager.getProxyList().size(), 1);
  EXPECT_NE(manager.getProxyList().front(), old);
  EXPECT_EQ(old->getHostInfo().hostName, "h");
  EXPECT_FALSE(manager.findProxyByHost("k"));
  manager.setHosts({});
  EXPECT_TRUE(manager.getProxyList().isEmpty());
  EXPECT_FALSE(manager.findProxyByPath("ftp://h/"));
}

}  // namespace
