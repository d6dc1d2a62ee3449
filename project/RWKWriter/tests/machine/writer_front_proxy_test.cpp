// The packed container "$$" the writer creates at the volume's root is the writer's alone: another
// process neither lists it, nor deletes it through an open relative to the root, nor has it answered
// by the fast queries; the writer lists it and deletes it without a status report, and the volume's
// file counts are what they were before the container came and after it went.
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "dispatch/dispatch.h"
#include "front_fixture.h"
#include "kernel/io.h"
#include "machine_setup.h"
#include "rwkfsctl.h"
#include "volume/volume_writers.h"

namespace {

using namespace writer_testing;
using BLXKKZE::ProxyWriter;
using ::testing::HasSubstr;
using ::testing::Not;

class FrontProxy : public FrontFixture {
 protected:
  // The driver's log in C:\logs, its debug lines included.
  void BeforeBoot() override { PrepareLogAndCacheSettings(machine_.root(), 3); }

  static HANDLE Open(const std::u16string& name, HANDLE root, ACCESS_MASK access, ULONG options) {
    UNICODE_STRING text{static_cast<USHORT>(name.size() * sizeof(WCHAR)), static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                        const_cast<PWCH>(name.data())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        ZwCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, options | FILE_SYNCHRONOUS_IO_NONALERT,
                     nullptr, 0);
    EXPECT_EQ(status, STATUS_SUCCESS) << std::string(name.begin(), name.end());
    return NT_SUCCESS(status) ? handle : nullptr;
  }
  static PFILE_OBJECT FileObjectOf(HANDLE handle) {
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr), STATUS_SUCCESS);
    return static_cast<PFILE_OBJECT>(object);
  }

  struct Counts {
    ULONG files;        // the files the volume reports
    ULONG recorded;     // the files its integrity descriptor records
    ULONG uncounted;
    bool operator==(const Counts&) const = default;
  };
  static Counts VolumeCounts() {
    HANDLE volume = Open(u"\\??\\E:", nullptr, FILE_READ_DATA, 0);
    if (!volume) return {};
    RWKFS_FILE_COUNT count{};
    IO_STATUS_BLOCK io{};
    EXPECT_EQ(ZwFsControlFile(volume, nullptr, nullptr, nullptr, &io, RWKFSCTL_GET_FILE_COUNT, nullptr, 0, &count,
                              sizeof count),
              STATUS_SUCCESS);
    PFILE_OBJECT file = FileObjectOf(volume);
    PVCB vcb = nullptr;
    PFCB fcb = nullptr;
    PCCB ccb = nullptr;
    YmfsDecodeFileObject(file, &vcb, &fcb, &ccb);
    const Counts counts{count.NumberOfFiles, YmfsLvidFileCount(vcb), vcb->UncountedFileCounts};
    ObDereferenceObject(file);
    ZwClose(volume);
    return counts;
  }

  // Whether a listing of the root through this handle names "$$".
  static bool Lists(HANDLE root) {
    alignas(8) UCHAR buffer[4096];
    bool restart = true;
    for (;;) {
      IO_STATUS_BLOCK io{};
      const NTSTATUS status = ZwQueryDirectoryFile(root, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                                   FileDirectoryInformation, FALSE, nullptr, restart);
      restart = false;
      if (!NT_SUCCESS(status)) return false;
      for (ULONG at = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer + at);
        if (std::u16string_view(entry->FileName, entry->FileNameLength / sizeof(WCHAR)) == u"$$") return true;
        if (!entry->NextEntryOffset) break;
        at += entry->NextEntryOffset;
      }
    }
  }

  // The driver's log lines so far that hold `text`, waiting a moment for the log's writer.
  std::vector<std::string> DriverLines(const std::string& text, size_t atLeast) {
    std::vector<std::string> lines;
    for (int round = 0; round < 100; ++round) {
      lines.clear();
      for (const auto& entry : std::filesystem::directory_iterator(machine_.root() / "c" / "logs")) {
        if (entry.path().filename().string().rfind("JOVUDFSR_", 0) != 0) continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
          if (line.find(text) != std::string::npos) lines.push_back(line);
        }
      }
      if (lines.size() >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }
};

TEST_F(FrontProxy, TheContainerIsTheWritersAlone) {
  // The container stays open until the test closes it.
  BLXKKZE::TimerFlushBuffer::instance().setRoundMilliseconds(600000);
  const Counts before = VolumeCounts();
  auto writer = Create(u"packed0", kCreate);
  _DRUL_FILE_INFORMATION_FOR_SET set{DRUL_VALID_FILE_ATTRIBUTES, DRUL_CONTROL_PACKED_WRITE_START, 0, 0, 0};
  writer->SetFileInformation(set);
  const auto data = Pattern(5000, 3);
  uint32_t written = 0;
  writer->Write(data.data(), static_cast<uint32_t>(data.size()), written);
  writer->Close(false);
  ASSERT_NE(ProxyWriter::current(), nullptr) << "the container is open";
  const Counts open = VolumeCounts();
  // The packed file counts (its placeholder is recorded once the container is gone); the container
  // does not.
  EXPECT_EQ(open.files, before.files + 1);
  EXPECT_EQ(open.recorded, before.recorded);
  EXPECT_EQ(open.uncounted, 1u);

  // Another program's listing leaves it out.
  const Run listing = Program(Bin("jovfile"), {"ls", "E:\\*"});
  EXPECT_EQ(listing.status, 0) << listing.out;
  EXPECT_THAT(listing.out, HasSubstr("packed0"));
  EXPECT_THAT(listing.out, Not(HasSubstr("$$")));
  {
    // Another process, through an open relative to the root (the filter refuses "\$$" as a path).
    jov::kernel::ProcessIdentity identity;
    identity.ProcessId = 0x7000;
    identity.ImagePath = u"C:\\Program Files\\other\\other.exe";
    identity.MachineOwner = true;
    identity.CreateTime = 1;
    jov::kernel::CallerProcess other(identity);
    HANDLE root = Open(u"\\??\\E:\\", nullptr, FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE);
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(Lists(root));
    HANDLE proxy = Open(u"$$", root, DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE);
    ASSERT_NE(proxy, nullptr);
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    IO_STATUS_BLOCK io{};
    EXPECT_EQ(ZwSetInformationFile(proxy, &io, &disposition, sizeof disposition, FileDispositionInformation),
              STATUS_CANNOT_DELETE);
    PFILE_OBJECT file = FileObjectOf(proxy);
    FILE_BASIC_INFORMATION basic{};
    EXPECT_FALSE(YmfsFastIoDispatch.FastIoQueryBasicInfo(file, TRUE, &basic, &io, nullptr)) << "a fast query";
    ObDereferenceObject(file);
    ZwClose(proxy);
    ZwClose(root);
  }
  EXPECT_EQ(DriverLines("$proxy File is need to enter PrivilegedAccess", 2).size(), 2u)
      << "the deletion and the fast query";
  {
    // The writer lists it: its container holds the volume in privileged mode.
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(u"E:\\$$", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(std::u16string(found.cFileName), u"$$");
    FindClose(find);
  }

  // The writer's own deletion: a debug line, no status report.
  DRULWriter::closeProxy();
  EXPECT_EQ(ProxyWriter::current(), nullptr);
  EXPECT_EQ(SizeOnVolume(u"packed0"), static_cast<int64_t>(data.size()));
  // (The container's unique ID is its own: the writer's writes on it give it a new one.)
  const std::vector<std::string> deleted = DriverLines("Deleting the file finished. File: $$ UniqueID: ", 1);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].rfind("[D]", 0), 0u) << deleted[0];
  const Counts after = VolumeCounts();
  EXPECT_EQ(after.files, before.files + 1);
  EXPECT_EQ(after.recorded, before.recorded + 1);
  EXPECT_EQ(after.uncounted, 0u) << "no counter wrapped";
}

}  // namespace
