// Opens through ZwCreateFile on a mounted cartridge of the tree: the outcome by disposition for an
// existing file, an existing directory, the root and an absent name, with the option flags, the name
// rules, the "\$\" prefix of the privileged process, and the finalizing and raw gates of the volume.
#include <gmock/gmock.h>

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

  PVCB vcb_ = nullptr;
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

}  // namespace
