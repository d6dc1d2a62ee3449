// Change notification (watched directory and subtree, filters, kept changes, cleanup, delete-pending,
// buffers too small, cancelled requests) and the name routines (dissection, wildcards, equality).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "kernel/fsrtl_report.h"
#include "kernel/io_cancel.h"
#include "kernel/kernel.h"

namespace {

struct Request {
  PIRP irp;
  KEVENT done;
  IO_STATUS_BLOCK iosb;
  std::vector<UCHAR> buffer;
};

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FsRtlNotifyInitializeSync(&sync_);
    InitializeListHead(&list_);
  }
  void TearDown() override {
    for (PVOID owner : owners_) FsRtlNotifyCleanup(sync_, &list_, owner);
    FsRtlNotifyUninitializeSync(&sync_);
    EXPECT_EQ(sync_, nullptr);
    for (auto& request : requests_) IoFreeIrp(request->irp);
  }

  Request* Watch(PVOID owner, std::u16string directory, bool tree, ULONG filter, ULONG bufferLength,
                 PFILE_OBJECT handle = nullptr) {
    auto request = std::make_unique<Request>();
    request->buffer.assign(bufferLength + 16, 0xCD);  // 16 guard bytes past the buffer
    request->irp = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(request->irp);
    KeInitializeEvent(&request->done, NotificationEvent, FALSE);
    request->irp->UserEvent = &request->done;
    request->irp->UserIosb = &request->iosb;
    request->irp->UserBuffer = request->buffer.data();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request->irp);
    stack->MajorFunction = IRP_MJ_DIRECTORY_CONTROL;
    stack->MinorFunction = IRP_MN_NOTIFY_CHANGE_DIRECTORY;
    stack->Parameters.NotifyDirectory.Length = bufferLength;
    stack->Parameters.NotifyDirectory.CompletionFilter = filter;
    stack->FileObject = handle;
    UNICODE_STRING name = jov::MakeUnicodeString(directory);
    FsRtlNotifyFullChangeDirectory(sync_, &list_, owner, &name, tree, FALSE, filter, request->irp, nullptr, nullptr);
    owners_.push_back(owner);
    requests_.push_back(std::move(request));
    return requests_.back().get();
  }
  void Report(std::u16string path, ULONG filter, ULONG action) {
    UNICODE_STRING name = jov::MakeUnicodeString(path);
    USHORT offset = static_cast<USHORT>((path.rfind(u'\\') + 1) * sizeof(WCHAR));
    FsRtlNotifyFullReportChange(sync_, &list_, &name, offset, nullptr, nullptr, filter, action, nullptr);
  }
  static bool Done(Request* request) { return KeReadStateEvent(&request->done) != 0; }
  // The records of a completed request, as (action, name) pairs.
  static std::vector<std::pair<ULONG, std::u16string>> Records(Request* request) {
    std::vector<std::pair<ULONG, std::u16string>> records;
    if (request->iosb.Information == 0) return records;
    for (ULONG at = 0;;) {
      auto* record = reinterpret_cast<PFILE_NOTIFY_INFORMATION>(request->buffer.data() + at);
      records.emplace_back(record->Action, std::u16string(record->FileName, record->FileNameLength / sizeof(WCHAR)));
      if (!record->NextEntryOffset) break;
      at += record->NextEntryOffset;
    }
    return records;
  }

  PNOTIFY_SYNC sync_ = nullptr;
  LIST_ENTRY list_{};
  std::vector<PVOID> owners_;
  std::vector<std::unique_ptr<Request>> requests_;
};

int ccbs[4];

TEST_F(NotifyTest, ChangesReachTheWatchersOfTheirDirectoryAndFilter) {
  Request* dir = Watch(&ccbs[0], u"\\Docs", false, FILE_NOTIFY_CHANGE_FILE_NAME, 256);
  Request* tree = Watch(&ccbs[1], u"\\", true, FILE_NOTIFY_CHANGE_FILE_NAME, 256);
  Request* sizes = Watch(&ccbs[2], u"\\Docs", false, FILE_NOTIFY_CHANGE_SIZE, 256);
  Request* sibling = Watch(&ccbs[3], u"\\Doc", true, FILE_NOTIFY_CHANGE_FILE_NAME, 256);

  Report(u"\\DOCS\\Sub\\deep.txt", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  EXPECT_FALSE(Done(dir)) << "a change below the directory is not the directory's own";
  ASSERT_TRUE(Done(tree));
  EXPECT_EQ(tree->iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(Records(tree), (std::vector<std::pair<ULONG, std::u16string>>{{FILE_ACTION_ADDED, u"DOCS\\Sub\\deep.txt"}}));

  Report(u"\\Docs\\a.txt", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_REMOVED);
  ASSERT_TRUE(Done(dir));
  EXPECT_EQ(Records(dir), (std::vector<std::pair<ULONG, std::u16string>>{{FILE_ACTION_REMOVED, u"a.txt"}}));
  EXPECT_FALSE(Done(sizes)) << "filter";
  EXPECT_FALSE(Done(sibling)) << "\\Doc is not a parent of \\Docs";
  EXPECT_EQ(dir->buffer[dir->iosb.Information + 4], 0xCD);
}

TEST_F(NotifyTest, ChangesWithoutAWaitingRequestAreKeptForTheNext) {
  Request* first = Watch(&ccbs[0], u"\\Docs", false, FILE_NOTIFY_CHANGE_NAME, 64);
  Report(u"\\Docs\\one", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  ASSERT_TRUE(Done(first));
  Report(u"\\Docs\\two", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  Report(u"\\Docs\\three", FILE_NOTIFY_CHANGE_DIR_NAME, FILE_ACTION_REMOVED);
  Request* second = Watch(&ccbs[0], u"\\Docs", false, FILE_NOTIFY_CHANGE_NAME, 64);
  ASSERT_TRUE(Done(second)) << "completes at once with what was kept";
  EXPECT_EQ(Records(second), (std::vector<std::pair<ULONG, std::u16string>>{{FILE_ACTION_ADDED, u"two"},
                                                                            {FILE_ACTION_REMOVED, u"three"}}));
  // More than the last buffer could hold: the next request is told to enumerate again.
  for (int i = 0; i < 10; ++i) Report(u"\\Docs\\file" + std::u16string(1, u'0' + i), FILE_NOTIFY_CHANGE_FILE_NAME, 1);
  Request* third = Watch(&ccbs[0], u"\\Docs", false, FILE_NOTIFY_CHANGE_NAME, 64);
  ASSERT_TRUE(Done(third));
  EXPECT_EQ(third->iosb.Status, STATUS_NOTIFY_ENUM_DIR);
  EXPECT_EQ(third->iosb.Information, 0u);
}

TEST_F(NotifyTest, ARecordThatDoesNotFitTheBufferIsNeverWrittenPastIt) {
  Request* tiny = Watch(&ccbs[0], u"\\", false, FILE_NOTIFY_CHANGE_FILE_NAME, 20);
  Report(u"\\a-name-longer-than-the-buffer.txt", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  ASSERT_TRUE(Done(tiny));
  EXPECT_EQ(tiny->iosb.Status, STATUS_NOTIFY_ENUM_DIR);
  EXPECT_EQ(tiny->buffer, std::vector<UCHAR>(36, 0xCD));
  // A report whose name offset lies outside its own name reaches nobody.
  Request* next = Watch(&ccbs[0], u"\\", false, FILE_NOTIFY_CHANGE_FILE_NAME, 20);
  std::u16string path = u"\\x";
  UNICODE_STRING name = jov::MakeUnicodeString(path);
  FsRtlNotifyFullReportChange(sync_, &list_, &name, 200, nullptr, nullptr, FILE_NOTIFY_CHANGE_FILE_NAME, 1, nullptr);
  EXPECT_FALSE(Done(next));
}

TEST_F(NotifyTest, CleanupAndDeletePendingEndTheHandlesRequests) {
  Request* a = Watch(&ccbs[0], u"\\Docs", true, FILE_NOTIFY_CHANGE_NAME, 64);
  Request* b = Watch(&ccbs[1], u"\\Docs", true, FILE_NOTIFY_CHANGE_NAME, 64);
  FsRtlNotifyCleanup(sync_, &list_, &ccbs[0]);
  ASSERT_TRUE(Done(a));
  EXPECT_EQ(a->iosb.Status, STATUS_NOTIFY_CLEANUP);
  EXPECT_FALSE(Done(b));
  FsRtlNotifyFullChangeDirectory(sync_, &list_, &ccbs[1], nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(Done(b));
  EXPECT_EQ(b->iosb.Status, STATUS_DELETE_PENDING);
  Request* later = Watch(&ccbs[1], u"\\Docs", true, FILE_NOTIFY_CHANGE_NAME, 64);
  ASSERT_TRUE(Done(later));
  EXPECT_EQ(later->iosb.Status, STATUS_DELETE_PENDING);
}

TEST_F(NotifyTest, CancelledOrClosedRequestsEndCancelledAndTakeNoChange) {
  FILE_OBJECT handle{};
  Request* cancelled = Watch(&ccbs[0], u"\\Docs", false, FILE_NOTIFY_CHANGE_NAME, 64);
  Request* closed = Watch(&ccbs[1], u"\\Docs", false, FILE_NOTIFY_CHANGE_NAME, 64, &handle);
  EXPECT_TRUE(IoCancelIrp(cancelled->irp));
  ASSERT_TRUE(Done(cancelled));
  EXPECT_EQ(cancelled->iosb.Status, STATUS_CANCELLED);
  jov::kernel::CancelFileObjectRequests(&handle);
  ASSERT_TRUE(Done(closed));
  EXPECT_EQ(closed->iosb.Status, STATUS_CANCELLED);
  // A change now waits for the handle's next request.
  Report(u"\\Docs\\A.TXT", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  Request* next = Watch(&ccbs[0], u"\\Docs", false, FILE_NOTIFY_CHANGE_NAME, 64);
  ASSERT_TRUE(Done(next));
  EXPECT_EQ(Records(next), (std::vector<std::pair<ULONG, std::u16string>>{{FILE_ACTION_ADDED, u"A.TXT"}}));
}

// Observers hear every report, watched or not, until they are unregistered.
TEST_F(NotifyTest, ObserversHearEveryReportUntilUnregistered) {
  using Heard = std::vector<std::pair<ULONG, std::u16string>>;
  Heard heard;
  const auto note = [](std::u16string_view name, ULONG, ULONG action, PVOID context) {
    static_cast<Heard*>(context)->emplace_back(action, std::u16string(name));
  };
  PVOID cookie = jov::kernel::RegisterChangeReportObserver(note, &heard);
  Report(u"\\Docs\\A.TXT", FILE_NOTIFY_CHANGE_SIZE, FILE_ACTION_MODIFIED);
  Report(u"\\Other\\B.TXT:S", FILE_NOTIFY_CHANGE_SIZE, FILE_ACTION_REMOVED);
  jov::kernel::UnregisterChangeReportObserver(cookie);
  Report(u"\\Docs\\C.TXT", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  EXPECT_EQ(heard, (Heard{{FILE_ACTION_MODIFIED, u"\\Docs\\A.TXT"}, {FILE_ACTION_REMOVED, u"\\Other\\B.TXT:S"}}));
}

TEST(NameTest, ExpressionsMatchAsDosWildcards) {
  struct Case {
    std::u16string expression;
    std::u16string name;
    bool matches;
  };
  const Case cases[] = {
      {u"*", u"ANYTHING.TXT", true},          {u"*", u"", true},
      {u"*.TXT", u"A.TXT", true},             {u"*.TXT", u"A.TXT.BAK", false},
      {u"A?C", u"ABC", true},                 {u"A?C", u"AC", false},
      {u"<.TXT", u"A.B.TXT", true},           {u"<.TXT", u"A.TXT.X", false},
      {u"<", u"NO-DOT", true},                {u"A<", u"A.B", false},
      {u"A<.B", u"A.B", true},                {u">>>.>>>", u"AB.C", true},
      {u">>>.>>>", u"ABCD.E", false},         {u">>>>>>>>.>>>", u"A", false},
      {u">>>>>>>>\">>>", u"A", true},     {u">>>>>>>>\">>>", u"A.B", true},
      {u"A>", u"A", true},                    {u"A\"", u"A", true},
      {u"A\"TXT", u"A.TXT", true},            {u"A\"", u"A.", true},
      {u"A\"B", u"AXB", false},               {u"**.*", u"X.Y", true},
      {u"*A*B", u"XAYAB", true},              {u"*A*B", u"XAYBA", false},
      {u"ABC", u"abc", true},                 {u"AB", u"ABC", false},
  };
  for (const Case& c : cases) {
    std::u16string e = c.expression, n = c.name;
    UNICODE_STRING expression = jov::MakeUnicodeString(e);
    UNICODE_STRING name = jov::MakeUnicodeString(n);
    EXPECT_EQ(FsRtlIsNameInExpression(&expression, &name, TRUE, nullptr), c.matches)
        << jov::Utf16ToUtf8(e) << " ~ " << jov::Utf16ToUtf8(n);
  }
  std::u16string e = u"ABC", n = u"abc";
  UNICODE_STRING expression = jov::MakeUnicodeString(e);
  UNICODE_STRING name = jov::MakeUnicodeString(n);
  EXPECT_FALSE(FsRtlIsNameInExpression(&expression, &name, FALSE, nullptr));
}

TEST(NameTest, WildcardsDissectionAndEquality) {
  for (auto [text, wild] : std::vector<std::pair<std::u16string, bool>>{
           {u"a.txt", false}, {u"*.txt", true}, {u"a?", true}, {u"a<", true}, {u"a>", true}, {u"a\"", true},
           {u"d*r\\file", false}, {u"", false}}) {
    UNICODE_STRING name = jov::MakeUnicodeString(text);
    EXPECT_EQ(FsRtlDoesNameContainWildCards(&name), wild) << jov::Utf16ToUtf8(text);
  }
  std::u16string path = u"\\first\\second\\third";
  UNICODE_STRING first, rest;
  FsRtlDissectName(jov::MakeUnicodeString(path), &first, &rest);
  EXPECT_EQ(std::u16string(first.Buffer, first.Length / 2), u"first");
  EXPECT_EQ(std::u16string(rest.Buffer, rest.Length / 2), u"second\\third");
  std::u16string single = u"only";
  FsRtlDissectName(jov::MakeUnicodeString(single), &first, &rest);
  EXPECT_EQ(std::u16string(first.Buffer, first.Length / 2), u"only");
  EXPECT_EQ(rest.Length, 0);

  std::u16string a = u"Readme.TXT", b = u"README.txt";
  UNICODE_STRING na = jov::MakeUnicodeString(a), nb = jov::MakeUnicodeString(b);
  EXPECT_TRUE(FsRtlAreNamesEqual(&na, &nb, TRUE, nullptr));
  EXPECT_FALSE(FsRtlAreNamesEqual(&na, &nb, FALSE, nullptr));
}

}  // namespace
