// KGlobalBufferUseFile on scratch files in a local cache folder of drive C:.
#include <cstring>

#include "testing/driver_fixture.h"
#include "support/global_buffer_use_file.h"

namespace {

namespace fs = std::filesystem;

constexpr ULONG kTag = jov::PoolTag("MqT2");

class FileBufferTest : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                       u"\\DosDevices\\C:\\cache\\LocalCacheFile");
    fs::create_directories(Drive() / "cache");
    ConfigureLog(1, 10);
  }
  fs::path CacheFolder() const { return Drive() / "cache" / "LocalCacheFile"; }
  fs::path Scratch(int n) const { return CacheFolder() / ("LocalCacheFile_" + std::to_string(n)); }

  static std::vector<UCHAR> Pattern(size_t size, UCHAR seed) {
    std::vector<UCHAR> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<UCHAR>(seed + i * 7);
    return data;
  }
  // Changes bytes of the scratch file behind the buffer's back.
  static void Tamper(const fs::path& file, size_t offset, UCHAR value) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(value));
  }
};

TEST_F(FileBufferTest, UnalignedWriteReadsModifiesAndRecordsWholeBlocks) {
  KGlobalBufferUseFile buffer;
  ASSERT_EQ(buffer.Allocate(KFILEBUF_FILE, 1 << 20, kTag, FALSE), STATUS_SUCCESS);
  EXPECT_TRUE(fs::exists(Scratch(0))) << "the folder's last component is made on demand";
  EXPECT_EQ(buffer.GetSize(), 1u << 20);
  std::vector<UCHAR> data = Pattern(100, 3);
  ASSERT_EQ(buffer.Write(100, data.data(), 5000), STATUS_SUCCESS);
  EXPECT_EQ(fs::file_size(Scratch(0)), 8192u) << "the block at 4096 was written whole";

  auto* digest = static_cast<UCHAR*>(buffer.Digest.Buffer);
  EXPECT_EQ(digest[3 * 1], 0) << "sector 1 is not recorded";
  EXPECT_EQ(digest[3 * 2], 0xFF);
  EXPECT_EQ(digest[3 * 3], 0xFF);
  EXPECT_EQ(digest[3 * 3 + 1], 0);  // the first bytes of sector 3 (4096 + 2048) were zero

  std::vector<UCHAR> back(100);
  ASSERT_EQ(buffer.Read(100, back.data(), 5000), STATUS_SUCCESS);
  EXPECT_EQ(back, data);
  std::vector<UCHAR> aligned = Pattern(8192, 9);
  ASSERT_EQ(buffer.Write(8192, aligned.data(), 16384), STATUS_SUCCESS);
  std::vector<UCHAR> sectors(4096);
  ASSERT_EQ(buffer.Read(4096, sectors.data(), 18432), STATUS_SUCCESS);
  EXPECT_EQ(0, memcmp(sectors.data(), aligned.data() + 2048, 4096));
  buffer.Free();
  EXPECT_FALSE(fs::exists(Scratch(0))) << "an intact scratch file is deleted";
  EXPECT_EQ(buffer.GetSize(), 0u);
  EXPECT_EQ(buffer.Read(1, back.data(), 0), STATUS_UNSUCCESSFUL) << "not open";
}

TEST_F(FileBufferTest, TamperedSectorFailsTheReadAndTheFileIsKeptAsErrorLcf) {
  std::ofstream(LogFolder() / "ERROR_LCF") << "an older damaged file";
  KGlobalBufferUseFile buffer;
  ASSERT_EQ(buffer.Allocate(KFILEBUF_FILE, 1 << 16, kTag, FALSE), STATUS_SUCCESS);
  std::vector<UCHAR> data = Pattern(8192, 1);
  ASSERT_EQ(buffer.Write(8192, data.data(), 0), STATUS_SUCCESS);
  Tamper(Scratch(0), 2048 + 1, static_cast<UCHAR>(data[2049] ^ 0xFF));

  std::vector<UCHAR> back(8192);
  EXPECT_EQ(buffer.Read(8192, back.data(), 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(buffer.Read(100, back.data(), 2100), STATUS_UNSUCCESSFUL) << "sector by sector too";
  EXPECT_EQ(buffer.Read(2048, back.data(), 4096), STATUS_SUCCESS) << "other sectors still read";
  EXPECT_TRUE(buffer.DigestError);
  buffer.Free();
  EXPECT_FALSE(fs::exists(Scratch(0)));
  ASSERT_TRUE(fs::exists(LogFolder() / "ERROR_LCF"));
  EXPECT_EQ(fs::file_size(LogFolder() / "ERROR_LCF"), 8192u) << "the damaged file replaced the older one";
}

TEST_F(FileBufferTest, WindowGathersWritesOfOneBlockUntilItIsNeeded) {
  KGlobalBufferUseFile buffer;
  ASSERT_EQ(buffer.Allocate(KFILEBUF_FILE, 1 << 20, kTag, TRUE), STATUS_SUCCESS);
  std::vector<UCHAR> a = Pattern(300, 5), b = Pattern(5000, 11);
  ASSERT_EQ(buffer.Write(300, a.data(), 70000), STATUS_SUCCESS) << "a fresh area through the window";
  ASSERT_EQ(buffer.Write(5000, b.data(), 100000), STATUS_SUCCESS);
  EXPECT_EQ(fs::file_size(Scratch(0)), 0u) << "both writes wait in the window";
  EXPECT_EQ(buffer.WindowSector, 32u);
  EXPECT_EQ(buffer.WindowDirtyMask, (1u << 2) | (0xFu << 16));

  std::vector<UCHAR> c = Pattern(10, 2);
  ASSERT_EQ(buffer.Write(10, c.data(), 0), STATUS_SUCCESS);
  EXPECT_EQ(fs::file_size(Scratch(0)), 131072u) << "a write into another block synced the window";
  std::vector<UCHAR> back(5000);
  ASSERT_EQ(buffer.Read(5000, back.data(), 100000), STATUS_SUCCESS);
  EXPECT_EQ(back, b);
  ASSERT_EQ(buffer.Read(10, back.data(), 0), STATUS_SUCCESS) << "the read synced the window";
  EXPECT_EQ(0, memcmp(back.data(), c.data(), 10));
  EXPECT_EQ(buffer.WindowDirtyMask, 0u);
  buffer.Free();
  EXPECT_FALSE(fs::exists(Scratch(1)));
}

TEST_F(FileBufferTest, ReadFailsWhenTheWindowCannotReachTheFile) {
  KGlobalBufferUseFile buffer;
  ASSERT_EQ(buffer.Allocate(KFILEBUF_FILE, 1 << 20, kTag, TRUE), STATUS_SUCCESS);
  std::vector<UCHAR> data = Pattern(2048, 4);
  ASSERT_EQ(buffer.Write(2048, data.data(), 0), STATUS_SUCCESS);
  HANDLE writer = buffer.WriteHandle;
  ZwClose(writer);  // the unbuffered handle is gone: the window cannot be written
  std::vector<UCHAR> back(2048, 0xEE);
  EXPECT_FALSE(NT_SUCCESS(buffer.Read(2048, back.data(), 0))) << "failure, not the file's older bytes";
  buffer.WriteHandle = nullptr;
  buffer.WindowDirtyMask = 0;
  buffer.Free();
}

TEST_F(FileBufferTest, ScratchNamesCountUpAndMemoryKindStaysInMemory) {
  KGlobalBufferUseFile first, second;
  ASSERT_EQ(first.Allocate(KFILEBUF_MEMORY, 4096, kTag, FALSE), STATUS_SUCCESS);
  ASSERT_EQ(second.Allocate(KFILEBUF_MEMORY, 4096, kTag, FALSE), STATUS_SUCCESS);
  EXPECT_TRUE(fs::exists(Scratch(0)));
  EXPECT_TRUE(fs::exists(Scratch(1)));
  EXPECT_EQ(first.Allocate(KFILEBUF_RELEASED, 4096, kTag, FALSE), STATUS_INVALID_PARAMETER);
  first.Free();
  second.Free();

  KGlobalBufferUseFile memory;
  memory.Memory.Allocate(KGLOBAL_PAGES, 4096, kTag);
  std::vector<UCHAR> data = Pattern(16, 8), back(16);
  EXPECT_EQ(memory.Write(16, data.data(), 100), STATUS_SUCCESS);
  EXPECT_EQ(memory.Read(16, back.data(), 100), STATUS_SUCCESS);
  EXPECT_EQ(back, data);
  EXPECT_EQ(memory.GetSize(), 4096u);
  EXPECT_EQ(memory.Write(16, data.data(), 4090), STATUS_INVALID_PARAMETER) << "outside the memory";
  memory.Free();
  EXPECT_EQ(memory.Kind, KFILEBUF_RELEASED);
}

}  // namespace
