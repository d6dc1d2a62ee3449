// The cartridge memory against the medium and the driver's record 1500h, on the real road: an emulated
// unit whose cartridge memory the test changes before the unit opens it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>

#include "emu/cartridge_memory.h"
#include "mount/mount_checks.h"
#include "structures/udf_crc.h"
#include "testing/edited_cartridge.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

namespace {

using Memory = jov::emu::CartridgeMemory;
using Value = std::array<UCHAR, CM_1500_VALUE_LENGTH>;

class CmChecksTest : public VolumeFixture {
 protected:
  // A unit holding a new cartridge of the medium whose memory `change` edits first.
  void MakeUnit(uint8_t medium, const std::function<void(Memory&)>& change = {}) {
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    const std::string name = "c" + std::to_string(made_);
    MakeEditedCartridge(name, medium, [&](jov::emu::Cartridge& cartridge) {
      if (change) change(cartridge.memory());
    });
    const jov::emu::MediumInfo& info = *jov::emu::FindMedium(medium);
    const uint32_t driveType = info.generation == 1 ? 8 : 12;
    OpenUnitWithIdentity("unit" + std::to_string(made_++), name, driveType, "", &drive_, &target_);
    ExDeleteResourceLite(&vcb_->DriveIoResource);
    vcb_ = std::make_unique<VCB>();
    InitializeDriveLocks(vcb_.get());
    irpContext_.Vcb = vcb_.get();
    vcb_->TargetDeviceObject = target_;
    vcb_->DriveType = driveType;
    vcb_->MountInfo.MediumType = medium;
    vcb_->TotalNumberOfDiscs = info.discs;
  }

  // This product's record (volume type 0) with its CRC, after `edit`.
  static Value Record(const std::function<void(Value&)>& edit = {}) {
    Value value{};
    RwkfsrSetCM1500Identification(value.data(), FALSE);
    CMPutBe16(value.data() + CM_1500_BACK_INFO_CODE, 0x0102);
    for (int i = 0; i < 8; ++i) value[CM_1500_BACK_INFO_VALUE + i] = static_cast<UCHAR>(0x10 + i);
    if (edit) edit(value);
    Crc(value);
    return value;
  }
  static void Crc(Value& value) { CMPutBe16(value.data() + CM_1500_CRC, UdfTagCrc(value.data(), CM_1500_CRC)); }
  static void Put1500(Memory& memory, const Value& value) { memory.Set(0x1500, jov::emu::kBinary, value); }
};

TEST_F(CmChecksTest, MediumAgainstTheCartridgeMemory) {
  struct Case {
    const char* name;
    uint8_t medium;
    std::function<void(Memory&)> change;
    NTSTATUS status;
    UCHAR readOnly;
    std::optional<UCHAR> lastWritten;  // MSLN_WD, when the slot group was taken
  };
  const Case cases[] = {
      {"rewritable data cartridge", 0xE4, [](Memory& m) { m.Set(0x0D00, 0, std::vector<uint8_t>{7}); },
       STATUS_SUCCESS, 0, 7},
      {"write-once data cartridge of eleven discs", 0xF2, {}, STATUS_SUCCESS, 0, 0},
      {"cleaning medium", 0xE4, [](Memory& m) { m.SetByte(0x0408, 0x01); }, STATUS_IO_DEVICE_ERROR, 0, {}},
      {"medium type information set", 0xE4, [](Memory& m) { m.Set(0x0409, 0x80, std::vector<uint8_t>{0, 1}); },
       STATUS_IO_DEVICE_ERROR, 0, {}},
      {"cartridge type of the other generation", 0xE4, [](Memory& m) { m.SetByte(0x1100, 2); },
       STATUS_IO_DEVICE_ERROR, 0, 0},
      {"disc policy", 0xE4, [](Memory& m) { m.SetByte(0x1101, 2); }, STATUS_IO_DEVICE_ERROR, 0, 0},
      {"disc count mismatch", 0xE4, [](Memory& m) { m.SetByte(0x1102, 11); }, STATUS_IO_DEVICE_ERROR, 0, 0},
      {"disc count mismatch of eleven-disc medium", 0xF2, [](Memory& m) { m.SetByte(0x1102, 12); },
       STATUS_IO_DEVICE_ERROR, 0, 0},
      // A slot the cartridge does not have is not its last written disc; the checks still pass.
      {"last written slot beyond the slots", 0xE4, [](Memory& m) { m.Set(0x0D00, 0, std::vector<uint8_t>{12}); },
       STATUS_SUCCESS, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeUnit(c.medium, c.change);
    UCHAR readOnly = 9, cmMedium = 0xEE, unread = 9, msln = 0xEE;
    USHORT info = 0xEEEE;
    EXPECT_EQ(RwkfsrIsCorrespondMedia(&irpContext_, target_, vcb_.get(), &readOnly, nullptr, &cmMedium, &info, &unread,
                                      &msln),
              c.status);
    EXPECT_EQ(readOnly, c.readOnly);
    EXPECT_EQ(unread, c.lastWritten ? 0 : 1);
    EXPECT_EQ(msln, c.lastWritten.value_or(0xEE));
  }
}

TEST_F(CmChecksTest, UnreadableMemoryDecidesReadOnlyOrForeign) {
  struct Case {
    uint8_t key, asc;
    UCHAR readOnly;
  };
  for (const Case& c : {Case{5, 0x24, 0}, Case{4, 0x44, 1}}) {
    MakeUnit(0xE4);
    FailCommand(0x8C, c.key, c.asc, 0);
    UCHAR readOnly = 9;
    EXPECT_EQ(RwkfsrIsCorrespondMedia(&irpContext_, target_, vcb_.get(), &readOnly, nullptr, nullptr, nullptr, nullptr,
                                      nullptr),
              STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(readOnly, c.readOnly) << int(c.key);
  }
}

TEST_F(CmChecksTest, RecordOfThisProductOnlyReachesTheCache) {
  struct Case {
    const char* name;
    std::optional<Value> record;  // none: the attribute was never written
    NTSTATUS status;
    UCHAR raw, mismatch, notUsable;
    bool cached;
    UCHAR volTypeInfo;
  };
  const Value foreignId = Record([](Value& v) { std::memcpy(v.data() + CM_1500_IMPL_ID + 1, "*Other FS  ", 11); });
  Value badCrc = Record();
  badCrc[CM_1500_NEXT_UNIQUE_ID] ^= 0xFF;
  const Case cases[] = {
      {"this product's record", Record(), STATUS_SUCCESS, 0, 0, 0, true, 0x02},
      {"volume type 1", Record([](Value& v) { v[CM_1500_VOLUME_TYPE] = 1; }), STATUS_SUCCESS, 0, 0, 0, true, 0x12},
      {"no record", std::nullopt, STATUS_SUCCESS, 0, 0xEE, 1, false, 0x82},
      {"bad CRC", badCrc, STATUS_SUCCESS, 0, 0xEE, 1, false, 0x82},
      {"foreign format", Record([](Value& v) { std::memcpy(v.data(), "UDF", 3); }), STATUS_IO_DEVICE_ERROR, 1, 1, 0,
       false, 0x82},
      {"format version", Record([](Value& v) { v[3] = 2; }), STATUS_IO_DEVICE_ERROR, 1, 1, 0, false, 0x82},
      {"implementation use length", Record([](Value& v) { v[7] = 100; }), STATUS_IO_DEVICE_ERROR, 1, 1, 0, false,
       0x82},
      {"foreign identifier", foreignId, STATUS_IO_DEVICE_ERROR, 1, 1, 0, false, 0x82},
      {"identifier differing late", Record([](Value& v) { v[CM_1500_IMPL_ID + 22] = 1; }), STATUS_IO_DEVICE_ERROR, 1,
       0, 0, false, 0x82},
      // The older implementation mounts, but its record is not used.
      {"older implementation", Record([](Value& v) {
         std::memcpy(v.data() + CM_1500_IMPL_ID + 1, "*Other FS  ", 11);
         v[32] = 3, v[33] = 1, v[37] = 0x10, v[38] = 0x10, v[39] = 0x10;
       }),
       STATUS_SUCCESS, 0, 1, 1, false, 0x82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeUnit(0xE4, [&](Memory& m) {
      if (c.record) Put1500(m, *c.record);
    });
    const ULONG64 uniqueId = vcb_->FileUniqueID = 0x55;
    UCHAR raw = 0xEE, mismatch = 0xEE, notUsable = 0xEE, allOnes = 0xEE;
    RWKFS_CM_BACK_INFO back{};
    EXPECT_EQ(RwkfsrIsCorrespondFormat(&irpContext_, target_, vcb_.get(), &raw, &mismatch, nullptr, &notUsable, &back,
                                       &allOnes),
              c.status);
    EXPECT_EQ(raw, c.raw);
    EXPECT_EQ(mismatch, c.mismatch);
    EXPECT_EQ(notUsable, c.notUsable);
    EXPECT_EQ(vcb_->VolTypeInfo, c.volTypeInfo);
    const UCHAR* cached = vcb_->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE;
    if (c.cached) {
      EXPECT_EQ(std::memcmp(cached, c.record->data(), CM_1500_VALUE_LENGTH), 0);
      EXPECT_NE(vcb_->VcbState & VCB_STATE_CM_1500_CACHED, 0u);
      EXPECT_EQ(back.Code, 0x0102);
      EXPECT_EQ(back.Value, 0x1011121314151617ull);
      EXPECT_EQ(allOnes, 0);
    } else {
      EXPECT_EQ(std::count(cached, cached + CM_1500_VALUE_LENGTH, 0), static_cast<long>(CM_1500_VALUE_LENGTH));
      EXPECT_EQ(vcb_->VcbState & VCB_STATE_CM_1500_CACHED, 0u);
    }
    EXPECT_EQ(vcb_->FileUniqueID, uniqueId);
    EXPECT_EQ(vcb_->CMCache.ulCMChgInfo, 0u);
  }
}

}  // namespace
