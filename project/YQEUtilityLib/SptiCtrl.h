// The drive unit's SCSI commands, sent through SCSI pass-through (IOCTL_SCSI_PASS_THROUGH_DIRECT) on the
// volume handle of the drive-control object that owns this object.
//
// Every command method returns r: 0 when the command ended GOOD and its answer passed the checks, the
// SCSI status (> 0) it ended with after the retries, -1 when the pass-through request itself failed,
// -2 when the answer is shorter than required or malformed, -3 when it does not belong to the request.
// Answers are untrusted: nothing is read beyond the bytes the drive returned, and outputs are left
// unchanged unless the answer passed its checks. UNIT ATTENTION is sent again up to 10 times, 100 ms
// apart. Answer fields are big-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/types.h"
#include "storage/control_codes.h"

namespace YqeUtilityLib {

struct SenseTriple {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
};

// The one buffer of a pass-through request: the 64-bit SCSI_PASS_THROUGH_DIRECT record followed by
// the sense area.
struct SptiRequest {
  static constexpr uint8_t kSenseLength = 24;
  SCSI_PASS_THROUGH_DIRECT sptd;
  uint8_t sense[kSenseLength];
};
static_assert(sizeof(SptiRequest) == 80);

// Data direction of a command (the record's DataIn).
enum SptiDirection : uint8_t { kDataOut = SCSI_IOCTL_DATA_OUT, kDataIn = SCSI_IOCTL_DATA_IN, kNoData = SCSI_IOCTL_DATA_UNSPECIFIED };

struct AlarmCode {
  uint8_t category = 0;
  uint16_t code = 0;
  uint8_t errorLevel = 0;
};

// The hours-meter record: 31 words (see getHoursMeter).
struct HoursMeterRecord {
  std::array<uint32_t, 31> words{};
};

class SptiCtrl {
 public:
  static constexpr int kRequestFailed = -1;
  static constexpr int kShortAnswer = -2;
  static constexpr int kMismatch = -3;
  static constexpr int kMaxUnitAttentionRetries = 10;
  static constexpr uint32_t kWriteBufferChunk = 32768;

  explicit SptiCtrl(HANDLE handle);
  virtual ~SptiCtrl();
  SptiCtrl(const SptiCtrl&) = delete;
  SptiCtrl& operator=(const SptiCtrl&) = delete;

  void setHandle(HANDLE handle) { m_hDrive = handle; }
  HANDLE handle() const { return m_hDrive; }
  void setDrivePath(const std::u16string& drivePath) { m_drivePath = drivePath; }
  void setProductID(const std::string& productID) { m_productID = productID; }
  const std::string& productID() const { return m_productID; }

  // True for exactly "VMT-K310U", "VMT-K310F" and "VLT-K410F".
  static bool isGeneration3ProductId(const std::string& productID);
  bool isGeneration3() const { return isGeneration3ProductId(m_productID); }
  // Seconds a command may take, by its operation code.
  static uint32_t timeoutOf(uint8_t opcode);
  // Fills the request for one command (CDB zero-padded to 16 bytes).
  static void buildRequest(SptiRequest* request, const uint8_t* cdb, uint8_t cdbLength, void* buffer,
                           uint32_t transferLength, uint8_t direction);

  // One pass-through request. *transferLength becomes the length the drive transferred (never more than
  // asked); sense and information (the four Information bytes 3-6 of the sense data) may be null.
  int ExecCommandSub(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* transferLength, SenseTriple* sense,
                     uint8_t* information, uint8_t direction);
  // The same, logged, with UNIT ATTENTION sent again.
  int ExecCommand(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* transferLength, SenseTriple* sense,
                  uint8_t* information, uint8_t direction);

  int checkMediaExist(bool* present);
  int checkBlankDisc(bool* blank);
  int getN(uint32_t* lastBlock);
  int read(uint32_t firstSector, uint16_t count, uint8_t* buffer, uint32_t* length);
  int write(uint32_t firstSector, uint16_t count, const uint8_t* buffer, uint32_t bytes);
  int synchronizeCache();
  int getDiscStatus(uint8_t* status);
  int getTrackInformation(uint16_t* assignedTracks);
  int getPowInformation(uint32_t* mapEntries, uint32_t* updates);
  int readTrackInformation(uint32_t track, uint32_t* nextWritable, uint32_t* freeBlocks);
  int discFinalize();
  int loadSlot(uint8_t slot);
  int getMechanismStatus(uint32_t* slot, uint32_t* slots, uint32_t* state);
  int getSerialNoFromINQUIRY(std::string* serial);
  int getLunsListLength(uint32_t* length);
  int setReallocationControlModePage(uint8_t flag1, uint8_t flag2, uint32_t value1, uint32_t value2, uint32_t value3,
                                     uint32_t value4);

  // Reads one cartridge-memory attribute of `length` value bytes into *buffer (replaced); the value
  // starts at byte 9.
  int ExecReadAttribute(uint16_t identifier, std::vector<uint8_t>* buffer, uint32_t length, SenseTriple* sense);
  int getLastWrittenDisc(uint8_t* disc);
  int getWriteProtect(uint8_t* setting);
  int getMediumRewriteCountInformation(std::array<uint16_t, 12>* counts);
  int getMediumSerialNumber(std::string* serial);
  int getVUVI(std::array<uint8_t, 128>* record);

  int getAlarmCode(AlarmCode* alarm);
  int getHoursMeter(HoursMeterRecord* record, uint32_t modelClass);
  int reserveWrite(uint32_t firstSector, uint32_t count);
  int getOpcResourceCount(uint16_t* count);
  int driveControl(uint8_t kind, uint8_t parameter, const std::string& serialNo);
  int getLogSize(uint16_t* size);
  // *length: the buffer's size in, the length returned out (never more than the buffer).
  int getLogData(uint8_t* buffer, uint32_t* length);

  int writeBufferDoPolling(bool* finished, uint8_t* phase, uint8_t* finishNo, uint8_t* currentNo);
  int writeBufferSetPolling();
  int writeBufferStartPolling();
  // The command block of one image chunk at `offset` (bits 26-24 in bits 7-5 of byte 1).
  static void writeBufferDataCdb(uint32_t offset, uint8_t (&cdb)[12]);
  // The image in 32768-byte commands at offsets 0, 32768, ...; a last shorter chunk is padded with zeros.
  int writeBufferWriteData(const uint8_t* data, uint32_t size);

 private:
  // A command whose failure is logged with `errorFormat` ("Drive(%s) ... error %02X/%02X/%02X").
  int command(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length, uint8_t direction,
              const char16_t* function, const char16_t* errorFormat);
  // The same without data.
  int simpleCommand(const uint8_t* cdb, uint8_t cdbLength, const char16_t* function, const char16_t* errorFormat);
  // An attribute read of `length` value bytes copied to `value`.
  int readAttributeValue(uint16_t identifier, uint32_t length, uint8_t* value, const char16_t* function);
  void logCommandError(const char16_t* function, const char16_t* format, const SenseTriple& sense);

  HANDLE m_hDrive;
  std::string m_productID;
  std::u16string m_drivePath;
};

}  // namespace YqeUtilityLib
