// Programs on the FUSE mount and Windows programs on E:\ of the same machine see each other: an open
// through the mount breaks the oplock a Windows-side holder keeps on the file, as a second Windows open
// would; what a program changes through the mount reaches the watchers of the folder; and what a
// Windows program writes on E:\ is what `cat` through the mount shows next, whatever the pages the
// kernel kept of the file before.
#include <sys/stat.h>

#include "fuse_road_fixture.h"
#include "kernel/fsrtl_oplock.h"
#include "kernel/zw.h"
#include "road_programs.h"
#include "rwkfsctl.h"
#include "testing/sent_request.h"

namespace {

using namespace writer_testing;

class MountOplocks : public FuseRoadFixture {
 protected:
  void SetUp() override {
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    RoadFixture::SetUp();
    MakeLocal();
    StartHandler();
    Mount();
  }
  void TearDown() override {
    for (HANDLE handle : handles_) ZwClose(handle);
    FuseRoadFixture::TearDown();
  }

  // A Windows-side open of a path of E:, for reading (or listing a folder), sharing everything.
  HANDLE OpenOnE(const std::u16string& path, bool folder = false) {
    std::u16string full = u"\\??\\E:" + path;
    UNICODE_STRING name = jov::MakeUnicodeString(full);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        ZwCreateFile(&handle, (folder ? FILE_LIST_DIRECTORY : FILE_READ_DATA) | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                     (folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    EXPECT_EQ(status, STATUS_SUCCESS) << jov::Utf16ToUtf8(path);
    if (NT_SUCCESS(status)) handles_.push_back(handle);
    return handle;
  }
  static PFILE_OBJECT FileObjectOf(HANDLE handle) {
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(object);  // the handle keeps it
    return static_cast<PFILE_OBJECT>(object);
  }
  // A control request on the handle's file, kept pending by the file system until it has an answer.
  static std::unique_ptr<SentRequest> Fsctl(HANDLE handle, ULONG code) {
    auto sent = std::make_unique<SentRequest>(FileObjectOf(handle), IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST);
    sent->Next()->Parameters.FileSystemControl.FsControlCode = code;
    sent->Send();
    return sent;
  }
  std::string Copied(const std::string& name, size_t size, uint32_t seed) {
    const Run run = Shell("cp " + Local(name, Bytes(size, seed)) + " " + In(name));
    EXPECT_EQ(run.status, 0) << run.out;
    return Bytes(size, seed);
  }

  std::vector<HANDLE> handles_;
};

// A batch oplock held on E:\ is broken by `cat` through the mount; `cat` waits for the holder's answer
// and then reads the file.
TEST_F(MountOplocks, CatThroughTheMountBreaksAWindowsHoldersBatchOplock) {
  const std::string bytes = Copied("held.bin", 70'000, 3);
  HANDLE holder = OpenOnE(u"\\held.bin");
  ASSERT_NE(holder, nullptr);
  auto batch = Fsctl(holder, FSCTL_REQUEST_BATCH_OPLOCK);
  ASSERT_EQ(batch->returned, STATUS_PENDING) << "granted to the file's only handle";

  Child cat = Child::Spawn("/bin/cat", {In("held.bin")});
  batch->Wait();  // the break notice, sent because of the open through the mount
  EXPECT_EQ(batch->status, STATUS_SUCCESS);
  EXPECT_EQ(batch->information, FILE_OPLOCK_BROKEN_TO_LEVEL_2);
  auto ack = Fsctl(holder, FSCTL_OPLOCK_BREAK_ACK_NO_2);
  EXPECT_EQ(ack->returned, STATUS_SUCCESS);
  std::string out;
  std::string text;
  for (char buffer[4096]; size_t n = std::fread(buffer, 1, sizeof buffer, cat.out);) text.append(buffer, n);
  EXPECT_EQ(cat.Wait(&out), 0);
  EXPECT_TRUE(text == bytes) << text.size() << " bytes";
}

// A Windows program watching a folder of E: hears of a file made through the mount, of its growth
// and of its removal.
TEST_F(MountOplocks, ChangesThroughTheMountReachTheFoldersWatchers) {
  ASSERT_EQ(Shell("mkdir " + In("watched")).status, 0);
  const std::string source = Local("made.bin", Bytes(9'000, 5));
  struct Step {
    std::string command;
    ULONG filter;
    ULONG action;
  };
  const Step steps[] = {
      {"cp " + source + " " + In("watched/made.bin"), FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED},
      {"cat " + source + " >> " + In("watched/made.bin"), FILE_NOTIFY_CHANGE_SIZE, FILE_ACTION_MODIFIED},
      {"rm " + In("watched/made.bin"), FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_REMOVED},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    // A handle's first watch fixes what it watches for: each step watches through a handle of its own.
    HANDLE folder = OpenOnE(u"\\watched", true);
    ASSERT_NE(folder, nullptr);
    std::vector<uint8_t> records(4096);
    SentRequest watch(FileObjectOf(folder), IRP_MJ_DIRECTORY_CONTROL, IRP_MN_NOTIFY_CHANGE_DIRECTORY);
    watch.irp->UserBuffer = records.data();
    watch.Next()->Parameters.NotifyDirectory.Length = static_cast<ULONG>(records.size());
    watch.Next()->Parameters.NotifyDirectory.CompletionFilter = step.filter;
    ASSERT_EQ(watch.Send(), STATUS_PENDING) << "the watch waits for a change";
    const Run run = Shell(step.command);
    ASSERT_EQ(run.status, 0) << run.out;
    // A watch that hears nothing fails the test rather than hanging it.
    LARGE_INTEGER bound;
    bound.QuadPart = -60LL * 10'000'000;
    ASSERT_EQ(KeWaitForSingleObject(&watch.done, Executive, KernelMode, FALSE, &bound), STATUS_SUCCESS) << "no change heard";
    ASSERT_EQ(watch.status, STATUS_SUCCESS);
    // The records name the file and what happened to it.
    bool heard = false;
    for (size_t at = 0; at < watch.information;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(records.data() + at);
      const std::u16string name(reinterpret_cast<const char16_t*>(record->FileName), record->FileNameLength / 2);
      heard |= name == u"made.bin" && record->Action == step.action;
      if (!record->NextEntryOffset) break;
      at += record->NextEntryOffset;
    }
    EXPECT_TRUE(heard) << watch.information << " bytes of records";
  }
}

// The kernel keeps the pages `cat` read through the mount; a Windows program then writes the file on
// E:\ anew, at the same size, and sets its last write time back: the next `cat` through the mount
// shows the new bytes all the same.
TEST_F(MountOplocks, AChangeOnEDropsThePagesTheMountKept) {
  constexpr size_t kSize = 200'000;
  const std::string before = Copied("kept.bin", kSize, 7);
  for (int i = 0; i < 2; ++i) {
    const Run cat = Program("/bin/cat", {In("kept.bin")});
    ASSERT_TRUE(cat.status == 0 && cat.out == before) << cat.out.size();
  }
  FILE_BASIC_INFORMATION times{};
  IO_STATUS_BLOCK io{};
  ASSERT_EQ(ZwQueryInformationFile(OpenOnE(u"\\kept.bin"), &io, &times, sizeof times, FileBasicInformation), STATUS_SUCCESS);
  for (HANDLE handle : handles_) ZwClose(handle);
  handles_.clear();

  const Run written = Program(Bin("road_writer"), {"E:\\kept.bin", std::to_string(kSize), "8", "65536"});
  ASSERT_EQ(written.status, 0) << written.out;
  std::u16string full = u"\\??\\E:\\kept.bin";
  UNICODE_STRING name = jov::MakeUnicodeString(full);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE handle = nullptr;
  ASSERT_EQ(ZwCreateFile(&handle, FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                         FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
            STATUS_SUCCESS);
  FILE_BASIC_INFORMATION back{};
  back.LastWriteTime = times.LastWriteTime;
  back.LastAccessTime = times.LastAccessTime;
  EXPECT_EQ(ZwSetInformationFile(handle, &io, &back, sizeof back, FileBasicInformation), STATUS_SUCCESS);
  ZwClose(handle);

  bridge_->WaitForChangesApplied();
  struct stat st {};
  ASSERT_EQ(stat(In("kept.bin").c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), kSize);
  const Run cat = Program("/bin/cat", {In("kept.bin")});
  EXPECT_EQ(cat.status, 0);
  EXPECT_TRUE(cat.out == Bytes(kSize, 8)) << "the pages kept before the change were shown";
}

}  // namespace
