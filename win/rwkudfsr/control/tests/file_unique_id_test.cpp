// A file's unique ID by path through a volume handle, on a mounted cartridge with a small tree: case is
// ignored, empty and doubled separators, a Length past the input and reserved files are refused.
#include <gmock/gmock.h>

#include <cstring>

#include "testing/private_control_fixture.h"

namespace {

class FileUniqueIdTest : public PrivateControlFixture {
 protected:
  void SetUp() override {
    PrivateControlFixture::SetUp();
    Mount();
    PDCB root = MountedVcb()->RootDcb;
    docs_ = AddNode(root, u"docs", 10, true);
    file_ = AddNode(docs_, u"a.txt", 11, false, 100);
    volume_ = OpenHandle(u"", FILE_READ_DATA | SYNCHRONIZE);
  }
  // The request with the path (its Length as given, or the path's own).
  Reply ByPath(const std::u16string& path, std::vector<UCHAR>* out, int length = -1) {
    std::vector<UCHAR> input(2 + path.size() * 2 + 2, 0);
    const USHORT bytes = static_cast<USHORT>(length < 0 ? path.size() * 2 : length);
    std::memcpy(input.data(), &bytes, 2);
    std::memcpy(input.data() + 2, path.data(), path.size() * 2);
    out->assign(9, 0xEE);
    return Send(volume_, RWKFSCTL_GET_FILE_UNIQUE_ID_WITH_FULL_PATH_NAME, input.data(),
                static_cast<ULONG>(input.size()), out->data(), static_cast<ULONG>(out->size()));
  }

  PDCB docs_ = nullptr;
  PFCB file_ = nullptr;
  HANDLE volume_ = nullptr;
};

TEST_F(FileUniqueIdTest, PathsFindTheirFileOrAreRefused) {
  struct Case {
    std::u16string path;
    int length;
    NTSTATUS status;
    ULONG64 id;
  };
  const Case cases[] = {
      {u"\\docs\\a.txt", -1, STATUS_SUCCESS, 11},
      {u"DOCS\\A.TXT", -1, STATUS_SUCCESS, 11},
      {u"docs", -1, STATUS_SUCCESS, 10},
      {u"docs\\missing", -1, STATUS_UNSUCCESSFUL, 0},
      {u"\\", -1, STATUS_UNSUCCESSFUL, 0},
      {u"", -1, STATUS_UNSUCCESSFUL, 0},
      {u"docs\\\\a.txt", -1, STATUS_OBJECT_NAME_INVALID, 0},
      // A Length that reaches past the input is never followed.
      {u"docs", 400, STATUS_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    std::vector<UCHAR> out;
    const Reply reply = ByPath(c.path, &out, c.length);
    const std::string what = jov::Utf16ToUtf8(c.path);
    EXPECT_EQ(reply.status, c.status) << what;
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(reply.information, 9u) << what;
      ULONG64 id = 0;
      std::memcpy(&id, out.data(), 8);
      EXPECT_EQ(id, c.id) << what;
      EXPECT_EQ(out[8], 0) << what;
    } else {
      EXPECT_EQ(reply.information, 0u) << what;
    }
  }
}

TEST_F(FileUniqueIdTest, AReservedFileIsNamedOnlyToThePrivilegedProcess) {
  PVCB vcb = MountedVcb();
  file_->FcbState |= FCB_STATE_PROXY_FILE;
  std::vector<UCHAR> out;
  EXPECT_EQ(ByPath(u"docs\\a.txt", &out).status, STATUS_INVALID_PARAMETER);
  vcb->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  vcb->PrivilegedProcessID = PsGetCurrentProcessId();
  EXPECT_EQ(ByPath(u"docs\\a.txt", &out).status, STATUS_SUCCESS);
  vcb->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
}

}  // namespace
