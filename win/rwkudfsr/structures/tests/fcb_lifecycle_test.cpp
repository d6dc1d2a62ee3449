#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/stand_ins.h"
#include "testing/lifecycle_fixture.h"
#include "structures/name_tree.h"
#include "structures/osta_unicode.h"
#include "testing/udf_image_writer.h"

namespace jov::rwkudfsr::testing {
namespace {

std::u16string Text(const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / sizeof(WCHAR)); }

class FcbLifecycleTest : public LifecycleTest {
 protected:
  PFCB Find(PDCB parent, std::u16string upperName) {
    UNICODE_STRING name{static_cast<USHORT>(upperName.size() * 2), static_cast<USHORT>(upperName.size() * 2),
                        upperName.data()};
    return YmfsFindFcb(&context_, parent, &parent->Specific.Dcb.NameTreeRoot, &name, nullptr);
  }
};

TEST_F(FcbLifecycleTest, FileSetDescriptorChecksDecideTheRoot) {
  struct Case {
    const char* what;
    void (*change)(udf::Fsd&);
    BOOLEAN result;
    bool rootBuilt;
    ULONG mountStatus;
  };
  const Case cases[] = {
      {"good", [](udf::Fsd&) {}, TRUE, true, 0},
      {"interchange level 2", [](udf::Fsd& f) { f.interchangeLevel = 2; }, TRUE, true, 0x80000100},
      {"no root ICB", [](udf::Fsd& f) { f.rootIcbLength = 0; }, FALSE, true, 0x80000100},
      {"no stream directory", [](udf::Fsd& f) { f.systemStreamIcbLength = 0; }, TRUE, true, 0},
      {"character set list 2", [](udf::Fsd& f) { f.maxCharSetList = 2; }, FALSE, false, 0},
      {"file set number 1", [](udf::Fsd& f) { f.fileSetNumber = 1; }, FALSE, false, 0},
      {"descriptor number 1", [](udf::Fsd& f) { f.fileSetDescriptorNumber = 1; }, FALSE, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vcb_->MountInfo = {};
    udf::Fsd fsd = Fsd();
    c.change(fsd);
    EXPECT_EQ(Root(fsd), c.result);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, c.mountStatus);
    ASSERT_EQ(vcb_->RootDcb != nullptr, c.rootBuilt);
    if (!c.rootBuilt) continue;
    PDCB root = vcb_->RootDcb;
    EXPECT_EQ(root->Header.NodeTypeCode, YMFS_NTC_ROOT_DCB);
    EXPECT_EQ(root->FeRsn, 2u);
    EXPECT_EQ(root->FeSize, fsd.rootIcbLength);
    EXPECT_EQ(Text(root->FullFileName), u"\\");
    EXPECT_EQ(root->FileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(root->FcbCondition, FcbNeedsToBeInitialized);
    EXPECT_TRUE(YmfsTearDownFcbTree(&context_, vcb_));
    vcb_->RootDcb = nullptr;
  }
}

TEST_F(FcbLifecycleTest, ASecondRootMarksTheVolumeRaw) {
  ASSERT_TRUE(Root());
  PDCB first = vcb_->RootDcb;
  EXPECT_EQ(Raised([&] { Root(); }), STATUS_DISK_CORRUPT_ERROR);
  EXPECT_EQ(vcb_->RootDcb, first);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

TEST_F(FcbLifecycleTest, NodesFromIdentifiersAreOrderedNamedAndLinked) {
  ASSERT_TRUE(Root());
  PDCB root = vcb_->RootDcb;
  PDCB docs = Dir(root, u"Docs", 9);
  PFCB readme = File(root, u"ReadMe.txt", 4);
  PFCB inner = File(docs, u"inner.bin", 20);
  ASSERT_TRUE(docs && readme && inner);

  EXPECT_EQ(Children(root), (std::vector<PFCB>{readme, docs}));
  EXPECT_EQ(docs->Header.NodeTypeCode, YMFS_NTC_DCB);
  EXPECT_EQ(readme->Header.NodeTypeCode, YMFS_NTC_FCB);
  EXPECT_EQ(inner->ParentDcb, docs);
  EXPECT_EQ(readme->FeRsn, 104u);
  EXPECT_EQ(readme->FeSize, udf::kSector);
  EXPECT_EQ(readme->UniqueID, 4u);
  EXPECT_EQ(readme->FcbCondition, FcbNeedsToBeInitialized);
  EXPECT_EQ(readme->FirstAedRsn, 0xFFFFFFFFu);
  EXPECT_EQ(readme->Header.IsFastIoPossible, FastIoIsPossible);
  EXPECT_EQ(docs->FileCharacteristics, udf::kCharDirectory);
  EXPECT_EQ(Text(docs->FullFileName), u"\\Docs");
  EXPECT_EQ(Find(root, u"README.TXT"), readme);
  EXPECT_EQ(Find(root, u"DOCS"), docs);
  EXPECT_EQ(Find(docs, u"INNER.BIN"), inner);
}

TEST_F(FcbLifecycleTest, MalformedIdentifiersAreRefusedWithoutATrace) {
  ASSERT_TRUE(Root());
  PDCB root = vcb_->RootDcb;
  udf::Bytes longName = udf::NamedFid(u"abc", 10, 5);
  longName[19] = 200;  // the name would run past the descriptor
  udf::Bytes longImplementationUse = udf::NamedFid(u"abc", 10, 6);
  longImplementationUse[36] = 0xF0;
  for (const udf::Bytes& fid : {longName, longImplementationUse, udf::Bytes(30, 0)}) {
    EXPECT_EQ(Create(root, fid, false), nullptr);
  }
  // A name that cannot be decoded raises; the half-built node leaves nothing behind.
  udf::Fid undecodable;
  undecodable.identifier = {7, 'a', 'b'};
  undecodable.uniqueId = 7;
  EXPECT_EQ(Raised([&] { Create(root, undecodable.Build(), false); }), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Children(root).empty());
  EXPECT_EQ(root->Specific.Dcb.NameTreeRoot, nullptr);
}

TEST_F(FcbLifecycleTest, DetachedStreamNodesLeaveTheMainFileIntact) {
  ASSERT_TRUE(Root());
  PFCB main = File(vcb_->RootDcb, u"main", 5);
  PDCB streams = StreamDir(main);
  PFCB stream = File(streams, u"s", 0);
  ASSERT_TRUE(stream);
  main->UncleanCount = 1;
  YmfsDetachStreamFcb(&context_, &stream);
  EXPECT_EQ(stream, nullptr);
  YmfsDetachStreamFcb(&context_, &streams);
  EXPECT_EQ(streams, nullptr);
  EXPECT_EQ(main->StreamDcb, nullptr);
  EXPECT_TRUE(main->FcbState & FCB_STATE_HAS_STREAMS);
  EXPECT_EQ(main->UncleanCount, 1u);
  main->FcbState &= ~FCB_STATE_HAS_STREAMS;
}

TEST_F(FcbLifecycleTest, CollisionsRenameTheTranslatedSide) {
  StartLog(1);
  ASSERT_TRUE(Root());
  PDCB root = vcb_->RootDcb;
  // First the translated name, then a file recorded under the translation itself: the holder is renamed.
  PFCB translated = File(root, u"a:b", 5);
  ASSERT_TRUE(translated);
  const std::u16string shown = Text(translated->ExactCaseLongName);
  PFCB literal = File(root, shown, 6);
  ASSERT_TRUE(literal);
  // The other order: the new node is renamed.
  WCHAR translation[UDF_TRANSLATED_NAME_BUFFER_CHARS] = {};
  const LONG length = UDFTransName(translation, u"c?d", 3);
  PFCB literal2 = File(root, std::u16string(translation, length), 7);
  PFCB translated2 = File(root, u"c?d", 8);
  ASSERT_TRUE(literal2 && translated2);
  const std::u16string translated2Name = Text(translated2->ExactCaseLongName);
  EXPECT_EQ(Text(literal->ExactCaseLongName), shown);
  EXPECT_NE(Text(translated->ExactCaseLongName), shown);

  EXPECT_EQ(Children(root), (std::vector<PFCB>{translated, literal, literal2, translated2}));
  for (PFCB node : Children(root)) {
    std::u16string upper = Text(node->LongName.Unicode);
    EXPECT_EQ(Find(root, upper), node) << jov::Utf16ToUtf8(upper);
  }
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0u);
  const auto lines = StopLog();
  int collided = 0, reconstructed = 0;
  for (const auto& line : lines) {
    collided += line.message.find("is collided with already exit file") != std::string::npos;
    reconstructed += line.message.find("File name is reconstructed. New Name: ") != std::string::npos;
  }
  EXPECT_EQ(collided, 2);
  EXPECT_EQ(reconstructed, 2);
}

TEST_F(FcbLifecycleTest, ACollisionOfTwoRecordedNamesFailsTheCreation) {
  ASSERT_TRUE(Root());
  PDCB root = vcb_->RootDcb;
  PFCB first = File(root, u"same", 5);
  EXPECT_EQ(File(root, u"same", 6), nullptr);
  EXPECT_EQ(Children(root), std::vector<PFCB>{first});
  EXPECT_EQ(Find(root, u"SAME"), first);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
  EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

TEST_F(FcbLifecycleTest, AStreamDirectoryNeedsItsMainFile) {
  ASSERT_TRUE(Root());
  EXPECT_EQ(StreamDir(nullptr), nullptr);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

TEST_F(FcbLifecycleTest, DeletingAMainFileOrphansItsOpenStream) {
  ASSERT_TRUE(Root());
  PFCB main = File(vcb_->RootDcb, u"main.dat", 5);
  PDCB streams = StreamDir(main);
  ASSERT_TRUE(streams);
  EXPECT_EQ(main->StreamDcb, streams);
  EXPECT_TRUE(main->FcbState & FCB_STATE_HAS_STREAMS);
  PFCB closed1 = File(streams, u"one", 0);
  PFCB open = File(streams, u"two", 0);
  PFCB closed2 = File(streams, u"three", 0);
  ASSERT_TRUE(closed1 && open && closed2);
  EXPECT_TRUE(YmfsIsStream(open));
  EXPECT_EQ(open->MainFcb, main);
  open->OpenCount = 1;

  YmfsDeleteFcb(&context_, &main, FALSE, FALSE);
  EXPECT_EQ(main, nullptr);
  EXPECT_EQ(Children(streams), std::vector<PFCB>{open});
  EXPECT_TRUE(open->FcbState & FCB_STATE_DELETE_ON_CLOSE);
  EXPECT_EQ(open->MainFcb, nullptr);
  EXPECT_EQ(streams->MainFcb, nullptr);
  EXPECT_TRUE(Children(vcb_->RootDcb).empty());

  // Its close deletes the orphaned stream directory as well, with no main file to update.
  open->OpenCount = 0;
  YmfsDeleteFcb(&context_, &open, FALSE, FALSE);
  EXPECT_EQ(open, nullptr);
}

TEST_F(FcbLifecycleTest, TheLastStreamTakesItsDirectoryUnlessItWasBad) {
  ASSERT_TRUE(Root());
  for (bool bad : {false, true}) {
    SCOPED_TRACE(bad ? "bad stream" : "good stream");
    PFCB main = File(vcb_->RootDcb, bad ? u"b" : u"a", bad ? 6 : 5);
    PDCB streams = StreamDir(main);
    PFCB stream = File(streams, u"s", 0);
    ASSERT_TRUE(stream);
    if (bad) stream->FcbState |= FCB_STATE_BAD;
    YmfsDeleteFcb(&context_, &stream, FALSE, FALSE);
    if (bad) {
      EXPECT_EQ(main->StreamDcb, streams);
      EXPECT_TRUE(streams->FcbState & FCB_STATE_BAD);
    } else {
      EXPECT_EQ(main->StreamDcb, nullptr);
      EXPECT_FALSE(main->FcbState & FCB_STATE_HAS_STREAMS);
    }
  }
}

TEST_F(FcbLifecycleTest, DeletionClearsTheRecoveryEntryAsTheCartridgeMemoryAllows) {
  struct Case {
    const char* what;
    bool listed;            // the file is on the cartridge's list
    bool writeRefused;      // the cartridge memory refuses writes
    UCHAR conditionsError;  // the cartridge memory's conditions failed before: its list is not available
    size_t writes;          // the writes of the cartridge memory (three attempts at most)
    UCHAR cmError;
    ULONG changes;              // the volume's change mask afterwards
    std::vector<ULONG> listAfter;  // the cartridge's list afterwards (count, then entries)
  };
  const std::vector<Case> cases = {
      {"cleared", true, false, 0, 1, 0, 0, {0}},
      // Every attempt refused; the change and the write's own stamp stay pending.
      {"write refused", true, true, 0, 3, 1, YMFS_CM_CHANGED_1500 | CM_CHANGE_0804, {1, 5}},
      {"not on the list", false, false, 0, 0, 0, 0, {0}},
      {"list not available", true, false, 1, 0, 1, 0, {1, 5}},
  };
  ASSERT_TRUE(Root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vcb_->CMConditionsError = 0;
    PFCB file = File(vcb_->RootDcb, u"f", 5);
    if (c.listed) Listed(file);
    file->InRecoveryReqList = 1;
    vcb_->CMConditionsError = c.conditionsError;
    vcb_->CMCache.ulCMChgInfo = 0;
    drive_->ClearJournal();
    if (c.writeRefused) {
      jov::emu::Fault fault;
      fault.opcode = 0xDB;
      fault.times = -1;
      fault.sense = {4, 0x44, 0};
      drive_->AddFault(fault);
    }
    YmfsDeleteFcb(&context_, &file, FALSE, TRUE);
    size_t writes = 0;
    const jov::emu::Journal journal = drive_->journal();
    for (const auto& e : journal.entries()) writes += e.opcode() == 0xDB;
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(vcb_->CMConditionsError, c.cmError);
    EXPECT_EQ(vcb_->CMCache.ulCMChgInfo, c.changes);
    drive_->ClearFaults();
    EXPECT_EQ(CartridgeRecoveryList(&context_, vcb_), c.listAfter);
    // The next case starts from an empty list on the cartridge and in the volume.
    vcb_->CMConditionsError = 0;
    UCHAR record[YMFS_CM_IMAGE_SIZE];
    ASSERT_EQ(RwkfsrReadAttributeForCM(&context_, vcb_, record, sizeof(record), TRUE, TRUE), STATUS_SUCCESS);
    UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
    value[CM_1500_RECOVERY_LIST_NUM] = 0;
    for (ULONG i = 0; i < YMFS_MAX_RECOVERY_REQ_FILES; ++i) CMPutUlong(value + CM_1500_RECOVERY_LIST + 4 * i, 0);
    vcb_->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
    ASSERT_EQ(RwkfsrWriteAttributeForCM(&context_, vcb_, record, sizeof(record), TRUE), STATUS_SUCCESS);
    vcb_->ulRecoveryReqListNum = 0;
    for (PFCB& entry : vcb_->RecoveryReqList) entry = nullptr;
  }
}

TEST_F(FcbLifecycleTest, AnOpenNodeIsNeverDeleted) {
  ASSERT_TRUE(Root());
  PFCB file = File(vcb_->RootDcb, u"busy", 5);
  file->OpenCount = 1;
  EXPECT_EQ(Raised([&] { YmfsDeleteFcb(&context_, &file, FALSE, FALSE); }), STATUS_DISK_CORRUPT_ERROR);
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

// A filter's context on a stream, counting the frees of its contexts.
struct CountedContext {
  FSRTL_PER_STREAM_CONTEXT context{};
  int* frees = nullptr;
};

void FreeCounted(PVOID context) { ++*static_cast<CountedContext*>(context)->frees; }

TEST_F(FcbLifecycleTest, FilterContextsGoWithTheirNode) {
  ASSERT_TRUE(Root());
  PFCB main = File(vcb_->RootDcb, u"main", 5);
  PDCB streams = StreamDir(main);
  PFCB stream = File(streams, u"s", 0);
  PDCB dir = Dir(vcb_->RootDcb, u"dir", 6);
  PFCB other = File(vcb_->RootDcb, u"other", 7);
  int frees = 0;
  std::vector<std::unique_ptr<CountedContext>> contexts;
  for (PFCB node : {main, streams, stream, dir, other}) {
    contexts.push_back(std::make_unique<CountedContext>());
    contexts.back()->context.FreeCallback = FreeCounted;
    contexts.back()->frees = &frees;
    ASSERT_EQ(FsRtlInsertPerStreamContext(&node->Header, &contexts.back()->context), STATUS_SUCCESS);
  }
  // A detached stream and stream directory, a deleted file with its streams, a deleted directory.
  YmfsDetachStreamFcb(&context_, &stream);
  EXPECT_EQ(frees, 1);
  YmfsDetachStreamFcb(&context_, &streams);
  EXPECT_EQ(frees, 2);
  YmfsDeleteFcb(&context_, &main, FALSE, FALSE);
  YmfsDeleteFcb(&context_, &dir, FALSE, FALSE);
  EXPECT_EQ(frees, 4);
  YmfsDeleteFcb(&context_, &other, FALSE, FALSE);
  EXPECT_EQ(frees, 5);
}

TEST_F(FcbLifecycleTest, TeardownStopsAtAnOpenFile) {
  ASSERT_TRUE(Root());
  PDCB root = vcb_->RootDcb;
  PDCB a = Dir(root, u"a", 1);
  PDCB b = Dir(a, u"b", 2);
  File(b, u"closed", 3);
  PFCB open = File(b, u"open", 4);
  PDCB c = Dir(root, u"c", 9);
  open->UncleanCount = 1;
  EXPECT_FALSE(YmfsTearDownFcbTree(&context_, vcb_));
  EXPECT_EQ(vcb_->RootDcb, root);
  EXPECT_EQ(Children(root), (std::vector<PFCB>{a, c}));
  EXPECT_EQ(Children(a), std::vector<PFCB>{b});
  EXPECT_EQ(Children(b), std::vector<PFCB>{open});
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_TEARDOWN_DELETE);
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
