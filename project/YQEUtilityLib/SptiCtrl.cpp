// The drive unit's SCSI commands: the command blocks, the answer checks and the pass-through request.
#include "SptiCtrl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Util.h"
#include "base/status.h"
#include "win32/synch.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"SptiCtrl";
constexpr DWORD kUnitAttentionPauseMs = 100;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}

// Answer buffers of the library start on a 16-byte boundary.
template <size_t N>
struct alignas(16) Answer {
  uint8_t bytes[N] = {};
};

}  // namespace

SptiCtrl::SptiCtrl(HANDLE handle) : m_hDrive(handle) {}

SptiCtrl::~SptiCtrl() = default;

bool SptiCtrl::isGeneration3ProductId(const std::string& productID) {
  return productID == "VMT-K310U" || productID == "VMT-K310F" || productID == "VLT-K410F";
}

uint32_t SptiCtrl::timeoutOf(uint8_t opcode) {
  switch (opcode) {
    case 0x04: case 0x5B: case 0xDE:
      return 120;
    case 0xA6: case 0xDC: case 0xDD: case 0xE0: case 0xE6:
      return 360;
    default:
      return 60;
  }
}

void SptiCtrl::buildRequest(SptiRequest* request, const uint8_t* cdb, uint8_t cdbLength, void* buffer,
                            uint32_t transferLength, uint8_t direction) {
  std::memset(request, 0, sizeof *request);
  SCSI_PASS_THROUGH_DIRECT& s = request->sptd;
  s.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  s.CdbLength = std::min<uint8_t>(cdbLength, sizeof s.Cdb);
  s.SenseInfoLength = SptiRequest::kSenseLength;
  s.DataIn = direction;
  s.DataTransferLength = transferLength;
  s.TimeOutValue = timeoutOf(cdb[0]);
  s.DataBuffer = buffer;
  s.SenseInfoOffset = offsetof(SptiRequest, sense);
  std::memcpy(s.Cdb, cdb, s.CdbLength);
}

int SptiCtrl::ExecCommandSub(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* transferLength,
                             SenseTriple* sense, uint8_t* information, uint8_t direction) {
  const uint32_t asked = transferLength ? *transferLength : 0;
  SptiRequest request;
  buildRequest(&request, cdb, cdbLength, asked ? buffer : nullptr, asked, direction);
  DWORD returned = 0;
  if (!DeviceIoControl(m_hDrive, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request, sizeof request,
                       &returned, nullptr)) {
    UTIL_LOG(kLogInfo, u"SptiCtrl::ExecCommandSub",
             u"Drive(%s) DeviceIoControl(IOCTL_SCSI_PASS_THROUGH_DIRECT:Command=0x%X) error GetLastError=%u", m_drivePath,
             cdb[0], GetLastError());
    return kRequestFailed;
  }
  if (transferLength) *transferLength = std::min(request.sptd.DataTransferLength, asked);
  // Only sense bytes the drive returned are taken.
  const uint8_t senseLength = std::min(request.sptd.SenseInfoLength, SptiRequest::kSenseLength);
  if (senseLength > 13) {
    if (sense) *sense = {static_cast<uint8_t>(request.sense[2] & 0x0F), request.sense[12], request.sense[13]};
    if (information) std::memcpy(information, request.sense + 3, 4);
  }
  return request.sptd.ScsiStatus;
}

int SptiCtrl::ExecCommand(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* transferLength,
                          SenseTriple* sense, uint8_t* information, uint8_t direction) {
  constexpr const char16_t* kFunction = u"SptiCtrl::ExecCommand";
  UTIL_LOG(kLogDebug, kFunction, u"Drive(%s) Code=0x%02X readBufferSize=%hu", m_drivePath, cdb[0],
           transferLength ? *transferLength : 0u);
  const uint32_t asked = transferLength ? *transferLength : 0;
  SenseTriple last;
  int result = 0;
  for (int count = 0;; ++count) {
    last = {};
    if (transferLength) *transferLength = asked;
    result = ExecCommandSub(cdb, cdbLength, buffer, transferLength, &last, information, direction);
    if (result <= 0) break;
    UTIL_LOG(kLogInfo, kFunction,
             u"Drive(%s) SCSI Command Code=0x%02X status=0x%02X SenseKey=0x%02X ASC=0x%02X ASCQ=0x%02X count=%d",
             m_drivePath, cdb[0], result, last.key, last.asc, last.ascq, count);
    if (last.key != 6 || count >= kMaxUnitAttentionRetries) break;
    Sleep(kUnitAttentionPauseMs);
  }
  if (sense) *sense = last;
  return result;
}

void SptiCtrl::logCommandError(const char16_t* function, const char16_t* format, const SenseTriple& sense) {
  UTIL_LOG(kLogInfo, function, format, m_drivePath, sense.key, sense.asc, sense.ascq);
}

int SptiCtrl::command(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length, uint8_t direction,
                      const char16_t* function, const char16_t* errorFormat) {
  SenseTriple sense;
  const int r = ExecCommand(cdb, cdbLength, buffer, length, &sense, nullptr, direction);
  if (r != 0) logCommandError(function, errorFormat, sense);
  return r;
}

int SptiCtrl::simpleCommand(const uint8_t* cdb, uint8_t cdbLength, const char16_t* function,
                            const char16_t* errorFormat) {
  uint32_t length = 0;
  return command(cdb, cdbLength, nullptr, &length, kNoData, function, errorFormat);
}

int SptiCtrl::checkMediaExist(bool* present) {
  const uint8_t cdb[12] = {0x00};
  SenseTriple sense;
  uint32_t length = 0;
  const int r = ExecCommand(cdb, sizeof cdb, nullptr, &length, &sense, nullptr, kNoData);
  *present = r == 0 && sense.key == 0 && sense.asc == 0 && sense.ascq == 0;
  return 0;
}

int SptiCtrl::checkBlankDisc(bool* blank) {
  constexpr const char16_t* kFunction = u"SptiCtrl::checkBlankDisc";
  uint8_t cdb[12] = {0x23};
  put16(cdb + 7, 12);
  Answer<12> answer;
  uint32_t length = sizeof answer.bytes;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecReadFormatCapaciteies error %02X/%02X/%02X");
  if (r != 0) return r;
  if (length < 12 || answer.bytes[3] < 8) {
    UTIL_LOG(kLogInfo, kFunction,
             u"Drive(%s) ExecReadFormatCapaciteies dataSize error wDataLen(%u) < 12 || Capacity List Length(%u) < 8",
             m_drivePath, length, answer.bytes[3]);
    return kShortAnswer;
  }
  *blank = (answer.bytes[8] & 3) == 1;
  return 0;
}

int SptiCtrl::getN(uint32_t* lastBlock) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getN";
  const uint8_t cdb[12] = {0x25};
  Answer<8> answer;
  uint32_t length = sizeof answer.bytes;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecReadCapacity error %02X/%02X/%02X");
  if (r != 0) return r;
  if (length < 8) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecReadCapacity size error %u < 8", m_drivePath, length);
    return kShortAnswer;
  }
  *lastBlock = be32(answer.bytes);
  return 0;
}

int SptiCtrl::read(uint32_t firstSector, uint16_t count, uint8_t* buffer, uint32_t* length) {
  uint8_t cdb[12] = {0x28};
  put32(cdb + 2, firstSector);
  put16(cdb + 7, count);
  return command(cdb, sizeof cdb, buffer, length, kDataIn, u"SptiCtrl::read",
                 u"Drive(%s) ExecRead10 error %02X/%02X/%02X");
}

int SptiCtrl::write(uint32_t firstSector, uint16_t count, const uint8_t* buffer, uint32_t bytes) {
  uint8_t cdb[12] = {0x2A};
  put32(cdb + 2, firstSector);
  put16(cdb + 7, count);
  cdb[9] = 0x40;
  uint32_t length = bytes;
  return command(cdb, sizeof cdb, const_cast<uint8_t*>(buffer), &length, kDataOut, u"SptiCtrl::write",
                 u"Drive(%s) ExecWrite10 error %02X/%02X/%02X");
}

int SptiCtrl::synchronizeCache() {
  const uint8_t cdb[12] = {0x35};
  return simpleCommand(cdb, sizeof cdb, u"SptiCtrl::synchronizeCache",
                       u"Drive(%s) ExecSynchronizeCache error %02X/%02X/%02X");
}

int SptiCtrl::getDiscStatus(uint8_t* status) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getDiscStatus";
  uint8_t cdb[12] = {0x51};
  put16(cdb + 7, 240);
  Answer<240> answer;
  uint32_t length = sizeof answer.bytes;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecReadDiscInformation error %02X/%02X/%02X");
  if (r != 0) return r;
  if (length < 3) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecReadDiscInformation data size error %hu < 3)", m_drivePath, length);
    return kShortAnswer;
  }
  *status = answer.bytes[2] & 3;
  return 0;
}

int SptiCtrl::getTrackInformation(uint16_t* assignedTracks) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getTrackInformation";
  uint8_t cdb[12] = {0x51, 0x01};
  put16(cdb + 7, 12);
  Answer<12> answer;
  uint32_t length = sizeof answer.bytes;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecReadDiscInformation error %02X/%02X/%02X");
  if (r != 0) return r;
  if (length < 12) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecReadDiscInformation data size error %hu < %hu)", m_drivePath, length,
             12u);
    return kShortAnswer;
  }
  *assignedTracks = be16(answer.bytes + 6);
  return 0;
}

int SptiCtrl::getPowInformation(uint32_t* mapEntries, uint32_t* updates) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getPowInformation";
  uint8_t cdb[12] = {0x51, 0x02};
  put16(cdb + 7, 16);
  Answer<16> answer;
  uint32_t length = sizeof answer.bytes;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecReadDiscInformation error %02X/%02X/%02X");
  if (r != 0) return r;
  if (length < 16) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecReadDiscInformation data size error %hu < %hu)", m_drivePath, length,
             16u);
    return kShortAnswer;
  }
  *mapEntries = be32(answer.bytes + 8);
  *updates = be32(answer.bytes + 12);
  return 0;
}

int SptiCtrl::readTrackInformation(uint32_t track, uint32_t* nextWritable, uint32_t* freeBlocks) {
  constexpr const char16_t* kFunction = u"SptiCtrl::readTrackInformation";
  uint8_t cdb[12] = {0x52, 0x01};
  put32(cdb + 2, track);
  put16(cdb + 7, 48);
  Answer<48> answer;
  uint32_t length = sizeof answer.bytes;
  SenseTriple sense;
  const int r = ExecCommand(cdb, sizeof cdb, answer.bytes, &length, &sense, nullptr, kDataIn);
  if (r != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecReadTrackInformation (%u) error %02X/%02X/%02X", m_drivePath, track,
             sense.key, sense.asc, sense.ascq);
    return r;
  }
  if (length < 20) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecReadTrackInformation data size error %hu < 20", m_drivePath, length);
    return kShortAnswer;
  }
  *nextWritable = be32(answer.bytes + 12);
  *freeBlocks = be32(answer.bytes + 16);
  return 0;
}

int SptiCtrl::discFinalize() {
  uint8_t cdb[12] = {0x5B, 0x00, 0x06};
  put16(cdb + 4, 1);
  return simpleCommand(cdb, sizeof cdb, u"SptiCtrl::discFinalize",
                       u"Drive(%s) ExecCloseTrackSession error %02X/%02X/%02X");
}

int SptiCtrl::loadSlot(uint8_t slot) {
  uint8_t cdb[12] = {0xA6};
  cdb[4] = 0x03;
  cdb[8] = slot;
  return simpleCommand(cdb, sizeof cdb, u"SptiCtrl::loadSlot", u"Drive(%s) ExecLoadUnloadMedium error %02X/%02X/%02X");
}

int SptiCtrl::getMechanismStatus(uint32_t* slot, uint32_t* slots, uint32_t* state) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getMechanismStatus";
  uint8_t cdb[12] = {0xBD};
  put16(cdb + 8, 8);
  Answer<8> answer;
  uint32_t length = sizeof answer.bytes;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecMechanismStatus error %02X/%02X/%02X");
  if (r != 0) return r;
  if (length < 8) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecMechanismStatus return data length=%hu less than %hu", m_drivePath,
             length, 8u);
    return kShortAnswer;
  }
  *slot = (answer.bytes[0] & 0x1F) + ((answer.bytes[1] & 7) << 5);
  *state = answer.bytes[1] >> 5;
  *slots = answer.bytes[5];
  return 0;
}

int SptiCtrl::getSerialNoFromINQUIRY(std::string* serial) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getSerialNoFromINQUIRY";
  const uint8_t allocation = isGeneration3() ? 32 : 20;
  const uint8_t cdb[12] = {0x12, 0x01, 0x80, 0x00, allocation};
  Answer<32> answer;
  uint32_t length = allocation;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecInquiry error %02X/%02X/%02X");
  if (r != 0) return r;
  std::string text;
  if (length > 4) {
    const uint32_t available = std::min<uint32_t>(answer.bytes[3], length - 4);
    text.assign(reinterpret_cast<const char*>(answer.bytes + 4), available);
  }
  *serial = trimChar(text);
  return 0;
}

int SptiCtrl::getLunsListLength(uint32_t* lunsLength) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getLunsListLength";
  uint8_t cdb[12] = {0xA0};
  put32(cdb + 6, 256);
  Answer<256> answer;
  uint32_t length = sizeof answer.bytes;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecReportLuns error %02X/%02X/%02X");
  if (r != 0) return r;
  if (length < 4) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecReportLuns return data length=%u less than 4", m_drivePath, length);
    return kShortAnswer;
  }
  *lunsLength = be32(answer.bytes);
  return 0;
}

int SptiCtrl::setReallocationControlModePage(uint8_t flag1, uint8_t flag2, uint32_t value1, uint32_t value2,
                                             uint32_t value3, uint32_t value4) {
  uint8_t cdb[12] = {0x55, 0x10};
  put16(cdb + 7, 28);
  Answer<28> page;
  put16(page.bytes, 0x0014);
  page.bytes[8] = 0x20;
  page.bytes[9] = 0x12;
  page.bytes[10] = flag1;
  page.bytes[11] = flag2;
  put32(page.bytes + 12, value1);
  put32(page.bytes + 16, value2);
  put32(page.bytes + 20, value3);
  put32(page.bytes + 24, value4);
  uint32_t length = sizeof page.bytes;
  return command(cdb, sizeof cdb, page.bytes, &length, kDataOut, u"SptiCtrl::setReallocationControlModePage",
                 u"Drive(%s) ExecModeSelect10(Page Code=0x20) error %02X/%02X/%02X");
}

int SptiCtrl::ExecReadAttribute(uint16_t identifier, std::vector<uint8_t>* buffer, uint32_t length,
                                SenseTriple* sense) {
  constexpr const char16_t* kFunction = u"SptiCtrl::ExecReadAttribute";
  const uint32_t allocation = (length + 12) & ~3u;
  buffer->assign(allocation, 0);
  uint8_t cdb[16] = {};
  uint8_t cdbLength;
  if (isGeneration3()) {
    cdb[0] = 0xDA;
    put16(cdb + 4, identifier);
    put32(cdb + 6, allocation);
    cdbLength = 12;
  } else {
    cdb[0] = 0x8C;
    put16(cdb + 8, identifier);
    put32(cdb + 10, allocation);
    cdbLength = 16;
  }
  uint32_t returned = allocation;
  const int r = ExecCommand(cdb, cdbLength, buffer->data(), &returned, sense, nullptr, kDataIn);
  if (r != 0) return r;
  const uint8_t* a = buffer->data();
  const char16_t* kShortFormat = u"Drive(%s) ExecReadAttribute return data length=%u less than %u";
  if (returned < 4) {
    UTIL_LOG(kLogInfo, kFunction, kShortFormat, m_drivePath, returned, 4u);
    return kShortAnswer;
  }
  if (be32(a) < length + 5) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecReadAttribute Available Data length=%u less than %u", m_drivePath,
             be32(a), length + 5);
    return kShortAnswer;
  }
  if (returned < 9) {
    UTIL_LOG(kLogInfo, kFunction, kShortFormat, m_drivePath, returned, 9u);
    return kShortAnswer;
  }
  if (be16(a + 7) < length) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecReadAttribute ATTRIBUTE LENGTH=%u less than %u", m_drivePath,
             be16(a + 7), length);
    return kShortAnswer;
  }
  if (be16(a + 4) != identifier) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecReadAttribute ATTRIBUTE IDENTIFIER=0x%X not specific (0x%X)",
             m_drivePath, be16(a + 4), identifier);
    return kMismatch;
  }
  // The value is taken only from bytes the drive returned.
  if (returned < 9 + length) {
    UTIL_LOG(kLogInfo, kFunction, kShortFormat, m_drivePath, returned, 9 + length);
    return kShortAnswer;
  }
  return 0;
}

int SptiCtrl::readAttributeValue(uint16_t identifier, uint32_t length, uint8_t* value, const char16_t* function) {
  std::vector<uint8_t> buffer;
  SenseTriple sense;
  const int r = ExecReadAttribute(identifier, &buffer, length, &sense);
  if (r != 0) {
    UTIL_LOG(kLogInfo, function, u"Drive(%s) ExecReadAttribute(0x%04X) error %02X/%02X/%02X", m_drivePath, identifier,
             sense.key, sense.asc, sense.ascq);
    return r;
  }
  std::memcpy(value, buffer.data() + 9, length);
  return 0;
}

int SptiCtrl::getLastWrittenDisc(uint8_t* disc) {
  return readAttributeValue(0x0D00, 1, disc, u"SptiCtrl::getLastWrittenDisc");
}

int SptiCtrl::getWriteProtect(uint8_t* setting) {
  return readAttributeValue(0x0D03, 1, setting, u"SptiCtrl::getWriteProtect");
}

int SptiCtrl::getMediumRewriteCountInformation(std::array<uint16_t, 12>* counts) {
  uint8_t value[24];
  const int r = readAttributeValue(0x0D12, sizeof value, value, u"SptiCtrl::getMediumRewriteCountInformation");
  if (r != 0) return r;
  for (size_t i = 0; i < counts->size(); ++i) (*counts)[i] = be16(value + 2 * i);
  return 0;
}

int SptiCtrl::getMediumSerialNumber(std::string* serial) {
  char value[32];
  const int r = readAttributeValue(0x0401, sizeof value, reinterpret_cast<uint8_t*>(value),
                                   u"SptiCtrl::getMediumSerialNumber");
  if (r == 0) serial->assign(value, sizeof value);
  return r;
}

int SptiCtrl::getVUVI(std::array<uint8_t, 128>* record) {
  return readAttributeValue(0x1500, static_cast<uint32_t>(record->size()), record->data(), u"SptiCtrl::getVUVI");
}

int SptiCtrl::getAlarmCode(AlarmCode* alarm) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getAlarmCode";
  const uint8_t cdb[12] = {0xC3};
  Answer<336> answer;
  uint32_t length = sizeof answer.bytes;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecMainteReadErrorInfo error %02X/%02X/%02X");
  if (r != 0) return r;
  // The error level (byte 3) is taken when the drive returned it.
  if (length < 3) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecMainteReadErrorInfo return data length=%u less than 3", m_drivePath,
             length);
    return kShortAnswer;
  }
  alarm->category = answer.bytes[0];
  alarm->code = static_cast<uint16_t>(((answer.bytes[1] & 0x0F) << 8) + answer.bytes[2]);
  alarm->errorLevel = length > 3 ? answer.bytes[3] : 0;
  return 0;
}

int SptiCtrl::getHoursMeter(HoursMeterRecord* record, uint32_t modelClass) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getHoursMeter";
  const uint16_t allocation = modelClass == 0 ? 56 : 120;
  uint8_t cdb[12] = {0xC4, 0x04};
  put16(cdb + 8, allocation);
  UTIL_LOG(kLogDebug, kFunction, u"Drive(%s) ExecMainteHoursMeterInfo ulDataLen=%hu", m_drivePath, allocation);
  Answer<120> answer;
  uint32_t length = allocation;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecMainteHoursMeterInfo error %02X/%02X/%02X");
  if (r != 0) return r;
  if (length < 56) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecMainteHoursMeterInfo return data length=%u less than %u", m_drivePath,
             length, 56u);
    return kShortAnswer;
  }
  HoursMeterRecord out;
  auto& w = out.words;
  const uint8_t* a = answer.bytes;
  const uint16_t structureLength = be16(a);
  w[0] = structureLength | static_cast<uint32_t>(a[3]) << 16;
  for (size_t i = 0; i < 13; ++i) w[1 + i] = be32(a + 4 + 4 * i);
  // Each further block by the structure length, as far as the drive returned it.
  struct Block {
    uint16_t minLength;
    size_t firstByte, byteCount, firstWord;
  };
  constexpr Block kBlocks[] = {{70, 56, 16, 14}, {102, 72, 32, 18}, {106, 104, 4, 26}, {118, 108, 12, 28}};
  for (size_t b = 0; b < std::size(kBlocks); ++b) {
    const Block& block = kBlocks[b];
    if (structureLength < block.minLength || length < block.firstByte + block.byteCount) break;
    for (size_t i = 0; i < block.byteCount / 4; ++i) w[block.firstWord + i] = be32(a + block.firstByte + 4 * i);
    w[27] = static_cast<uint32_t>(b + 1);
  }
  UTIL_LOG(kLogDebug, kFunction,
           u"Drive(%s) MAINTE HOURS METER INFO dataSize=%u Data Structure Length=%u Data Structure Format Type=%u",
           m_drivePath, structureLength + 2u, structureLength, a[3]);
  *record = out;
  return 0;
}

int SptiCtrl::reserveWrite(uint32_t firstSector, uint32_t count) {
  uint8_t cdb[12] = {0xD2};
  put32(cdb + 4, firstSector);
  put32(cdb + 8, count);
  SenseTriple sense;
  uint32_t length = 0;
  const int r = ExecCommand(cdb, sizeof cdb, nullptr, &length, &sense, nullptr, kNoData);
  if (r != 0) {
    UTIL_LOG(kLogInfo, u"SptiCtrl::reserveWrite", u"Drive(%s) ExecReserveWrite(%u, %u) error %02X/%02X/%02X",
             m_drivePath, firstSector, count, sense.key, sense.asc, sense.ascq);
  }
  return r;
}

int SptiCtrl::getOpcResourceCount(uint16_t* count) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getOpcResourceCount";
  const uint8_t cdb[12] = {0xD5};
  Answer<16> answer;
  uint32_t length = sizeof answer.bytes;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecGetOpcResourceData error %02X/%02X/%02X");
  if (r != 0) return r;
  if (length < 2) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecGetOpcResourceData data size error %u < 2)", m_drivePath, length);
    return kShortAnswer;
  }
  *count = be16(answer.bytes);
  return 0;
}

int SptiCtrl::driveControl(uint8_t kind, uint8_t parameter, const std::string& serialNo) {
  uint8_t cdb[12] = {static_cast<uint8_t>(isGeneration3() ? 0xDC : 0xE6), 0x01, kind, parameter};
  char field[9];
  std::snprintf(field, sizeof field, "%8.8s", serialNo.c_str());
  std::memcpy(cdb + 4, field, 8);
  return simpleCommand(cdb, sizeof cdb, u"SptiCtrl::driveControl", u"Drive(%s) ExecDriveControl error %02X/%02X/%02X");
}

int SptiCtrl::getLogSize(uint16_t* size) {
  constexpr const char16_t* kFunction = u"SptiCtrl::getLogSize";
  const uint8_t cdb[12] = {static_cast<uint8_t>(isGeneration3() ? 0xDD : 0xE0)};
  Answer<8> answer;
  uint32_t length = sizeof answer.bytes;
  const int r = command(cdb, sizeof cdb, answer.bytes, &length, kDataIn, kFunction,
                        u"Drive(%s) ExecGetLogSize error %02X/%02X/%02X");
  if (r != 0) return r;
  if (length < 4) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecGetLogSize return data length=%u less than 4", m_drivePath, length);
    return kShortAnswer;
  }
  *size = be16(answer.bytes + 2);
  return 0;
}

int SptiCtrl::getLogData(uint8_t* buffer, uint32_t* length) {
  const uint8_t cdb[12] = {0xDE};
  return command(cdb, sizeof cdb, buffer, length, kDataIn, u"SptiCtrl::getLogData",
                 u"Drive(%s) ExecGetLogData error %02X/%02X/%02X");
}

int SptiCtrl::writeBufferDoPolling(bool* finished, uint8_t* phase, uint8_t* finishNo, uint8_t* currentNo) {
  constexpr const char16_t* kFunction = u"SptiCtrl::writeBufferDoPolling";
  *finished = false;
  const uint8_t cdb[12] = {0x3B, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x80};
  SenseTriple sense;
  uint8_t information[4] = {};
  uint32_t length = 0;
  const int r = ExecCommand(cdb, sizeof cdb, nullptr, &length, &sense, information, kDataOut);
  if (r == 0) {
    *finished = true;
    return 0;
  }
  if (sense.key == 0x02 && sense.asc == 0x80 && sense.ascq == 0x00) {
    *phase = information[0];
    *finishNo = information[1];
    *currentNo = information[2];
    return 0;
  }
  if (sense.key == 0x03 && sense.asc == 0x73 && sense.ascq == 0x04) {
    const int code = (information[0] << 12) + (information[1] << 8) + (information[2] << 4) + information[3];
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ExecWriteBuffer(Mode=0x01) error %02X/%02X/%02X code=%d", m_drivePath,
             sense.key, sense.asc, sense.ascq, code);
    return r;
  }
  logCommandError(kFunction, u"Drive(%s) ExecWriteBuffer(Mode=0x01) error %02X/%02X/%02X", sense);
  return r;
}

int SptiCtrl::writeBufferSetPolling() {
  const uint8_t cdb[12] = {0x3B, 0x04, 0x01, 0, 0, 0, 0, 0, 0, 0x80};
  return simpleCommand(cdb, sizeof cdb, u"SptiCtrl::writeBufferSetPolling",
                       u"Drive(%s) ExecWriteBuffer(Mode=0x04) error %02X/%02X/%02X");
}

int SptiCtrl::writeBufferStartPolling() {
  const uint8_t cdb[12] = {0x3B, 0x05, 0x01, 0, 0, 0, 0, 0, 0, 0x80};
  return simpleCommand(cdb, sizeof cdb, u"SptiCtrl::writeBufferStartPolling",
                       u"Drive(%s) ExecWriteBuffer(Mode=0x05) error %02X/%02X/%02X");
}

void SptiCtrl::writeBufferDataCdb(uint32_t offset, uint8_t (&cdb)[12]) {
  std::memset(cdb, 0, sizeof cdb);
  cdb[0] = 0x3B;
  cdb[1] = 0x02;
  if (offset >= 0x1000000) cdb[1] |= static_cast<uint8_t>(((offset >> 24) & 7) << 5);
  cdb[2] = 0x01;
  cdb[3] = static_cast<uint8_t>(offset >> 16);
  cdb[4] = static_cast<uint8_t>(offset >> 8);
  cdb[5] = static_cast<uint8_t>(offset);
  cdb[7] = 0x80;  // 0x008000 bytes
  cdb[9] = 0x80;
}

int SptiCtrl::writeBufferWriteData(const uint8_t* data, uint32_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> chunk(kWriteBufferChunk);
  for (uint32_t offset = 0; offset < size; offset += kWriteBufferChunk) {
    const uint32_t n = std::min(kWriteBufferChunk, size - offset);
    std::fill(std::copy(data + offset, data + offset + n, chunk.begin()), chunk.end(), 0);
    uint8_t cdb[12];
    writeBufferDataCdb(offset, cdb);
    uint32_t length = kWriteBufferChunk;
    SenseTriple sense;
    const int r = ExecCommand(cdb, sizeof cdb, chunk.data(), &length, &sense, nullptr, kDataOut);
    if (r != 0) {
      UTIL_LOG(kLogInfo, u"SptiCtrl::writeBufferWriteData",
               u"Drive(%s) ExecWriteBuffer(Mode=0x02, offset=0x%08X) error %02X/%02X/%02X", m_drivePath, offset,
               sense.key, sense.asc, sense.ascq);
      return r;
    }
  }
  return 0;
}

}  // namespace YqeUtilityLib
