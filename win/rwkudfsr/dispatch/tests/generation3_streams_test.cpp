// Named streams on generation-3 write-once media (0xF2): the volume formatted by the driver, files and
// their parity streams created, written, flushed to the disc and found again after a remount.
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "testing/format_fixture.h"
#include "testing/generation3_volume_fixture.h"

namespace {

constexpr ULONG kRubBlocks = 32;
constexpr size_t kRubBytes = 65536;

// The parity stream of a file on this medium, the one stream name such a volume holds.
constexpr char16_t kParity[] = u":*ECC_Parity_V100_N=516_K=512";

std::u16string StreamOf(const std::u16string& file) { return file + kParity; }

class Generation3StreamsTest : public Generation3VolumeFixture {
 protected:
  void SetUp() override {
    Generation3VolumeFixture::SetUp();
    vcb_ = MountBlank();
    ASSERT_NE(vcb_, nullptr);
  }

  // A new file, the whole RUBs its data needs laid out and the data written, the handle closed.
  void WriteNew(const std::u16string& path, const Bytes& data) {
    SCOPED_TRACE(jov::Utf16ToUtf8(path));
    HANDLE handle = nullptr;
    ASSERT_EQ(Create(path, &handle, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS) << Info(vcb_);
    ASSERT_EQ(Lay(handle, static_cast<ULONG>((data.size() + kRubBytes - 1) / kRubBytes) * kRubBlocks),
              STATUS_SUCCESS);
    ASSERT_EQ(Write(handle, data, 0), STATUS_SUCCESS);
    Close(handle);
  }
  // Data written behind the first At bytes of an existing file, into a newly laid extent.
  void Append(const std::u16string& path, const Bytes& data, size_t at) {
    SCOPED_TRACE(jov::Utf16ToUtf8(path));
    HANDLE handle = nullptr;
    ASSERT_EQ(Create(path, &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    ASSERT_EQ(Lay(handle, static_cast<ULONG>((data.size() + kRubBytes - 1) / kRubBytes) * kRubBlocks),
              STATUS_SUCCESS);
    ASSERT_EQ(Write(handle, data, static_cast<LONGLONG>(at)), STATUS_SUCCESS);
    Close(handle);
  }
  Bytes ReadBack(const std::u16string& path, size_t size) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(path, &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE), STATUS_SUCCESS)
        << jov::Utf16ToUtf8(path);
    if (!handle) return {};
    Bytes data(size + 1);
    EXPECT_EQ(Read(handle, &data, 0), STATUS_SUCCESS);
    Close(handle);
    return data;
  }

  // Each path deleted (delete-on-close), the volume flushed and mounted again, writable: none of them
  // is found.
  void DeleteAndRemount(std::initializer_list<std::u16string> paths) {
    for (const std::u16string& path : paths) {
      HANDLE handle = nullptr;
      ASSERT_EQ(Create(path, &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                       GENERIC_READ | DELETE | SYNCHRONIZE),
                STATUS_SUCCESS);
      Close(handle);
    }
    vcb_ = FlushAndRemount(vcb_);
    ASSERT_NE(vcb_, nullptr);
    EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
    for (const std::u16string& path : paths) {
      HANDLE handle = nullptr;
      EXPECT_EQ(Create(path, &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
                STATUS_OBJECT_NAME_NOT_FOUND);
    }
  }

  PVCB vcb_ = nullptr;
};

// The blank cartridge is formatted with the 0xF2 layout and mounted writable; a file written on it is
// found after a remount.
TEST_F(Generation3StreamsTest, FormattedVolumeMountsAndKeepsAFile) {
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
  EXPECT_EQ(vcb_->MountInfo.MediumType, 0xF2);
  // The anchor names the main sequence at 384 and the reserve one at 512 (16 sectors each); the
  // integrity sequence lies at 640.
  const Bytes anchor = DiscSector(256);
  ASSERT_EQ(TagOf(anchor), 2);
  EXPECT_EQ(formatted::Get32(anchor, 20), 384u);
  EXPECT_EQ(formatted::Get32(anchor, 28), 512u);
  EXPECT_EQ(TagOf(DiscSector(384)), 1);  // primary volume descriptors
  EXPECT_EQ(TagOf(DiscSector(512)), 1);
  EXPECT_EQ(TagOf(DiscSector(640)), 9);  // logical volume integrity descriptor
  const Bytes data = Pattern(2 * kRubBytes - 100, 5);
  WriteNew(u"\\a.bin", data);
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
  EXPECT_EQ(ReadBack(u"\\a.bin", data.size()), data);
}

// A stream created on the volume is snapshot on its main file at once, with the stream directory's
// place and state; opening it again in the session finds the same control block.
TEST_F(Generation3StreamsTest, NewStreamIsSnapshotOnItsFile) {
  HANDLE file = nullptr, stream = nullptr;
  ASSERT_EQ(Create(u"\\s.bin", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  ASSERT_EQ(Create(StreamOf(u"\\s.bin"), &stream, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  PFCB main = FcbOf(file);
  ASSERT_NE(main->StreamDcb, nullptr);
  ASSERT_FALSE(IsListEmpty(&main->StreamEntryList));
  EXPECT_EQ(main->StreamEntryList.Flink->Flink, &main->StreamEntryList) << "one snapshot";
  auto* record = CONTAINING_RECORD(main->StreamEntryList.Flink, STREAM_ENTRY, Links);
  EXPECT_EQ(jov::Utf16ToUtf8(std::u16string(record->Name.Buffer, record->Name.Length / 2)),
            "*ECC_Parity_V100_N=516_K=512");
  EXPECT_EQ(main->StreamDirIcbLbn, main->StreamDcb->FeRsn);
  EXPECT_EQ(main->StreamDirState, main->StreamDcb->FcbState);
  Close(stream);
  EXPECT_EQ(main->StreamDcb, nullptr) << "the closed stream is kept as its snapshot";
  ASSERT_EQ(Create(StreamOf(u"\\S.BIN"), &stream, FILE_OPEN, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  EXPECT_NE(main->StreamDcb, nullptr);
  EXPECT_EQ(FcbOf(stream)->MainFcb, main);
}

// A written stream's last close saves it into its snapshot and lets the stream and its directory go; a
// close while another handle is open keeps them. The next open rebuilds the stream from the snapshot.
TEST_F(Generation3StreamsTest, ClosedStreamIsKeptAsItsSnapshot) {
  const Bytes parity = Pattern(kRubBytes - 1000, 7);
  ASSERT_NO_FATAL_FAILURE(WriteNew(u"\\k.bin", Pattern(kRubBytes, 1)));
  ASSERT_NO_FATAL_FAILURE(WriteNew(StreamOf(u"\\k.bin"), parity));
  HANDLE file = nullptr, first = nullptr, second = nullptr;
  ASSERT_EQ(Create(u"\\k.bin", &file, FILE_OPEN, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  PFCB main = FcbOf(file);
  // The written stream's last close may still be on its way (the lazy writer held its cache).
  WaitForClosesInFlight();
  EXPECT_EQ(main->StreamDcb, nullptr);
  ASSERT_FALSE(IsListEmpty(&main->StreamEntryList));
  auto* record = CONTAINING_RECORD(main->StreamEntryList.Flink, STREAM_ENTRY, Links);
  EXPECT_EQ(record->FileSize, parity.size());
  EXPECT_TRUE(record->FcbState & FCB_STATE_METADATA_DIRTY) << "not flushed yet";
  ASSERT_EQ(Create(StreamOf(u"\\k.bin"), &first, FILE_OPEN, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  ASSERT_EQ(Create(StreamOf(u"\\K.BIN"), &second, FILE_OPEN, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  PFCB stream = FcbOf(first);
  EXPECT_EQ(FcbOf(second), stream);
  Close(first);
  EXPECT_EQ(main->StreamDcb, stream->ParentDcb) << "still open";
  Close(second);
  EXPECT_EQ(main->StreamDcb, nullptr);
  EXPECT_TRUE(main->FcbState & FCB_STATE_HAS_STREAMS);
  Close(file);
  EXPECT_EQ(ReadBack(StreamOf(u"\\k.bin"), parity.size()), parity);
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
}

// A file the writer made (a ghost until its list is cleared) whose stream closed first: the clear
// reaches the stream's snapshot too, so the flush places the stream and it reads back after a remount.
TEST_F(Generation3StreamsTest, GhostStreamClosedBeforeTheClearReachesTheDisc) {
  const Bytes parity = Pattern(kRubBytes - 10, 4);
  ASSERT_NO_FATAL_FAILURE(WriteNew(u"\\g.bin", Pattern(kRubBytes, 5)));
  HANDLE file = nullptr, stream = nullptr;
  ASSERT_EQ(Create(u"\\g.bin", &file, FILE_OPEN, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  PFCB main = FcbOf(file);
  ASSERT_EQ(Create(StreamOf(u"\\g.bin"), &stream, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  ASSERT_EQ(Lay(stream, kRubBlocks), STATUS_SUCCESS);
  ASSERT_EQ(Write(stream, parity, 0), STATUS_SUCCESS);
  RwkfsAddToGhostList(vcb_, main);
  FcbOf(stream)->FcbState |= FCB_STATE_GHOST;
  Close(stream);
  WaitForClosesInFlight();
  ASSERT_EQ(main->StreamDcb, nullptr);
  auto* record = CONTAINING_RECORD(main->StreamEntryList.Flink, STREAM_ENTRY, Links);
  EXPECT_TRUE(record->FcbState & FCB_STATE_GHOST);
  IRP_CONTEXT context{};
  ClearFlagGhostList(&context, vcb_);
  EXPECT_FALSE(main->FcbState & FCB_STATE_GHOST);
  EXPECT_FALSE(record->FcbState & FCB_STATE_GHOST);
  Close(file);
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(ReadBack(StreamOf(u"\\g.bin"), parity.size()), parity);
}

// A stream whose main file holds no snapshot is metadata the volume cannot keep: its close marks the
// volume raw, and the close itself still completes.
TEST_F(Generation3StreamsTest, StreamWithoutItsSnapshotMarksTheVolumeRaw) {
  HANDLE file = nullptr, stream = nullptr;
  ASSERT_EQ(Create(u"\\u.bin", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  ASSERT_EQ(Create(StreamOf(u"\\u.bin"), &stream, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  PFCB main = FcbOf(file);
  LIST_ENTRY records;
  InitializeListHead(&records);
  while (!IsListEmpty(&main->StreamEntryList)) InsertTailList(&records, RemoveHeadList(&main->StreamEntryList));
  Close(stream);
  EXPECT_EQ(Info(vcb_), "(80000001, 00080000, 2)");
  while (!IsListEmpty(&records)) InsertTailList(&main->StreamEntryList, RemoveHeadList(&records));
}

// Only the parity stream is created on the volume, by that exact name: any other would make the next
// mount refuse the volume for writing. A file without a stream keeps none after a refusal, and the
// volume mounts writable again.
TEST_F(Generation3StreamsTest, OnlyTheParityStreamIsCreated) {
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\n.bin", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  PFCB main = FcbOf(file);
  const ULONG streams = vcb_->StreamFileCounts;
  for (const char16_t* name : {u":*ECC_Parity_V100_N=4_K=2", u":*ecc_parity_v100_n=516_k=512", u":*other"}) {
    SCOPED_TRACE(jov::Utf16ToUtf8(name));
    HANDLE stream = nullptr;
    EXPECT_EQ(Create(std::u16string(u"\\n.bin") + name, &stream, FILE_CREATE, FILE_NON_DIRECTORY_FILE),
              STATUS_OBJECT_NAME_INVALID);
  }
  EXPECT_EQ(main->StreamDcb, nullptr);
  EXPECT_FALSE(main->FcbState & FCB_STATE_HAS_STREAMS);
  EXPECT_EQ(vcb_->StreamFileCounts, streams);
  Close(file);
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
}

// A stream written again after a flush of the session that created it reaches the disc with the next
// flush: its snapshot follows the stream's changes.
TEST_F(Generation3StreamsTest, StreamChangedAfterAFlushReachesTheDisc) {
  const Bytes first = Pattern(kRubBytes, 1), more = Pattern(kRubBytes - 100, 2);
  ASSERT_NO_FATAL_FAILURE(WriteNew(u"\\c.bin", Pattern(3 * kRubBytes, 3)));
  ASSERT_NO_FATAL_FAILURE(WriteNew(StreamOf(u"\\c.bin"), first));
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  nextBlock_ = 0;
  ASSERT_NO_FATAL_FAILURE(Append(StreamOf(u"\\c.bin"), more, first.size()));
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS) << Info(vcb_);
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr);
  Bytes both = first;
  both.insert(both.end(), more.begin(), more.end());
  EXPECT_EQ(ReadBack(StreamOf(u"\\c.bin"), both.size()), both);
}

// Files with streams that stay untouched while new files join their folder flush by flush keep their
// streams; a stream of one of them changed later still reaches the disc (a partial flush places only the
// entries whose metadata or streams changed).
TEST_F(Generation3StreamsTest, UntouchedStreamsSurviveFlushesOfNewNeighbours) {
  HANDLE dir = nullptr;
  ASSERT_EQ(Create(u"\\s", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  Close(dir);
  const std::u16string old[] = {u"\\s\\a.bin", u"\\s\\b.bin"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NO_FATAL_FAILURE(WriteNew(old[i], Pattern(kRubBytes, static_cast<uint8_t>(10 + i))));
    ASSERT_NO_FATAL_FAILURE(WriteNew(StreamOf(old[i]), Pattern(kRubBytes, static_cast<uint8_t>(20 + i))));
  }
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    nextBlock_ = 0;
    const std::u16string name = u"\\s\\n" + jov::Utf8ToUtf16(std::to_string(i)) + u".bin";
    ASSERT_NO_FATAL_FAILURE(WriteNew(name, Pattern(kRubBytes, static_cast<uint8_t>(30 + i))));
    ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS) << Info(vcb_);
  }
  nextBlock_ = 0;
  const Bytes more = Pattern(kRubBytes - 100, 40);
  ASSERT_NO_FATAL_FAILURE(Append(StreamOf(old[1]), more, kRubBytes));
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS) << Info(vcb_);
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(ReadBack(old[0], kRubBytes), Pattern(kRubBytes, 10));
  EXPECT_EQ(ReadBack(StreamOf(old[0]), kRubBytes), Pattern(kRubBytes, 20));
  EXPECT_EQ(ReadBack(old[1], kRubBytes), Pattern(kRubBytes, 11));
  Bytes both = Pattern(kRubBytes, 21);
  both.insert(both.end(), more.begin(), more.end());
  EXPECT_EQ(ReadBack(StreamOf(old[1]), both.size()), both);
  for (int i = 0; i < 3; ++i) {
    const std::u16string name = u"\\s\\n" + jov::Utf8ToUtf16(std::to_string(i)) + u".bin";
    EXPECT_EQ(ReadBack(name, kRubBytes), Pattern(kRubBytes, static_cast<uint8_t>(30 + i)));
  }
}

// A file deleted in the session that created it and its stream leaves nothing of either on the disc.
TEST_F(Generation3StreamsTest, NewFileDeletedWithItsStream) {
  ASSERT_NO_FATAL_FAILURE(WriteNew(u"\\d.bin", Pattern(kRubBytes, 1)));
  ASSERT_NO_FATAL_FAILURE(WriteNew(StreamOf(u"\\d.bin"), Pattern(kRubBytes, 2)));
  ASSERT_NO_FATAL_FAILURE(DeleteAndRemount({u"\\d.bin"}));
  EXPECT_EQ(vcb_->StreamFileCounts, 0u);
}

// A stream deleted by itself: the file stays, without it.
TEST_F(Generation3StreamsTest, StreamDeletedAlone) {
  const Bytes data = Pattern(kRubBytes, 1);
  ASSERT_NO_FATAL_FAILURE(WriteNew(u"\\e.bin", data));
  ASSERT_NO_FATAL_FAILURE(WriteNew(StreamOf(u"\\e.bin"), Pattern(kRubBytes, 2)));
  ASSERT_NO_FATAL_FAILURE(DeleteAndRemount({StreamOf(u"\\e.bin")}));
  EXPECT_EQ(ReadBack(u"\\e.bin", data.size()), data);
  // The stream's snapshot on its file went with the old volume's tree.
  EXPECT_TRUE(jov::PoolUsage("Mq48").empty());
}

// A written stream's handle closed while the cache still holds its file object (its last close comes
// when the lazy writer lets the cache go), then the stream deleted through another handle: the delete's
// cleanup takes the stream out of its directory, the delete handle's close leaves the stream its
// directory, and the held last close deletes both.
TEST_F(Generation3StreamsTest, StreamDeletedWhileTheCacheHoldsItsFileObject) {
  const Bytes data = Pattern(kRubBytes, 1);
  ASSERT_NO_FATAL_FAILURE(WriteNew(u"\\h.bin", data));
  HANDLE file = nullptr, written = nullptr, deleting = nullptr;
  ASSERT_EQ(Create(u"\\h.bin", &file, FILE_OPEN, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  PFCB main = FcbOf(file);
  ASSERT_EQ(Create(StreamOf(u"\\h.bin"), &written, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  ASSERT_EQ(Lay(written, kRubBlocks), STATUS_SUCCESS);
  ASSERT_EQ(Write(written, Pattern(kRubBytes, 2), 0), STATUS_SUCCESS);
  PFILE_OBJECT held = FileObjectOf(written);
  PFCB stream = FcbOf(written);
  ObReferenceObject(held);
  jov::TerminationHandler letGo([&] {
    if (held) ObDereferenceObject(held);
  });
  Close(written);
  ASSERT_EQ(Create(StreamOf(u"\\h.bin"), &deleting, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                   GENERIC_READ | DELETE | SYNCHRONIZE),
            STATUS_SUCCESS);
  ASSERT_EQ(FcbOf(deleting), stream);
  Close(deleting);
  EXPECT_EQ(main->StreamDcb, stream->ParentDcb) << "the stream still open keeps its directory";
  ObDereferenceObject(std::exchange(held, nullptr));
  WaitForClosesInFlight();
  EXPECT_EQ(main->StreamDcb, nullptr);
  EXPECT_FALSE(main->FcbState & FCB_STATE_HAS_STREAMS);
  Close(file);
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
  HANDLE gone = nullptr;
  EXPECT_EQ(Create(StreamOf(u"\\h.bin"), &gone, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ReadBack(u"\\h.bin", data.size()), data);
}

class Generation3RemountedStreamTest : public Generation3StreamsTest {
 protected:
  // p.bin and its parity stream written, the volume flushed and mounted again.
  void SetUp() override {
    Generation3StreamsTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(WriteNew(u"\\p.bin", data_));
    ASSERT_NO_FATAL_FAILURE(WriteNew(StreamOf(u"\\p.bin"), parity_));
    EXPECT_EQ(ReadBack(StreamOf(u"\\p.bin"), parity_.size()), parity_);
    vcb_ = FlushAndRemount(vcb_);
    ASSERT_NE(vcb_, nullptr);
    ASSERT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
  }

  // The volume's counts of files, directories, streams and stream directories.
  std::vector<ULONG> Counts() const {
    return {vcb_->FileCounts, vcb_->DirCounts, vcb_->StreamFileCounts, vcb_->StreamDirCounts};
  }

  // Whole RUBs: a write may follow each.
  const Bytes data_ = Pattern(kRubBytes, 1);
  const Bytes parity_ = Pattern(kRubBytes, 2);
};

// After the remount the file's stream directory is set up again at its place on the disc and the
// stream rebuilt from the file's snapshot: its bytes read back, and nothing is counted twice or marked
// changed, so the volume has nothing to write. The stream's close lets both control blocks go again;
// the next open rebuilds them.
TEST_F(Generation3RemountedStreamTest, StreamRebuiltFromItsSnapshot) {
  EXPECT_EQ(ReadBack(u"\\p.bin", data_.size()), data_);
  const std::vector<ULONG> counts = Counts();
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\p.bin", &file, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_SUCCESS);
  PFCB main = FcbOf(file);
  EXPECT_EQ(main->StreamDcb, nullptr) << "the mount keeps streams as snapshots";
  const ULONG mainState = main->FcbState, directoryState = main->StreamDirState;
  drive_->ClearJournal();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HANDLE stream = nullptr;
    ASSERT_EQ(Create(StreamOf(u"\\p.bin"), &stream, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
              STATUS_SUCCESS);
    ASSERT_NE(main->StreamDcb, nullptr);
    EXPECT_EQ(main->StreamDcb->FeRsn, main->StreamDirIcbLbn);
    EXPECT_EQ(main->StreamDcb->FcbState, directoryState & ~FCB_STATE_BUILDING);
    PFCB fcb = FcbOf(stream);
    EXPECT_TRUE(YmfsIsStream(fcb));
    EXPECT_EQ(fcb->MainFcb, main);
    EXPECT_EQ(fcb->Header.FileSize.QuadPart, static_cast<LONGLONG>(parity_.size()));
    EXPECT_EQ(fcb->Header.AllocationSize.QuadPart, static_cast<LONGLONG>(kRubBytes));
    Bytes read(parity_.size() + 1);
    EXPECT_EQ(Read(stream, &read, 0), STATUS_SUCCESS);
    EXPECT_EQ(read, parity_);
    Close(stream);
    EXPECT_EQ(main->StreamDcb, nullptr) << "the closed stream is kept as its snapshot again";
    EXPECT_EQ(main->FcbState, mainState);
    EXPECT_EQ(main->StreamDirState, directoryState & ~FCB_STATE_BUILDING);
    EXPECT_EQ(Counts(), counts);
  }
  EXPECT_FALSE(MediumWritten());
}

// A volume that may not be written opens the stream all the same, and writes nothing.
TEST_F(Generation3RemountedStreamTest, ProtectedVolumeOpensTheStream) {
  vcb_->MountInfo.WriteProtectReasonFlags = 0x400;
  drive_->ClearJournal();
  EXPECT_EQ(ReadBack(StreamOf(u"\\p.bin"), parity_.size()), parity_);
  EXPECT_FALSE(MediumWritten());
}

// The file written again after the remount, its stream untouched: both read back after the next one.
TEST_F(Generation3RemountedStreamTest, FileWrittenAgainBesideItsStream) {
  const Bytes more = Pattern(kRubBytes, 6);
  ASSERT_NO_FATAL_FAILURE(Append(u"\\p.bin", more, data_.size()));
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr) << "flush or remount failed";
  Bytes data = data_;
  data.insert(data.end(), more.begin(), more.end());
  EXPECT_EQ(ReadBack(u"\\p.bin", data.size()), data);
  EXPECT_EQ(ReadBack(StreamOf(u"\\p.bin"), parity_.size()), parity_);
}

// The file holds one stream: another name is not found, whatever the disposition; its snapshot still
// serves the right name afterwards.
TEST_F(Generation3RemountedStreamTest, AnotherStreamNameIsNotFound) {
  for (ULONG disposition : {FILE_OPEN, FILE_CREATE, FILE_OPEN_IF}) {
    SCOPED_TRACE(disposition);
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(u"\\p.bin:*ECC_Parity_V100_N=4_K=2", &handle, disposition, FILE_NON_DIRECTORY_FILE),
              STATUS_NOT_FOUND);
  }
  EXPECT_EQ(ReadBack(StreamOf(u"\\p.bin"), parity_.size()), parity_);
}

// The rebuilt stream written again reaches the disc with the next flush.
TEST_F(Generation3RemountedStreamTest, RebuiltStreamWrittenAgain) {
  const Bytes more = Pattern(kRubBytes - 700, 5);
  ASSERT_NO_FATAL_FAILURE(Append(StreamOf(u"\\p.bin"), more, parity_.size()));
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr) << "flush or remount failed";
  Bytes both = parity_;
  both.insert(both.end(), more.begin(), more.end());
  EXPECT_EQ(ReadBack(StreamOf(u"\\p.bin"), both.size()), both);
}

// A file deleted with its stream, once before and once after its stream was rebuilt, is gone after the
// next remount, and the volume mounts writable.
TEST_F(Generation3RemountedStreamTest, FileDeletedWithItsStream) {
  ASSERT_NO_FATAL_FAILURE(WriteNew(u"\\r.bin", data_));
  ASSERT_NO_FATAL_FAILURE(WriteNew(StreamOf(u"\\r.bin"), parity_));
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(ReadBack(StreamOf(u"\\r.bin"), parity_.size()), parity_);
  ASSERT_NO_FATAL_FAILURE(DeleteAndRemount({u"\\p.bin", u"\\r.bin"}));
  EXPECT_EQ(vcb_->StreamFileCounts, 0u);
}

// The rebuilt stream deleted by itself: the file stays, without it.
TEST_F(Generation3RemountedStreamTest, RebuiltStreamDeleted) {
  ASSERT_NO_FATAL_FAILURE(DeleteAndRemount({StreamOf(u"\\p.bin")}));
  EXPECT_EQ(ReadBack(u"\\p.bin", data_.size()), data_);
}

// Changes after the remount, with the rebuilt stream in memory, reach the disc beside it: a second file
// with its stream; after another remount both files and both streams read back.
TEST_F(Generation3RemountedStreamTest, StreamsSurviveASecondFlush) {
  EXPECT_EQ(ReadBack(StreamOf(u"\\p.bin"), parity_.size()), parity_);
  const Bytes data = Pattern(2 * kRubBytes, 3), parity = Pattern(kRubBytes - 2000, 4);
  ASSERT_NO_FATAL_FAILURE(WriteNew(u"\\q.bin", data));
  ASSERT_NO_FATAL_FAILURE(WriteNew(StreamOf(u"\\q.bin"), parity));
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
  EXPECT_EQ(ReadBack(u"\\p.bin", data_.size()), data_);
  EXPECT_EQ(ReadBack(StreamOf(u"\\p.bin"), parity_.size()), parity_);
  EXPECT_EQ(ReadBack(u"\\q.bin", data.size()), data);
  EXPECT_EQ(ReadBack(StreamOf(u"\\q.bin"), parity.size()), parity);

  // udfinfo takes the exported disc. (7-Zip does not read a metadata file in several extents, which
  // the partial second flush leaves.)
  if (!HaveTool("udfinfo")) GTEST_SKIP() << "udfinfo missing";
  const auto image = std::filesystem::temp_directory_path() / ("jov-gen3-" + std::to_string(::getpid()) + ".img");
  drive_->ExportDisc(0, image);
  const auto [infoCode, info] = Shell("udfinfo " + image.string());
  std::filesystem::remove(image);
  EXPECT_EQ(infoCode, 0) << info;
  for (const char* line : {"numfiles=2\n", "integrity=closed\n", "start=384, blocks=16, type=MVDS\n",
                           "start=512, blocks=16, type=RVDS\n", "start=640, blocks=1, type=LVID\n"}) {
    EXPECT_THAT(info, ::testing::HasSubstr(line));
  }
}

}  // namespace
