// The names that leave a directory through the I/O manager go to the volume's tunnel cache: a deleted
// file's and a renamed file's names under their folder's key, keyed by the name the handle opened it
// by, with the file's creation time and its short name in lower case; a deleted or renamed folder's
// key leaves the cache.
#include <gmock/gmock.h>

#include <cstring>

#include "testing/mounted_driver_fixture.h"

namespace {

const std::vector<LaidEntry> kTunnelTree = {
    {u"dir", -1, true},                   // 0
    {u"Long Report.txt", 0, false, 100},  // 1
    {u"Second Report.txt", 0, false, 100},
    {u"Old Name.txt", 0, false, 100},
    {u"gone", -1, true},  // 4
    {u"inside.txt", 4, false, 10},
    {u"moved", -1, true},  // 6
    {u"kept.txt", 6, false, 10},
    {u"left.txt", 6, false, 10},
};

constexpr ACCESS_MASK kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES;

class NameTunnelTest : public MountedDriverFixture {
 protected:
  void SetUp() override {
    MountedDriverFixture::SetUp();
    MountTree(kTunnelTree);
  }

  struct Tunnelled {
    bool found = false;
    std::u16string shortName, longName;
    LONGLONG creation = 0;
  };
  Tunnelled Find(uint64_t directory, const std::u16string& name) {
    Tunnelled t;
    WCHAR shortBuffer[12] = {}, longBuffer[64] = {};
    std::u16string text = name;
    UNICODE_STRING key = jov::MakeUnicodeString(text);
    UNICODE_STRING s{0, sizeof(shortBuffer), shortBuffer}, l{0, sizeof(longBuffer), longBuffer};
    ULONG length = sizeof(t.creation);
    t.found = FsRtlFindInTunnelCache(&MountedVcb()->TunnelCache, directory, &key, &s, &l, &length, &t.creation);
    t.shortName.assign(s.Buffer, s.Length / sizeof(WCHAR));
    t.longName.assign(l.Buffer, l.Length / sizeof(WCHAR));
    return t;
  }

  // What the cache must hold for the file once it is gone: its names and creation time.
  struct Expected {
    std::u16string upperShort, lowerShort;
    LONGLONG creation;
  };
  static Expected Before(HANDLE file) {
    PFCB fcb = FcbOf(file);
    std::u16string upper(fcb->ShortName.Unicode.Buffer, fcb->ShortName.Unicode.Length / sizeof(WCHAR));
    std::u16string lower = upper;
    for (char16_t& c : lower) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    return {upper, lower, fcb->CreationTime.QuadPart};
  }

  void Delete(HANDLE handle) {
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(ZwSetInformationFile(handle, &iosb, &disposition, sizeof(disposition), FileDispositionInformation),
              STATUS_SUCCESS);
    CloseHandle(handle);
  }
  static NTSTATUS Rename(HANDLE handle, const std::u16string& name) {
    const ULONG bytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    std::vector<uint8_t> record(offsetof(FILE_RENAME_INFORMATION, FileName) + bytes + 2, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
    info->FileNameLength = bytes;
    std::memcpy(info->FileName, name.data(), bytes);
    IO_STATUS_BLOCK iosb{};
    return ZwSetInformationFile(handle, &iosb, record.data(), static_cast<ULONG>(record.size()), FileRenameInformation);
  }
};

// Deleted by the long name, by the short name, and renamed away: each old name is under the folder's
// key, keyed by the name the handle was opened by.
TEST_F(NameTunnelTest, ARemovedNameIsTunnelledWithItsCreationTimeAndLowerCaseShortName) {
  const uint64_t dir = UniqueIdOf(0);
  HANDLE byLong = Handle(u"\\dir\\Long Report.txt", kDeleteAccess);
  const Expected first = Before(byLong);
  ASSERT_NE(first.upperShort, first.lowerShort) << "a generated short name is stored in upper case";
  Delete(byLong);
  const Tunnelled deleted = Find(dir, u"LONG REPORT.TXT");
  ASSERT_TRUE(deleted.found);
  EXPECT_EQ(deleted.longName, u"Long Report.txt");
  EXPECT_EQ(deleted.shortName, first.lowerShort);
  EXPECT_EQ(deleted.creation, first.creation);
  EXPECT_FALSE(Find(dir, first.upperShort).found) << "keyed by the long name it was opened by";
  EXPECT_FALSE(Find(UniqueIdOf(4), u"Long Report.txt").found) << "under its own folder's key only";

  HANDLE probe = Handle(u"\\dir\\Second Report.txt");
  const Expected second = Before(probe);
  CloseHandle(probe);
  HANDLE byShort = Handle(u"\\dir\\" + second.upperShort, kDeleteAccess);
  Delete(byShort);
  const Tunnelled shortKeyed = Find(dir, second.lowerShort);
  ASSERT_TRUE(shortKeyed.found);
  EXPECT_EQ(shortKeyed.longName, u"Second Report.txt");
  EXPECT_EQ(shortKeyed.shortName, second.lowerShort);
  EXPECT_EQ(shortKeyed.creation, second.creation);
  EXPECT_FALSE(Find(dir, u"Second Report.txt").found) << "keyed by the short name it was opened by";

  HANDLE renamed = Handle(u"\\dir\\Old Name.txt", kDeleteAccess);
  const Expected old = Before(renamed);
  ASSERT_EQ(Rename(renamed, u"New Name.txt"), STATUS_SUCCESS);
  const Tunnelled oldName = Find(dir, u"old name.txt");
  ASSERT_TRUE(oldName.found);
  EXPECT_EQ(oldName.longName, u"Old Name.txt");
  EXPECT_EQ(oldName.shortName, old.lowerShort);
  EXPECT_EQ(oldName.creation, old.creation);
}

// A folder deleted or renamed takes the names tunnelled from it out of the cache.
TEST_F(NameTunnelTest, AFolderThatGoesTakesItsKeyAlong) {
  Delete(Handle(u"\\gone\\inside.txt", kDeleteAccess));
  ASSERT_TRUE(Find(UniqueIdOf(4), u"inside.txt").found);
  Delete(Handle(u"\\gone", kDeleteAccess, FILE_DIRECTORY_FILE));
  EXPECT_FALSE(Find(UniqueIdOf(4), u"inside.txt").found);

  Delete(Handle(u"\\moved\\left.txt", kDeleteAccess));
  ASSERT_TRUE(Find(UniqueIdOf(6), u"left.txt").found);
  HANDLE folder = Handle(u"\\moved", kDeleteAccess, FILE_DIRECTORY_FILE);
  ASSERT_EQ(Rename(folder, u"renamed"), STATUS_SUCCESS);
  EXPECT_FALSE(Find(UniqueIdOf(6), u"left.txt").found);
  EXPECT_FALSE(Find(0, u"moved").found) << "a folder's own name is not tunnelled";
}

}  // namespace
