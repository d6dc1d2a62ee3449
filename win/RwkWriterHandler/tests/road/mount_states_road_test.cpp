// The FUSE mount while its volume changes state: a writer handler session starts, the writer handler
// dies, the cartridge is reloaded. Programs reading through the mount never see it vanish; a write is
// refused with EROFS (EIO around the writer handler's death), never taken by the folder
// under the mount; and a copy that had fsync and close succeed has its file on the cartridge.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fuse_road_fixture.h"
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
// the writer handler dies: the mount stays, answering EIO, and refuses writes (EROFS, or EIO while the
// filter is still finding out that the writer handler died).
TEST_F(MountStates, ReadersNeverSeeTheMountVanishWhileTheVolumeChangesState) {
  StartHandler();
  Mount();
  for (int i = 0; i < 24; ++i) {
    Local("source/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin", Bytes(1000 + i * 37'000, 40 + i));
  }
  Run run = Shell("cp -a " + (local_ / "source").string() + " " + In("archive") + " && cd " + (local_ / "source").string() +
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
    // The filter's instance on the volume mounted afresh may come after the reload's first reads: a
    // handler started before it finds no instance and ends; the next one finds it.
    std::string why = LaunchHandler();
    for (int tries = 0; why.find("Failed to connect to the DRUL instance") != std::string::npos && tries < 10; ++tries) {
      WaitHandler();  // the one that found no instance ends by itself
      why = LaunchHandler();
    }
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_NO_FATAL_FAILURE(ExpectPass(child));  // across the session's start
    ASSERT_NO_FATAL_FAILURE(ExpectPass(child));  // read-write
    std::ofstream(stop).put('\n');
    std::string rest;
    ASSERT_EQ(child.Wait(&rest), 0) << rest;

    // The writer handler dies: the driver then keeps the volume from every open until it is loaded
    // again, and a reader meets EIO, but the mount stays (never "not connected", never a missing
    // path), and a write is refused.
    KillHandler();
    run = Shell("cd " + In("archive") + " && md5sum -c --quiet " + (local_ / "sums").string());
    for (std::istringstream lines(run.out); std::getline(lines, rest);) {
      // A file's failure; the closing "WARNING: N listed files could not be read" counts them.
      if (rest.rfind("md5sum: ", 0) == 0 && rest.find("WARNING") == std::string::npos) {
        EXPECT_NE(rest.find("Input/output error"), std::string::npos) << rest;
      }
    }
    EXPECT_TRUE(bridge_->Serving("unit0"));
    const std::string after = refusal("after");
    EXPECT_TRUE(after.find("Read-only file system") != std::string::npos ||
                after.find("Input/output error") != std::string::npos)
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
  const std::string copier =
      "import errno, os, sys\n"
      "source, target = sys.argv[1], sys.argv[2]\n"
      "os.makedirs(target)\n"
      "for i in range(" + std::to_string(kFiles) + "):\n"
      "    name = 'f%d.bin' % i\n"
      "    data = open(os.path.join(source, name), 'rb').read()\n"
      "    try:\n"
      "        fd = os.open(os.path.join(target, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
      "        try:\n"
      "            os.write(fd, data)\n"
      "            os.fsync(fd)\n"
      "        finally:\n"
      "            os.close(fd)\n"
      "        print('ok', name, flush=True)\n"
      "    except OSError as e:\n"
      "        print('failed', name, errno.errorcode.get(e.errno, e.errno), flush=True)\n";
  Child copy = Child::Spawn("/usr/bin/python3", {"-c", copier, (local_ / "many").string(), In("copy")});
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
  // Refused as read-only once the filter has seen the writer handler go, with EIO before.
  int refused = 0;
  for (const auto& [error, count] : refusals) {
    EXPECT_TRUE(error == "EROFS" || error == "EIO") << count << " files refused with " << error;
    refused += count;
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(refused + static_cast<int>(confirmed.size()), kFiles);
  EXPECT_NE(machineKernel_->StatusText().find("writer handler -, mounted at " + mount_.string() + " (read-only"),
            std::string::npos)
      << machineKernel_->StatusText();

  // The bridge stops: the folder under the mount holds nothing.
  bridge_.reset();
  EXPECT_TRUE(std::filesystem::is_empty(mount_));
  server_->WaitForNoClients();
  HaltRoad();
  Boot();
  Mount();
  for (const std::string& name : confirmed) {
    EXPECT_EQ(Md5(In("copy/" + name)), Md5((local_ / "many" / name).string())) << name;
  }
}

}  // namespace
