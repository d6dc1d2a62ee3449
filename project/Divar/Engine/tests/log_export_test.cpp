// The log export into a cabinet, checked with cabextract: the collected files of every program's
// folder, the dumps JOVService writes of the Utility and the Divar of its folder through the
// hand-shake, a file another program holds, two files of one name, and destinations that cannot take
// the cabinet.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "LogExporter.h"
#include "divar_test_log.h"
#include "service_test_support.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;

// cabextract with `args`; its exit status and output.
jov::testing::ProgramRun cabextract(const std::vector<std::string>& args) {
  return jov::testing::RunProgram("/usr/bin/cabextract", args);
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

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

  void TearDown() override {
    if (service_) {
      service_->Signal(SIGTERM);
      service_->Wait();
    }
    if (HasFailure()) std::cerr << machine_.Log();
  }

  // JOVService with a Utility and a Divar of its folder running, the Utility's log folder set to where
  // the export looks for the dumps.
  void StartService() {
    const fs::path install = machine_.root() / "install";
    fs::create_directories(install);
    for (const char* name : {"JOVUtility", "JOVFiler"}) {
      fs::copy_file(fs::path(JOV_DUMP_TARGET_DIR) / name, install / name);
      targets_.push_back(std::make_unique<yqe_testing::ChildProgram>(std::vector<std::string>{(install / name).string()}));
      ASSERT_TRUE(yqe_testing::WaitUntil([&] { return targets_.back()->Output() == "ready\n"; })) << name;
    }
    yqe_testing::SetRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\utility",
                                   u"LogFolder", yqe_testing::WindowsPath(root() / "utility"));
    YQEServiceGlobal::CYQEServiceModule::RegisterAppId(true, install / "JOVService");
    service_ = std::make_unique<yqe_testing::ChildProgram>(std::vector<std::string>{JOV_SERVICE_BIN});
    ASSERT_TRUE(machine_.WaitForLog("The system started.")) << machine_.Log();
  }

  fs::path root() const { return machine_.root() / "logs"; }
  void file(const std::string& name, const std::string& text) { std::ofstream(root() / name, std::ios::binary) << text; }
  QString q(const fs::path& p) const { return QString::fromStdString(p.string()); }

  LogExportSources sources() {
    LogExportSources s;
    s.systemInformationLog = [](std::vector<std::u16string>& paths, const std::u16string& folder) {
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

  yqe_testing::ServiceMachine machine_;
  std::vector<std::unique_ptr<yqe_testing::ChildProgram>> targets_;
  std::unique_ptr<yqe_testing::ChildProgram> service_;
};

TEST_F(LogExport, EveryCollectedFileIsInTheCabinet) {
  if (!yqe_testing::MayAttachToOthers()) GTEST_SKIP() << "ptrace is restricted here: the service cannot attach";
  ASSERT_NO_FATAL_FAILURE(StartService());
  const fs::path cab = root() / "out" / "jov_20261214.cab";
  EXPECT_EQ(exportTo(cab, sources()), 0);
  EXPECT_GE(machine_.CountInLog("Minidump:"), 2u) << machine_.Log();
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
    EXPECT_EQ(yqe_testing::ReadFile(out / name), yqe_testing::ReadFile(root() / source)) << name;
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
  const LogExportResult result = exportTo(cab, sources());
  ::close(held);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(listing(root() / "jovsvc"), before);
  EXPECT_EQ(yqe_testing::ReadFile(root() / "jovsvc/JOVSVC_20261214.log.tmp"), "another program's file");
  const fs::path out = machine_.root() / "held";
  cabextract({"-q", "-d", out.string(), cab.string()});
  EXPECT_EQ(yqe_testing::ReadFile(out / "JOVSVC_20261214.log.tmp"), "service");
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
