// The front on a third-generation medium (type 0xF2): the volume set-up takes the 128-block RUB,
// and files written and appended around it read back exact. The driver formats the blank cartridge
// with that medium's layout when it mounts it.
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "front_fixture.h"

namespace {

using namespace writer_testing;

class FrontGen3 : public FrontFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // unit0's cartridge again, a blank one of a third-generation medium: the driver's mount formats it
    // with that medium's layout.
    jov::emu::Cartridge::Create(jov::emu::CartridgePath("f3"), *jov::emu::FindMedium(0xF2), "SN-f3");
    MakeUnit("unit0", "ZV000042", "f3");
    std::filesystem::create_directories(machine_.root() / "c" / "cache" / "writer");
    Boot();
    BLXKKZE::setFileEngineFactory(BLXKKZE::defaultFileEngineFactory());
    YmfsCtrlVolume::forgetWritePolicy();
    DRULWriter::CreateVolume(u"E:", Parameters());
  }
  void TearDown() override {
    FrontFixture::TearDown();
    // The RUB is the process's: the next volume set-up starts from the first-generation one.
    USBManager::setupRubForMedium(0xF1);
  }
};

TEST_F(FrontGen3, WritesAndAppendsAroundTheLargerRub) {
  ASSERT_TRUE(YmfsCtrlVolume::isGEN3Media()) << "the volume of the 0xF2 cartridge";
  const int64_t rub = static_cast<int64_t>(USBManager::getRubBytes());
  EXPECT_EQ(rub, 128 * 2048);
  for (const int64_t size : {int64_t{1}, rub - 1, rub + 1}) {
    SCOPED_TRACE(size);
    const std::u16string name = u"g3-" + std::u16string(1, u'a' + static_cast<char16_t>(size % 26));
    const auto first = Pattern(static_cast<size_t>(size), 1);
    WriteFile(name, first);
    auto writer = Create(name, kOpen);
    int64_t position = 0;
    writer->Seek(0, position, DRUL_SEEK_END);
    const auto more = Pattern(300000, 2);
    uint32_t n = 0;
    writer->Write(more.data(), static_cast<uint32_t>(more.size()), n);
    writer->Close(false);
    auto expected = first;
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_TRUE(Disc(name) == expected);
  }
}

}  // namespace
