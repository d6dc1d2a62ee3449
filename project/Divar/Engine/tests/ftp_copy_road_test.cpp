// An FTP folder copied onto the cartridge by the Divar's engine in a process of its own (the test
// program JOVFiler), on a machine as its users start it (jovhost, the service and the writer handler it
// starts, an emulated unit with a write-once cartridge), from pyftpdlib on 127.0.0.1: the site saved,
// changed and removed while the program runs, the group run to its end with MD5 on, and every file read
// back by this process through the host and through the FUSE mount, equal to the site's, with the same
// digest in the cartridge's own hash list.
#include <QCryptographicHash>
#include <QString>

#include <cstdlib>
#include <map>
#include <regex>

#include "JOVDriveObject.h"
#include "LibDriveImpl.h"
#include "base/text.h"
#include "drive_events.h"
#include "filer_process.h"
#include "ftp_test_servers.h"
#include "host_fixture.h"
#include "job_exec_fixture.h"
#include "running_machine.h"

namespace {

namespace fs = std::filesystem;
using jobexec_testing::md5sum;
using road_test::RunningMachine;

// The MD5 of a cartridge file read by this process through the kernel host.
std::string ReadBackMd5(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<no file>";
  QCryptographicHash digest(QCryptographicHash::Md5);
  std::vector<char> buffer(1 << 20);
  DWORD read = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) && read > 0) {
    digest.addData(QByteArrayView(buffer.data(), read));
  }
  CloseHandle(file);
  return ok ? digest.result().toHex().toStdString() : "<read failed>";
}

// The value of `name=` in an answer of the test program; -1 when it has none.
long Field(const std::string& answer, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(answer, match, std::regex("(^| )" + name + "=(-?\\d+)"))) return -1;
  return std::stol(match[2]);
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(FtpCopyOnRunningMachine, AnFtpFolderCopiedByTheDivarsOwnProcess) {
  jov::testing::TempDir site;
  const std::vector<std::pair<std::string, size_t>> files{
      {"src/empty", 0}, {"src/small", 5000}, {"src/sub/ö 日本", 70000}, {"src/sub/deeper/large", 3u << 20}};
  for (size_t i = 0; i < files.size(); ++i) {
    jobexec_testing::writeFile(site.path() / files[i].first, jobexec_testing::pattern(files[i].second, 31 + i));
  }
  fs::permissions(site.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const auto server = ftptest::startPyftpd(site.path());
  ASSERT_TRUE(server && server->running());

  RunningMachine machine({{"unit0", "w0", {{u"before.txt", "before\n"}}}});
  ASSERT_TRUE(machine.started());
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  // The Divar's settings and job store in the machine's drive C:.
  const fs::path c = machine.root() / "c";
  fs::create_directories(c / "appdata" / "Zarv Corporation" / "Velarion Software");
  fs::create_directories(c / "data");
  const fs::path log = c / "ProgramData" / "Zarv Corporation" / "Velarion Software" / "Log";
  fs::create_directories(log);
  fs::create_directories(c / "home");
  setenv("LOCALAPPDATA", "C:\\appdata", 1);
  setenv("ProgramData", "C:\\data", 1);
  const char* home = std::getenv("HOME");
  const std::string oldHome = home ? home : "";
  setenv("HOME", (c / "home").c_str(), 1);

  std::string copied;
  {
    divar_testing::FilerProcess divar;
    ASSERT_EQ(divar.Ask("engine"), "engine=1");
    const std::string host = "127.0.0.1", login = "\tanonymous\tguest@";
    // A site saved with a wrong port, then changed: the change is used at once.
    EXPECT_EQ(divar.Ask("site\t" + host + "\t" + std::to_string(ClosedPort()) + login), "saved=1 sites=1");
    EXPECT_EQ(Field(divar.Ask("login " + host), "login"), 0);
    EXPECT_EQ(divar.Ask("site\t" + host + "\t" + std::to_string(server->port()) + login), "saved=1 sites=1");
    ASSERT_EQ(divar.Ask("login " + host), "login=1 ");

    copied = divar.Ask("copy\tftp://" + host + "/src\tE:\\dst");
    // The site removed: it can no longer be used.
    EXPECT_EQ(divar.Ask("unsite " + host), "saved=1 sites=0");
    EXPECT_EQ(divar.Ask("login " + host), "login=0 no such site");
  }
  unsetenv("LOCALAPPDATA");
  unsetenv("ProgramData");
  setenv("HOME", oldHome.c_str(), 1);
  if (Field(copied, "finished") != 7) {
    for (const auto& entry : fs::directory_iterator(log)) std::cerr << jobexec_testing::readFile(entry.path());
  }
  // Three folders and four files, every one finished.
  EXPECT_EQ(Field(copied, "list"), 0) << copied;
  EXPECT_EQ(Field(copied, "ok"), 1) << copied;
  EXPECT_EQ(Field(copied, "ng"), 0) << copied;
  EXPECT_EQ(Field(copied, "jobs"), 7) << copied;
  EXPECT_EQ(Field(copied, "finished"), 7) << copied;
  EXPECT_EQ(Field(copied, "failed"), 0) << copied;

  // Read back by this process: through the host, through the mount, and the digest the cartridge keeps.
  auto engine = std::make_shared<divar_testing::FakeEngine>();
  auto object = std::make_shared<JOVDriveObject>(u"E:", engine, std::make_unique<LibDriveImpl>());
  const fs::path mount = machine.root() / "mnt" / "E";
  const bool fuse = FuseUnavailable().empty();
  for (const auto& [path, size] : files) {
    SCOPED_TRACE(path);
    const std::string expected = md5sum(site.path() / path);
    const std::u16string below = u"\\dst\\" + QString::fromStdString(path).replace(u'/', u'\\').toStdU16String();
    EXPECT_EQ(ReadBackMd5(u"E:" + below), expected);
    if (fuse) EXPECT_EQ(md5sum(mount / "dst" / path), expected);
    std::shared_ptr<JOVFileInfo> node;
    ASSERT_NE(object->findFile(below, node, true), 0);
    ASSERT_TRUE(node && node->attribute);
    EXPECT_EQ(node->attribute->hashText.toLower().toStdString(), expected);
  }
  object.reset();
}

}  // namespace
