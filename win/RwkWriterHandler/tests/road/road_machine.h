// The machine of the road tests, on the host's machine fixture or one built on it (the writer library's
// FrontFixture for the road tests): the in-process machine with the minifilter loaded beside the file
// system, the logs of the minifilter, the file system and the writer handler in C:\logs, and
// JOVWriterHandler for a unit's letter (E: unless told) started as a process of its own. A failed test
// prints those logs.
#pragma once

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "host_fixture.h"
#include "fltmgr/fltkernel.h"
#include "jovmf.h"
#include "kernel/zw.h"
#include "registry/store.h"
#include "registry/winreg.h"

namespace writer_testing {

// A blank KWC3300R cartridge whose discs take 96 MiB of data each: the volume's first 0x1100 sectors
// and the margin kept free at the end of a disc that is not the cartridge's last (0x180000 sectors)
// come on top. A job of a few hundred MiB fills several of them.
inline void MakeSmallDiscCartridge(const std::string& name) {
  jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::ParseMedium("KWC3300R"), "SN-" + name,
                              "ZARV    ", 0x1100 + 0xC000 + 0x180000);
}

// Unit 0 becomes a unit of `driveType` holding a new blank cartridge of `model`, formatted at its mount.
inline void LoadBlankCartridge(const char* model, uint32_t driveType) {
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("blank"), *jov::emu::ParseMedium(model), "SN-blank");
  jov::emu::UnitConfig unit = jov::emu::ReadUnitConfig("unit0");
  unit.driveType = driveType;
  unit.cartridge = "blank";
  jov::emu::WriteUnitConfig(unit);
}

// On the host's machine fixture or one built on it.
template <class Machine>
class RoadMachineOn : public Machine {
 protected:
  void SetUp() override {
    this->HostFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(PrepareRoadSettings());
    ASSERT_NO_FATAL_FAILURE(BootRoad());
  }
  void TearDown() override {
    UnloadFilter();
    KillHandler();
    if (infoChange_) ZwClose(infoChange_);
    jov::kernel::UnregisterDriverEntry(u"jovmf");
    if (Machine::HasFailure()) PrintLogs();
    this->HostFixture::TearDown();
    if (Machine::HasFailure()) KeepRoot();
  }

  // The settings of the minifilter and of the writer handler (machine_setup.h), their lines up to level 4.
  void PrepareRoadSettings() { PrepareLogAndCacheSettings(this->machine_.root(), 4); }
  // Boots the machine and loads the minifilter beside the file system, before the volume mounts.
  void BootRoad() {
    this->Boot();
    jov::kernel::RegisterDriverEntry(u"jovmf", ::DrulmfDriverEntry, jov::kernel::DriverKind::Driver);
    UNICODE_STRING service = jov::MakeUnicodeString(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf");
    ASSERT_EQ(ZwLoadDriver(&service), STATUS_SUCCESS);
  }
  void HaltRoad() {
    UnloadFilter();
    jov::kernel::UnregisterDriverEntry(u"jovmf");
    this->Halt();
  }
  void UnloadFilter() {
    if (!jov::jovmf::Globals.FilterHandle) return;
    jov::fltmgr::UnloadFilter(jov::jovmf::Globals.FilterHandle, true);
    if (PDRIVER_OBJECT driver = jov::kernel::FindDriver(u"\\Driver\\jovmf")) jov::kernel::UnloadDriver(driver);
  }
  void PrintLogs() {
    // The logs of the minifilter and of the writer handler tell where the road broke.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(this->machine_.root())) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || (name.find("JOVMF") == std::string::npos && name.find("JOVSVC") == std::string::npos &&
                                       name.find(".log") == std::string::npos)) {
        continue;
      }
      std::ifstream in(entry.path());
      std::cerr << "---- " << entry.path() << "\n" << in.rdbuf();
    }
  }

  // With JOV_KEEP_FAILED_ROOT=<folder>, a failed test's machine root (logs, units, cartridges) is copied
  // into a folder of its own there, for a look after the run.
  void KeepRoot() {
    const char* keep = std::getenv("JOV_KEEP_FAILED_ROOT");
    if (!keep || !*keep) return;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto target = std::filesystem::path(keep) /
                        (std::string(test->test_suite_name()) + "." + test->name() + "-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(keep, ec);
    // cp keeps the disc images' holes: a plain copy would write out a large disc's whole size.
    const typename Machine::Run copied =
        Machine::Program("/bin/cp", {"-a", "--sparse=always", this->machine_.root().string(), target.string()});
    std::cerr << "machine root kept in " << target << (copied.status == 0 ? "" : " (the copy failed)") << "\n";
  }

  // Starts JOVWriterHandler for `letter` (a unit's letter, E: for unit 0) and waits for its "serving"
  // line and its session.
  void StartHandler(char letter = 'E') {
    const std::string why = LaunchHandler(letter);
    ASSERT_TRUE(why.empty()) << why;
  }
  // StartHandler without failing the test: empty when the handler serves a session, else why not.
  std::string LaunchHandler(char letter = 'E') {
    handlerUnit_ = static_cast<size_t>(letter - 'E');
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = Machine::Bin("JOVWriterHandler"), served = std::string(1, letter) + ",", flag = "0";
    char* argv[] = {program.data(), served.data(), flag.data(), nullptr};
    const int spawned = posix_spawn(&handler_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      handler_ = 0;
      return "the writer handler did not start";
    }
    handlerOut_ = fdopen(out[0], "r");
    char line[128] = {};
    if (!fgets(line, sizeof line, handlerOut_)) return "the writer handler ended";
    if (std::string(line) != "serving\n") return "the writer handler printed " + std::string(line);
    // The session has started once the minifilter serves the volume through it.
    for (int i = 0; i < 3000 && !SessionStarted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return SessionStarted() ? "" : "no session";
  }
  bool SessionStarted() const {
    return this->machineKernel_->WriterSession(this->machineKernel_->units().at(handlerUnit_));
  }
  // After a writer handler's death: the filter hears of its port's end on a thread of its own, after the
  // host let go of the handler's handles. It ends the session, tells the file system (which mounts the
  // volume afresh on its next request) and then tells the service by its mount-information event; waits
  // for that event. Before it, an open may still reach the old volume, whose next request then fails.
  bool WaitForSessionEnd() {
    auto ended = [&] { return InfoChangeEvent() && KeReadStateEvent(InfoChangeEvent()) != 0 && !SessionStarted(); };
    for (int i = 0; i < 3000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ended();
  }
  // The filter's mount-information event, opened as the service opens it and held until the test ends.
  PKEVENT InfoChangeEvent() {
    if (!infoChange_) {
      std::u16string name(jov::jovmf::kInfoChangeEventName);
      UNICODE_STRING unicode = jov::MakeUnicodeString(name);
      infoChangeEvent_ = IoCreateNotificationEvent(&unicode, &infoChange_);
    }
    return infoChangeEvent_;
  }
  // The writer handler's exit status once it has ended; -1 when a signal ended it.
  int WaitHandler() {
    int status = 0;
    waitpid(handler_, &status, 0);
    handler_ = 0;
    if (handlerOut_) fclose(handlerOut_);
    handlerOut_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Ends the writer handler as a crash does; the mount-information event is reset first, so that
  // WaitForSessionEnd sees the filter's notice of this death.
  void KillHandler() {
    if (handler_ <= 0) return;
    if (InfoChangeEvent()) KeResetEvent(InfoChangeEvent());
    kill(handler_, SIGKILL);
    WaitHandler();
  }

  // Runs a program with the machine's environment; standard output is read line by line as it comes,
  // so that what it printed before a hang counts. After `seconds` the program is killed (`timedOut`).
  struct WatchedRun {
    int status = -1;
    bool timedOut = false;
    std::vector<std::string> lines;
  };
  static WatchedRun Watched(const std::string& path, const std::vector<std::string>& args, int seconds) {
    WatchedRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{out[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) == 0) {
        run.timedOut = true;
        kill(pid, SIGKILL);
        break;
      }
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!run.timedOut) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Only whole lines count: a line cut by the kill was never confirmed.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      run.lines.push_back(text.substr(at, end - at));
    return run;
  }

  pid_t handler_ = 0;
  size_t handlerUnit_ = 0;  // the unit the writer handler serves
  FILE* handlerOut_ = nullptr;
  HANDLE infoChange_ = nullptr;
  PKEVENT infoChangeEvent_ = nullptr;
};

}  // namespace writer_testing
