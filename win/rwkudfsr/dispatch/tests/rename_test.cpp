// Renames and moves through the I/O manager on a mounted formatted cartridge: the node's names, parent,
// child lists and name trees after each case, the refusals, and the undo of a rename that fails while
// it changes the trees.
#include <gmock/gmock.h>

#include <cstring>

#include "dispatch/file_information.h"
#include "metadata_writer/fid_images.h"
#include "structures/name_tree.h"
#include "testing/fid_decoder.h"
#include "testing/mounted_driver_fixture.h"

namespace {

const std::vector<LaidEntry> kTree = {
    {u"a.txt", -1, false, 100},   // 0
    {u"b.txt", -1, false, 100},   // 1
    {u"ro.txt", -1, false, 10, 0x1084},
    {u"dir", -1, true},           // 3
    {u"inner.txt", 3, false, 10},  // 4
    {u"sub", 3, true},            // 5
    {u"other", -1, true},         // 6
    {u"deep.txt", 5, false, 10},  // 7
};

constexpr ACCESS_MASK kRenameAccess = DELETE | FILE_READ_ATTRIBUTES;

class RenameTest : public MountedDriverFixture {
 protected:
  void SetUp() override {
    MountedDriverFixture::SetUp();
    MountTree(kTree);
  }

  // FILE_RENAME_INFORMATION with the name; `stated` replaces the name's byte length when given, and
  // the record is `length` bytes long when given; `root` is its RootDirectory.
  static NTSTATUS Rename(HANDLE handle, const std::u16string& name, bool replace = false, ULONG stated = ~0u,
                         ULONG length = 0, HANDLE root = nullptr) {
    const ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    std::vector<uint8_t> record(offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes + 2, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
    info->ReplaceIfExists = replace;
    info->RootDirectory = root;
    info->FileNameLength = stated == ~0u ? nameBytes : stated;
    std::memcpy(record.data() + offsetof(FILE_RENAME_INFORMATION, FileName), name.data(), nameBytes);
    IO_STATUS_BLOCK iosb{};
    return ZwSetInformationFile(handle, &iosb, record.data(), length ? length : static_cast<ULONG>(record.size()),
                                FileRenameInformation);
  }
  static std::u16string Name(PFCB fcb) {
    return std::u16string(fcb->ExactCaseLongName.Buffer, fcb->ExactCaseLongName.Length / 2);
  }
  static std::u16string QueriedPath(HANDLE handle) {
    std::vector<uint8_t> out(512);
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(ZwQueryInformationFile(handle, &iosb, out.data(), static_cast<ULONG>(out.size()), FileNameInformation),
              STATUS_SUCCESS);
    ULONG length;
    std::memcpy(&length, out.data(), 4);
    return std::u16string(reinterpret_cast<const char16_t*>(out.data() + 4), length / 2);
  }
  // The child found in the directory's name tree under the (upper-case) name.
  static PFCB Find(PDCB dcb, std::u16string upper) {
    UNICODE_STRING name = jov::MakeUnicodeString(upper);
    return YmfsFindFcb(nullptr, dcb, &dcb->Specific.Dcb.NameTreeRoot, &name, nullptr);
  }
  static bool Listed(PDCB dcb, PFCB child) {
    for (PLIST_ENTRY e = dcb->Specific.Dcb.ChildList.Flink; e != &dcb->Specific.Dcb.ChildList; e = e->Flink) {
      if (e == &child->ParentDcbLinks) return true;
    }
    return false;
  }
  bool Exists(const std::u16string& path) {
    HANDLE handle = nullptr;
    const NTSTATUS status = OpenPath(path, &handle);
    if (NT_SUCCESS(status)) CloseHandle(handle);
    return NT_SUCCESS(status);
  }
};

TEST_F(RenameTest, SameDirectoryAndCaseOnly) {
  HANDLE file = Handle(u"\\a.txt", kRenameAccess);
  PFCB fcb = FcbOf(file);
  PDCB root = fcb->ParentDcb;
  ASSERT_EQ(Rename(file, u"c.txt"), STATUS_SUCCESS);
  EXPECT_EQ(Name(fcb), u"c.txt");
  EXPECT_EQ(Find(root, u"C.TXT"), fcb);
  EXPECT_EQ(Find(root, u"A.TXT"), nullptr);
  EXPECT_TRUE(root->FcbState & fileinfo::kDirEntriesDirty);
  EXPECT_TRUE(Exists(u"\\c.txt"));
  EXPECT_FALSE(Exists(u"\\a.txt"));
  EXPECT_EQ(QueriedPath(file), u"\\c.txt");

  ASSERT_EQ(Rename(file, u"C.TXT"), STATUS_SUCCESS);
  EXPECT_EQ(Name(fcb), u"C.TXT");
  EXPECT_EQ(Find(root, u"C.TXT"), fcb);

  root->FcbState &= ~fileinfo::kDirEntriesDirty;
  ASSERT_EQ(Rename(file, u"C.TXT"), STATUS_SUCCESS);
  EXPECT_FALSE(root->FcbState & fileinfo::kDirEntriesDirty) << "the same name changes nothing";
}

TEST_F(RenameTest, MovesAFileAndADirectoryWithItsSubtree) {
  HANDLE file = Handle(u"\\dir\\inner.txt", kRenameAccess);
  PFCB fcb = FcbOf(file);
  PDCB dir = fcb->ParentDcb;
  HANDLE otherHandle = Handle(u"\\other");
  PDCB other = FcbOf(otherHandle);
  CloseHandle(otherHandle);
  ASSERT_EQ(Rename(file, u"\\??\\E:\\other\\moved.txt"), STATUS_SUCCESS);
  EXPECT_EQ(fcb->ParentDcb, other);
  EXPECT_TRUE(Listed(other, fcb));
  EXPECT_FALSE(Listed(dir, fcb));
  EXPECT_EQ(Find(other, u"MOVED.TXT"), fcb);
  EXPECT_EQ(Find(dir, u"INNER.TXT"), nullptr);
  EXPECT_TRUE(other->FcbState & fileinfo::kDirEntriesDirty);
  EXPECT_TRUE(dir->FcbState & fileinfo::kDirEntriesDirty);
  EXPECT_EQ(QueriedPath(file), u"\\other\\moved.txt");
  CloseHandle(file);

  HANDLE sub = Handle(u"\\dir\\sub", kRenameAccess);
  PDCB subDcb = FcbOf(sub);
  ASSERT_FALSE(IsListEmpty(&subDcb->Specific.Dcb.ChildList));
  PFCB deep = CONTAINING_RECORD(subDcb->Specific.Dcb.ChildList.Flink, FCB, ParentDcbLinks);
  ASSERT_EQ(Rename(sub, u"\\??\\E:\\other\\sub2"), STATUS_SUCCESS);
  EXPECT_TRUE(Listed(subDcb, deep)) << "a moved directory keeps its children";
  EXPECT_TRUE(FcbOf(sub)->FcbState & fileinfo::kFeDirty);
  EXPECT_EQ(QueriedPath(Handle(u"\\other\\sub2\\deep.txt")), u"\\other\\sub2\\deep.txt");
  EXPECT_FALSE(Exists(u"\\dir\\sub"));
}

// A rename whose name is relative to an open directory (RootDirectory) moves the node below that
// directory; a name that is not relative, a handle that is no directory of the volume or no handle at all
// is refused and changes nothing.
TEST_F(RenameTest, RelativeToAnOpenDirectory) {
  HANDLE file = Handle(u"\\a.txt", kRenameAccess);
  PFCB fcb = FcbOf(file);
  PDCB root = fcb->ParentDcb;
  HANDLE dir = Handle(u"\\dir");
  HANDLE other = Handle(u"\\other");
  ASSERT_EQ(Rename(file, u"sub\\moved.txt", false, ~0u, 0, dir), STATUS_SUCCESS);
  EXPECT_EQ(QueriedPath(file), u"\\dir\\sub\\moved.txt");
  EXPECT_FALSE(Listed(root, fcb));
  ASSERT_EQ(Rename(file, u"a2.txt", false, ~0u, 0, other), STATUS_SUCCESS);
  EXPECT_EQ(fcb->ParentDcb, FcbOf(other));
  EXPECT_EQ(Find(FcbOf(other), u"A2.TXT"), fcb);
  EXPECT_TRUE(Exists(u"\\other\\a2.txt"));

  HANDLE plain = Handle(u"\\b.txt");
  struct Refusal {
    const char* what;
    std::u16string name;
    HANDLE root;
    NTSTATUS status;
  };
  const Refusal refusals[] = {
      {"a full path", u"\\dir\\x.txt", dir, STATUS_OBJECT_NAME_INVALID},
      {"an empty name", u"", dir, STATUS_OBJECT_NAME_INVALID},
      {"a path below a missing folder", u"none\\x.txt", dir, STATUS_OBJECT_PATH_NOT_FOUND},
      {"a file as the folder", u"x.txt", plain, STATUS_OBJECT_PATH_NOT_FOUND},
      {"no handle", u"x.txt", reinterpret_cast<HANDLE>(0x7777), STATUS_INVALID_HANDLE},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Rename(file, r.name, false, ~0u, 0, r.root), r.status);
    EXPECT_EQ(QueriedPath(file), u"\\other\\a2.txt");
  }
}

TEST_F(RenameTest, DirectoryMovesRefused) {
  HANDLE deep = Handle(u"\\dir\\sub\\deep.txt");
  HANDLE dir = Handle(u"\\dir", kRenameAccess);
  EXPECT_EQ(Rename(dir, u"\\??\\E:\\other\\dir"), STATUS_ACCESS_DENIED) << "an open file below";
  CloseHandle(deep);
  EXPECT_EQ(Rename(dir, u"\\??\\E:\\dir\\sub\\x"), STATUS_INVALID_PARAMETER) << "into its own subtree";
  EXPECT_TRUE(Exists(u"\\dir\\sub\\deep.txt"));
  EXPECT_EQ(Rename(Handle(u"", kRenameAccess), u"root"), STATUS_INVALID_PARAMETER);
}

TEST_F(RenameTest, ReplaceAClosedFileNotAnOpenOne) {
  PVCB vcb = MountedVcb();
  HANDLE a = Handle(u"\\a.txt", kRenameAccess);
  const ULONG64 id = FcbOf(a)->UniqueID;
  HANDLE b = Handle(u"\\b.txt");
  EXPECT_EQ(Rename(a, u"b.txt", true), STATUS_ACCESS_DENIED) << "b.txt is open";
  EXPECT_EQ(Rename(a, u"b.txt", false), STATUS_OBJECT_NAME_COLLISION);
  CloseHandle(b);
  const ULONG files = vcb->FileCounts;
  ASSERT_EQ(Rename(a, u"b.txt", true), STATUS_SUCCESS);
  EXPECT_EQ(vcb->FileCounts, files - 1);
  EXPECT_EQ(FcbOf(Handle(u"\\b.txt"))->UniqueID, id);
  EXPECT_FALSE(Exists(u"\\a.txt"));
}

TEST_F(RenameTest, CollisionsAndReservedNames) {
  HANDLE a = Handle(u"\\a.txt", kRenameAccess);
  EXPECT_EQ(Rename(a, u"other", true), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(Rename(a, u"ro.txt", true), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(Rename(a, u"$"), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Rename(a, u"$$"), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Rename(a, u"x:y"), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Rename(a, std::u16string(128, u'n')), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Name(FcbOf(a)), u"a.txt");
  HANDLE inner = Handle(u"\\dir\\inner.txt", kRenameAccess);
  EXPECT_EQ(Rename(inner, u"$"), STATUS_SUCCESS) << "an ordinary name outside the root";
  EXPECT_EQ(Rename(inner, u"$$"), STATUS_SUCCESS);
}

// The caller's FileNameLength is checked against the record it came in.
TEST_F(RenameTest, NameLongerThanItsBufferOrOdd) {
  HANDLE a = Handle(u"\\a.txt", kRenameAccess);
  EXPECT_EQ(Rename(a, u"c.txt", false, 400), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Rename(a, u"c.txt", false, 9), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Rename(a, u"c.txt", false, 10, offsetof(FILE_RENAME_INFORMATION, FileName) + 8), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Rename(a, u"c.txt", false, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Name(FcbOf(a)), u"a.txt");
}

// The identifiers the metadata writer records for a directory: (name in 8-bit form, characteristics).
std::vector<std::pair<std::string, UCHAR>> FidImage(PDCB dcb) {
  IRP_CONTEXT context{};
  context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  std::vector<std::pair<std::string, UCHAR>> fids;
  for (PLIST_ENTRY e = dcb->Specific.Dcb.ChildList.Flink; e != &dcb->Specific.Dcb.ChildList; e = e->Flink) {
    PFCB child = CONTAINING_RECORD(e, FCB, ParentDcbLinks);
    if (!YmfsFidIsRecorded(child)) continue;
    UCHAR buffer[YMFS_MAX_FID_SIZE] = {};
    YmfsMakeFidFromFcb(&context, child, 0, FALSE, buffer);
    const auto fid = jov::rwkudfsr::testing::DecodeFid(buffer);
    fids.emplace_back(std::string(fid.identifier.begin() + 1, fid.identifier.end()), fid.characteristics);
  }
  return fids;
}

// What the metadata writer records for both directories after a move and an attribute change.
TEST_F(RenameTest, MovedEntryIsInTheTargetsIdentifiers) {
  HANDLE file = Handle(u"\\dir\\inner.txt", kRenameAccess | FILE_WRITE_ATTRIBUTES);
  PDCB dir = FcbOf(file)->ParentDcb;
  ASSERT_EQ(Rename(file, u"\\??\\E:\\other\\moved.txt"), STATUS_SUCCESS);
  FILE_BASIC_INFORMATION basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_HIDDEN;
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(ZwSetInformationFile(file, &iosb, &basic, sizeof(basic), FileBasicInformation), STATUS_SUCCESS);
  using Fids = std::vector<std::pair<std::string, UCHAR>>;
  EXPECT_EQ(FidImage(FcbOf(file)->ParentDcb), (Fids{{"moved.txt", 0x01}}));
  EXPECT_EQ(FidImage(dir), (Fids{{"sub", 0x02}}));
}

// A move may not leave anything deeper than 64 levels: the moved node's depth (1 for a file, its
// levels of directories for a directory) and the directories from the target up to the root. The
// target is put deep by a chain of directories above it.
TEST_F(RenameTest, MoveDepthSixtyFourAndSixtyFive) {
  HANDLE otherHandle = Handle(u"\\other");
  PDCB other = FcbOf(otherHandle);
  CloseHandle(otherHandle);
  PDCB root = other->ParentDcb;
  std::vector<FCB> chain(62);
  std::vector<ERESOURCE> resources(chain.size());
  std::vector<FCB_NONPAGED> nonPaged(chain.size());
  for (size_t i = 0; i < chain.size(); ++i) {
    ExInitializeResourceLite(&resources[i]);
    chain[i].Header.NodeTypeCode = YMFS_NTC_DCB;
    chain[i].Header.Resource = &resources[i];
    chain[i].NonPaged = &nonPaged[i];
    chain[i].Vcb = root->Vcb;
  }
  for (const char16_t* name : {u"a.txt", u"dir"}) {
    const std::u16string path = std::u16string(u"\\") + name;
    HANDLE node = Handle(path, kRenameAccess);
    const ULONG depth = YmfsIsFile(FcbOf(node)) ? 1 : YmfsGetSubtreeDepth(nullptr, MountedVcb(), FcbOf(node));
    // The target, `above - 2` directories of the chain and the root above the node.
    for (ULONG above : {65u - depth, 64u - depth}) {
      const ULONG links = above - 2;
      for (ULONG i = 0; i < links; ++i) chain[i].ParentDcb = i + 1 < links ? &chain[i + 1] : root;
      other->ParentDcb = &chain[0];
      const NTSTATUS status = Rename(node, u"\\??\\E:\\other" + path);
      other->ParentDcb = root;
      EXPECT_EQ(status, above + depth > 64 ? STATUS_DISK_FULL : STATUS_SUCCESS) << jov::Utf16ToUtf8(path) << above;
    }
    EXPECT_EQ(FcbOf(node)->ParentDcb, other);
  }
  for (auto& resource : resources) ExDeleteResourceLite(&resource);
}

// A failure while the names change leaves the node under its old name and parent, marked bad.
TEST_F(RenameTest, FailureWhileNamesChangeLeavesTheOldNameMarkedBad) {
  HANDLE file = Handle(u"\\dir\\inner.txt", kRenameAccess);
  PFCB fcb = FcbOf(file);
  PDCB dir = fcb->ParentDcb;
  // The new name's stored copy cannot be had.
  jov::PoolFailAllocation(jov::PoolTag("MqFB"), 2);
  const NTSTATUS status = Rename(file, u"\\??\\E:\\other\\moved.txt");
  const ULONG injected = jov::PoolInjectedFailures();
  jov::PoolClearFailures();
  ASSERT_EQ(injected, 1u);
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Name(fcb), u"inner.txt");
  EXPECT_EQ(fcb->ParentDcb, dir);
  EXPECT_TRUE(Listed(dir, fcb));
  EXPECT_EQ(Find(dir, u"INNER.TXT"), fcb);
  EXPECT_EQ(fcb->FcbCondition, FcbBad);
}

}  // namespace
