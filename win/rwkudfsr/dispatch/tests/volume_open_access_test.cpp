// Who may open the cartridge volume as a whole: any program of the machine to read it, only the
// kernel and the machine's owner to write it (or to lock it by an exclusive writing open).
#include "testing/dispatch_road_fixture.h"

namespace {

class VolumeOpenAccessTest : public DispatchRoadFixture {
 protected:
  static inline const jov::kernel::ProcessIdentity kOwner{5100, u"C:\\jov\\JOVUtility.exe", true, true, 51};
  static inline const jov::kernel::ProcessIdentity kOtherUser{5200, u"C:\\apps\\tool.exe", true, false, 52};
};

TEST_F(VolumeOpenAccessTest, WritingTheVolumeIsForTheKernelAndTheMachinesOwner) {
  MakeWritableTreeDrive();
  ASSERT_NE(OpenOrFail(u"\\"), nullptr);  // mounts
  constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
  struct Case {
    const char* what;
    const jov::kernel::ProcessIdentity* caller;  // null: kernel mode
    std::u16string path;
    ACCESS_MASK access;
    ULONG share;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"another user reads the volume", &kOtherUser, u"", FILE_READ_DATA, kShareAll, STATUS_SUCCESS},
      {"another user writes the volume", &kOtherUser, u"", FILE_READ_DATA | FILE_WRITE_DATA, kShareAll,
       STATUS_ACCESS_DENIED},
      {"another user's exclusive writing open", &kOtherUser, u"", FILE_WRITE_DATA, 0, STATUS_ACCESS_DENIED},
      {"another user deletes through the volume", &kOtherUser, u"", DELETE, kShareAll, STATUS_ACCESS_DENIED},
      {"another user asks for everything", &kOtherUser, u"", GENERIC_ALL, kShareAll, STATUS_ACCESS_DENIED},
      {"another user reads a file", &kOtherUser, u"\\note.txt", FILE_READ_DATA, kShareAll, STATUS_SUCCESS},
      {"the owner writes the volume", &kOwner, u"", FILE_READ_DATA | FILE_WRITE_DATA, kShareAll, STATUS_SUCCESS},
      {"the kernel writes the volume", nullptr, u"", FILE_READ_DATA | FILE_WRITE_DATA, kShareAll, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<jov::kernel::CallerProcess> caller;
    if (c.caller) caller.emplace(*c.caller);
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(c.path, &handle, c.access | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT, FILE_OPEN, c.share), c.status);
    if (handle) Close(handle);
    // A refused open leaves no lock behind.
    EXPECT_FALSE(MountedVcb()->VcbState & VCB_STATE_FLAG_LOCKED);
  }
}

}  // namespace
