// The kernel host killed (kill -9) in the middle of a packed group that the Divar's engine runs in a
// process of its own (the test program JOVFiler), on a machine as its users start it (jovhost, the
// service and the writer handler it starts, an emulated unit with a write-once cartridge), and started
// again with `jovhost start`: what the host had not yet written went with it, and every job that the
// job store calls Finished is on the cartridge as the new host shows it, a file with its size and its
// MD5, a folder as a folder.
#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "LibDriveImpl.h"
#include "base/host_wire.h"
#include "emu/cartridge.h"
#include "filer_process.h"
#include "job_exec_fixture.h"
#include "running_machine.h"

namespace {

namespace fs = std::filesystem;
using jobexec_testing::md5sum;
using road_test::RunningMachine;

constexpr int kFirstFiles = 40;
constexpr int kKilledFiles = 600;
constexpr uint64_t kKilledSize = 30000;

pid_t HostPid() {
  std::string pid;
  std::ifstream(jov::wire::HostPidPath()) >> pid;
  return pid.empty() ? 0 : std::stoi(pid);
}

// The bytes the cartridge's files take on the disk: they grow as the host writes the volume.
uint64_t Allocated(const fs::path& cartridge) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(cartridge, ec)) {
    struct stat status {};
    if (entry.is_regular_file(ec) && stat(entry.path().c_str(), &status) == 0) bytes += static_cast<uint64_t>(status.st_blocks) * 512;
  }
  return bytes;
}

// The size and MD5 of a cartridge file read through the host; an empty digest when it cannot be read.
std::pair<uint64_t, std::string> ReadBack(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {0, {}};
  QCryptographicHash digest(QCryptographicHash::Md5);
  std::vector<char> buffer(1 << 20);
  DWORD read = 0;
  uint64_t size = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) && read > 0) {
    digest.addData(QByteArrayView(buffer.data(), read));
    size += read;
  }
  CloseHandle(file);
  return ok ? std::make_pair(size, digest.result().toHex().toStdString()) : std::make_pair(uint64_t{0}, std::string());
}

// The value of `name=` in an answer of the test program; -1 when it has none.
long Field(const std::string& answer, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(answer, match, std::regex("(^| )" + name + "=(-?\\d+)"))) return -1;
  return std::stol(match[2]);
}

std::u16string Wide(const QString& text) { return text.toStdU16String(); }

TEST(HostKillOnRunningMachine, EveryFinishedJobIsOnTheCartridgeAfterTheHostWasKilled) {
  RunningMachine machine({{"unit0", "w0", {{u"before.txt", "before\n"}}}});
  ASSERT_TRUE(machine.started());
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  const fs::path c = machine.root() / "c";
  for (int i = 0; i < kFirstFiles; ++i) {
    jobexec_testing::writeFile(c / "src" / "first" / ("f" + std::to_string(i)), jobexec_testing::pattern(5000, 7 + i));
  }
  for (int i = 0; i < kKilledFiles; ++i) {
    jobexec_testing::writeFile(c / "src" / "kill4" / ("k" + std::to_string(i)), jobexec_testing::pattern(kKilledSize, 11 + i));
  }
  // The Divar's settings and job store in the machine's drive C:.
  const fs::path appData = c / "appdata" / "Zarv Corporation" / "Velarion Software";
  fs::create_directories(appData);
  fs::create_directories(c / "data");
  fs::create_directories(c / "ProgramData" / "Zarv Corporation" / "Velarion Software" / "Log");
  fs::create_directories(c / "home");
  setenv("LOCALAPPDATA", "C:\\appdata", 1);
  setenv("ProgramData", "C:\\data", 1);
  const char* home = std::getenv("HOME");
  const std::string oldHome = home ? home : "";
  setenv("HOME", (c / "home").c_str(), 1);

  std::string first, killed;
  bool restarted = false;
  {
    divar_testing::FilerProcess divar;
    ASSERT_EQ(divar.Ask("engine"), "engine=1");
    first = divar.Ask("copy\tC:\\src\\first\tE:\\dst");
    // The second group, one pack of 600 files and their folder, is under way when the host goes.
    const fs::path cartridge = jov::emu::CartridgePath("w0");
    const uint64_t before = Allocated(cartridge);
    auto copying = std::async(std::launch::async, [&divar] { return divar.Ask("copy\tC:\\src\\kill4\tE:\\dst"); });
    while (Allocated(cartridge) < before + kKilledFiles * kKilledSize / 3 &&
           copying.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    const pid_t host = HostPid();
    ASSERT_GT(host, 0);
    ASSERT_EQ(kill(host, SIGKILL), 0);
    while (kill(host, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto started = RunningMachine::Run("jovhost", {"start"});
    restarted = started.status == 0;
    EXPECT_TRUE(restarted) << started.out << started.err;
    killed = copying.get();
  }
  unsetenv("LOCALAPPDATA");
  unsetenv("ProgramData");
  setenv("HOME", oldHome.c_str(), 1);
  ASSERT_TRUE(restarted);
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  EXPECT_EQ(Field(first, "finished"), kFirstFiles + 1) << first;
  EXPECT_GT(Field(killed, "failed"), 0) << killed << ": the host went after the group";

  // Every job the store calls Finished, on the cartridge as the new host shows it.
  int finished = 0;
  {
    QSqlDatabase store = QSqlDatabase::addDatabase("QSQLITE", "host-kill-check");
    store.setDatabaseName(QString::fromStdString((appData / ".jov_filer.sqlite").string()));
    ASSERT_TRUE(store.open());
    QSqlQuery rows(store);
    ASSERT_TRUE(rows.exec(
        "SELECT g.SourceVolume, g.SourcePath, j.SourcePath, j.SourceFileName, g.DestinationVolume, g.DestinationPath, "
        "j.DestinationPath, j.DestinationFileName, j.IsFolderJob, j.FileSize, j.Status, j.AddedInformation "
        "FROM Job j JOIN JobGroup g ON g.JobGroupID = j.JobGroupID"));
    while (rows.next()) {
      const auto join = LibDriveImpl::joinPath;
      const std::u16string source =
          join(join(Wide(rows.value(0).toString()), join(Wide(rows.value(1).toString()), Wide(rows.value(2).toString()))),
               Wide(rows.value(3).toString()));
      const std::u16string destination =
          join(join(Wide(rows.value(4).toString()), join(Wide(rows.value(5).toString()), Wide(rows.value(6).toString()))),
               Wide(rows.value(7).toString()));
      SCOPED_TRACE(QString::fromStdU16String(destination).toStdString());
      if (rows.value(10).toInt() != 3) {
        EXPECT_EQ(rows.value(10).toInt(), 4);
        continue;
      }
      ++finished;
      if (rows.value(8).toInt() != 0) {
        const DWORD attributes = GetFileAttributesW(destination.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << "no such folder";
        continue;
      }
      const fs::path local = c / QString::fromStdU16String(source.substr(3)).replace(u'\\', u'/').toStdString();
      const auto [size, digest] = ReadBack(destination);
      EXPECT_EQ(size, rows.value(9).toULongLong());
      EXPECT_EQ(digest, md5sum(local));
    }
  }
  QSqlDatabase::removeDatabase("host-kill-check");
  EXPECT_GE(finished, kFirstFiles + 1);
}

}  // namespace
