// SCSI pass-through through the storage device, in the four forms a caller may send.
#include "fixture.h"

namespace jov::storage::testing {
namespace {

const PassThroughForm kForms[] = {
    {false, false, "buffered64"}, {false, true, "direct64"}, {true, false, "buffered32"}, {true, true, "direct32"}};

ULONG Field32(const std::vector<uint8_t>& record, size_t offset) {
  ULONG v;
  std::memcpy(&v, &record[offset], 4);
  return v;
}

class PassThroughTest : public StorageTest, public ::testing::WithParamInterface<PassThroughForm> {
 protected:
  void SetUp() override { Make(); }
  // Data of the form: inside the record for the buffered form, low memory for the direct one.
  std::span<uint8_t> DataIn(const std::vector<uint8_t>& record, std::span<uint8_t> direct, size_t length) {
    if (GetParam().direct) return direct.first(length);
    return {const_cast<uint8_t*>(record.data()) + GetParam().dataOffset(), length};
  }
};

TEST_P(PassThroughTest, CommandsReturnStatusDataAndSense) {
  const PassThroughForm& form = GetParam();
  LowBuffer memory(4096);

  // INQUIRY with the 12-byte CDB the drivers send: data in, good status, length back.
  std::vector<uint8_t> inquiry = Record(form, {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN,
                                        memory.span().first(36));
  Sent sent = SendRecord(form, inquiry);
  ASSERT_EQ(sent.status, STATUS_SUCCESS);
  EXPECT_EQ(inquiry[2], 0);  // ScsiStatus
  EXPECT_EQ(inquiry[7], 0);  // no sense
  EXPECT_EQ(Field32(inquiry, 12), 36u);
  std::span<uint8_t> answer = DataIn(inquiry, memory.span(), 36);
  EXPECT_EQ(answer[0] & 0x1F, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&answer[16]), 9), "VMT-K310U");
  EXPECT_EQ(sent.information, form.direct ? form.header() : form.dataOffset() + 36);

  // An unknown operation code: check condition, fixed-format sense 5/20/00 at the sense offset.
  std::vector<uint8_t> unknown = Record(form, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, {});
  sent = SendRecord(form, unknown);
  ASSERT_EQ(sent.status, STATUS_SUCCESS);
  EXPECT_EQ(unknown[2], emu::kStatusCheckCondition);
  ASSERT_GT(unknown[7], 13);
  const uint8_t* sense = &unknown[form.senseOffset()];
  EXPECT_EQ(sense[0] & 0x7F, 0x70);
  EXPECT_EQ(sense[2] & 0x0F, 5);
  EXPECT_EQ(sense[12], 0x20);
  EXPECT_EQ(sense[13], 0x00);
  EXPECT_EQ(sent.information, form.senseOffset() + unknown[7]);

  // Data out: the 10-byte clock command with its 12-byte parameter list.
  std::span<uint8_t> clock = memory.span().subspan(1024, 12);
  std::fill(clock.begin(), clock.end(), 0);
  clock[3] = 0x10;
  std::vector<uint8_t> setClock = Record(form, {0xCF, 0, 0, 0, 0, 0, 0, 0, 12, 0}, SCSI_IOCTL_DATA_OUT, clock);
  ASSERT_EQ(SendRecord(form, setClock).status, STATUS_SUCCESS);
  EXPECT_EQ(setClock[2], 0);
  const emu::Journal journal = drive->journal();
  const emu::JournalEntry& last = journal.entries().back();
  EXPECT_EQ(last.opcode(), 0xCF);
  EXPECT_EQ(last.cdbLength, 10);
  EXPECT_EQ(last.dataLength, 12u);
}

INSTANTIATE_TEST_SUITE_P(Forms, PassThroughTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Malformed records are refused before anything reaches the unit.
struct Malformed {
  const char* name;
  bool shortInput;  // input one byte shorter than the header
  void (*spoil)(std::vector<uint8_t>& record, const PassThroughForm& form);
  NTSTATUS expected;
};

void Put32(std::vector<uint8_t>& record, size_t offset, ULONG v) { std::memcpy(&record[offset], &v, 4); }
void PutData(std::vector<uint8_t>& record, const PassThroughForm& form, ULONG_PTR v) {
  std::memcpy(&record[form.is32 ? 20 : 24], &v, form.is32 ? 4 : 8);
}

const Malformed kMalformed[] = {
    {"ShortHeader", true, [](auto&, const auto&) {}, STATUS_INVALID_PARAMETER},
    {"OtherLayoutLength", false, [](auto& r, const auto& f) { r[0] = f.is32 ? 56 : 44; }, STATUS_REVISION_MISMATCH},
    {"CdbLength17", false, [](auto& r, const auto&) { r[6] = 17; }, STATUS_INVALID_PARAMETER},
    {"CdbLength0", false, [](auto& r, const auto&) { r[6] = 0; }, STATUS_INVALID_PARAMETER},
    {"BadDirection", false, [](auto& r, const auto&) { r[8] = 3; }, STATUS_INVALID_PARAMETER},
    {"SenseBeyondBuffer", false, [](auto& r, const auto& f) { Put32(r, f.is32 ? 24 : 32, ULONG(r.size()) - 8); },
     STATUS_INVALID_PARAMETER},
    {"SenseInHeader", false, [](auto& r, const auto& f) { Put32(r, f.is32 ? 24 : 32, 8); }, STATUS_INVALID_PARAMETER},
    {"DataLengthBeyondBuffer", false, [](auto& r, const auto& f) { if (!f.direct) Put32(r, 12, 4096); else PutData(r, f, 0); },
     STATUS_INVALID_PARAMETER},
    {"DataOffsetWraps", false, [](auto& r, const auto& f) { PutData(r, f, f.direct ? 0 : ~ULONG_PTR{0} - 8); },
     STATUS_INVALID_PARAMETER},
    {"AboveMaximumTransfer", false, [](auto& r, const auto&) { Put32(r, 12, 0x40000000); }, STATUS_INVALID_PARAMETER},
};

TEST_F(StorageTest, MalformedPassThroughIsRefused) {
  Make();
  LowBuffer memory(4096);
  for (const PassThroughForm& form : kForms) {
    for (const Malformed& m : kMalformed) {
      SCOPED_TRACE(std::string(form.name) + " " + m.name);
      std::vector<uint8_t> record = Record(form, {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN,
                                           memory.span().first(36));
      m.spoil(record, form);
      const size_t commands = drive->journal().entries().size();
      kernel::CallerProcess caller({.ProcessId = 4242, .ImagePath = u"C:\\app.exe", .Is32Bit = form.is32});
      auto length = static_cast<ULONG>(record.size());
      const ULONG input = m.shortInput ? form.header() - 1 : length;
      EXPECT_EQ(Control(form.code(), record.data(), input, record.data(), length).status, m.expected);
      EXPECT_EQ(drive->journal().entries().size(), commands);
    }
  }
}

TEST_F(StorageTest, PassThroughDeliversUnitAttentionToTheCaller) {
  Make();
  drive->EjectCartridge();
  drive->InsertCartridge("c1");
  const PassThroughForm form{false, true, "direct64"};
  std::vector<uint8_t> ready = Record(form, {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, {});
  ASSERT_EQ(SendRecord(form, ready).status, STATUS_SUCCESS);
  EXPECT_EQ(ready[2], emu::kStatusCheckCondition);
  EXPECT_EQ(ready[form.senseOffset() + 2] & 0x0F, emu::kUnitAttention);
  EXPECT_EQ(ready[form.senseOffset() + 12], 0x28);
}

}  // namespace
}  // namespace jov::storage::testing
