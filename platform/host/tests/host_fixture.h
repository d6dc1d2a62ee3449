// A whole machine for the host tests: a temporary machine root whose drive C: is its folder c/, the
// driver's settings in the registry store, and unit0 holding a cartridge with a volume this system
// formatted (slot 0 in the drive). The machine boots in this process (Boot) with its server on a
// thread, or runs as a jovhost process (the program tests start it themselves).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/dos_path.h"
#include "emu/drive.h"
#include "host/machine.h"
#include "host/server.h"
#include "mount/mount_checks.h"
#include "registry/store.h"
#include "testing/formatted_cartridge.h"
#include "testsupport/temp_machine.h"

extern char** environ;

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(machine_.root() / "c" / "fscache");
    std::filesystem::create_directories(machine_.root() / "c" / "cache" / "LocalCacheFile");
    jov::SetDriveRoot(u'C', machine_.root() / "c");
    jov::registry::Key key;
    ASSERT_EQ(jov::registry::CreateKey(RWKFS_DRIVER_KEY, &key), STATUS_SUCCESS);
    for (const auto& [name, value] : {std::pair<std::u16string, std::u16string>{u"FsCacheFilePath", u"C:\\fscache"},
                                      {u"LocalCacheFilePath", u"C:\\cache\\LocalCacheFile"}}) {
      ASSERT_EQ(key.SetValue(name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(WCHAR)), STATUS_SUCCESS);
    }
    for (const auto& [name, value] : {std::pair<std::u16string, DWORD>{u"LmtFsCchTtlBlks", 100000},
                                      {u"LmtFsCchFileNum", 100}}) {
      ASSERT_EQ(key.SetValue(name, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS);
    }
    MakeFormattedCartridge("f0");
    MakeFormattedCartridge("g0", {{u"hello.txt", "hello, cartridge\n"}, {u"second.bin", std::string(5000, 'z')}});
    jov::emu::UnitConfig unit;
    unit.name = "unit0";
    unit.driveType = 12;
    unit.serial = "ZV000042";
    unit.cartridge = "f0";
    unit.slot = 0;
    jov::emu::WriteUnitConfig(unit);
  }
  void TearDown() override {
    Halt();
    jov::SetDriveRoot(u'C', {});
  }

  // A cartridge carrying the formatted volume on disc 0, with the files in its root (their entries in
  // the metadata file's free sectors from sector 6 on, their data in whole clusters of the partition).
  static void MakeFormattedCartridge(const std::string& name,
                                     const std::vector<std::pair<std::u16string, std::string>>& files = {}) {
    using namespace formatted;
    Volume volume;
    auto sectors = volume.Sectors();
    if (!files.empty()) {
      // Each metadata sector lies in both copies of the metadata file.
      auto put = [&](uint32_t rsn, Bytes bytes) {
        bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, 0);
        for (uint32_t run : {kMainRun, kMirrorRun}) {
          std::copy(bytes.begin(), bytes.end(), sectors[kPartitionStart + run].begin() + rsn * kSector);
        }
      };
      Bytes fids = ParentFid(kRootRsn, kRootFidsRsn);
      uint32_t entry = 6;
      uint32_t data = 1024;  // partition blocks, in whole 32-sector clusters
      uint32_t uniqueId = 16;
      for (const auto& [fileName, content] : files) {
        fids = Concat({fids, NamedFid(fileName, entry, uniqueId, 0, kRootFidsRsn)});
        put(entry, DataFile(content.size(), uniqueId++, data).Build(entry));
        sectors[kPartitionStart + data] = Block(Bytes(content.begin(), content.end()));
        data += static_cast<uint32_t>(Block(Bytes(content.begin(), content.end())).size() / kSector);
        ++entry;
      }
      Efe root;
      root.fileType = kTypeDirectory;
      root.informationLength = root.objectSize = fids.size();
      root.allocationDescriptors = ShortAd(static_cast<uint32_t>(fids.size()), kRootFidsRsn);
      put(kRootRsn, root.Build(kRootRsn));
      put(kRootFidsRsn, fids);
    }
    const auto path = jov::emu::CartridgePath(name);
    jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(0xF1), "SN-" + name);
    jov::emu::Cartridge cartridge(path);
    const auto record = FormatRecord(kPartitionStart + kMetaFeRsn, volume.slot);
    LayCartridge(cartridge, volume, record, sectors);
    cartridge.SaveMemory();
  }

  // The machine in this process, its server serving on a thread.
  void Boot() {
    machineKernel_ = std::make_unique<jov::host::Machine>();
    server_ = std::make_unique<jov::host::Server>(*machineKernel_);
    serving_ = std::thread([this] { server_->Run(); });
  }
  void Halt() {
    if (!server_) return;
    server_->RequestStop();
    serving_.join();
    server_.reset();
    machineKernel_.reset();
  }

  struct Run {
    int status;
    std::string out;
  };
  // Runs a program to its end with the machine's environment; its exit status and standard output.
  static Run Program(const std::string& path, const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    if (spawned != 0) return {-1, ""};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }
  static std::string Bin(const std::string& name) { return std::string(JOV_BIN_DIR) + "/" + name; }
  static std::string Helper() { return jov::testing::SiblingBinary("host_client").string(); }

  jov::testing::TempMachine machine_;
  std::unique_ptr<jov::host::Machine> machineKernel_;
  std::unique_ptr<jov::host::Server> server_;
  std::thread serving_;
};
