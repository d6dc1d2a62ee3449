// The operation-log lines of the file operations, read back from the log file of this process.
#include "core_api_fixture.h"
#include "core_volume.h"

namespace {

using namespace writer_testing;

class CoreApiLog : public CoreApiFixture {
 protected:
  void SetUp() override {
    LogIntoFolder();
    CoreApiFixture::SetUp();
  }
};

TEST_F(CoreApiLog, ReasonsOfTheOperationLogAndTheLastErrorTraces) {
  ASSERT_EQ(Create(0x00040000), 0);
  EXPECT_EQ(Open(u"\\ro.bin", GENERIC_WRITE, kCreate), -1);
  ASSERT_EQ(RWKAPI_CloseVolume(0), -1);
  ASSERT_EQ(Create(), 0);
  const int32_t h = Open(u"\\log.bin", GENERIC_WRITE | DELETE, kCreate);
  uint8_t bytes[16] = {};
  ASSERT_EQ(RWKAPI_WriteFile(h, bytes, 16, nullptr), -1);
  EXPECT_EQ(RWKAPI_SetFilePointer(h, 0, nullptr, DRUL_SEEK_SET), -1);
  EXPECT_EQ(RWKAPI_WriteFile(h, bytes, 16, nullptr), 0);
  EXPECT_EQ(RWKAPI_SetFilePointer(h, 0, nullptr, DRUL_SEEK_END), -1);
  jovcoreapi::volume().find(h)->discFull = true;
  EXPECT_EQ(RWKAPI_WriteFile(h, bytes, 16, nullptr), 0);
  EXPECT_EQ(RWKAPI_CloseHandle(h), -1);
  EXPECT_EQ(Open(u"other", GENERIC_WRITE, kCreate), -1);
  // The last-error exports trace their call and, by which of the buffer and the count were given,
  // their answer.
  RWKAPI_SetLastError(-3);
  EXPECT_EQ(RWKAPI_GetLastError(), -3);
  WCHAR text[5];
  uint32_t needed = 0;
  EXPECT_EQ(RWKAPI_GetLastErrorWithMessage(text, 5, &needed), -3);
  EXPECT_EQ(RWKAPI_GetLastErrorWithMessage(text, 5, nullptr), -3);
  EXPECT_EQ(RWKAPI_GetLastErrorWithMessage(nullptr, 0, &needed), -3);
  EXPECT_EQ(RWKAPI_GetLastErrorWithMessage(nullptr, 0, nullptr), -3);
  // A pointer left out is traced as NULL.
  const int32_t traced = Open(u"\\traced.bin", GENERIC_WRITE, kCreate);
  EXPECT_EQ(RWKAPI_WriteFile(traced, bytes, 16, nullptr), -1);
  EXPECT_EQ(RWKAPI_SetFilePointer(traced, 0, nullptr, DRUL_SEEK_SET), -1);
  EXPECT_EQ(RWKAPI_GetFileInformationWithHandle(traced, nullptr), 0);
  EXPECT_EQ(RWKAPI_SetFileInformationWithHandle(traced, nullptr), 0);
  const _DRUL_FILE_INFORMATION_FOR_SET set{DRUL_VALID_FILE_ATTRIBUTES, 0x20, 0, 0, 0};
  EXPECT_EQ(RWKAPI_SetFileInformationWithHandle(traced, &set), -1);
  EXPECT_EQ(RWKAPI_CloseHandle(traced), -1);
  uint32_t status = 0x77, flags = 0x55;
  EXPECT_EQ(RWKAPI_GetVolumeInformation(0, &status, nullptr), 0);
  EXPECT_EQ(RWKAPI_GetVolumeInformation(0, nullptr, &flags), 0);

  const std::string log = Log();
  const char* lines[] = {
      "E: Creating the file failed because the volume is read only. File: ro.bin Error: -3012:The disc is write-protected.",
      "<FA>E: Creating the file failed because the volume is read only. File: ro.bin Error: -3012 The disc is write-protected.",
      "E: Creating the file started. File: log.bin",
      "E: Writing the file failed because non-sequential writing is not supported. Handle: 0x00000001",
      "E: Writing the file failed because the volume does not have enough space. Handle: 0x00000001",
      ":The disc has no space to write.",
      "E: Closing the file finished. Handle: 0x00000001 Size: 16 FsSync:",
      "E: Creating the file failed. File: E:other Error: -9",
      "RWKAPI_SetLastError(-3)",
      "RWKAPI_GetLastError(void)",
      "RWKAPI_GetLastError return=-3",
      "RWKAPI_GetLastErrorWithMessage return=-3 (\"Gene\", 15)",
      "RWKAPI_GetLastErrorWithMessage return=-3 (\"Gene\", NULL)",
      "RWKAPI_GetLastErrorWithMessage return=-3 (NULL, 15)",
      "RWKAPI_GetLastErrorWithMessage return=-3 (NULL, NULL)",
      "RWKAPI_GetLastErrorWithMessage(0000000000000000 0 0000000000000000)",
      "RWKAPI_WriteFile return=-1 (NULL)",
      "RWKAPI_SetFilePointer return=-1 (NULL)",
      "RWKAPI_GetFileInformationWithHandle(2, NULL)",
      "RWKAPI_GetFileInformationWithHandle return=0 (NULL)",
      "RWKAPI_SetFileInformationWithHandle(2, NULL)",
      "RWKAPI_SetFileInformationWithHandle(2, (0x00000001, 0x00000020, 0, 0, 0))",
      "RWKAPI_GetVolumeInformation return=0 (0x77, NULL)",
      // Each writer call between the line that names it and the line of its result.
      "DRULWriter::CreateVolume(\"E:",
      "SUCCESS result=",
      "UserDataWriter::Write(",
      "SUCCESS bytesWritten=16",
      "UserDataWriter::Seek(0,",
      "SUCCESS newPosition=0",
      "UserDataWriter::SetFileInformation(",
      "UserDataWriter::Close(false)",
      "RWKAPI_GetVolumeInformation return=0 (NULL, 0x00000055)",
  };
  for (const char* line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("RWKAPI_GetLastErrorWithMessage(0000000000000000 5 "), std::string::npos)
      << "a buffer given shows its address\n" << log;
}

}  // namespace
