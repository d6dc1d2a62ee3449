// The file node list, a directory's child list and the hash lists on a mounted cartridge whose tree
// holds directories, files, a reserved file, a file marked delete-on-close and a file with a named
// stream: count then list, cut lists, path resolution and its refusals.
#include "structures/extent_map.h"
#include "structures/file_entry.h"
#include "support/driver_pool.h"
#include "testing/private_control_fixture.h"

namespace {

constexpr ULONG kNode = sizeof(RWKFS_FILE_NODE_INFO);
constexpr ULONG kChild = sizeof(RWKFS_DIRECTORY_CHILD_NODE_INFO);

struct Entry {
  ULONG64 id, parent, size;
  std::u16string name;
};

class NodeListsTest : public PrivateControlFixture {
 protected:
  void SetUp() override {
    PrivateControlFixture::SetUp();
    Mount();
    vcb_ = MountedVcb();
    PDCB root = vcb_->RootDcb;
    docs_ = AddNode(root, u"docs", 10, true);
    a_ = AddNode(docs_, u"a.txt", 11, false, 100);
    b_ = AddNode(docs_, u"b.txt", 12, false, 7);
    b_->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
    sub_ = AddNode(docs_, u"sub", 13, true);
    c_ = AddNode(sub_, u"c.txt", 14, false, 5);
    reserved_ = AddNode(root, u"reserved", 15, false);
    reserved_->FcbState |= FCB_STATE_PROXY_FILE;
    ++vcb_->UncountedFileCounts;
    main_ = AddNode(root, u"main.bin", 16, false, 9);
    // A named stream of main.bin: its stream directory and the stream are counted, never listed.
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    context.Vcb = vcb_;
    const auto dirFid = jov::rwkudfsr::testing::udf::NamedFid(u"streams", 0x80, 0, 0x02);
    const auto streamFid = jov::rwkudfsr::testing::udf::NamedFid(u"ads", 0x81, 17);
    PDCB streams =
        YmfsCreateDcb(&context, vcb_, nullptr, static_cast<ULONG>(dirFid.size()), dirFid.data() + 16, TRUE, main_);
    ASSERT_NE(streams, nullptr);
    streams->FcbCondition = FcbGood;
    PFCB stream = YmfsCreateFcb(&context, vcb_, streams, static_cast<ULONG>(streamFid.size()), streamFid.data() + 16);
    ASSERT_NE(stream, nullptr);
    stream->FcbCondition = FcbGood;
    ++vcb_->DirCounts;
    ++vcb_->StreamDirCounts;
    ++vcb_->FileCounts;
    ++vcb_->StreamFileCounts;
    volume_ = OpenHandle();
  }

  // The volume protected from change through the volume handle (as the protect request leaves it).
  void Protect() { vcb_->CcbProtectVolume = CcbOf(volume_); }

  static std::vector<UCHAR> PathInput(const std::u16string& path, bool terminated = true) {
    std::vector<UCHAR> in((path.size() + (terminated ? 1 : 0)) * 2, 0);
    std::memcpy(in.data(), path.data(), path.size() * 2);
    return in;
  }
  Reply List(ULONG code, const std::u16string& path, std::vector<UCHAR>& out) {
    std::vector<UCHAR> in = PathInput(path);
    return Send(volume_, code, in.data(), static_cast<ULONG>(in.size()), out.data(), static_cast<ULONG>(out.size()));
  }
  static RWKFS_FILE_NODE_LIST Head(const std::vector<UCHAR>& out) {
    RWKFS_FILE_NODE_LIST head;
    std::memcpy(&head, out.data(), sizeof(head));
    return head;
  }
  static std::vector<Entry> Nodes(const std::vector<UCHAR>& out, ULONG count) {
    std::vector<Entry> entries;
    for (ULONG i = 0; i < count; ++i) {
      RWKFS_FILE_NODE_INFO info;
      std::memcpy(&info, out.data() + 8 + i * kNode, kNode);
      std::u16string name(info.FileName, 130);
      name.resize(name.find(u'\0') == std::u16string::npos ? name.size() : name.find(u'\0'));
      entries.push_back({info.UniqueID, info.ParentUniqueID, info.FileSize, name});
    }
    return entries;
  }

  PVCB vcb_ = nullptr;
  HANDLE volume_ = nullptr;
  PFCB docs_, a_, b_, sub_, c_, reserved_, main_;
};

TEST_F(NodeListsTest, FileNodeListNeedsProtectionOrExclusiveAccess) {
  std::vector<UCHAR> out(8);
  EXPECT_EQ(List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\", out).status, STATUS_ACCESS_DENIED);
  jov::kernel::CallerProcess caller(Program());
  ASSERT_EQ(Send(volume_, RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\", out).status, STATUS_SUCCESS);
}

TEST_F(NodeListsTest, FileNodeListCountThenList) {
  Protect();
  std::vector<UCHAR> out(8);
  Reply reply = List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\", out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.information, 8u);
  const ULONG total = Head(out).TotalNumOfFileNode;
  EXPECT_EQ(total, 7u);
  EXPECT_EQ(Head(out).NumOfFileNodeReturnedCount, 0u);

  out.assign(8 + kNode * total, 0);
  reply = List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\", out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.information, out.size());
  EXPECT_EQ(Head(out).NumOfFileNodeReturnedCount, total);
  const std::vector<Entry> nodes = Nodes(out, total);
  const ULONG64 rootId = vcb_->RootDcb->UniqueID;
  const std::vector<std::tuple<ULONG64, ULONG64, ULONG64, std::u16string>> expected = {
      {rootId, 0, 0, u"\\"}, {10, rootId, 0, u"docs"}, {11, 10, 100, u"a.txt"},     {12, 10, 7, u"b.txt"},
      {13, 10, 0, u"sub"},   {14, 13, 5, u"c.txt"},    {16, rootId, 9, u"main.bin"}};
  ASSERT_EQ(nodes.size(), expected.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i].id, std::get<0>(expected[i])) << i;
    EXPECT_EQ(nodes[i].parent, std::get<1>(expected[i])) << i;
    EXPECT_EQ(nodes[i].size, std::get<2>(expected[i])) << i;
    EXPECT_EQ(nodes[i].name, std::get<3>(expected[i])) << i;
  }

  // One entry short: the list is cut and says so.
  out.assign(8 + kNode * total - 1, 0xEE);
  reply = List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\", out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(Head(out).NumOfFileNodeReturnedCount, total - 1);
  EXPECT_EQ(reply.information, 8 + kNode * (total - 1));
  EXPECT_EQ(out.back(), 0xEE);
}

// Counters below the tree's true size: the list is cut at the buffer and its total grows to what the
// walk found, so the cut shows.
TEST_F(NodeListsTest, FileNodeListWithCountersBelowTheTree) {
  Protect();
  vcb_->FileCounts -= 3;
  std::vector<UCHAR> out(8 + kNode * 4, 0);
  const Reply reply = List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\", out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(Head(out).NumOfFileNodeReturnedCount, 4u);
  EXPECT_EQ(Head(out).TotalNumOfFileNode, 7u);
  const std::vector<Entry> nodes = Nodes(out, 4);
  EXPECT_EQ(nodes[3].id, 12u);  // entries are never overwritten
  // Counters that would fall below zero report zero, not a wrapped total.
  vcb_->FileCounts = 0;
  vcb_->DirCounts = 0;
  out.assign(8, 0);
  ASSERT_EQ(List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\docs\\sub", out).status, STATUS_SUCCESS);
  EXPECT_EQ(Head(out).TotalNumOfFileNode, 2u);
}

TEST_F(NodeListsTest, FileNodeListOfOneFile) {
  Protect();
  std::vector<UCHAR> out(8 + kNode, 0);
  Reply reply = List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\docs\\A.TXT", out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(Head(out).TotalNumOfFileNode, 7u);
  EXPECT_EQ(Head(out).NumOfFileNodeReturnedCount, 1u);
  EXPECT_EQ(Nodes(out, 1)[0].name, u"a.txt");
  EXPECT_EQ(Nodes(out, 1)[0].size, 100u);
  // A buffer that cannot hold the entry is refused and left alone.
  out.assign(8 + kNode - 1, 0xEE);
  reply = List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\docs\\a.txt", out);
  EXPECT_EQ(reply.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(out, std::vector<UCHAR>(8 + kNode - 1, 0xEE));
  out.assign(8 + kNode, 0);
  EXPECT_EQ(List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\reserved", out).status, STATUS_NO_SUCH_FILE);
}

TEST_F(NodeListsTest, PathResolution) {
  Protect();
  struct PathCase {
    std::u16string path;
    NTSTATUS status;
  };
  const PathCase cases[] = {
      {u"", STATUS_NO_SUCH_FILE},
      {u"\\docs\\\\a.txt", STATUS_OBJECT_NAME_INVALID},
      {u"\\" + std::u16string(256, u'n'), STATUS_OBJECT_NAME_INVALID},
      {u"\\" + std::u16string(255, u'n'), STATUS_NO_SUCH_FILE},
      {u"\\docs\\a.txt\\x", STATUS_NO_SUCH_FILE},
      {u"\\docs\\missing", STATUS_NO_SUCH_FILE},
      {u"\\docs\\sub", STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    std::vector<UCHAR> out(8);
    EXPECT_EQ(List(RWKFSCTL_GET_FILE_NODE_LIST, c.path, out).status, c.status) << jov::Utf16ToUtf8(c.path);
  }
  // A path that fills the input without a NUL is the whole input.
  std::vector<UCHAR> in = PathInput(u"\\docs", false), out(8);
  EXPECT_EQ(Send(volume_, RWKFSCTL_GET_FILE_NODE_LIST, in.data(), static_cast<ULONG>(in.size()), out.data(), 8).status,
            STATUS_SUCCESS);
  EXPECT_EQ(Send(volume_, RWKFSCTL_GET_FILE_NODE_LIST, in.data(), 1, out.data(), 8).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Send(volume_, RWKFSCTL_GET_FILE_NODE_LIST, in.data(), 2, out.data(), 7).status, STATUS_BUFFER_TOO_SMALL);
}

TEST_F(NodeListsTest, LongNamesAreCutAndNotTerminated) {
  Protect();
  // A name longer than the entries hold (the tree's own names are made shorter than this).
  std::u16string name(140, u'L');
  PFCB fcb = AddNode(sub_, u"long", 30, false, 1);
  const UNICODE_STRING own = fcb->ExactCaseLongName;
  fcb->ExactCaseLongName = jov::MakeUnicodeString(name);
  jov::TerminationHandler restore([&] { fcb->ExactCaseLongName = own; });
  std::vector<UCHAR> out(8 + 3 * kNode, 0xEE);
  ASSERT_EQ(List(RWKFSCTL_GET_FILE_NODE_LIST, u"\\docs\\sub", out).status, STATUS_SUCCESS);
  ASSERT_EQ(Head(out).NumOfFileNodeReturnedCount, 3u);
  const UCHAR* entry = out.data() + 8 + 2 * kNode;
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(entry + 28), 128), std::u16string(128, u'L'));
  EXPECT_EQ(entry[28 + 256], 0xEE);
  std::vector<UCHAR> children(8 + 3 * kChild, 0xEE);
  ASSERT_EQ(List(RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, u"\\docs\\sub", children).status, STATUS_SUCCESS);
  ASSERT_EQ(Head(children).NumOfFileNodeReturnedCount, 3u);
  const UCHAR* last = children.data() + 8 + 2 * kChild;
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(last + 48), 128), std::u16string(128, u'L'));
}

TEST_F(NodeListsTest, DirectoryChildList) {
  std::vector<UCHAR> out(8);
  Reply reply = List(RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, u"\\docs", out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(Head(out).TotalNumOfFileNode, 4u);
  EXPECT_EQ(Head(out).NumOfFileNodeReturnedCount, 0u);
  EXPECT_EQ(reply.information, 8u);

  // Slots of the data: runs recorded on discs 1 and 3.
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&a_->ExtMcb, 0, 0x2000, 32, YMD_AD_INTERPRET_ALLOC_REC, 1, FALSE));
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&a_->ExtMcb, 32, 0x4000, 32, YMD_AD_INTERPRET_ALLOC_REC, 3, FALSE));
  a_->CreationTime.QuadPart = 1111;
  a_->LastWriteTime.QuadPart = 2222;
  out.assign(8 + 4 * kChild, 0);
  reply = List(RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, u"\\docs", out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  ASSERT_EQ(Head(out).NumOfFileNodeReturnedCount, 3u);  // the directory, a.txt and sub; b.txt is being deleted
  EXPECT_EQ(reply.information, 8 + 3 * kChild);
  std::vector<RWKFS_DIRECTORY_CHILD_NODE_INFO> infos(3);
  std::memcpy(infos.data(), out.data() + 8, 3 * kChild);
  EXPECT_EQ(infos[0].UniqueID, 10u);
  EXPECT_EQ(infos[1].UniqueID, 11u);
  EXPECT_EQ(infos[1].ZoneIdMask, 0x000E);
  EXPECT_EQ(infos[1].CreationTime, 1111u);
  EXPECT_EQ(infos[1].LastWriteTime, 2222u);
  EXPECT_EQ(infos[1].FileSize, 100u);
  EXPECT_EQ(infos[2].UniqueID, 13u);
  EXPECT_EQ(infos[2].ZoneIdMask, 0);

  EXPECT_EQ(List(RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, u"\\docs\\a.txt", out).status, STATUS_INVALID_PARAMETER);
  sub_->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
  EXPECT_EQ(List(RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, u"\\docs\\sub", out).status, STATUS_NO_SUCH_FILE);
}

TEST_F(NodeListsTest, ReservedFilesOnlyForThePrivilegedProcess) {
  std::vector<UCHAR> out(8 + 4 * kChild, 0);
  ASSERT_EQ(List(RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, u"\\", out).status, STATUS_SUCCESS);
  EXPECT_EQ(Head(out).TotalNumOfFileNode, 4u);
  EXPECT_EQ(Head(out).NumOfFileNodeReturnedCount, 3u);
  vcb_->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  vcb_->PrivilegedProcessID = reinterpret_cast<HANDLE>(4321);
  {
    jov::kernel::CallerProcess caller(Program(5555));
    ASSERT_EQ(List(RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, u"\\", out).status, STATUS_SUCCESS);
    EXPECT_EQ(Head(out).NumOfFileNodeReturnedCount, 3u);
  }
  jov::kernel::CallerProcess caller(Program(4321));
  ASSERT_EQ(List(RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, u"\\", out).status, STATUS_SUCCESS);
  EXPECT_EQ(Head(out).NumOfFileNodeReturnedCount, 4u);
}

// ---- Hash lists ----

class HashListTest : public NodeListsTest {
 protected:
  static void AddHash(PFCB fcb, USHORT type, USHORT length, UCHAR fill) {
    auto entry = static_cast<PFILE_HASH_ENTRY>(
        YmfsRtlAllocatePoolWithTag(YMFS_POOL_NONPAGED, FILE_HASH_ENTRY_HEADER + length, jov::PoolTag("Mq46")));
    entry->HashType = type;
    entry->HashLength = length;
    std::memset(entry->Hash, fill, length);
    InsertTailList(&fcb->HashEaList, &entry->Links);
  }
  Reply Hashes(UCHAR type, const std::u16string& path, std::vector<UCHAR>& out) {
    std::vector<UCHAR> in = PathInput(path);
    in.insert(in.begin(), {type, 0});
    return Send(volume_, RWKFSCTL_GET_HASH_LIST, in.data(), static_cast<ULONG>(in.size()), out.data(),
                static_cast<ULONG>(out.size()));
  }
  static RWKFS_HASH_LIST HashHead(const std::vector<UCHAR>& out) {
    RWKFS_HASH_LIST head;
    std::memcpy(&head, out.data(), sizeof(head));
    return head;
  }
};

TEST_F(HashListTest, OneFileCountThenList) {
  AddHash(a_, 3, 16, 0xA1);
  AddHash(a_, 3, 16, 0xA2);
  std::vector<UCHAR> out(12);
  Reply reply = Hashes(0, u"\\docs\\a.txt", out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.information, 12u);
  EXPECT_EQ(HashHead(out).TotalNumOfHashInfo, 2u);
  EXPECT_EQ(HashHead(out).TotalHashListLength, 64u);
  EXPECT_EQ(HashHead(out).NumOfHashReturned, 0u);
  out.assign(12 + 64, 0);
  reply = Hashes(0, u"\\docs\\a.txt", out);
  EXPECT_EQ(reply.information, 76u);
  EXPECT_EQ(HashHead(out).NumOfHashReturned, 2u);
  RWKFS_HASH_LIST_ENTRY_HEAD second;
  std::memcpy(&second, out.data() + 12 + 32, sizeof(second));
  EXPECT_EQ(second.UniqueID, 11u);
  EXPECT_EQ(second.HashType, 3);
  EXPECT_EQ(second.HashLength, 16);
  EXPECT_EQ(out[12 + 32 + 16], 0xA2);
  // One byte short: the second entry is left out, and counted.
  out.assign(12 + 63, 0);
  reply = Hashes(0, u"\\docs\\a.txt", out);
  EXPECT_EQ(HashHead(out).NumOfHashReturned, 1u);
  EXPECT_EQ(HashHead(out).TotalHashListLength, 64u);
  EXPECT_EQ(reply.information, 12u + 32);
}

TEST_F(HashListTest, EntrySizesAreRoundedToFourBytes) {
  AddHash(a_, 3, 20, 1);
  AddHash(c_, 3, 21, 2);
  std::vector<UCHAR> out(12);
  ASSERT_EQ(Hashes(0, u"\\docs\\a.txt", out).status, STATUS_SUCCESS);
  EXPECT_EQ(HashHead(out).TotalHashListLength, 36u);
  ASSERT_EQ(Hashes(0, u"\\docs\\sub\\c.txt", out).status, STATUS_SUCCESS);
  EXPECT_EQ(HashHead(out).TotalHashListLength, 40u);
}

TEST_F(HashListTest, DirectoryWalks) {
  // The root's children: docs (an entry without hash), main.bin without hash; the root and the
  // reserved file give none.
  std::vector<UCHAR> out(12 + 64, 0);
  Reply reply = Hashes(1, u"\\", out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(HashHead(out).TotalNumOfHashInfo, 2u);
  EXPECT_EQ(HashHead(out).NumOfHashReturned, 2u);
  EXPECT_EQ(reply.information, 12u + 32);
  // The whole subtree: docs, a, b (marked for deletion, still listed), sub, c, main.bin.
  ASSERT_EQ(Hashes(2, u"\\", out).status, STATUS_SUCCESS);
  EXPECT_EQ(HashHead(out).TotalNumOfHashInfo, 6u);
  EXPECT_EQ(HashHead(out).TotalHashListLength, 96u);
  EXPECT_EQ(HashHead(out).NumOfHashReturned, 4u);
  // A later, smaller entry is still written after an earlier one that did not fit.
  AddHash(a_, 3, 20, 1);  // 36 bytes
  out.assign(12 + 16 + 20, 0);
  ASSERT_EQ(Hashes(1, u"\\docs", out).status, STATUS_SUCCESS);  // the directory, a (36), b (16), sub (16)
  EXPECT_EQ(HashHead(out).TotalNumOfHashInfo, 4u);
  EXPECT_EQ(HashHead(out).NumOfHashReturned, 2u);
  RWKFS_HASH_LIST_ENTRY_HEAD second;
  std::memcpy(&second, out.data() + 12 + 16, sizeof(second));
  EXPECT_EQ(second.UniqueID, 12u);
}

TEST_F(HashListTest, Refusals) {
  std::vector<UCHAR> out(12);
  EXPECT_EQ(Hashes(0, u"\\docs", out).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Hashes(1, u"\\docs\\a.txt", out).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Hashes(2, u"\\docs\\a.txt", out).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Hashes(3, u"\\docs", out).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Hashes(3, u"\\nothing", out).status, STATUS_NO_SUCH_FILE);
  out.resize(11);
  EXPECT_EQ(Hashes(1, u"\\docs", out).status, STATUS_BUFFER_TOO_SMALL);
  const UCHAR in[4] = {1, 0, '\\', 0};
  out.resize(12);
  EXPECT_EQ(Send(volume_, RWKFSCTL_GET_HASH_LIST, in, 4, out.data(), 12).status, STATUS_BUFFER_TOO_SMALL);
}

}  // namespace
