// A file's own settings and its named streams through ZwFsControlFile on a mounted formatted
// cartridge: the writer's settings and their query, the refusals that change nothing, and the stream
// count and name.
#include <gtest/gtest.h>

#include <cstring>

#include "testing/writer_request_fixture.h"

namespace {

struct Setting {
  ULONG FileAttributes, ControlOptions, Permissions;
};

class CustomFileSettingsTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    MakePrivileged();
    ASSERT_EQ(Create(u"\\c.bin", &file_, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    fcb_ = FcbOf(file_);
  }
  NTSTATUS Customize(HANDLE handle, Setting s, ULONG length = sizeof(Setting)) {
    return Fsctl(handle, RWKFSCTL_CUSTOMIZE_FILE_SETTING, &s, length).status;
  }
  Setting Query() {
    Setting s{0xAA, 0xAA, 0xAA};
    const Reply reply = Fsctl(file_, RWKFSCTL_QUERY_CUSTOM_FILE_SETTING, nullptr, 0, &s, sizeof(s));
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.information, 12u);
    return s;
  }
  PCCB Ccb() { return static_cast<PCCB>(FileObjectOf(file_)->FsContext2); }

  HANDLE file_ = nullptr;
  PFCB fcb_ = nullptr;
};

TEST_F(CustomFileSettingsTest, TheWritersSettingsAndTheirQuery) {
  ASSERT_EQ(Customize(file_, {1, 1, 0x7BDE}), STATUS_SUCCESS);
  EXPECT_EQ(fcb_->FileTypes, 249);
  EXPECT_EQ(fcb_->Permissions, 0x7BDEu);
  EXPECT_TRUE(fcb_->FcbState & FCB_STATE_WRITER_ALLOCATION);
  EXPECT_TRUE(Ccb()->CcbFlags & CCB_FLAG_WRITER_ALLOCATION);
  const Setting s = Query();
  EXPECT_EQ(s.FileAttributes, 1u);
  EXPECT_EQ(s.ControlOptions, 1u);
  EXPECT_EQ(s.Permissions, 0x7BDEu);

  ASSERT_EQ(Customize(file_, {0, 2, 0x7BDE}), STATUS_SUCCESS) << "spanning inhibit: accepted, nothing else";
  EXPECT_EQ(fcb_->FileTypes, 5);
  EXPECT_TRUE(fcb_->FcbState & FCB_STATE_WRITER_ALLOCATION);

  fcb_->FileAttributes |= 0x1;  // read-only: the change rights go
  ASSERT_EQ(Customize(file_, {0, 0, 0x7BDE}), STATUS_SUCCESS);
  EXPECT_EQ(fcb_->Permissions, 0x1084u);
  EXPECT_FALSE(fcb_->FcbState & FCB_STATE_WRITER_ALLOCATION);
  EXPECT_TRUE(Ccb()->CcbFlags & CCB_FLAG_WRITER_ALLOCATION) << "the handle's mark stays until its cleanup";

  Setting small{};
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_QUERY_CUSTOM_FILE_SETTING, nullptr, 0, &small, 11).status, STATUS_BUFFER_TOO_SMALL);
}

// Each refusal: its status, the file's type, permissions and allocation mode as they were.
TEST_F(CustomFileSettingsTest, RefusalsChangeNothing) {
  HANDLE directory = nullptr;
  ASSERT_EQ(Create(u"\\d", &directory, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  PFCB dcb = FcbOf(directory);
  const UCHAR dirType = dcb->FileTypes;
  const UCHAR type = fcb_->FileTypes;
  const ULONG permissions = fcb_->Permissions, state = fcb_->FcbState;
  struct Case {
    const char* name;
    HANDLE handle;
    Setting setting;
    ULONG length;
    bool privileged;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"directory", directory, {1, 1, 0x7BDE}, 12, true, STATUS_INVALID_PARAMETER},
      {"8 bytes", file_, {1, 1, 0x7BDE}, 8, true, STATUS_BUFFER_TOO_SMALL},
      {"file attributes 2", file_, {2, 0, 0x7BDE}, 12, true, STATUS_INVALID_PARAMETER},
      {"control options 3", file_, {0, 3, 0x7BDE}, 12, true, STATUS_INVALID_PARAMETER},
      {"not privileged", file_, {1, 1, 0x7BDE}, 12, false, STATUS_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePrivileged(c.privileged);
    EXPECT_EQ(Customize(c.handle, c.setting, c.length), c.status);
    EXPECT_EQ(fcb_->FileTypes, type);
    EXPECT_EQ(fcb_->Permissions, permissions);
    EXPECT_EQ(fcb_->FcbState, state);
    EXPECT_EQ(dcb->FileTypes, dirType);
  }
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_CUSTOMIZE_FILE_SETTING, nullptr, 12).status, STATUS_INVALID_PARAMETER);
}

TEST_F(CustomFileSettingsTest, StreamCountAndName) {
  ULONG index = 0;
  std::vector<UCHAR> out(536, 0xAA);
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO, &index, 4, out.data(), 536).status,
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO, &index, 8, out.data(), 536).status,
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO, &index, 4, out.data(), 19).status,
            STATUS_BUFFER_TOO_SMALL);

  // The file's named streams as its entry's stream directory records them: the parity stream and one
  // with a name longer than the 256 bytes the count routine copies.
  std::u16string streamName = u"ECC_Parity_V100_N=12_K=10";  // 25 characters, 50 bytes
  std::u16string longName(150, u'L');
  STREAM_ENTRY parity{}, longOne{};
  parity.Name = jov::MakeUnicodeString(streamName);
  longOne.Name = jov::MakeUnicodeString(longName);
  longOne.StreamIndex = 1;
  InsertTailList(&fcb_->StreamEntryList, &parity.Links);
  InsertTailList(&fcb_->StreamEntryList, &longOne.Links);
  fcb_->FcbState |= FCB_STATE_HAS_STREAMS;
  jov::TerminationHandler unlink([&] {
    RemoveEntryList(&parity.Links);
    RemoveEntryList(&longOne.Links);
    fcb_->FcbState &= ~FCB_STATE_HAS_STREAMS;
  });

  Reply reply = Fsctl(file_, RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO, &index, 4, out.data(), 536);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  ULONG count, lengthOfName;
  std::memcpy(&count, out.data(), 4);
  std::memcpy(&lengthOfName, out.data() + 16, 4);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(lengthOfName, 52u);
  EXPECT_EQ(reply.information, 20u + 52);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data() + 20), 25), streamName);

  std::fill(out.begin(), out.end(), 0xAA);
  reply = Fsctl(file_, RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO, &index, 4, out.data(), 30);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  std::memcpy(&lengthOfName, out.data() + 16, 4);
  EXPECT_EQ(lengthOfName, 10u) << "8 name bytes and the terminator";
  EXPECT_EQ(reply.information, 30u);
  EXPECT_EQ(out[28], 0);
  EXPECT_EQ(out[29], 0);
  EXPECT_EQ(out[30], 0xAA) << "nothing past the output";

  index = 1;
  reply = Fsctl(file_, RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO, &index, 4, out.data(), 536);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  std::memcpy(&lengthOfName, out.data() + 16, 4);
  EXPECT_EQ(lengthOfName, 258u) << "the 256 bytes returned and the terminator";
  EXPECT_EQ(reply.information, 20u + 258);

  reply = Fsctl(file_, RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO, &index, 4, out.data(), 16);
  EXPECT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.information, 12u);
}

}  // namespace
