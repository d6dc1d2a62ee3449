// Inner state of an emulated drive unit, shared by the files that implement its commands.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "emu/drive.h"
#include "files.h"

namespace jov::emu {

// The sense data the unit answers with.
namespace sense {
constexpr Sense kNoMedium{kNotReady, 0x3A, 0x00};
constexpr Sense kNotFormatted{kNotReady, 0x30, 0x10};
constexpr Sense kDownloadBusy{kNotReady, 0x80, 0x00};
constexpr Sense kReadError{kMediumError, 0x11, 0x00};
constexpr Sense kWriteError{kMediumError, 0x0C, 0x00};
constexpr Sense kNoSpare{kMediumError, 0x32, 0x00};
constexpr Sense kOpcExhausted{kMediumError, 0x73, 0x02};
constexpr Sense kDownloadFailed{kMediumError, 0x73, 0x04};
constexpr Sense kInternalFailure{kHardwareError, 0x44, 0x00};
constexpr Sense kParameterListLength{kIllegalRequest, 0x1A, 0x00};
constexpr Sense kInvalidOpcode{kIllegalRequest, 0x20, 0x00};
constexpr Sense kLbaOutOfRange{kIllegalRequest, 0x21, 0x00};
constexpr Sense kInvalidElement{kIllegalRequest, 0x21, 0x01};
constexpr Sense kInvalidWriteAddress{kIllegalRequest, 0x21, 0x02};
constexpr Sense kInvalidField{kIllegalRequest, 0x24, 0x00};
constexpr Sense kInvalidParameter{kIllegalRequest, 0x26, 0x00};
constexpr Sense kSequenceError{kIllegalRequest, 0x2C, 0x00};
constexpr Sense kIncompatibleMedium{kIllegalRequest, 0x30, 0x05};
constexpr Sense kRemovalPrevented{kIllegalRequest, 0x53, 0x02};
constexpr Sense kWrongMediumKind{kIllegalRequest, 0x64, 0x00};
constexpr Sense kNoMoreReservations{kIllegalRequest, 0x72, 0x05};
constexpr Sense kMediumChanged{kUnitAttention, 0x28, 0x00};
constexpr Sense kPowerOnReset{kUnitAttention, 0x29, 0x00};
constexpr Sense kHardwareWriteProtect{kDataProtect, 0x27, 0x01};
constexpr Sense kWriteNotEnabled{kDataProtect, 0x27, 0x02};
constexpr Sense kCartridgeWriteLock{kDataProtect, 0x27, 0x03};
constexpr Sense kFinalized{kDataProtect, 0x27, 0x05};
constexpr Sense kBlank{kBlankCheck, 0x00, 0x00};
}  // namespace sense

inline Sense At(Sense s, uint32_t lba) {
  s.infoValid = true;
  s.info = lba;
  return s;
}

// One command as the handlers see it.
struct Command {
  std::array<uint8_t, kMaxCdbLength> cdb{};
  DataDirection direction = DataDirection::kNone;
  std::span<uint8_t> data;
  bool blockPath = false;
  uint8_t op() const { return cdb[0]; }
};

struct Outcome {
  std::optional<Sense> error;
  uint32_t transferred = 0;
};

inline Outcome Fail(const Sense& s) { return Outcome{s, 0}; }

// Copies an answer into the data buffer, cut at the allocation length and the buffer.
inline Outcome Answer(const Command& cmd, std::span<const uint8_t> answer, uint32_t allocation) {
  size_t n = std::min<size_t>({answer.size(), allocation, cmd.data.size()});
  std::copy_n(answer.begin(), n, cmd.data.begin());
  return Outcome{std::nullopt, uint32_t(n)};
}

enum class Firmware : uint8_t { kIdle, kReceiving, kUpdating };

struct FaultState {
  Fault fault;
  uint32_t seen = 0;   // matching commands so far
  uint32_t fired = 0;  // times it fired
  uint32_t writes = 0; // power loss: writes counted since injection
  bool fromFile = false;
};

// Physical sector number of a logical one, in the layout the unit reports (DDS, DI).
uint32_t PsnOf(const MediumInfo& medium, uint32_t lsn);

struct MediumErrorEntry {
  uint32_t lba;
  uint8_t opcode;
  Sense sense;
};

struct EmulatedDrive::Impl {
  explicit Impl(const UnitConfig& config);
  ~Impl();

  // Command entry shared by Execute and the block path.
  ScsiResult Run(Command cmd, uint32_t cdbLength, uint32_t timeoutSeconds);
  ScsiResult RunBlocks(uint8_t op, uint32_t lba, std::span<uint8_t> data);
  struct FaultEffects;
  FaultEffects ApplyFaults(const Command& cmd);
  Outcome Dispatch(const Command& cmd);
  uint32_t DurationSeconds(const Command& cmd) const;

  // Handlers (drive_media.cpp: data and recording; drive_control.cpp: everything else).
  Outcome Read(const Command& cmd, uint32_t lba, uint32_t count);
  Outcome Write(const Command& cmd, uint32_t lba, uint32_t count);
  Outcome Verify(const Command& cmd);
  Outcome Synchronize();
  Outcome ReadCapacity(const Command& cmd);
  Outcome ReadFormatCapacities(const Command& cmd);
  Outcome ReadDiscInformation(const Command& cmd);
  Outcome ReadTrackInformation(const Command& cmd);
  Outcome ReserveTrack(const Command& cmd);
  Outcome CloseTrackSession(const Command& cmd);
  Outcome FormatUnit(const Command& cmd);
  Outcome ReadDiscStructure(const Command& cmd);
  Outcome GetPerformance(const Command& cmd);
  Outcome ReserveRange(const Command& cmd);
  Outcome OpcResources(const Command& cmd);

  Outcome Inquiry(const Command& cmd);
  Outcome ModeSense(const Command& cmd);
  Outcome ModeSelect(const Command& cmd);
  Outcome StartStop(const Command& cmd);
  Outcome EventStatus(const Command& cmd);
  Outcome LoadUnload(const Command& cmd);
  Outcome MechanismStatus(const Command& cmd);
  Outcome ReadAttribute(const Command& cmd);
  Outcome WriteAttribute(const Command& cmd);
  Outcome Challenge(const Command& cmd);
  Outcome SetWriteEnable(const Command& cmd);
  Outcome SetClock(const Command& cmd);
  Outcome AlarmInfo(const Command& cmd);
  Outcome HoursMeter(const Command& cmd);
  Outcome MediumErrorLog(const Command& cmd);
  Outcome DriveControl(const Command& cmd);
  Outcome LogSize(const Command& cmd);
  Outcome LogData(const Command& cmd);
  Outcome WriteBuffer(const Command& cmd);
  Outcome RequestSense(const Command& cmd);

  // Shared checks and state changes.
  std::optional<Sense> NeedDisc() const;
  std::optional<Sense> CheckTransfer(const Command& cmd, uint32_t lba, uint32_t count) const;
  std::optional<Sense> CheckRecordable() const;  // every protection of the disc in the drive
  std::optional<Sense> CheckTrackChange() const;  // RESERVE TRACK, CLOSE TRACK/SESSION
  void RecordMediumError(uint32_t lba, uint8_t opcode, const Sense& s);
  void LoadSlot(uint32_t slot);
  void UnloadDisc();
  void Insert(const std::string& cartridge);
  void Eject();
  void LosePower();
  void ResetVolatileState();
  void SaveConfig() const;
  void ReloadFaultFile();
  uint32_t DriveClock() const;

  mutable std::mutex mu;
  UnitConfig config;
  const DriveModel* model;
  std::filesystem::path dir;
  std::unique_ptr<detail::FileLock> lock;  // first member to take, last to go
  std::unique_ptr<Cartridge> cart;
  std::unique_ptr<Disc> disc;
  bool powered = true;
  std::optional<Sense> unitAttention;
  uint32_t mediaChanges = 0;
  bool preventRemoval = false;
  bool ejectRequested = false;
  // A press the host has read while it keeps the medium locked, and a press it turned down by locking
  // the medium again after reading it (what the unit shows the operator).
  bool ejectDelivered = false;
  bool ejectRefused = false;
  bool newMedia = false;
  bool deviceBusy = false;  // a device-busy fault holds the command being run
  bool damagedTrack = false;  // a damaged-track fault holds the command being run
  bool opcDone = false;
  bool syncErrorPending = false;

  // Write enabling.
  uint64_t challengeSeed = 0;
  std::optional<std::array<uint8_t, 4>> expectedAnswer;
  bool writeEnabled = false;

  // Mode pages (current values).
  uint8_t autoloadMode = 0;
  uint32_t errorReportingWindow = 0;
  std::array<uint8_t, 20> page20{};
  std::array<uint8_t, 12> page21{};
  std::array<uint8_t, 12> page22{};

  // Clock, alarm, logs, firmware.
  uint32_t clockSeconds = 0;
  std::optional<int64_t> clockSetAt;  // monotonic time of the last CFh
  std::array<uint8_t, 8> alarm{};  // category, code high, code low, level, time
  std::vector<MediumErrorEntry> mediumErrors;
  uint32_t loads = 0;
  uint32_t writeCommands = 0;
  std::vector<uint8_t> logSnapshot;
  size_t logChunk = 0;
  Firmware firmware = Firmware::kIdle;
  std::vector<uint8_t> firmwareImage;
  uint8_t firmwarePolls = 0;
  std::string pendingRevision;

  // Faults and journal.
  std::vector<FaultState> faults;
  detail::UniqueFd unitDir;            // the unit's folder, for the fault file's cheap check
  std::array<int64_t, 4> faultFileStamp{};  // inode, size, modification time of faults.conf
  Journal journal;
};

}  // namespace jov::emu
