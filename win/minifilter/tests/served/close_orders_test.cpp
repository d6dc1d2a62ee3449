// A served file's writer and a reader attached to it, closed in both orders: every count the opens
// raised comes back, the volume reference of the virtual lock goes, and no file stays open at the
// writer handler.
#include "served_road_fixture.h"

using namespace jov::jovmf;

namespace {

class CloseOrdersTest : public ServedRoadFixture {};

TEST_F(CloseOrdersTest, WriterAndAttachedReaderClosedInEitherOrderLeaveNothingRaised) {
  StartSession();
  PDRULMF_INSTANCE_CONTEXT c = ConnectedInstanceContext(u"\\Device\\CdRom0");
  ASSERT_NE(c, nullptr);
  const ULONG vpbReferences = c->Vpb->ReferenceCount;
  for (const bool writerFirst : {true, false}) {
    SCOPED_TRACE(writerFirst ? "writer closes first" : "reader closes first");
    const std::u16string name = writerFirst ? u"\\one.bin" : u"\\two.bin";
    HANDLE writer = nullptr, reader = nullptr;
    ASSERT_EQ(OpenAs(name, &writer, kWrite, FILE_CREATE, FILE_SHARE_READ), STATUS_SUCCESS);
    ASSERT_EQ(WriteAt(writer, 0, Pattern(4000, 7)), STATUS_SUCCESS);
    ASSERT_EQ(OpenAs(name, &reader, FILE_READ_DATA, FILE_OPEN, kShareWithWriter), STATUS_SUCCESS);
    // Each file object references the volume; the writer's open also holds the virtual lock (one
    // more reference), the attached reader takes no lock of its own.
    EXPECT_EQ(c->OpenFileCount, 1);
    EXPECT_EQ(c->VirtualFileOpenCount, 1);
    EXPECT_EQ(c->VirtualLockVolumeCount, 1);
    EXPECT_EQ(c->Vpb->ReferenceCount, vpbReferences + 2 + 1);
    EXPECT_EQ(Globals.FcbCount, 1);
    EXPECT_EQ(Globals.CcbCount, 2);
    Close(writerFirst ? writer : reader);
    // The reader reads on after the writer went (with a handle of its own).
    if (writerFirst) {
      std::vector<uint8_t> got;
      EXPECT_EQ(ReadAt(reader, 1000, 500, &got), STATUS_SUCCESS);
      const std::vector<uint8_t> written = Pattern(4000, 7);
      EXPECT_EQ(got, std::vector<uint8_t>(written.begin() + 1000, written.begin() + 1500));
    }
    Close(writerFirst ? reader : writer);
    EXPECT_EQ(c->OpenFileCount, 0);
    EXPECT_EQ(c->VirtualFileOpenCount, 0);
    EXPECT_EQ(c->VirtualLockVolumeCount, 0);
    EXPECT_EQ(c->Vpb->ReferenceCount, vpbReferences);
    EXPECT_EQ(c->CurrentWriteFileObject, nullptr);
    EXPECT_EQ(Globals.FcbCount, 0);
    EXPECT_EQ(Globals.CcbCount, 0);
    EXPECT_EQ(client_.model.OpenHandles(), 0u);
  }
  FltReleaseContext(c);
}

}  // namespace
