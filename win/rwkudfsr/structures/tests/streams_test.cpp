// Named streams: the hidden "$StreamDir" name, the ":*" separator, the privileged "\$\" prefix, the
// lookup of a stream, its snapshot, and the creation of streams on a write-protected volume.
#include "testing/entries_fixture.h"

using namespace jov::rwkudfsr::testing;

namespace {

TEST(StreamNames, StreamDirNameAndSeparator) {
  struct Case {
    std::u16string path;
    bool streamDir;
    LONG streamDirOffset;
    bool separator;
    LONG separatorOffset;
  };
  const Case cases[] = {
      {u"$StreamDir", true, 0, false, 0},
      {u"\\a\\$sTrEaMdIr\\b", true, 6, false, 0},
      {u"$StreamDi", false, 0, false, 0},  // 9 characters: not searched
      {u"\\dir\\file:*ECC_PARITY", false, 0, true, 18},
      {u"abcde:*fghijklm", false, 0, true, 10},
      {u":", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    const auto length = static_cast<ULONG>(c.path.size() * sizeof(WCHAR));
    LONG offset = -1;
    EXPECT_EQ(YmfsFindStreamDirName(c.path.data(), length, &offset) != FALSE, c.streamDir);
    if (c.streamDir) {
      EXPECT_EQ(offset, c.streamDirOffset);
    }
    offset = -1;
    EXPECT_EQ(YmfsFindStreamSeparator(c.path.data(), length, &offset) != FALSE, c.separator);
    if (c.separator) {
      EXPECT_EQ(offset, c.separatorOffset);
    }
  }
}

class Streams : public EntriesVolume {
 protected:
  NTSTATUS Search(PDCB streamDir, std::u16string name, BOOLEAN relative, PFCB* node, PDCB* parent = nullptr,
                  BOOLEAN* trailing = nullptr) {
    UNICODE_STRING u{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    BOOLEAN t = FALSE, shortName = FALSE;
    PDCB p = nullptr;
    NTSTATUS status = YmfsSearchStream(Context(), &u, relative, streamDir, &t, &shortName, &p, node);
    if (parent) *parent = p;
    if (trailing) *trailing = t;
    return status;
  }
};

TEST_F(Streams, SearchFindsStreamsBelowTheirDirectory) {
  PFCB file = FileWithStreams();
  ASSERT_NE(file, nullptr);
  PDCB streams = file->StreamDcb;
  ASSERT_NE(streams, nullptr);
  PFCB node = nullptr;
  PDCB parent = nullptr;
  BOOLEAN trailing = FALSE;
  EXPECT_EQ(Search(streams, u"Two\\", FALSE, &node, &parent, &trailing), STATUS_SUCCESS);
  EXPECT_EQ(node, Child(streams, u"two"));
  EXPECT_EQ(parent, streams);
  EXPECT_TRUE(trailing);
  EXPECT_EQ(Search(streams, u"one", TRUE, &node, &parent), STATUS_SUCCESS);
  EXPECT_EQ(parent, streams);

  struct Miss {
    std::u16string name;
    NTSTATUS status;
  };
  for (const Miss& m : {Miss{u"three", STATUS_NOT_FOUND}, Miss{u"one\\x", STATUS_OBJECT_PATH_NOT_FOUND},
                        Miss{u"none\\x", STATUS_OBJECT_PATH_NOT_FOUND}, Miss{u"one\\\\x", STATUS_OBJECT_NAME_INVALID},
                        Miss{std::u16string(256, u'a'), STATUS_OBJECT_NAME_INVALID}}) {
    SCOPED_TRACE(m.name.size());
    node = file;
    EXPECT_EQ(Search(streams, m.name, FALSE, &node), m.status);
    EXPECT_EQ(node, nullptr);
  }
}

TEST_F(Streams, SnapshotKeepsWhatTheStreamNeeds) {
  PFCB file = FileWithStreams();
  PFCB stream = Child(file->StreamDcb, u"two");
  ASSERT_NE(stream, nullptr);
  STREAM_ENTRY entry{};
  EXPECT_FALSE(YmfsInitializeFcbSnapshot(nullptr, stream));
  EXPECT_FALSE(YmfsInitializeFcbSnapshot(&entry, nullptr));
  ASSERT_TRUE(YmfsInitializeFcbSnapshot(&entry, stream));
  EXPECT_EQ(entry.Links.Flink, &entry.Links);
  EXPECT_EQ(Text(entry.Name), u"two");
  EXPECT_EQ(entry.FeRsn, 8u);
  EXPECT_EQ(entry.FileSize, 0x20000u);
  EXPECT_EQ(entry.FcbState, stream->FcbState);
  EXPECT_EQ(entry.AdsOffset, stream->AdsOffset);
  EXPECT_EQ(Runs(&entry.ExtMcb, FALSE), Runs(&stream->ExtMcb, FALSE));
  MyFreePool(entry.Name.Buffer);
  FsRtlUninitializeLargeMcb(&entry.ExtMcb);
  FsRtlUninitializeLargeMcb(&entry.AllocMcb);
}

TEST_F(Streams, PrivilegedPrefixIsCutForThePrivilegedProcessOnly) {
  struct Case {
    std::u16string name;
    bool privileged;
    std::u16string result;
  };
  const Case cases[] = {
      {u"\\$\\hidden.txt", true, u"\\hidden.txt"},
      {u"\\$\\hidden.txt", false, u"\\$\\hidden.txt"},
      {u"\\$\\", true, u"\\"},
      {u"\\$x", true, u"\\$x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    std::u16string buffer = c.name;
    FILE_OBJECT fileObject{};
    fileObject.FileName = UNICODE_STRING{static_cast<USHORT>(buffer.size() * 2), static_cast<USHORT>(buffer.size() * 2),
                                         buffer.data()};
    IO_STACK_LOCATION irpSp{};
    irpSp.FileObject = &fileObject;
    Vcb()->PrivilegedProcessID = c.privileged ? PsGetCurrentProcessId() : reinterpret_cast<HANDLE>(0x4711);
    EXPECT_EQ(YmfsCheckDummiesAndExchangeName(&irpSp, Vcb()), STATUS_SUCCESS);
    EXPECT_EQ(Text(fileObject.FileName), c.result);
  }
  EXPECT_EQ(YmfsCheckDummiesAndExchangeName(nullptr, Vcb()), STATUS_INVALID_PARAMETER);
}

TEST_F(Streams, CreationOnAWriteProtectedVolume) {
  DEVICE_OBJECT realDevice{};
  VPB vpb{};
  vpb.RealDevice = &realDevice;
  Vcb()->Vpb = &vpb;
  FCB main{};
  FILE_OBJECT fileObject{};
  UNICODE_STRING name{};
  auto create = [&](ULONG disposition) {
    YMFS_CREATE_ACCESS access{FILE_WRITE_DATA, 0};
    return Run([&] {
      return YmfsCreateNamedStreamFile(nullptr, Context(), &fileObject, &main, Vcb(), &name, FALSE, disposition, FALSE,
                                       FALSE, &access, 0, 0, 0, FALSE, FALSE, FALSE, FALSE)
                     .Status == STATUS_SUCCESS;
    });
  };

  // Opening a stream that does not exist is answered before any write-protection test.
  Vcb()->MountInfo.WriteProtectReasonFlags = RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
  StandInCalls::calls.clear();
  UNICODE_STRING unused{};
  YMFS_CREATE_ACCESS access{};
  EXPECT_EQ(YmfsCreateNamedStreamFile(nullptr, Context(), &fileObject, &main, Vcb(), &unused, FALSE, FILE_OPEN, FALSE,
                                      FALSE, &access, 0, 0, 0, FALSE, FALSE, FALSE, FALSE)
                .Status,
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_TRUE(StandInCalls::calls.empty());

  // The privileged writer in privileged mode passes the protection and reaches the creation, which needs
  // the main file's stream directory.
  Vcb()->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  Vcb()->PrivilegedProcessID = PsGetCurrentProcessId();
  Outcome outcome = create(FILE_CREATE);
  EXPECT_FALSE(outcome.raised);
  EXPECT_FALSE(outcome.result);

  // Any other process is refused, and the write-protected volume's device is flagged for verification.
  Vcb()->PrivilegedProcessID = reinterpret_cast<HANDLE>(0x4711);
  StandInCalls::calls.clear();
  outcome = create(FILE_CREATE);
  EXPECT_TRUE(outcome.raised);
  EXPECT_EQ(outcome.status, STATUS_ACCESS_DENIED);
  EXPECT_TRUE(StandInCalls::calls.empty());
  EXPECT_EQ(IoGetDeviceToVerify(PsGetCurrentThread()), &realDevice);
  IoSetDeviceToVerify(PsGetCurrentThread(), nullptr);
  EXPECT_TRUE(realDevice.Flags & DO_VERIFY_VOLUME);
}

TEST_F(Streams, SystemSecurityNeedsThePrivilege) {
  FCB main{}, streamDirectory{};
  main.StreamDcb = &streamDirectory;  // a second stream directory is refused once the privilege passed
  FILE_OBJECT fileObject{};
  UNICODE_STRING name{};
  StandInCalls::calls.clear();
  YMFS_CREATE_ACCESS access{ACCESS_SYSTEM_SECURITY, 0};
  EXPECT_EQ(YmfsCreateNamedStreamDir(nullptr, Context(), &fileObject, Vcb(), &name, &access, &main).Status,
            STATUS_ACCESS_DENIED);
  EXPECT_TRUE(StandInCalls::calls.empty());
  jov::SetRequestorPrivileged(true);
  EXPECT_EQ(YmfsCreateNamedStreamDir(nullptr, Context(), &fileObject, Vcb(), &name, &access, &main).Status,
            STATUS_OBJECT_NAME_INVALID);
  jov::SetRequestorPrivileged(false);
  EXPECT_EQ(access.RemainingDesiredAccess, 0u);
  EXPECT_EQ(access.PreviouslyGrantedAccess, ACCESS_SYSTEM_SECURITY);
}

}  // namespace
