// Opens through ZwCreateFile on a mounted cartridge of the tree: the outcome by disposition for an
// existing file, an existing directory, the root and an absent name, with the option flags, the name
// rules, the "\$\" prefix of the privileged process, and the finalizing and raw gates of the volume.
#include <gmock/gmock.h>

#include <filesystem>

#include "structures/fcb_lifecycle.h"
#include "testing/dispatch_road_fixture.h"

namespace {

enum class Caller { Anyone, Privileged };
enum class Mode { Ordinary, Finalizing, RawUnformatted, RawDamaged };

struct CreateCase {
  std::u16string path;  // below E:
  ULONG disposition;
  ULONG options;
  NTSTATUS status;
  std::string created;  // "file" or "directory" when the row creates one, else ""
  Caller caller = Caller::Anyone;
  Mode mode = Mode::Ordinary;
};

class CreateTest : public DispatchRoadFixture {
 protected:
  void SetUp() override {
    DispatchRoadFixture::SetUp();
    MakeWritableTreeDrive();
    HANDLE root = OpenOrFail(u"\\", FILE_DIRECTORY_FILE);
    vcb_ = MountedVcb();
    ASSERT_NE(vcb_, nullptr);
    ASSERT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
    Close(root);
  }

  void Apply(const CreateCase& c) {
    if (c.caller == Caller::Privileged) {
      vcb_->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
      YmfsSetPrivilegedProcess(vcb_, PsGetCurrentProcess());
    } else {
      vcb_->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
      YmfsSetPrivilegedProcess(vcb_, nullptr);
    }
    vcb_->MountInfo.AccessMode = c.mode == Mode::Ordinary     ? 0
                                 : c.mode == Mode::Finalizing ? RWKFS_ACCESS_MODE_FINALIZING
                                                              : RWKFS_ACCESS_MODE_RAW;
    vcb_->MountInfo.MountStatus = c.mode == Mode::RawUnformatted ? 0x80000010 : c.mode == Mode::RawDamaged ? 0x80000001 : 0;
  }

  // The status report lines written since the last call, as "<level> <text>".
  // The log opens again at level 0: status reports only. With traces on, a busy machine leaves the writer
  // behind, the queue fills with trace lines and a report would be dropped.
  std::vector<std::string> TakeReports() {
    std::vector<std::string> reports;
    for (const std::string& line : TakeLines(0)) {
      const size_t at = line.find("] E: ");
      if (at != std::string::npos && line.size() > 1) reports.push_back(line.substr(1, 1) + " " + line.substr(at + 2));
    }
    return reports;
  }
  // The messages of the driver's trace lines written since the last call; the log opens again at the
  // debug level.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> messages;
    // "[L] [hh:mm:ss:mmm.uuu] [_:NULL][Routine](line):message"
    for (const std::string& line : TakeLines(2)) {
      const size_t routine = line.find("][");
      const size_t at = routine == std::string::npos ? routine : line.find("):", line.find("](", routine));
      if (at != std::string::npos) messages.push_back(line.substr(at + 2));
    }
    return messages;
  }

  PVCB vcb_ = nullptr;

 private:
  // Every line written since the last call: the log is closed, which writes its queue, its files are
  // read and removed, and the log is opened again at the level.
  std::vector<std::string> TakeLines(DWORD level) {
    CloseLog();
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
      for (std::string line : Lines(ReadText(entry.path()))) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
      }
      std::filesystem::remove(entry.path());
    }
    ConfigureLog(level, 2);
    EXPECT_EQ(LogOpen(LOG_KIND_JOVUDFSR, YmfsData.DiskFileSystemDeviceObject, TRUE, &YmfsData.LogHandle,
                      &YmfsData.LogLevel),
              STATUS_SUCCESS);
    return lines;
  }
};

constexpr ULONG kDir = FILE_DIRECTORY_FILE;
constexpr ULONG kNonDir = FILE_NON_DIRECTORY_FILE;

TEST_F(CreateTest, OutcomeTable) {
  const std::u16string longName(256, u'n'), longestName(255, u'n');
  const CreateCase cases[] = {
      // An existing file.
      {u"\\docs\\a.txt", FILE_OPEN, 0, STATUS_SUCCESS, ""},
      {u"\\docs\\a.txt", FILE_OPEN_IF, kNonDir, STATUS_SUCCESS, ""},
      {u"\\docs\\a.txt", FILE_CREATE, 0, STATUS_OBJECT_NAME_COLLISION, ""},
      {u"\\docs\\a.txt", FILE_OPEN, kDir, STATUS_NOT_A_DIRECTORY, ""},
      {u"\\docs\\a.txt", FILE_OPEN_IF, kDir, STATUS_NOT_A_DIRECTORY, ""},
      {u"\\docs\\a.txt\\", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID, ""},
      {u"\\docs\\b.txt", FILE_OPEN, FILE_DELETE_ON_CLOSE, STATUS_SUCCESS, ""},
      // An existing directory.
      {u"\\docs", FILE_OPEN, 0, STATUS_SUCCESS, ""},
      {u"\\docs\\", FILE_OPEN, kDir, STATUS_SUCCESS, ""},
      {u"\\docs", FILE_OPEN_IF, kDir, STATUS_SUCCESS, ""},
      {u"\\docs", FILE_SUPERSEDE, 0, STATUS_OBJECT_NAME_COLLISION, ""},
      {u"\\docs", FILE_CREATE, kDir, STATUS_OBJECT_NAME_COLLISION, ""},
      {u"\\docs", FILE_OVERWRITE, 0, STATUS_OBJECT_NAME_COLLISION, ""},
      {u"\\docs", FILE_OVERWRITE_IF, 0, STATUS_OBJECT_NAME_COLLISION, ""},
      {u"\\docs", FILE_OPEN, kNonDir, STATUS_FILE_IS_A_DIRECTORY, ""},
      // The root.
      {u"\\", FILE_OPEN, 0, STATUS_SUCCESS, ""},
      {u"\\", FILE_SUPERSEDE, 0, STATUS_ACCESS_DENIED, ""},
      {u"\\", FILE_CREATE, kDir, STATUS_ACCESS_DENIED, ""},
      {u"\\", FILE_OPEN, kNonDir, STATUS_FILE_IS_A_DIRECTORY, ""},
      {u"\\", FILE_OPEN, FILE_DELETE_ON_CLOSE, STATUS_CANNOT_DELETE, ""},
      // An absent name: only the creating dispositions create it (each row its own name).
      {u"\\docs\\new", FILE_OPEN, 0, STATUS_OBJECT_NAME_NOT_FOUND, ""},
      {u"\\docs\\new", FILE_OVERWRITE, 0, STATUS_OBJECT_NAME_NOT_FOUND, ""},
      {u"\\docs\\new1", FILE_CREATE, 0, STATUS_SUCCESS, "file"},
      {u"\\docs\\new2", FILE_SUPERSEDE, 0, STATUS_SUCCESS, "file"},
      {u"\\docs\\new3", FILE_OVERWRITE_IF, 0, STATUS_SUCCESS, "file"},
      {u"\\docs\\new4", FILE_OPEN_IF, kDir, STATUS_SUCCESS, "directory"},
      {u"\\docs\\new5\\", FILE_CREATE, kDir, STATUS_SUCCESS, "directory"},
      {u"\\docs\\new\\", FILE_CREATE, 0, STATUS_OBJECT_NAME_INVALID, ""},
      {u"\\docs\\new", FILE_CREATE, kDir | kNonDir, STATUS_INVALID_PARAMETER, ""},
      // Dispositions past FILE_OVERWRITE_IF are refused, not taken as a creation.
      {u"\\docs\\new", FILE_MAXIMUM_DISPOSITION + 1, 0, STATUS_INVALID_PARAMETER, ""},
      {u"\\docs\\a.txt", FILE_MAXIMUM_DISPOSITION + 1, 0, STATUS_INVALID_PARAMETER, ""},
      // Name rules.
      {u"\\docs\\\\a.txt", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID, ""},
      {u"\\nodir\\a.txt", FILE_OPEN, 0, STATUS_OBJECT_PATH_NOT_FOUND, ""},
      {u"\\big.bin\\a.txt", FILE_OPEN, 0, STATUS_OBJECT_PATH_NOT_FOUND, ""},
      {u"\\d*cs", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID, ""},
      {u"\\" + longName, FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID, ""},
      {u"\\" + longestName, FILE_OPEN, 0, STATUS_OBJECT_NAME_NOT_FOUND, ""},
      {u"\\docs\\a.txt", FILE_OPEN, FILE_OPEN_BY_FILE_ID, STATUS_NOT_IMPLEMENTED, ""},
      // "\$\" reaches the root for the privileged process only.
      {u"\\$\\docs\\a.txt", FILE_OPEN, 0, STATUS_SUCCESS, "", Caller::Privileged},
      {u"\\$\\docs\\a.txt", FILE_OPEN, 0, STATUS_OBJECT_PATH_NOT_FOUND, ""},
      // The gates of the volume's access mode; the volume itself stays open to everyone.
      {u"\\docs\\a.txt", FILE_OPEN, 0, STATUS_FILE_CORRUPT_ERROR, "", Caller::Anyone, Mode::Finalizing},
      {u"\\docs\\a.txt", FILE_OPEN, 0, STATUS_SUCCESS, "", Caller::Privileged, Mode::Finalizing},
      {u"\\docs\\a.txt", FILE_OPEN, 0, STATUS_UNRECOGNIZED_VOLUME, "", Caller::Privileged, Mode::RawUnformatted},
      {u"\\", FILE_OPEN, 0, STATUS_FILE_CORRUPT_ERROR, "", Caller::Anyone, Mode::RawDamaged},
      {u"", FILE_OPEN, 0, STATUS_SUCCESS, "", Caller::Anyone, Mode::RawDamaged},
      {u"", FILE_OPEN, kDir, STATUS_NOT_A_DIRECTORY, ""},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(jov::Utf16ToUtf8(c.path.size() > 40 ? c.path.substr(0, 40) + u"..." : c.path) + " disposition " +
                 std::to_string(c.disposition) + " options " + std::to_string(c.options));
    Apply(c);
    HANDLE handle = nullptr;
    const ACCESS_MASK access = FILE_READ_DATA | SYNCHRONIZE | ((c.options & FILE_DELETE_ON_CLOSE) ? DELETE : 0);
    EXPECT_EQ(Open(c.path, &handle, access, c.options, c.disposition), c.status);
    if (handle) Close(handle);
    // A creating row leaves its file or directory behind; a refused one leaves no name.
    if (!c.created.empty()) {
      HANDLE again = nullptr;
      EXPECT_EQ(Open(c.path, &again, FILE_READ_DATA | SYNCHRONIZE, c.created == "file" ? kNonDir : kDir, FILE_OPEN),
                STATUS_SUCCESS);
      if (again) Close(again);
    }
    Apply({});
  }
  EXPECT_EQ(vcb_->OpenFileCount, 0u) << "a refused open left a count behind";
}

// Opens relative to an open folder, through the I/O manager: names below it, and the folder itself by
// an empty name (opened, never created).
TEST_F(CreateTest, RelativeOpensStartAtTheRelatedFolder) {
  struct RelativeCase {
    std::u16string name;
    ULONG disposition, options;
    NTSTATUS status;
    std::u16string opened;  // the stored name of what the handle opens, when it opens
    ULONG_PTR information = FILE_OPENED;
  };
  const RelativeCase cases[] = {
      {u"a.txt", FILE_OPEN, 0, STATUS_SUCCESS, u"a.txt"},
      {u"sub", FILE_OPEN, kDir, STATUS_SUCCESS, u"sub"},
      {u"sub\\deep.txt", FILE_OPEN, kNonDir, STATUS_SUCCESS, u"deep.txt"},
      {u"sub\\", FILE_OPEN, kDir, STATUS_SUCCESS, u"sub"},
      {u"", FILE_OPEN, 0, STATUS_SUCCESS, u"docs"},
      {u"", FILE_OPEN, kDir, STATUS_SUCCESS, u"docs"},
      {u"", FILE_OPEN_IF, kDir, STATUS_SUCCESS, u"docs"},
      {u"", FILE_OPEN_IF, 0, STATUS_SUCCESS, u"docs"},
      {u"", FILE_CREATE, 0, STATUS_OBJECT_NAME_COLLISION, u""},
      {u"", FILE_CREATE, kDir, STATUS_OBJECT_NAME_COLLISION, u""},
      {u"", FILE_SUPERSEDE, 0, STATUS_OBJECT_NAME_COLLISION, u""},
      {u"", FILE_OPEN, kNonDir, STATUS_FILE_IS_A_DIRECTORY, u""},
      // The I/O manager refuses "." and ".." components before any file system sees them.
      {u"..", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID, u""},
      {u"..\\note.txt", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID, u""},
      {u"missing", FILE_OPEN, 0, STATUS_OBJECT_NAME_NOT_FOUND, u""},
      {u"\\a.txt", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID, u""},
  };
  HANDLE docs = OpenOrFail(u"\\docs", FILE_SYNCHRONOUS_IO_NONALERT | kDir);
  const PFCB docsDcb = static_cast<PFCB>(FileObjectOf(docs)->FsContext);
  auto children = [&] {
    size_t count = 0;
    for (PLIST_ENTRY at = docsDcb->Specific.Dcb.ChildList.Flink; at != &docsDcb->Specific.Dcb.ChildList; at = at->Flink) {
      ++count;
    }
    return count;
  };
  const size_t childrenBefore = children();
  for (const RelativeCase& c : cases) {
    SCOPED_TRACE("\"" + jov::Utf16ToUtf8(c.name) + "\" disposition " + std::to_string(c.disposition) + " options " +
                 std::to_string(c.options));
    std::u16string text = c.name;
    UNICODE_STRING name = jov::MakeUnicodeString(text);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, docs, nullptr);
    IO_STATUS_BLOCK iosb{};
    HANDLE handle = nullptr;
    EXPECT_EQ(ZwCreateFile(&handle, FILE_READ_DATA | SYNCHRONIZE, &attributes, &iosb, nullptr, 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, c.disposition, c.options | FILE_SYNCHRONOUS_IO_NONALERT,
                           nullptr, 0),
              c.status);
    if (!handle) continue;
    auto fcb = static_cast<PFCB>(FileObjectOf(handle)->FsContext);
    EXPECT_EQ(std::u16string(fcb->ExactCaseLongName.Buffer, fcb->ExactCaseLongName.Length / sizeof(WCHAR)), c.opened);
    EXPECT_EQ(iosb.Information, c.information);
    ZwClose(handle);
  }
  EXPECT_EQ(children(), childrenBefore) << "an empty name made an entry";
  // A folder on its way out is not opened again through its own handle.
  docsDcb->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
  UNICODE_STRING empty{};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &empty, OBJ_CASE_INSENSITIVE, docs, nullptr);
  IO_STATUS_BLOCK iosb{};
  HANDLE handle = nullptr;
  EXPECT_EQ(ZwCreateFile(&handle, FILE_READ_DATA | SYNCHRONIZE, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                         FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
            STATUS_DELETE_PENDING);
  docsDcb->FcbState &= ~FCB_STATE_DELETE_ON_CLOSE;
  Close(docs);
  EXPECT_EQ(vcb_->OpenFileCount, 0u) << "a refused open left a count behind";
}

// The refusals made before the volume is taken each leave the line of their status. (The I/O manager
// itself refuses a name of three leading backslashes, a directory that must not be one and a
// disposition past the last, before the driver sees them.)
TEST_F(CreateTest, EarlyRefusalsLeaveTheirStatus) {
  struct EarlyCase {
    const char* name;
    std::u16string path;
    ULONG disposition, options;
    bool ea;
    NTSTATUS status;
  };
  const EarlyCase cases[] = {
      {"extended attributes", u"\\docs\\a.txt", FILE_OPEN, 0, true, STATUS_EAS_NOT_SUPPORTED},
      {"an open by file ID", u"\\docs\\a.txt", FILE_OPEN, FILE_OPEN_BY_FILE_ID, false, STATUS_NOT_IMPLEMENTED},
  };
  TakeMessages();
  for (const EarlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string full = u"\\??\\E:" + c.path;
    UNICODE_STRING name = jov::MakeUnicodeString(full);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    HANDLE handle = nullptr;
    UCHAR ea[16] = {0, 0, 0, 1, 'a', 0, 'b'};  // one attribute "a" with one byte of value
    EXPECT_EQ(ZwCreateFile(&handle, FILE_READ_DATA | SYNCHRONIZE, &attributes, &iosb, nullptr, 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, c.disposition, c.options | FILE_SYNCHRONOUS_IO_NONALERT,
                           c.ea ? ea : nullptr, c.ea ? sizeof(ea) : 0),
              c.status);
    if (handle) ZwClose(handle);
    char line[64];
    std::snprintf(line, sizeof(line), "Function returns error.  Value is %08X", static_cast<unsigned>(c.status));
    EXPECT_THAT(TakeMessages(), testing::Contains(std::string(line)));
  }
}

// The traces of a refused stream-directory name, of a refusal raised through the whole request, and of
// a write open of a file with a recovery record, which names the record's slot.
TEST_F(CreateTest, RefusalsLeaveTheirTraces) {
  TakeMessages();
  HANDLE handle = nullptr;
  EXPECT_EQ(Open(u"\\docs\\$StreamDir", &handle), STATUS_NO_SUCH_FILE);
  EXPECT_THAT(TakeMessages(), testing::Contains("StreamDir Name.[\\docs\\$StreamDir] return STATUS_NO_SUCH_FILE."));

  vcb_->MountInfo.WriteProtectReasonFlags = 0x1000;  // finalized: no hard error
  EXPECT_EQ(Open(u"\\docs\\b.txt", &handle, DELETE | SYNCHRONIZE, kNonDir | FILE_DELETE_ON_CLOSE), STATUS_ACCESS_DENIED);
  vcb_->MountInfo.WriteProtectReasonFlags = 0;
  EXPECT_THAT(TakeMessages(), testing::Contains("Detect AbnormalTermination"));

  HANDLE holder = OpenOrFail(u"\\docs\\a.txt");
  auto fcb = static_cast<PFCB>(FileObjectOf(holder)->FsContext);
  YQE4666R_RECORD record{};
  record.SlotNo = 7;
  fcb->YQE4666R = &record;
  EXPECT_EQ(Open(u"\\docs\\a.txt", &handle, FILE_WRITE_DATA | SYNCHRONIZE, kNonDir), STATUS_ACCESS_DENIED);
  fcb->YQE4666R = nullptr;
  EXPECT_THAT(TakeMessages(), testing::Contains("Detect append open YQE-4666 File. Name=a.txt(SlotNo=7)"));
  Close(holder);
}

// The privileged process is the one that registered, not a later process given the same id.
TEST_F(CreateTest, APrivilegedProcessIdOfAnotherProcessIsNotPrivileged) {
  jov::kernel::ProcessIdentity writer{1234, u"C:\\jov\\writer.exe", false, true, 5000000};
  {
    jov::kernel::CallerProcess as(writer);
    YmfsSetPrivilegedProcess(vcb_, PsGetCurrentProcess());
  }
  vcb_->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  HANDLE handle = nullptr;
  {
    jov::kernel::CallerProcess as(writer);
    EXPECT_EQ(Open(u"\\$\\docs\\a.txt", &handle), STATUS_SUCCESS);
    if (handle) Close(handle);
  }
  jov::kernel::ProcessIdentity later = writer;
  later.CreateTime += 10000000;
  {
    jov::kernel::CallerProcess as(later);
    EXPECT_EQ(Open(u"\\$\\docs\\a.txt", &handle), STATUS_OBJECT_PATH_NOT_FOUND);
  }
}

// Refused creations and write opens, with the report lines the user sees; a folder creation always
// ends in a line of its own.
TEST_F(CreateTest, RefusalsAndTheirReports) {
  struct RefusalCase {
    const char* what;
    std::u16string path;
    ACCESS_MASK access;
    ULONG options;
    ULONG disposition;
    ULONG reasons;
    Caller caller;
    NTSTATUS status;
    std::vector<std::string> reports;  // each line's beginning, in order
  };
  constexpr ACCESS_MASK kRead = FILE_READ_DATA | SYNCHRONIZE;
  constexpr ACCESS_MASK kWrite = FILE_WRITE_DATA | SYNCHRONIZE;
  constexpr ULONG kWornOut = RWKFS_WRITE_PROTECT_WORN_OUT, kFinalized = 0x1000;
  const std::string noSpace = "because the volume does not have enough space. File: ";
  const RefusalCase cases[] = {
      {"new file, worn out", u"\\docs\\f1", kRead, kNonDir, FILE_CREATE, kWornOut, Caller::Anyone, STATUS_ACCESS_DENIED,
       {"3 E: Creating the file failed " + noSpace + "f1 Error: 0x8B000003:"}},
      {"new file, finalized", u"\\docs\\f2", kRead, kNonDir, FILE_CREATE, kFinalized, Caller::Anyone,
       STATUS_ACCESS_DENIED, {}},
      {"new file, worn out, privileged", u"\\docs\\f3", kRead, kNonDir, FILE_CREATE, kWornOut, Caller::Privileged,
       STATUS_SUCCESS, {}},
      {"new folder, worn out", u"\\docs\\d1", kRead, kDir, FILE_CREATE, kWornOut, Caller::Anyone, STATUS_ACCESS_DENIED,
       {"3 E: Failed to create the folder " + noSpace + "d1 Error: 0x8A000001:",
        "3 E: Failed to create the folder. File: d1 UniqueID: 0 Error: 0x8A000001:"}},
      {"new folder, finalized", u"\\docs\\d2", kRead, kDir, FILE_OPEN_IF, kFinalized, Caller::Privileged,
       STATUS_ACCESS_DENIED,
       {"3 E: Failed to create the folder because the volume is read only. File: d2 Error: 0x8A000001:",
        "3 E: Failed to create the folder. File: d2 UniqueID: 0 Error: 0x8A000001:"}},
      {"new folder, worn out, privileged", u"\\docs\\d3", kRead, kDir, FILE_CREATE, kWornOut, Caller::Privileged,
       STATUS_SUCCESS, {"1 E: Created the folder. File: d3 UniqueID: "}},
      {"new folder", u"\\docs\\d4\\", kRead, kDir, FILE_CREATE, 0, Caller::Anyone, STATUS_SUCCESS,
       {"1 E: Created the folder. File: d4 UniqueID: "}},
      {"new folder, security access without the privilege", u"\\docs\\d5", kRead | ACCESS_SYSTEM_SECURITY, kDir,
       FILE_CREATE, 0, Caller::Anyone, STATUS_ACCESS_DENIED,
       {"3 E: Failed to create the folder. File: d5 UniqueID: 0 Error: 0x8A000001:"}},
      {"write open of a file, worn out", u"\\docs\\a.txt", kWrite, kNonDir, FILE_OPEN, kWornOut, Caller::Anyone,
       STATUS_ACCESS_DENIED, {"3 E: The volume does not have enough space. File: a.txt Error: 0x8B000003:"}},
      {"read open of a file, worn out", u"\\docs\\a.txt", kRead, kNonDir, FILE_OPEN, kWornOut, Caller::Anyone,
       STATUS_SUCCESS, {}},
      {"write open of a folder, worn out", u"\\docs", kWrite, kDir, FILE_OPEN, kWornOut, Caller::Anyone,
       STATUS_ACCESS_DENIED, {"3 E: The volume does not have enough space. File: docs Error: 0x8B000003:"}},
      {"write open of a file, finalized", u"\\docs\\a.txt", kWrite, kNonDir, FILE_OPEN, kFinalized, Caller::Privileged,
       STATUS_ACCESS_DENIED, {}},
      // Overwrite and supersede imply the rights they need, asked for or not.
      {"overwrite asking only to read, worn out", u"\\docs\\a.txt", kRead, kNonDir, FILE_OVERWRITE, kWornOut,
       Caller::Anyone, STATUS_ACCESS_DENIED,
       {"3 E: The volume does not have enough space. File: a.txt Error: 0x8B000003:"}},
      {"supersede asking only to read, finalized", u"\\docs\\a.txt", kRead, kNonDir, FILE_SUPERSEDE, kFinalized,
       Caller::Anyone, STATUS_ACCESS_DENIED, {}},
      {"security access without the privilege", u"\\docs\\f4", kRead | ACCESS_SYSTEM_SECURITY, kNonDir, FILE_CREATE, 0,
       Caller::Anyone, STATUS_ACCESS_DENIED, {}},
  };
  TakeReports();
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    Apply({c.path, c.disposition, c.options, c.status, "", c.caller});
    vcb_->MountInfo.WriteProtectReasonFlags = c.reasons;
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(c.path, &handle, c.access, c.options, c.disposition), c.status);
    if (handle) Close(handle);
    vcb_->MountInfo.WriteProtectReasonFlags = 0;
    Apply({});
    const std::vector<std::string> reports = TakeReports();
    ASSERT_EQ(reports.size(), c.reports.size()) << testing::PrintToString(reports);
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_THAT(reports[i], testing::StartsWith(c.reports[i]));
  }
  EXPECT_EQ(vcb_->OpenFileCount, 0u) << "a refused open left a count behind";
}

// A folder creation on a locked volume is refused with its report.
TEST_F(CreateTest, LockedVolumeRefusesAFolderWithAReport) {
  TakeReports();
  vcb_->VcbState |= VCB_STATE_FLAG_LOCKED;
  HANDLE handle = nullptr;
  EXPECT_EQ(Open(u"\\docs\\locked", &handle, FILE_READ_DATA | SYNCHRONIZE, kDir, FILE_CREATE), STATUS_ACCESS_DENIED);
  vcb_->VcbState &= ~VCB_STATE_FLAG_LOCKED;
  EXPECT_THAT(TakeReports(), testing::ElementsAre("3 E: Failed to create the folder because the volume is locked. File: "
                                                  "\\docs\\locked Error: 0x8A000001:"));
}

// The rights an overwrite implies are checked, not kept: the share record holds what the caller asked
// for, so that a later open that shares only reading is not refused for a write the caller never asked.
TEST_F(CreateTest, OverwriteKeepsTheCallersAccessInTheShareRecord) {
  HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(Open(u"\\docs\\a.txt", &first, FILE_READ_DATA | SYNCHRONIZE, kNonDir, FILE_OVERWRITE, FILE_SHARE_READ),
            STATUS_SUCCESS);
  EXPECT_EQ(Open(u"\\docs\\a.txt", &second, FILE_READ_DATA | SYNCHRONIZE, kNonDir, FILE_OPEN, FILE_SHARE_READ),
            STATUS_SUCCESS);
}

// Supersede and overwrite of a hidden or system file need the request to keep that attribute; a plain
// open does not.
TEST_F(CreateTest, HiddenOrSystemFileIsOverwrittenOnlyKeepingItsAttribute) {
  struct Case {
    ULONG fileAttributes, disposition, requested;
    NTSTATUS status;
  };
  constexpr ULONG kHidden = FILE_ATTRIBUTE_HIDDEN, kSystem = FILE_ATTRIBUTE_SYSTEM;
  const Case cases[] = {
      {kHidden, FILE_OVERWRITE, 0, STATUS_ACCESS_DENIED},
      {kHidden, FILE_OVERWRITE_IF, kSystem, STATUS_ACCESS_DENIED},
      {kHidden, FILE_SUPERSEDE, kHidden, STATUS_SUCCESS},
      {kHidden, FILE_OPEN, 0, STATUS_SUCCESS},
      {kSystem, FILE_SUPERSEDE, kHidden, STATUS_ACCESS_DENIED},
      {kSystem, FILE_OVERWRITE, kSystem | kHidden, STATUS_SUCCESS},
      {kHidden | kSystem, FILE_OVERWRITE_IF, kHidden, STATUS_ACCESS_DENIED},
      {kHidden | kSystem, FILE_OVERWRITE_IF, kHidden | kSystem, STATUS_SUCCESS},
      {0, FILE_OVERWRITE, 0, STATUS_SUCCESS},
  };
  constexpr ACCESS_MASK kAccess = FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE;
  constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // A holder handle keeps the control block, which carries the attributes the row gives it.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fileAttributes << " " << c.disposition << " " << c.requested);
    HANDLE holder = nullptr, handle = nullptr;
    ASSERT_EQ(Open(u"\\docs\\a.txt", &holder, FILE_READ_DATA | SYNCHRONIZE, kNonDir, FILE_OPEN, kShareAll),
              STATUS_SUCCESS);
    PFILE_OBJECT object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(holder, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&object), nullptr),
              STATUS_SUCCESS);
    auto fcb = static_cast<PFCB>(object->FsContext);
    ObDereferenceObject(object);
    fcb->FileAttributes = (fcb->FileAttributes & ~(kHidden | kSystem)) | c.fileAttributes;
    EXPECT_EQ(Open(u"\\docs\\a.txt", &handle, kAccess, kNonDir, c.disposition, kShareAll, nullptr, c.requested),
              c.status);
    if (handle) Close(handle);
    fcb->FileAttributes &= ~(kHidden | kSystem);
    Close(holder);
  }
}

// The object the walk finds is verified before its open: one waiting for verification is made good
// again, one not yet read or found bad is logged and left to its open routine.
TEST_F(CreateTest, TheFoundObjectIsVerifiedBeforeItsOpen) {
  struct Case {
    std::u16string path;
    ULONG options;
    ULONG condition;
    ULONG after;
  };
  const Case cases[] = {
      {u"\\docs\\a.txt", kNonDir, FcbNeedsToBeVerified, FcbGood},
      {u"\\docs", kDir, FcbNeedsToBeVerified, FcbGood},
      {u"\\docs\\a.txt", kNonDir, FcbNeedsToBeInitialized, FcbGood},
      {u"\\docs\\a.txt", kNonDir, FcbBad, FcbBad},
  };
  constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << jov::Utf16ToUtf8(c.path) << " condition " << c.condition);
    HANDLE holder = nullptr, handle = nullptr;
    ASSERT_EQ(Open(c.path, &holder, FILE_READ_DATA | SYNCHRONIZE, c.options, FILE_OPEN, kShareAll), STATUS_SUCCESS);
    PFILE_OBJECT object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(holder, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&object), nullptr),
              STATUS_SUCCESS);
    auto fcb = static_cast<PFCB>(object->FsContext);
    ObDereferenceObject(object);
    fcb->FcbCondition = c.condition;
    EXPECT_EQ(Open(c.path, &handle, FILE_READ_DATA | SYNCHRONIZE, c.options, FILE_OPEN, kShareAll), STATUS_SUCCESS);
    EXPECT_EQ(fcb->FcbCondition, c.after);
    if (handle) Close(handle);
    fcb->FcbCondition = FcbGood;
    Close(holder);
  }
}

// A file mapped as an image keeps its writers and deleters out while the mapping lasts; readers still
// open it, and a refused open leaves the counts as they were.
TEST_F(CreateTest, AMappedImageRefusesWritersAndDeleters) {
  constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE holder = nullptr, handle = nullptr;
  ASSERT_EQ(Open(u"\\docs\\b.txt", &holder, FILE_READ_DATA | FILE_EXECUTE | SYNCHRONIZE, kNonDir, FILE_OPEN, kShareAll),
            STATUS_SUCCESS);
  PFILE_OBJECT object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(holder, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&object), nullptr),
            STATUS_SUCCESS);
  auto fcb = static_cast<PFCB>(object->FsContext);
  jov::kernel::MmMapImageView(object);
  struct Case {
    ACCESS_MASK access;
    ULONG options;
    NTSTATUS status;
  };
  const Case cases[] = {
      {FILE_WRITE_DATA | SYNCHRONIZE, kNonDir, STATUS_SHARING_VIOLATION},
      {DELETE | SYNCHRONIZE, kNonDir | FILE_DELETE_ON_CLOSE, STATUS_CANNOT_DELETE},
      {FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE, kNonDir, STATUS_SUCCESS},
      {FILE_READ_DATA | SYNCHRONIZE, kNonDir, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access);
    EXPECT_EQ(Open(u"\\docs\\b.txt", &handle, c.access, c.options, FILE_OPEN, kShareAll), c.status);
    if (handle) Close(handle);
    EXPECT_EQ(fcb->OpenCount, 1u);
  }
  jov::kernel::MmUnmapImageView(object);
  EXPECT_EQ(Open(u"\\docs\\b.txt", &handle, FILE_WRITE_DATA | SYNCHRONIZE, kNonDir, FILE_OPEN, kShareAll),
            STATUS_SUCCESS);
  if (handle) Close(handle);
  ObDereferenceObject(object);
  Close(holder);
}

// A non-cached open of a file whose handles are all non-cached writes what the cache holds of it and
// drops it; while a cached handle is counted the cache is left to it. (Cached pages outlive their
// handles where a mapped view holds them; the cached writer here is counted as non-cached to stand for
// that.)
TEST_F(CreateTest, ANonCachedOpenWritesAndDropsTheCacheOnceNoHandleUsesIt) {
  constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  constexpr ULONG kSync = FILE_SYNCHRONOUS_IO_NONALERT | kNonDir;
  constexpr ULONG kNonCached = kSync | FILE_NO_INTERMEDIATE_BUFFERING;
  const std::string text = "written through the cache";
  HANDLE cached = nullptr, direct = nullptr;
  ASSERT_EQ(Open(u"\\docs\\a.txt", &cached, FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE, kSync, FILE_OPEN, kShareAll),
            STATUS_SUCCESS);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at{};
  ASSERT_EQ(ZwWriteFile(cached, nullptr, nullptr, nullptr, &iosb, const_cast<char*>(text.data()),
                        static_cast<ULONG>(text.size()), &at, nullptr),
            STATUS_SUCCESS);
  PFILE_OBJECT object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(cached, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&object), nullptr),
            STATUS_SUCCESS);
  auto fcb = static_cast<PFCB>(object->FsContext);
  ObDereferenceObject(object);
  ASSERT_GT(jov::kernel::CcDirtyBytes(), 0u);

  ASSERT_EQ(Open(u"\\docs\\a.txt", &direct, FILE_READ_DATA | SYNCHRONIZE, kNonCached, FILE_OPEN, kShareAll),
            STATUS_SUCCESS);
  EXPECT_GT(jov::kernel::CcDirtyBytes(), 0u) << "the cached handle still uses the cache";
  Close(direct);

  ++fcb->NonCachedUncleanCount;
  ASSERT_EQ(Open(u"\\docs\\a.txt", &direct, FILE_READ_DATA | SYNCHRONIZE, kNonCached, FILE_OPEN, kShareAll),
            STATUS_SUCCESS);
  --fcb->NonCachedUncleanCount;
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 0u);
  EXPECT_EQ(vcb_->VcbState & VCB_STATE_FLAG_PURGING_NONCACHED, 0u);
  std::vector<char> sector(2048);
  ASSERT_EQ(ZwReadFile(direct, nullptr, nullptr, nullptr, &iosb, sector.data(), 2048, &at, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(std::string(sector.data(), text.size()), text);
}

// A write-protection refusal with a hard reason flags the real device for verification.
TEST_F(CreateTest, HardWriteProtectionFlagsTheDeviceForVerification) {
  vcb_->MountInfo.WriteProtectReasonFlags = 0x80000;
  HANDLE handle = nullptr;
  EXPECT_EQ(Open(u"\\docs\\hard", &handle, FILE_READ_DATA | SYNCHRONIZE, kNonDir, FILE_CREATE), STATUS_ACCESS_DENIED);
  EXPECT_TRUE(vcb_->Vpb->RealDevice->Flags & DO_VERIFY_VOLUME);
  vcb_->Vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  vcb_->MountInfo.WriteProtectReasonFlags = 0;
}

}  // namespace
