// The log export into a cabinet, checked with cabextract: the collected files of every program's
// folder, the service's dumps through the hand-shake (a service stand-in answers the events), a file
// another program holds, two files of one name, and destinations that cannot take the cabinet.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "LogExporter.h"
#include "divar_test_log.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;

// cabextract with `args`; its exit status and output.
jov::testing::ProgramRun cabextract(const std::vector<std::string>& args) {
  return jov::testing::RunProgram("/usr/bin/cabextract", args);
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Answers the dump request as the service does: both dumps into the Utility's folder, then the end.
class ServiceStandIn {
 public:
  explicit ServiceStandIn(fs::path folder) : folder_(std::move(folder)) {
    request_ = CreateEventW(nullptr, FALSE, FALSE, u"Global\\YqeGetMinidumpFromFilerEvent");
    end_ = CreateEventW(nullptr, TRUE, FALSE, u"Global\\YqeGetMinidumpFromFilerEndEvent");
    thread_ = std::thread([this] {
      if (WaitForSingleObject(request_, 60000) != WAIT_OBJECT_0) return;
      for (const char* name : {"MiniDump_F_Utility.dmp", "MiniDump_F_Divar.dmp"}) {
        std::ofstream(folder_ / name, std::ios::binary) << "dump of " << name << std::string(5000, '\x7f');
      }
      SetEvent(end_);
    });
  }
  ~ServiceStandIn() {
    thread_.join();
    CloseHandle(request_);
    CloseHandle(end_);
  }

 private:
  fs::path folder_;
  HANDLE request_;
  HANDLE end_;
  std::thread thread_;
};

class LogExport : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"divar", "utility", "jovsvc", "jovmf", "jovudfsr", "out"}) fs::create_directories(root() / f);
    file("divar/JOVF_20261214.log", "[1] [09:05:07:042.000] export test\n");
    file("divar/JOVF_20261214_2.log", "[3] [10:00:00:000.000] second\n");
    file("divar/VMT-K12U_SN1_20261214_101010.log", "drive log of the Divar's folder");
    file("utility/JOVUTILITY_20261214.log", "utility");
    file("utility/VMT-K12U_SN1_20261214_101010.log", "drive log of the Utility's folder");
    file("jovsvc/JOVSVC_20261214.log", "service");
    file("jovmf/JOVMF_20261214.log", "minifilter");
    file("jovudfsr/JOVUDFSR_20261214.log", "file system");
    file("jovudfsr/ERROR_LCF", "error lcf");
    file("jovudfsr/unrelated.txt", "not collected");
  }

  fs::path root() const { return machine_.root() / "logs"; }
  void file(const std::string& name, const std::string& text) { std::ofstream(root() / name, std::ios::binary) << text; }
  QString q(const fs::path& p) const { return QString::fromStdString(p.string()); }

  LogExportSources sources() {
    LogExportSources s;
    s.systemInformationLog = [this](std::vector<std::u16string>& paths, const std::u16string& folder) {
      const fs::path path = fs::path(QString::fromStdU16String(folder).toStdString()) / "SystemInfo.nfo";
      std::ofstream(path) << "system information";
      paths.push_back(path.u16string());
    };
    s.logFolder = [this](const QString& subkey, QString& folder) {
      folder = q(root() / subkey.toStdString());
      return true;
    };
    s.minidumpWaitMs = 60000;
    return s;
  }
  LogExportResult exportTo(const fs::path& cab, LogExportSources s) {
    LogExporter exporter(std::move(s), q(root() / "divar"));
    return exporter.doExportLog(q(cab), false);
  }

  jov::testing::TempMachine machine_;
};

TEST_F(LogExport, EveryCollectedFileIsInTheCabinet) {
  const fs::path cab = root() / "out" / "jov_20261214.cab";
  LogExportResult result;
  {
    ServiceStandIn service(root() / "utility");
    result = exportTo(cab, sources());
  }
  EXPECT_EQ(result, 0);
  const auto test = cabextract({"-t", cab.string()});
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  const fs::path out = machine_.root() / "extracted";
  cabextract({"-q", "-d", out.string(), cab.string()});
  const std::pair<const char*, const char*> expected[] = {
      {"SystemInfo.nfo", "divar/SystemInfo.nfo"},
      {"MiniDump_F_Utility.dmp", "utility/MiniDump_F_Utility.dmp"},
      {"MiniDump_F_Divar.dmp", "utility/MiniDump_F_Divar.dmp"},
      {"JOVUTILITY_20261214.log", "utility/JOVUTILITY_20261214.log"},
      {"VMT-K12U_SN1_20261214_101010.log", "utility/VMT-K12U_SN1_20261214_101010.log"},
      {"JOVSVC_20261214.log", "jovsvc/JOVSVC_20261214.log"},
      {"JOVMF_20261214.log", "jovmf/JOVMF_20261214.log"},
      {"JOVUDFSR_20261214.log", "jovudfsr/JOVUDFSR_20261214.log"},
      {"ERROR_LCF", "jovudfsr/ERROR_LCF"},
      {"JOVF_20261214.log", "divar/JOVF_20261214.log"},
      {"JOVF_20261214_2.log", "divar/JOVF_20261214_2.log"},
      // The second file of one name keeps its place under a numbered name.
      {"VMT-K12U_SN1_20261214_101010 (2).log", "divar/VMT-K12U_SN1_20261214_101010.log"},
  };
  std::set<std::string> names;
  for (const auto& [name, source] : expected) {
    names.insert(name);
    EXPECT_EQ(contents(out / name), contents(root() / source)) << name;
  }
  EXPECT_EQ(listing(out), names);
  EXPECT_EQ(listing(root() / "out"), std::set<std::string>{"jov_20261214.cab"});
  EXPECT_GE(divar_testing::LogCount("enters the cabinet as VMT-K12U_SN1_20261214_101010 (2).log"), 1u);
}

TEST_F(LogExport, WithoutTheServiceTheDumpsAreMissing) {
  const fs::path cab = root() / "out" / "nodumps.cab";
  EXPECT_EQ(exportTo(cab, sources()), 1);
  EXPECT_GE(divar_testing::LogCount("OpenEventW(Global\\YqeGetMinidumpFromFilerEvent)"), 1u);
  EXPECT_GE(divar_testing::LogCount("unable to get MiniDump_F_Utility.dmp,MiniDump_F_Divar.dmp"), 1u);
  const std::string list = cabextract({"-l", cab.string()}).out;
  EXPECT_NE(list.find("JOVSVC_20261214.log"), std::string::npos) << list;
  EXPECT_EQ(list.find("MiniDump"), std::string::npos) << list;
}

TEST_F(LogExport, AHeldFileIsPackedFromACopyInTheExportsOwnFolder) {
  // Another program holds the service's log locked; a file "<name>.tmp" of its own lies beside it.
  file("jovsvc/JOVSVC_20261214.log.tmp", "another program's file");
  const int held = ::open((root() / "jovsvc/JOVSVC_20261214.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto before = listing(root() / "jovsvc");
  const fs::path cab = root() / "out" / "held.cab";
  LogExportResult result;
  {
    ServiceStandIn service(root() / "utility");
    result = exportTo(cab, sources());
  }
  ::close(held);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(listing(root() / "jovsvc"), before);
  EXPECT_EQ(contents(root() / "jovsvc/JOVSVC_20261214.log.tmp"), "another program's file");
  const fs::path out = machine_.root() / "held";
  cabextract({"-q", "-d", out.string(), cab.string()});
  EXPECT_EQ(contents(out / "JOVSVC_20261214.log.tmp"), "service");
  EXPECT_FALSE(fs::exists(out / "JOVSVC_20261214.log"));
}

TEST_F(LogExport, ADestinationThatCannotTakeTheCabinetLeavesNoFile) {
  fs::create_directories(root() / "out" / "taken.cab" / "inside");
  const fs::path cases[] = {root() / "absent" / "jov.cab", root() / "out" / "taken.cab"};
  for (const fs::path& cab : cases) {
    const auto before = listing(root() / "out");
    EXPECT_EQ(exportTo(cab, sources()), 2) << cab;
    EXPECT_EQ(listing(root() / "out"), before) << cab;
    EXPECT_FALSE(fs::exists(root() / "absent")) << cab;
  }
}

}  // namespace
