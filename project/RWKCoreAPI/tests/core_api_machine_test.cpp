// The exports over the writer library, on the machine booted in this process (cartridge of unit0 as E:).
#include <thread>

#include "RWKCoreAPI.h"
#include "base/status.h"
#include "core_volume.h"
#include "core_api_fixture.h"

namespace {

using namespace writer_testing;

constexpr int32_t kOk = -1;

// The thread's last error text.
std::u16string LastText() {
  char16_t text[256] = {};
  RWKAPI_GetLastErrorWithMessage(text, 256, nullptr);
  return text;
}
using CoreApi = CoreApiFixture;

TEST_F(CoreApi, VolumeLifecycle) {
  EXPECT_EQ(VolumeInformation(5), std::make_pair(uint32_t(-9999), 0u)) << "before any creation";
  RWKAPI_SetLastError(-7);
  EXPECT_EQ(Create(), 0);
  EXPECT_EQ(VolumeInformation().first, 0u) << "a new volume's status is 0, not the thread's old code";
  uint32_t status = 0, flags = 0;
  EXPECT_EQ(RWKAPI_GetVolumeInformation(1, &status, &flags), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -4);
  EXPECT_EQ(RWKAPI_GetVolumeInformation(0, nullptr, &flags), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -5);

  EXPECT_EQ(Create(), -1);
  EXPECT_EQ(RWKAPI_GetLastError(), -3001);
  EXPECT_EQ(VolumeInformation().first, 0u);

  JOV_GetWritePolicyInformation policy{1, 2, 3, 4};
  EXPECT_EQ(RWKAPI_GetWritePolicyInformation(0, &policy), kOk);
  EXPECT_EQ(RWKAPI_GetWritePolicyInformation(0, nullptr), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -5);
  JOV_GetVolumeSizeInformation size;
  EXPECT_EQ(RWKAPI_GetVolumeSizeInformation(0, &size), kOk);
  EXPECT_GT(size.MediaCapacity, 0u);
  // Nothing packed to flush: the writer's refusal, whatever the second argument.
  for (int32_t second : {0, 12345}) {
    EXPECT_EQ(RWKAPI_FlushVolumeBuffers(0, second), 0);
    EXPECT_EQ(RWKAPI_GetLastError(), -3011);
  }
  EXPECT_EQ(RWKAPI_FlushVolumeBuffers(3, 0), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -4);

  EXPECT_EQ(Open(u"\\a.bin"), 1);
  EXPECT_EQ(RWKAPI_CloseHandle(1), kOk);
  EXPECT_EQ(Open(u"\\a.bin"), 2);
  EXPECT_EQ(RWKAPI_CloseVolume(0), kOk);
  EXPECT_EQ(RWKAPI_CloseVolume(0), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -4);
  EXPECT_EQ(Create(), 0);
  EXPECT_EQ(Open(u"\\a.bin"), 1) << "handles count from 1 again";
}

TEST_F(CoreApi, RefusedCreations) {
  auto p = Parameters();
  p.dfltFsFlshPlcy = 7;
  EXPECT_EQ(RWKAPI_CreateVolume(u"Q:", &p), -1);
  EXPECT_EQ(p.dfltFsFlshPlcy, 1u);
  EXPECT_EQ(RWKAPI_GetLastError(), -1100) << "the writer cannot open Q:";
  EXPECT_EQ(VolumeInformation().first, uint32_t(-1100));
  for (const char16_t* root : {u"", u"1:", u"EE", u"\\\\"}) {
    EXPECT_EQ(RWKAPI_CreateVolume(root, &p), -1);
    EXPECT_EQ(RWKAPI_GetLastError(), -5) << "root of " << std::u16string(root).size();
  }
  EXPECT_EQ(RWKAPI_CreateVolume(nullptr, &p), -1);
  EXPECT_EQ(RWKAPI_CreateVolume(u"E:", nullptr), -1);
  EXPECT_EQ(RWKAPI_GetLastError(), -5);
  EXPECT_EQ(Open(u"\\a.bin"), -1);
  EXPECT_EQ(RWKAPI_GetLastError(), -4);
}

TEST_F(CoreApi, WriteReadAndTheBytesOnTheDisc) {
  ASSERT_EQ(Create(), 0);
  const auto data = Pattern(300000, 9);
  const int32_t h = Open(u"/dir-less.bin", GENERIC_WRITE | GENERIC_READ);
  ASSERT_EQ(h, 1);
  uint32_t written = 99;
  for (size_t at = 0; at < data.size(); at += 65536) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, data.size() - at));
    ASSERT_EQ(RWKAPI_WriteFile(h, data.data() + at, n, &written), kOk);
    EXPECT_EQ(written, n);
  }
  EXPECT_EQ(RWKAPI_WriteFile(h, data.data(), 0, nullptr), kOk);
  int64_t position = -1;
  EXPECT_EQ(RWKAPI_SetFilePointer(h, 0, &position, DRUL_SEEK_END), kOk);
  EXPECT_EQ(position, 300000);
  EXPECT_EQ(RWKAPI_SetFilePointer(h, 0, &position, static_cast<_DRUL_WHENCE>(7)), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -5);
  EXPECT_EQ(RWKAPI_SetFilePointer(h, 1000, &position, DRUL_SEEK_SET), kOk);
  std::vector<uint8_t> back(500);
  uint32_t read = 0;
  EXPECT_EQ(RWKAPI_ReadFile(h, back.data(), 500, &read), kOk);
  EXPECT_EQ(read, 500u);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 1000));
  EXPECT_EQ(RWKAPI_ReadFile(h, back.data(), 500, nullptr), 0) << "no count pointer";
  EXPECT_EQ(RWKAPI_GetLastError(), -5);

  // A write that is not at the end fails with a count of 0.
  written = 99;
  EXPECT_EQ(RWKAPI_WriteFile(h, data.data(), 10, &written), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -1000);
  EXPECT_EQ(written, 0u);

  _DRUL_FILE_INFORMATION info;
  EXPECT_EQ(RWKAPI_GetFileInformationWithHandle(h, &info), kOk);
  EXPECT_EQ(info.FileSize, 300000);
  EXPECT_EQ(RWKAPI_GetFileInformationWithHandle(h, nullptr), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -4);
  EXPECT_EQ(RWKAPI_SetFileTime(h, 133000000000000000, 133000000000000001, 133000000000000002), kOk);
  EXPECT_EQ(RWKAPI_CloseHandle(h), kOk);
  EXPECT_EQ(RWKAPI_CloseHandle(h), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -1299);
  EXPECT_EQ(Disc(u"dir-less.bin"), data);
}

TEST_F(CoreApi, OneOpenFileAtATime) {
  ASSERT_EQ(Create(), 0);
  const int32_t h = Open(u"\\one.bin");
  ASSERT_EQ(h, 1);
  const struct {
    const char16_t* path;
    uint32_t access;
    int32_t code;
  } cases[] = {{u"\\one.bin", GENERIC_READ, -3010}, {u"/one.bin", GENERIC_WRITE, -3010},
               {u"\\two.bin", GENERIC_WRITE, -8},   {u"two.bin", GENERIC_WRITE, -8}};
  for (const auto& c : cases) {
    EXPECT_EQ(Open(c.path, c.access), -1);
    EXPECT_EQ(RWKAPI_GetLastError(), c.code) << std::u16string(c.path).size();
    // The refusal's text says why, not the table's "volume is corrupt".
    if (c.code == -8) EXPECT_NE(LastText().find(u"another file is open on the volume"), std::u16string::npos);
  }
  EXPECT_EQ(RWKAPI_CloseHandle(77), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -1299);
  EXPECT_EQ(RWKAPI_CloseHandle(h), kOk);
  EXPECT_EQ(Open(u"two.bin"), -1);
  EXPECT_EQ(RWKAPI_GetLastError(), -9);
  EXPECT_EQ(Open(u"\\two.bin"), 2);
}

TEST_F(CoreApi, RecordingInhibitedRefusesOpensAndAttributes) {
  const struct {
    uint32_t flags;
    int32_t code;
  } cases[] = {{0x00040000, -3012}, {0x80000000, -3002}, {0x00000010, -3012}};
  for (const auto& c : cases) {
    ASSERT_EQ(Create(c.flags), 0);
    EXPECT_EQ(VolumeInformation().second, c.flags);
    EXPECT_EQ(Open(u"\\x.bin", GENERIC_READ, kOpen), -1);
    EXPECT_EQ(RWKAPI_GetLastError(), c.code);
    EXPECT_EQ(RWKAPI_SetFileAttributes(0, u"x.bin", 0), 0);
    EXPECT_EQ(RWKAPI_GetLastError(), c.code) << "the flags come before the path";
    EXPECT_EQ(RWKAPI_CloseVolume(0), kOk);
  }
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(RWKAPI_SetFileAttributes(0, u"x.bin", 0), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -3005);
}

TEST_F(CoreApi, DeletePending) {
  ASSERT_EQ(Create(), 0);
  int32_t h = Open(u"\\gone.bin");
  EXPECT_EQ(RWKAPI_DeleteFileWithHandle(h), 0) << "no DELETE access";
  EXPECT_EQ(RWKAPI_GetLastError(), -8);
  EXPECT_EQ(LastText(), u"API call was denied because the file was not opened for deletion");
  RWKAPI_CloseHandle(h);
  EXPECT_TRUE(Exists(u"gone.bin"));

  h = Open(u"\\gone.bin", GENERIC_WRITE | DELETE, kOverwriteIf);
  ASSERT_GT(h, 0);
  uint8_t byte = 1;
  EXPECT_EQ(RWKAPI_WriteFile(h, &byte, 1, nullptr), kOk);
  EXPECT_EQ(RWKAPI_DeleteFileWithHandle(h), kOk);
  EXPECT_EQ(RWKAPI_WriteFile(h, &byte, 1, nullptr), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -8);
  EXPECT_EQ(LastText(), u"API call was denied because the file is to be deleted");
  _DRUL_FILE_INFORMATION info;
  EXPECT_EQ(RWKAPI_GetFileInformationWithHandle(h, &info), kOk);
  EXPECT_NE(info.FileAttributes & 0x10000000u, 0u);
  EXPECT_EQ(RWKAPI_CloseHandle(h), kOk) << RWKAPI_GetLastError() << " " << GetLastError();
  EXPECT_FALSE(Exists(u"gone.bin"));
}

TEST_F(CoreApi, DiscFullStaysUntilTheNextEndOfFile) {
  ASSERT_EQ(Create(), 0);
  const int32_t h = Open(u"\\full.bin");
  jovcoreapi::volume().find(h)->discFull = true;  // as a SetEndOfFile that failed with -3003 leaves it
  uint8_t byte = 1;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(RWKAPI_WriteFile(h, &byte, 1, nullptr), 0);
    EXPECT_EQ(RWKAPI_GetLastError(), -3003);
  }
  EXPECT_EQ(RWKAPI_SetEndOfFile(h), kOk);
  EXPECT_EQ(RWKAPI_WriteFile(h, &byte, 1, nullptr), kOk);
}

TEST_F(CoreApi, InvalidHandles) {
  ASSERT_EQ(Create(), 0);
  uint8_t byte = 0;
  uint32_t n = 0;
  int64_t position = 0;
  _DRUL_FILE_INFORMATION info;
  const _DRUL_FILE_INFORMATION_FOR_SET set{};
  const std::function<int32_t()> calls[] = {
      [&] { return RWKAPI_ReadFile(3, &byte, 1, &n); },
      [&] { return RWKAPI_WriteFile(3, &byte, 1, &n); },
      [&] { return RWKAPI_SetFilePointer(3, 0, &position, DRUL_SEEK_SET); },
      [&] { return RWKAPI_SetEndOfFile(3); },
      [&] { return RWKAPI_SetFileTime(3, 0, 0, 0); },
      [&] { return RWKAPI_DeleteFileWithHandle(3); },
      [&] { return RWKAPI_GetFileInformationWithHandle(3, &info); },
      [&] { return RWKAPI_SetFileInformationWithHandle(3, &set); },
      [&] { return RWKAPI_SetFileAttributes(1, u"\\a", 0); },
  };
  for (const auto& call : calls) {
    RWKAPI_SetLastError(0);
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(RWKAPI_GetLastError(), -4);
  }
  const int32_t h = Open(u"\\info.bin");
  EXPECT_EQ(RWKAPI_SetFileInformationWithHandle(h, nullptr), 0);
  EXPECT_EQ(RWKAPI_GetLastError(), -4);
  const _DRUL_FILE_INFORMATION_FOR_SET attributes{DRUL_VALID_FILE_ATTRIBUTES, FILE_ATTRIBUTE_READONLY, 0, 0, 0};
  EXPECT_EQ(RWKAPI_SetFileInformationWithHandle(h, &attributes), kOk);
}

// The exports serialise callers on several threads; each thread keeps its own last error.
TEST_F(CoreApi, ThreadsAreServedOneAtATime) {
  ASSERT_EQ(Create(), 0);
  const int32_t h = Open(u"\\threads.bin");
  const auto data = Pattern(4096, 3);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      RWKAPI_SetLastError(-100 - t);
      for (int i = 0; i < 16; ++i) {
        int64_t end = 0;
        // Each write goes to the end; a writer on another thread may move it in between, so the
        // seek and the write are not one step, but every call is whole.
        RWKAPI_SetFilePointer(h, 0, &end, DRUL_SEEK_END);
        if (RWKAPI_GetLastError() != -100 - t) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  uint32_t written = 0;
  EXPECT_EQ(RWKAPI_WriteFile(h, data.data(), 4096, &written), kOk);
  EXPECT_EQ(RWKAPI_CloseHandle(h), kOk);
  EXPECT_EQ(Disc(u"threads.bin"), data);
}

}  // namespace
