// The packed small-file container through the exported front: packing, the container's layout,
// its close by count, by the idle timer, by the volume flush and by closeProxy, and the rebuild of
// its files: each reads back exact through the driver once the container is gone.
#include <chrono>
#include <filesystem>
#include <thread>

#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "front_fixture.h"

namespace {

using namespace writer_testing;
using BLXKKZE::ProxyWriter;

class FrontContainer : public FrontFixture {
 protected:
  void SetUp() override {
    FrontFixture::SetUp();
    auto p = Parameters();
    p.pckdWrtMaxFNum = 3;
    p.pckdWrtEndSects = 0x100000;
    DRULWriter::CreateVolume(u"E:", p);
  }

  static std::shared_ptr<DRULWriter::UserDataWriter> Packed(const std::u16string& name, uint32_t flags = 0) {
    auto writer = Create(name, kCreate);
    _DRUL_FILE_INFORMATION_FOR_SET set{DRUL_VALID_FILE_ATTRIBUTES, DRUL_CONTROL_PACKED_WRITE_START | flags, 0, 0, 0};
    writer->SetFileInformation(set);
    return writer;
  }
  static void WriteAll(DRULWriter::UserDataWriter& writer, const std::vector<uint8_t>& data) {
    uint32_t n = 0;
    if (!data.empty()) writer.Write(data.data(), static_cast<uint32_t>(data.size()), n);
    EXPECT_EQ(n, data.size());
  }
  // Closes a packed file whose close also closes the container; `flushed`: the container closed
  // with the partial flush policy, so the file system's metadata was flushed with it.
  static void CloseClosingTheContainer(DRULWriter::UserDataWriter& writer, bool flushed = true) {
    writer.Close(false);
    EXPECT_EQ(writer.flushedAtClose, flushed);
    EXPECT_EQ(ProxyWriter::current(), nullptr);
  }
  // After the container closed: the file has its size and "$$" is gone.
  void ExpectRebuiltSize(const std::u16string& name, size_t size) {
    EXPECT_EQ(SizeOnVolume(name), static_cast<int64_t>(size)) << NarrowName(name);
    Privileged privileged;
    EXPECT_EQ(GetFileAttributesW(u"E:\\$$"), INVALID_FILE_ATTRIBUTES) << "the container is gone";
  }
  // ... and reads back exactly its data through the driver.
  void ExpectRebuilt(const std::u16string& name, const std::vector<uint8_t>& data) {
    ExpectRebuiltSize(name, data.size());
    EXPECT_TRUE(Disc(name) == data) << NarrowName(name);
  }
  static std::string NarrowName(const std::u16string& name) { return std::string(name.begin(), name.end()); }
  static bool WaitForContainerClose() {
    for (int i = 0; i < 500 && ProxyWriter::current(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ProxyWriter::current() == nullptr;
  }
};

// Three packed files, one with a second staged buffer's worth: the container's bytes are each
// file's units padded to the RUB, body then parity, in the order the files were started.
TEST_F(FrontContainer, ClosedByCountWithItsLayout) {
  // The stand-in keeps the container's bytes after the container is gone.
  InstallStandInFileEngine();
  const std::vector<std::vector<uint8_t>> data = {Pattern(1, 1), Pattern(100000, 2), Pattern(70000, 3)};
  for (size_t i = 0; i < data.size(); ++i) {
    const std::u16string name = u"packed" + std::u16string(1, u'0' + static_cast<char16_t>(i));
    auto writer = Packed(name);
    WriteAll(*writer, data[i]);
    // Reading a packed file while it is written serves its bytes.
    int64_t position = 0;
    writer->Seek(0, position, DRUL_SEEK_SET);
    std::vector<uint8_t> back(data[i].size());
    uint32_t n = 0;
    writer->Read(back.data(), static_cast<uint32_t>(back.size()), n);
    EXPECT_EQ(back, data[i]);
    writer->Seek(0, position, DRUL_SEEK_END);
    if (i + 1 < data.size()) {
      writer->Close(false);
      EXPECT_FALSE(writer->flushedAtClose) << "its data sits in the container";
      EXPECT_EQ(writer->closedFileSize, static_cast<int64_t>(data[i].size()));
      ASSERT_NE(ProxyWriter::current(), nullptr);
    } else {
      CloseClosingTheContainer(*writer);
    }
  }
  const auto container = StandInDisc::instance().get(u"\\\\?\\E:\\$$");
  const uint64_t rub = USBManager::getRubBytes();
  const auto geometry = ParityConstant::current();
  const bool parity = YmfsCtrlVolume::settings().generateParity && geometry.enabled;
  EXPECT_TRUE(parity) << "the test volume generates parity";
  size_t at = 0;
  for (const auto& file : data) {
    ASSERT_LE(at + file.size(), container.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), container.begin() + static_cast<std::ptrdiff_t>(at)));
    at += (file.size() + rub - 1) / rub * rub;
    if (parity) {
      Util::CalcParity oracle(geometry.totalSymbols, geometry.dataSymbols, geometry.symbolBytes);
      uint32_t divided = 0;
      oracle.addDataSymbol(file.data(), static_cast<uint32_t>(file.size()), &divided);
      const uint8_t* expected = nullptr;
      uint32_t size = 0;
      oracle.getParity(&expected, &size);
      ASSERT_LE(at + size, container.size());
      EXPECT_TRUE(std::equal(expected, expected + size, container.begin() + static_cast<std::ptrdiff_t>(at)));
      at += (size + rub - 1) / rub * rub;
    }
  }
  EXPECT_EQ(at, container.size());
  // The stand-in wrote nothing on the disc: the files' sizes and extents are the driver's.
  for (size_t i = 0; i < data.size(); ++i) {
    ExpectRebuiltSize(u"packed" + std::u16string(1, u'0' + static_cast<char16_t>(i)), data[i].size());
  }
}

// A file created while a container is open is packed without the flag, however long it stays
// open; five idle rounds after its close close the container, and its files read back exact, also
// after the machine restarts.
TEST_F(FrontContainer, FilesJoinAnOpenContainerAndTheIdleTimerClosesIt) {
  auto first = Packed(u"idle0");
  WriteAll(*first, Pattern(5000, 4));
  first->Close(false);
  ASSERT_NE(ProxyWriter::current(), nullptr);
  auto second = Create(u"idle1", kCreate);
  EXPECT_NE(ProxyWriter::current(), nullptr) << "an open ends the timer without closing the container";
  // The file stays open past five rounds (20 ms each): no round is idle while it is open.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(ProxyWriter::current(), nullptr) << "the timer closed the container under an open file";
  WriteAll(*second, Pattern(6000, 5));
  second->Close(false);
  EXPECT_EQ(ProxyWriter::current()->fileCount(), 2u);
  EXPECT_TRUE(WaitForContainerClose());
  ExpectRebuilt(u"idle0", Pattern(5000, 4));
  ExpectRebuilt(u"idle1", Pattern(6000, 5));
  // The rebuilt extents and sizes reach the disc with the volume's metadata.
  Halt();
  Boot();
  ExpectRebuilt(u"idle0", Pattern(5000, 4));
  ExpectRebuilt(u"idle1", Pattern(6000, 5));
}

// A packed flag with nothing written and no container: the file closes as a real one.
TEST_F(FrontContainer, PackedFlagWithoutDataClosesAsARealFile) {
  auto writer = Packed(u"nothing");
  writer->Close(false);
  EXPECT_EQ(ProxyWriter::current(), nullptr);
  EXPECT_EQ(SizeOnVolume(u"nothing"), 0);
}

TEST_F(FrontContainer, VolumeFlushAndCloseProxy) {
  DRULWriter::closeProxy();
  try {
    DRULWriter::FlushVolumeBuffers(u"E:");
    FAIL();
  } catch (const DRULWriterException& e) {
    EXPECT_EQ(e.writerStatus, KZE_RESULT_ERROR_NO_PACKED_DATA);
    EXPECT_STREQ(e.what(), "BLXKKZE::FlushVolumeBuffers : KZE_RESULT=0x8b000009");
  }
  auto writer = Packed(u"flush0");
  try {
    DRULWriter::FlushVolumeBuffers(u"E:");
    FAIL();
  } catch (const DRULWriterException& e) {
    EXPECT_EQ(e.writerStatus, KZE_RESULT_ERROR_FLUSH_WHILE_OPEN);
  }
  WriteAll(*writer, Pattern(3000, 6));
  writer->Close(false);
  DRULWriter::FlushVolumeBuffers(u"E:");
  EXPECT_EQ(ProxyWriter::current(), nullptr);
  ExpectRebuilt(u"flush0", Pattern(3000, 6));

  writer = Packed(u"flush1");
  WriteAll(*writer, Pattern(3000, 7));
  writer->Close(false);
  DRULWriter::closeProxy();
  EXPECT_EQ(ProxyWriter::current(), nullptr);
  ExpectRebuilt(u"flush1", Pattern(3000, 7));
}

// Shortening within the staged bytes lets writing go on; shortening into the container's units
// refuses every later write.
TEST_F(FrontContainer, ShorteningAPackedFile) {
  auto writer = Packed(u"short0");
  const auto data = Pattern(1000, 8);
  WriteAll(*writer, data);
  int64_t position = 0;
  writer->Seek(600, position, DRUL_SEEK_SET);
  writer->SetEndOfFile();
  WriteAll(*writer, std::vector<uint8_t>(data.begin(), data.begin() + 100));
  EXPECT_EQ(writer->GetFileSize(), 700);
  writer->Close(false);
  EXPECT_EQ(writer->closedFileSize, 700);

  auto big = Create(u"short1", kCreate);
  const auto bytes = Pattern((64 << 20) + 5000, 9);
  WriteAll(*big, bytes);
  // Its bytes are served from the container and from the staging buffer.
  for (const int64_t at : {int64_t{0}, int64_t{64 << 20} - 100}) {
    std::vector<uint8_t> back(3000);
    uint32_t got = 0;
    big->Seek(at, position, DRUL_SEEK_SET);
    big->Read(back.data(), 3000, got);
    EXPECT_EQ(got, 3000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + at)) << at;
  }
  big->Seek(4096, position, DRUL_SEEK_SET);
  big->SetEndOfFile();
  uint32_t n = 0;
  try {
    big->Write(bytes.data(), 10, n);
    FAIL();
  } catch (const DRULWriterException& e) {
    EXPECT_EQ(e.writerStatus, KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE);
  }
  EXPECT_EQ(n, 0u);
  big->Close(false);
  DRULWriter::closeProxy();
  EXPECT_EQ(ProxyWriter::current(), nullptr);
  auto shortened = std::vector<uint8_t>(data.begin(), data.begin() + 600);
  shortened.insert(shortened.end(), data.begin(), data.begin() + 100);
  ExpectRebuilt(u"short0", shortened);
  ExpectRebuilt(u"short1", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4096));
}

// The flush-at-close flags of a file joining the container close it at that file's close.
TEST_F(FrontContainer, FlushFlagsCloseTheContainerWithTheFile) {
  for (const uint32_t flag : {RWKFS_FILE_REFRAIN_FS_FLUSH_AT_CLOSE, RWK_FILE_ATTRIBUTE_FORCE_FS_FLUSH_AT_CLOSE}) {
    const std::u16string suffix(1, flag == RWKFS_FILE_REFRAIN_FS_FLUSH_AT_CLOSE ? u'r' : u'f');
    auto first = Packed(u"flag-a" + suffix);
    WriteAll(*first, Pattern(100, 1));
    first->Close(false);
    auto second = Create(u"flag-b" + suffix, kCreate);
    _DRUL_FILE_INFORMATION_FOR_SET set{DRUL_VALID_FILE_ATTRIBUTES, flag, 0, 0, 0};
    second->SetFileInformation(set);
    WriteAll(*second, Pattern(100, 2));
    // Refraining from the flush closes the container with the postponed policy.
    CloseClosingTheContainer(*second, flag == RWK_FILE_ATTRIBUTE_FORCE_FS_FLUSH_AT_CLOSE);
    ExpectRebuilt(u"flag-a" + suffix, Pattern(100, 1));
    ExpectRebuilt(u"flag-b" + suffix, Pattern(100, 2));
  }
}

}  // namespace

#include "BLXKKZE/BLXKKZEAPI/PackedJournal.h"

namespace {

// The packed files of an open container are listed in the local journal until it closes; a
// container left open by a process that ended has its files emptied at the next volume set-up,
// never left reading as zeros at their sizes.
TEST_F(FrontContainer, FilesOfAContainerLeftOpenAreEmptiedAtTheNextSetUp) {
  std::filesystem::create_directories(machine_.root() / "c" / "cache");
  auto p = Parameters();
  p.cacheFolderPath = u"C:\\cache";
  p.pckdWrtMaxFNum = 100;
  DRULWriter::CreateVolume(u"E:", p);

  auto writer = Packed(u"journal0");
  WriteAll(*writer, Pattern(5000, 1));
  writer->Close(false);
  const auto listed = BLXKKZE::PackedJournal::read(u"E:");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], u"E:\\$\\journal0");
  DRULWriter::closeProxy();
  EXPECT_TRUE(BLXKKZE::PackedJournal::read(u"E:").empty()) << "a closed container leaves no journal";

  // What a process that ended with its container open leaves: a file at its size, listed.
  WriteFile(u"left.bin", Pattern(7000, 2));
  ASSERT_EQ(SizeOnVolume(u"left.bin"), 7000);
  ASSERT_TRUE(BLXKKZE::PackedJournal::add(u"E:", u"E:\\$\\left.bin", u""));
  DRULWriter::CreateVolume(u"E:", p);
  EXPECT_EQ(SizeOnVolume(u"left.bin"), 0);
  EXPECT_TRUE(BLXKKZE::PackedJournal::read(u"E:").empty());
}

}  // namespace

namespace {

// While a container is open (its idle rounds included) the volume operations go on, and a packed
// file deleted before the container closes does not keep the others from their close.
TEST_F(FrontContainer, VolumeOperationsWhileAContainerIsOpen) {
  auto p = Parameters();
  p.pckdWrtMaxFNum = 100;
  DRULWriter::CreateVolume(u"E:", p);
  for (const char16_t* name : {u"del0", u"del1"}) {
    auto writer = Create(name, kCreate);
    if (!ProxyWriter::current()) {
      _DRUL_FILE_INFORMATION_FOR_SET set{DRUL_VALID_FILE_ATTRIBUTES, DRUL_CONTROL_PACKED_WRITE_START, 0, 0, 0};
      writer->SetFileInformation(set);
    }
    WriteAll(*writer, Pattern(4000, 1));
    writer->Close(false);
  }
  ASSERT_NE(ProxyWriter::current(), nullptr);
  DRULWriter::CreateUserDataDirectory(u"E:", u"during", nullptr);
  DRULWriter::DeleteUserDataFile(u"E:", u"del0");
  DRULWriter::closeProxy();
  EXPECT_EQ(ProxyWriter::current(), nullptr);
  EXPECT_FALSE(Exists(u"del0"));
  EXPECT_TRUE(Exists(u"during"));
  ExpectRebuilt(u"del1", Pattern(4000, 1));
}

}  // namespace
