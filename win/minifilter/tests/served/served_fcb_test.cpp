// The file control block of a served file as others see it: the share state of the file's opens
// (the writer's and the readers attached to it), and the header at the front of the file object's
// context, which upper filters read.
#include "kernel/fsrtl.h"
#include "served_road_fixture.h"

using namespace jov::jovmf;

namespace {

class ServedFcbTest : public ServedRoadFixture {};

// A reader of the file being written is attached only when its access and sharing and the opens
// already there allow each other; a refused open leaves the share state as it was, and a closed
// reader takes its part out of it.
TEST_F(ServedFcbTest, OpensOfTheFileBeingWrittenMustAllowEachOther) {
  StartSession();
  struct Case {
    const char* what;
    ULONG writerShare;
    ACCESS_MASK access;
    ULONG share;
    NTSTATUS expected;
  };
  constexpr ULONG kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const Case cases[] = {
      {"reader sharing all", FILE_SHARE_READ, FILE_READ_DATA, kAll, STATUS_SUCCESS},
      {"writer shares nothing", 0, FILE_READ_DATA, kAll, STATUS_SHARING_VIOLATION},
      {"reader denies the writer's write", FILE_SHARE_READ, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
       STATUS_SHARING_VIOLATION},
      {"reader denies the writer's delete", FILE_SHARE_READ, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
       STATUS_SHARING_VIOLATION},
      {"delete the writer does not share", FILE_SHARE_READ, DELETE, kAll, STATUS_SHARING_VIOLATION},
      {"delete the writer shares", FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_READ_DATA | DELETE, kAll, STATUS_SUCCESS},
      {"attributes only", 0, FILE_READ_ATTRIBUTES, 0, STATUS_SUCCESS},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = u"\\share" + std::u16string(1, static_cast<char16_t>(u'a' + n++)) + u".bin";
    HANDLE writer = nullptr, reader = nullptr, again = nullptr;
    ASSERT_EQ(OpenAs(name, &writer, kWrite, FILE_CREATE, c.writerShare), STATUS_SUCCESS);
    ASSERT_EQ(WriteAt(writer, 0, Pattern(1000, 9)), STATUS_SUCCESS);
    client_.ClearPackets();
    EXPECT_EQ(OpenAs(name, &reader, c.access, FILE_OPEN, c.share), c.expected);
    // Attached or refused, the writer handler is never asked to open the file again.
    EXPECT_TRUE(client_.PacketsOf(jov::drulport::Code::CREATE_FILE).empty());
    if (reader) {
      // Its share state goes with its close: the same open again is attached again.
      Close(reader);
      EXPECT_EQ(OpenAs(name, &again, c.access, FILE_OPEN, c.share), STATUS_SUCCESS);
      if (again) Close(again);
    }
    // The writer keeps writing whatever was refused.
    EXPECT_EQ(WriteAt(writer, 1000, Pattern(100, 10)), STATUS_SUCCESS);
    Close(writer);
  }
  EXPECT_EQ(Globals.FcbCount, 0);
  EXPECT_EQ(Globals.CcbCount, 0);
}

// A second writer of the file being written is refused whatever the first one shares: the writer
// handler writes one file through one open.
TEST_F(ServedFcbTest, ASecondWriterIsRefusedWhateverIsShared) {
  StartSession();
  for (const ULONG share : {ULONG{0}, ULONG{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    HANDLE writer = nullptr, second = nullptr;
    ASSERT_EQ(OpenAs(u"\\twice.bin", &writer, kWrite, FILE_OVERWRITE_IF, share), STATUS_SUCCESS);
    EXPECT_EQ(OpenAs(u"\\twice.bin", &second, kWrite, FILE_OPEN, share), STATUS_ACCESS_DENIED);
    Close(writer);
  }
}

// Upper filters read a served file's sizes and resources through the header its file objects point
// to, as they do for any file; per-stream contexts of filters are not taken on served files.
TEST_F(ServedFcbTest, TheHeaderShowsTheFileAsItIsWritten) {
  StartSession();
  HANDLE writer = nullptr;
  ASSERT_EQ(OpenAs(u"\\header.bin", &writer, kWrite, FILE_CREATE, FILE_SHARE_READ), STATUS_SUCCESS);
  ASSERT_EQ(WriteAt(writer, 0, Pattern(5000, 1)), STATUS_SUCCESS);
  PFILE_OBJECT file = FileObjectOf(writer);
  ASSERT_NE(file, nullptr);
  auto* header = static_cast<PFSRTL_ADVANCED_FCB_HEADER>(file->FsContext);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->FileSize.QuadPart, 5000);
  EXPECT_EQ(header->AllocationSize.QuadPart, 6144);
  EXPECT_EQ(header->ValidDataLength.QuadPart, 0);
  // Its resources and the fast mutex of its sizes are there to take.
  ASSERT_NE(header->Resource, nullptr);
  EXPECT_TRUE(ExAcquireResourceSharedLite(header->Resource, TRUE));
  ExReleaseResourceLite(header->Resource);
  ASSERT_NE(header->FastMutex, nullptr);
  ExAcquireFastMutex(header->FastMutex);
  ExReleaseFastMutex(header->FastMutex);
  // A filter's per-stream context is refused, and none is found.
  FSRTL_PER_STREAM_CONTEXT context{};
  context.OwnerId = &context;
  EXPECT_EQ(FsRtlInsertPerStreamContext(header, &context), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(FsRtlLookupPerStreamContextInternal(header, &context, nullptr), nullptr);
  Close(writer);
}

}  // namespace
