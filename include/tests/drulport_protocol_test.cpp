#include <gtest/gtest.h>

#include <vector>

#include "drulport_protocol.h"

namespace {

using namespace jov::drulport;

std::vector<uint8_t> Hex(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(DrulportProtocol, CreateFilePacketIsLaidOutByteForByte) {
  DRUL_PORT_CREATE_FILE_DATA data;
  data.CreateDisposition = 2;
  data.DesiredAccess = 0x00120116;
  data.ShareAccess = 0x00030000;
  data.FileAttributes = 0x80;
  data.CreateOptions = 0x00000060;
  data.PathBytes = 20;
  const std::vector<uint8_t> packet =
      CommandBuilder(Code::CREATE_FILE, 0x11223344, 0).Add(data).AddText(u"\\dir\\a.txt").Finish();
  ASSERT_EQ(packet.size(), 60u);
  const std::vector<uint8_t> expected = Hex({
      0x00, 0x00, 0x01, 0x00, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00,  // header
      0x02, 0x00, 0x00, 0x00, 0x16, 0x01, 0x12, 0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00,
      0x60, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,                                                  // fixed part
      '\\', 0, 'd', 0, 'i', 0, 'r', 0, '\\', 0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0});
  EXPECT_EQ(packet, expected);
}

TEST(DrulportProtocol, WriteFileDataSizeIsTheBytesThatFollow) {
  std::vector<uint8_t> payload(72, 0xAB);
  const std::vector<uint8_t> packet = CommandBuilder(Code::WRITE_FILE, 7, 9)
                                          .Add(DRUL_PORT_WRITE_FILE_DATA{0x0000000100000200ull, 72})
                                          .AddBytes(payload.data(), payload.size())
                                          .Finish();
  ASSERT_EQ(packet.size(), 100u);
  EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 28),
            Hex({0x03, 0x00, 0x01, 0x00, 7, 0, 0, 0, 9, 0, 0, 0, 84, 0, 0, 0,  // DataSize 12 + 72
                 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 72, 0, 0, 0}));
  ReceivedPacket<DRUL_PORT_COMMAND_HEADER> parsed;
  ASSERT_EQ(ParseCommand(packet, parsed), ParseResult::Ok);
  DRUL_PORT_WRITE_FILE_DATA data;
  ASSERT_TRUE(DRUL_PORT_WRITE_FILE_DATA::Read(parsed.data, data));
  EXPECT_EQ(data.Offset, 0x0000000100000200ull);
  EXPECT_EQ(parsed.data.size() - DRUL_PORT_WRITE_FILE_DATA::kData, data.Length);
}

TEST(DrulportProtocol, LargestWriteCacheFitsTheLimit) {
  std::vector<uint8_t> payload(kMaxChunk, 1);
  const std::vector<uint8_t> packet = CommandBuilder(Code::WRITE_CACHE, 1, 0)
                                          .Add(DRUL_PORT_CACHE_DATA{42, 0, kMaxChunk})
                                          .AddBytes(payload.data(), payload.size())
                                          .Finish();
  EXPECT_EQ(packet.size(), 65572u);
  EXPECT_LE(packet.size(), kMaxCommandPacketSize);
}

TEST(DrulportProtocol, ParseRefusesLengthsBeyondTheBytesReceived) {
  struct Case {
    std::vector<uint8_t> bytes;
    ParseResult result;
    size_t dataSize;
  };
  const std::vector<uint8_t> header16 = BuildReply(0, 1, 2);
  std::vector<uint8_t> claimsFour = BuildReply(0, 1, 2, Hex({1, 2, 3, 4}));
  claimsFour.resize(18);  // two of the four data bytes arrived
  std::vector<uint8_t> hugeDataSize = BuildReply(0, 1, 2);
  PutU32(hugeDataSize, DRUL_PORT_REPLY_HEADER::kDataSize, 0xFFFFFFFF);
  std::vector<uint8_t> extra = BuildReply(0, 1, 2, Hex({1, 2}));
  extra.push_back(0xEE);  // a trailing byte past DataSize is not part of the reply
  const Case cases[] = {
      {{}, ParseResult::TooShort, 0},
      {Hex({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ParseResult::TooShort, 0},
      {header16, ParseResult::Ok, 0},
      {claimsFour, ParseResult::DataMissing, 0},
      {hugeDataSize, ParseResult::DataMissing, 0},
      {extra, ParseResult::Ok, 2},
  };
  for (const Case& c : cases) {
    ReceivedPacket<DRUL_PORT_REPLY_HEADER> parsed;
    ASSERT_EQ(ParseReply(c.bytes, parsed), c.result) << c.bytes.size();
    if (c.result == ParseResult::Ok) {
      EXPECT_EQ(parsed.data.size(), c.dataSize);
    }
  }
}

TEST(DrulportProtocol, FieldReadsCheckTheWholeWidth) {
  const std::vector<uint8_t> seven(7, 0xFF);
  uint64_t v64 = 5;
  EXPECT_FALSE(GetU64(seven, 0, v64));
  EXPECT_EQ(v64, 5u);
  uint32_t v32 = 0;
  EXPECT_TRUE(GetU32(seven, 3, v32));
  EXPECT_FALSE(GetU32(seven, 4, v32));
  EXPECT_FALSE(GetU32(seven, SIZE_MAX - 1, v32));  // no wrap in the offset arithmetic
  DRUL_PORT_FILE_INFORMATION_REPLY info;
  EXPECT_FALSE(DRUL_PORT_FILE_INFORMATION_REPLY::Read(std::vector<uint8_t>(47), info));
  std::u16string text;
  EXPECT_FALSE(GetText(seven, 0, 3, text));  // odd byte count
  EXPECT_FALSE(GetText(seven, 2, 6, text));
  EXPECT_FALSE(GetText(seven, 0, 0xFFFFFFFFFFFFFFFEull, text));
}

TEST(DrulportProtocol, RecordsRoundTripAtTheirOffsets) {
  DRUL_PORT_FILE_INFORMATION_REPLY info{0x20, 1, 2, 3, 0x0102030405060708ull, 9, 6};
  std::vector<uint8_t> bytes = RecordBytes(info);
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(bytes[28], 0x08);  // FileSize sits unaligned at 28
  EXPECT_EQ(bytes[35], 0x01);
  DRUL_PORT_FILE_INFORMATION_REPLY back;
  ASSERT_TRUE(DRUL_PORT_FILE_INFORMATION_REPLY::Read(bytes, back));
  EXPECT_EQ(back.FileSize, info.FileSize);
  EXPECT_EQ(back.NameBytes, 6u);

  DRUL_PORT_SET_FILE_INFORMATION_DATA set{0x51, 0x80000020, 10, 0, 30};
  bytes = RecordBytes(set);
  EXPECT_EQ(bytes, Hex({0x51, 0, 0, 0, 0x20, 0, 0, 0x80, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        30, 0, 0, 0, 0, 0, 0, 0}));

  DRUL_PORT_CREATE_SESSION_DATA session{kProtocolVersion, u'E', 4};
  EXPECT_EQ(RecordBytes(session), Hex({0x00, 0x01, 'E', 0, 4, 0, 0, 0}));
}

TEST(DrulportProtocol, ValidFieldsFollowTheGivenTimes) {
  using D = DRUL_PORT_SET_FILE_INFORMATION_DATA;
  EXPECT_EQ(D::ValidFieldsFor(0, 0, 0, 0), kValidFileAttributes);
  EXPECT_EQ(D::ValidFieldsFor(0x20, 0, 0, 0), kValidFileAttributes);
  EXPECT_EQ(D::ValidFieldsFor(0, 1, 0, 3), kValidCreationTime | kValidLastWriteTime);
  EXPECT_EQ(D::ValidFieldsFor(0x1, 1, 2, 3), 0x71u);
}

TEST(DrulportProtocol, KnownCodesAreExactlyTheEighteen) {
  for (Code code : kAllCodes) EXPECT_TRUE(IsKnownCode(static_cast<uint32_t>(code)));
  EXPECT_FALSE(IsKnownCode(0x00010005));
  EXPECT_FALSE(IsKnownCode(0x00000004));
  EXPECT_FALSE(IsKnownCode(0x00030003));
  EXPECT_EQ(GroupOf(Code::READ_CACHE), CodeGroup::Cache);
  EXPECT_EQ(GroupOf(Code::GET_VOLUME_SIZE_INFORMATION), CodeGroup::Volume);
}

}  // namespace
