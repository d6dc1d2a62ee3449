// The FUSE mount while its volume changes state: a writer handler session starts, the writer handler
// dies, the cartridge is reloaded. Programs reading through the mount never see it vanish; a write is
// refused with EROFS (EIO around the writer handler's death), never taken by the folder
// under the mount; and a copy that had fsync and close succeed has its file on the cartridge.
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fuse_road_fixture.h"
#include "host/filter_install.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

class MountStates : public FuseRoadFixture {
 protected:
  void SetUp() override {
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    RoadFixture::SetUp();
    MakeLocal();
  }
  // The operator takes the cartridge out and puts it back once the killed writer handler's handles
  // are gone; the bridge serves the volume loaded again.
  void Reload() {
    server_->WaitForNoClients();
    ASSERT_EQ(machineKernel_->EjectCartridge("unit0"), STATUS_SUCCESS);
    bridge_->Refresh();
    ASSERT_FALSE(bridge_->Serving("unit0"));
    std::string error;
    ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "f0", &error), STATUS_SUCCESS) << error;
    bridge_->Refresh();
    ASSERT_TRUE(bridge_->Serving("unit0")) << machineKernel_->StatusText();
  }
  // The filter goes (the writer handler closes its volume and ends), the machine restarts and the
  // volume is mounted again, for what the disc holds to be read.
  void RestartAndMount() {
    bridge_.reset();
    UnloadFilter();
    EXPECT_EQ(WaitHandler(), 0);
    HaltRoad();
    Boot();
    Mount();
  }
  // The next line of a reader, which must report a pass.
  static void ExpectPass(const Child& reader) {
    const std::string line = reader.Line();
    ASSERT_EQ(line.rfind("pass ", 0), 0u) << line;
  }
  // The MD5 of a file, or what md5sum said.
  static std::string Md5(const std::string& path) {
    const Run run = Program("/usr/bin/md5sum", {path});
    return run.status == 0 ? run.out.substr(0, 32) : run.out;
  }
};

// The demo's reload, 20 times over: `md5sum -c` runs through the mount in a loop while the volume
// comes back read-only and a writer handler's session makes it writable: every read succeeds. Then
// the writer handler dies: the mount stays, reads go on, and writes are refused (EROFS, or EIO while
// the filter is still finding out that the writer handler died).
TEST_F(MountStates, ReadersNeverSeeTheMountVanishWhileTheVolumeChangesState) {
  StartHandler();
  Mount();
  for (int i = 0; i < 24; ++i) {
    Local("source/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin", Bytes(1000 + i * 37'000, 40 + i));
  }
  // `sync` of the copy flushes the run of closes before the writer handler is killed.
  Run run = Shell("cp -a " + (local_ / "source").string() + " " + In("archive") + " && sync " + In("archive") +
                  " && cd " + (local_ / "source").string() +
                  " && find . -type f | sort | xargs md5sum > " + (local_ / "sums").string());
  ASSERT_EQ(run.status, 0) << run.out;
  KillHandler();

  const std::string stop = (local_ / "stop").string();
  const std::string reader =
      "cd " + In("archive") + " || exit 9\n"
      "n=0\n"
      "while [ ! -e " + stop + " ]; do\n"
      "  md5sum -c --quiet " + (local_ / "sums").string() + " 2>&1 || { echo \"read failed in pass $n\"; exit 1; }\n"
      "  n=$((n + 1))\n"
      "  echo \"pass $n\"\n"
      "done\n";
  auto refusal = [&](const std::string& name) { return Shell("touch " + In(name)).out; };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(Reload());
    std::filesystem::remove(stop);
    Child child = Child::Spawn("/bin/sh", {"-c", reader});
    ASSERT_NO_FATAL_FAILURE(ExpectPass(child));  // read-only, before the session
    EXPECT_NE(refusal("before").find("Read-only file system"), std::string::npos);
    // The filter's instance on the reloaded volume is there once the volume is: the writer handler
    // launched now finds it at once.
    const std::string why = LaunchHandler();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_NO_FATAL_FAILURE(ExpectPass(child));  // across the session's start
    ASSERT_NO_FATAL_FAILURE(ExpectPass(child));  // read-write
    std::ofstream(stop).put('\n');
    std::string rest;
    ASSERT_EQ(child.Wait(&rest), 0) << rest;

    // The writer handler dies: the volume is mounted afresh from the disc and reads on (a read in the
    // instant the filter finds the writer handler gone may still meet EIO, or ENODEV while the volume is
    // mounted afresh), the mount stays (never "not connected"), and a write is refused (read-only, or
    // ENODEV in that same instant).
    KillHandler();
    run = Shell("cd " + In("archive") + " && md5sum -c --quiet " + (local_ / "sums").string());
    for (std::istringstream lines(run.out); std::getline(lines, rest);) {
      // A file's failure; the closing "WARNING: N listed files could not be read" counts them.
      if (rest.rfind("md5sum: ", 0) == 0 && rest.find("WARNING") == std::string::npos) {
        EXPECT_TRUE(rest.find("Input/output error") != std::string::npos || rest.find("No such device") != std::string::npos)
            << rest;
      }
    }
    EXPECT_TRUE(bridge_->Serving("unit0"));
    const std::string after = refusal("after");
    EXPECT_TRUE(after.find("Read-only file system") != std::string::npos ||
                after.find("Input/output error") != std::string::npos ||
                after.find("No such device") != std::string::npos)
        << after;
  }
  const std::string status = machineKernel_->StatusText();
  EXPECT_NE(status.find("writer handler -, mounted at " + mount_.string() + " (read-only"), std::string::npos) << status;
}

// The writer handler killed (kill -9) during a copy of many files, each written, fsynced and closed:
// the mount stays, the copy's later files are refused (EIO until the filter has seen the writer handler
// go, then EROFS), nothing lands in the folder under the mount, and after a restart every file whose
// fsync and close succeeded is on the cartridge with its MD5.
TEST_F(MountStates, AWriterHandlerKilledDuringACopyLosesNoConfirmedFile) {
  StartHandler();
  Mount();
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) Local("many/f" + std::to_string(i) + ".bin", Bytes(512 + (i % 17) * 3'001, 100 + i));
  Child copy = Child::Spawn("/usr/bin/python3", {"-c", FsyncCopier(kFiles), (local_ / "many").string(), In("copy")});
  std::vector<std::string> confirmed;
  for (int i = 0; i < kFiles / 4; ++i) {
    std::istringstream line(copy.Line());
    std::string word, name;
    line >> word >> name;
    ASSERT_EQ(word, "ok") << name;
    confirmed.push_back(name);
  }
  KillHandler();
  std::map<std::string, int> refusals;
  for (std::string text; !(text = copy.Line()).empty();) {
    std::istringstream line(text);
    std::string word, name, error;
    line >> word >> name >> error;
    if (word == "ok") {
      confirmed.push_back(name);
    } else {
      ++refusals[error];
    }
  }
  EXPECT_EQ(copy.Wait(), 0);
  // Refused as read-only once the filter has seen the writer handler go, with EIO before (ENODEV while
  // the volume is being mounted afresh).
  int refused = 0;
  for (const auto& [error, count] : refusals) {
    EXPECT_TRUE(error == "EROFS" || error == "EIO" || error == "ENODEV") << count << " files refused with " << error;
    refused += count;
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(refused + static_cast<int>(confirmed.size()), kFiles);
  EXPECT_NE(machineKernel_->StatusText().find("writer handler -, mounted at " + mount_.string() + " (read-only"),
            std::string::npos)
      << machineKernel_->StatusText();

  // The bridge stops: nothing landed in the folder under the mount, which goes with the mount.
  bridge_.reset();
  EXPECT_FALSE(std::filesystem::exists(mount_));
  server_->WaitForNoClients();
  HaltRoad();
  Boot();
  Mount();
  for (const std::string& name : confirmed) {
    EXPECT_EQ(Md5(In("copy/" + name)), Md5((local_ / "many" / name).string())) << name;
  }
}

// A writer handler killed (kill -9) while the volume is in use, without the cartridge taken out: the
// files confirmed before (closed and their folder synced; a run of closes is flushed at 1,000 files or
// 10 s, and a writer handler's death before that loses their entries) read back through the mount and
// E:\ once the host let go of it; a program holding a file open for writing gets an error (EIO) and the
// file is not confirmed; the volume is mounted afresh from the disc and a new writer handler's session
// takes the next copy, which a restart finds on the cartridge beside the first.
TEST_F(MountStates, AfterAWriterHandlerDiesTheVolumeReadsOnAndANewOneServesIt) {
  StartHandler();
  Mount();
  for (int i = 0; i < 12; ++i) Local("first/f" + std::to_string(i) + ".bin", Bytes(700 + i * 41'000, 7 + i));
  Run run = Shell("cp -a " + (local_ / "first").string() + " " + In("first") + " && cd " + (local_ / "first").string() +
                  " && md5sum * > " + (local_ / "sums").string() + " && touch " + In("first/empty") +
                  " && sync " + In("first"));
  ASSERT_EQ(run.status, 0) << run.out;
  // A program holds a file open for writing through the mount, half written.
  const std::string holder =
      "import os, sys\n"
      "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
      "os.write(fd, b'x' * 300000)\n"
      "print('open', flush=True)\n"
      "sys.stdin.readline()\n"
      "try:\n"
      "    os.write(fd, b'y' * 300000)\n"
      "    os.fsync(fd)\n"
      "    os.close(fd)\n"
      "    print('closed')\n"
      "except OSError as e:\n"
      "    print('error', e.strerror)\n";
  Child held = Child::Spawn("/usr/bin/python3", {"-c", holder, In("held.bin")}, true);
  ASSERT_EQ(held.Line(), "open\n");

  KillHandler();
  server_->WaitForNoClients();
  ASSERT_TRUE(WaitForSessionEnd());
  // Reads go on through the mount (the volume mounted afresh): every file, twice. The first request
  // through the mount that meets the change of volume may still fail (EIO), once.
  (void)Shell("ls " + In("first"));
  for (int pass = 0; pass < 2; ++pass) {
    run = Shell("cd " + In("first") + " && md5sum -c --quiet " + (local_ / "sums").string());
    EXPECT_EQ(run.status, 0) << run.out;
  }
  // The empty file `touch` made is on the disc too.
  struct stat st {};
  EXPECT_EQ(stat(In("first/empty").c_str(), &st), 0) << "the empty file is not on the disc";
  EXPECT_EQ(st.st_size, 0);
  // And through E:\.
  run = Shell(Bin("jovfile") + " cat 'E:\\first\\f3.bin' | md5sum");
  EXPECT_EQ(run.out.substr(0, 32), Md5((local_ / "first" / "f3.bin").string())) << run.out;
  // The held file fails: it was never confirmed. Unless its create met another file still holding the
  // writer's turn and was made in the machine's spool: then it is kept there, outlives the writer
  // handler and reaches the cartridge whole.
  ASSERT_EQ(write(held.in, "\n", 1), 1);
  std::string said;
  held.Wait(&said);
  const bool spooled = said == "closed\n";
  EXPECT_TRUE(spooled || said.rfind("error ", 0) == 0) << said;

  // A new writer handler (the service starts it on the fresh mount's port) serves the same cartridge,
  // never taken out: the next copy goes onto it.
  StartHandler();
  for (int i = 0; i < 6; ++i) Local("second/g" + std::to_string(i) + ".bin", Bytes(5'000 + i * 77'000, 70 + i));
  run = Shell("cp -a " + (local_ / "second").string() + " " + In("second") + " && sync");
  EXPECT_EQ(run.status, 0) << run.out;

  RestartAndMount();
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    EXPECT_EQ(Md5(In("first/" + name)), Md5((local_ / "first" / name).string())) << name;
  }
  for (int i = 0; i < 6; ++i) {
    const std::string name = "g" + std::to_string(i) + ".bin";
    EXPECT_EQ(Md5(In("second/" + name)), Md5((local_ / "second" / name).string())) << name;
  }
  if (spooled) {
    EXPECT_EQ(Md5(In("held.bin")), Md5(Local("held.bin", std::string(300000, 'x') + std::string(300000, 'y'))));
  }
}

// A session that follows a reload: the new writer handler's session takes new empty files (`touch`),
// files with data and empty ones again, and goes on serving: the writer handler stays and the volume
// stays writable.
TEST_F(MountStates, NewEmptyFilesAfterAReloadKeepTheSession) {
  StartHandler();
  Mount();
  Local("before/a.bin", Bytes(90'000, 3));
  Run run = Shell("cp -a " + (local_ / "before").string() + " " + In("before") + " && sync " + In("before"));
  ASSERT_EQ(run.status, 0) << run.out;
  KillHandler();
  ASSERT_NO_FATAL_FAILURE(Reload());
  StartHandler();

  run = Shell("touch " + In("empty1") + " && echo data > " + In("data1") + " && touch " + In("before/empty2"));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(SessionStarted()) << "the writer handler still serves the volume";
  EXPECT_EQ(waitpid(handler_, nullptr, WNOHANG), 0) << "the writer handler ended";
  run = Shell("ls -l " + In("") + " " + In("before") + " && cat " + In("data1"));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("data\n"), std::string::npos) << run.out;

  RestartAndMount();
  for (const char* name : {"empty1", "before/empty2"}) {
    struct stat st {};
    EXPECT_EQ(stat(In(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_size, 0) << name;
  }
  EXPECT_EQ(Md5(In("before/a.bin")), Md5((local_ / "before" / "a.bin").string()));
}

// The writer handler that the service started, killed: the service starts a new one for the volume
// mounted afresh, without the cartridge taken out, and the next copy goes onto the cartridge.
TEST_F(MountStates, TheServiceReplacesAKilledWriterHandler) {
  // As the kernel host does before the filter loads: the instance the service looks for.
  ASSERT_EQ(jov::host::InstallFilterInstance(), STATUS_SUCCESS);
  HaltRoad();
  ASSERT_NO_FATAL_FAILURE(BootRoad());
  Mount();
  std::ofstream(machine_.root() / "session.conf") << "user=" << getuid() << "\n";
  Child service = Child::Spawn(Bin("JOVService"), {});
  // Stopped at the end, whatever happens (its writer handlers end with the filter).
  const std::shared_ptr<void> stopService(nullptr, [&](void*) {
    kill(service.pid, SIGTERM);
    waitpid(service.pid, nullptr, 0);
  });
  // The writer handler the service started for E:, once its session serves the volume.
  auto handlerOfService = [&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, name, state, parent;
      if (stat >> pid >> name >> state >> parent && name == "(JOVWriterHandle)" && parent == std::to_string(service.pid)) {
        return std::stoi(pid);
      }
    }
    return 0;
  };
  // The mount takes writes once its next look at the volume found the session (within a second).
  auto waitForSession = [&](int other) {
    for (int i = 0; i < 600; ++i) {
      const int pid = handlerOfService();
      if (pid && pid != other && SessionStarted() &&
          machineKernel_->StatusText().find("(read-write)") != std::string::npos) {
        return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  };
  const int first = waitForSession(0);
  ASSERT_NE(first, 0) << "the service started no writer handler";
  Local("one.bin", Bytes(123'456, 1));
  Local("two.bin", Bytes(234'567, 2));
  Run run = Shell("cp " + (local_ / "one.bin").string() + " " + In("one.bin") + " && sync " + In("one.bin"));
  ASSERT_EQ(run.status, 0) << run.out;

  kill(first, SIGKILL);
  const int second = waitForSession(first);
  ASSERT_NE(second, 0) << "the service started no new writer handler";
  run = Shell("cp " + (local_ / "two.bin").string() + " " + In("two.bin") + " && md5sum " + In("one.bin"));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.substr(0, 32), Md5((local_ / "one.bin").string())) << run.out;

  bridge_.reset();
  UnloadFilter();  // the writer handler closes its volume and ends
  for (int i = 0; i < 300 && kill(second, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HaltRoad();
  Boot();
  Mount();
  for (const char* name : {"one.bin", "two.bin"}) EXPECT_EQ(Md5(In(name)), Md5((local_ / name).string())) << name;
}

}  // namespace
