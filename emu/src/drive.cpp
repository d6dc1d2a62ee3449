// The emulated unit's frame: configuration, the command entry with faults, time-outs and the
// journal, the changer's cartridge handling and power.
#include "emu/drive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/machine.h"
#include "base/time.h"
#include "drive_impl.h"
#include "files.h"

namespace jov::emu {
namespace {

// Commands that report a pending unit attention only through REQUEST SENSE.
bool PassesUnitAttention(uint8_t op) { return op == 0x12 || op == 0xA0 || op == 0x03; }

// Reads and writes of every form count as READ(10) and WRITE(10) for fault matching.
uint8_t FaultOpcode(uint8_t op) {
  if (op == 0xA8) return 0x28;
  if (op == 0xAA || op == 0x2E) return 0x2A;
  return op;
}

// Commands whose data goes to the unit; every other one's comes from it.
bool IsDataOut(uint8_t op) {
  switch (op) {
    case 0x04: case 0x15: case 0x55: case 0x2A: case 0x2E: case 0xAA:
    case 0x3B: case 0x8D: case 0xDB: case 0xCF:
      return true;
    default:
      return false;
  }
}

bool IsRead(uint8_t op) { return op == 0x28 || op == 0xA8; }
bool IsWrite(uint8_t op) { return op == 0x2A || op == 0xAA || op == 0x2E; }

// Sector range of a read or write CDB.
std::pair<uint32_t, uint32_t> TransferRange(const Command& cmd) {
  const uint8_t* c = cmd.cdb.data();
  if (cmd.op() == 0xA8 || cmd.op() == 0xAA) return {Be32(c + 2), Be32(c + 6)};
  return {Be32(c + 2), Be16(c + 7)};
}

std::string DefaultSerial(const std::string& name) {
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ uint8_t(c)) * 16777619u;
  char buf[16];
  std::snprintf(buf, sizeof buf, "ZV%06u", h % 1000000);
  return buf;
}

}  // namespace

// ---- Configuration -------------------------------------------------------------------------

UnitConfig ReadUnitConfig(const std::string& name) {
  if (!detail::IsValidName(name)) throw std::invalid_argument("bad unit name '" + name + "'");
  if (!std::filesystem::exists(UnitsDir() / name / "unit.conf")) throw std::runtime_error("no unit " + name);
  auto kv = detail::ReadKeyValues(UnitsDir() / name / "unit.conf");
  UnitConfig c;
  c.name = name;
  c.serial = kv["serial"];
  c.revision = kv["revision"];
  c.cartridge = kv["cartridge"];
  c.vendor = kv["vendor"];
  c.product = kv["product"];
  c.alarm = kv["alarm"];
  c.usbVersion = kv["usbversion"];
  try {
    c.driveType = uint32_t(std::stoul(kv["type"]));
    c.slot = kv["slot"].empty() ? -1 : std::stoi(kv["slot"]);
    c.deviceType = kv["devicetype"].empty() ? -1 : std::stoi(kv["devicetype"]);
    c.errorReportingWindow = kv["errorwindow"].empty() ? 0 : uint32_t(std::stoul(kv["errorwindow"]));
    c.maxTransferBytes = kv["maxtransfer"].empty() ? 0 : uint32_t(std::stoul(kv["maxtransfer"]));
    c.usbDepth = kv["usbdepth"].empty() ? 1 : std::stoi(kv["usbdepth"]);
    c.usbControllerVendor = kv["usbcontroller"].empty() ? 0 : uint32_t(std::stoul(kv["usbcontroller"], nullptr, 16));
    c.usbSpeed = kv["usbspeed"].empty() ? 0 : uint32_t(std::stoul(kv["usbspeed"]));
  } catch (const std::logic_error&) {
    throw std::runtime_error("bad type or slot in " + (UnitsDir() / name / "unit.conf").string());
  }
  return c;
}

void WriteUnitConfig(const UnitConfig& c) {
  if (!detail::IsValidName(c.name)) throw std::invalid_argument("bad unit name '" + c.name + "'");
  auto dir = UnitsDir() / c.name;
  std::filesystem::create_directories(dir);
  // Lines of other readers of unit.conf (the storage backend, the drive letter) stay as they are.
  std::map<std::string, std::string> kv;
  if (std::filesystem::exists(dir / "unit.conf")) kv = detail::ReadKeyValues(dir / "unit.conf");
  kv["type"] = std::to_string(c.driveType);
  kv["serial"] = c.serial;
  kv["revision"] = c.revision;
  kv["cartridge"] = c.cartridge;
  kv["slot"] = std::to_string(c.slot);
  kv.erase("vendor");
  kv.erase("product");
  kv.erase("devicetype");
  if (!c.vendor.empty()) kv["vendor"] = c.vendor;
  if (!c.product.empty()) kv["product"] = c.product;
  if (c.deviceType >= 0) kv["devicetype"] = std::to_string(c.deviceType);
  kv.erase("errorwindow");
  if (c.errorReportingWindow != 0) kv["errorwindow"] = std::to_string(c.errorReportingWindow & 0xFFFFFF);
  kv.erase("maxtransfer");
  if (c.maxTransferBytes != 0) kv["maxtransfer"] = std::to_string(c.maxTransferBytes);
  kv.erase("alarm");
  if (!c.alarm.empty()) kv["alarm"] = c.alarm;
  for (const char* key : {"usbversion", "usbdepth", "usbcontroller", "usbspeed"}) kv.erase(key);
  if (!c.usbVersion.empty()) {
    char vendor[16];
    std::snprintf(vendor, sizeof vendor, "%04X", c.usbControllerVendor);
    kv["usbversion"] = c.usbVersion;
    kv["usbdepth"] = std::to_string(c.usbDepth);
    kv["usbcontroller"] = vendor;
    kv["usbspeed"] = std::to_string(c.usbSpeed);
  }
  if (!detail::WriteKeyValues(dir / "unit.conf", kv)) {
    throw std::runtime_error("cannot write " + (dir / "unit.conf").string());
  }
}

std::vector<UnitConfig> ListUnits() {
  std::vector<UnitConfig> units;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(UnitsDir(), ec)) {
    if (std::filesystem::exists(e.path() / "unit.conf")) {
      units.push_back(ReadUnitConfig(e.path().filename().string()));
    }
  }
  std::ranges::sort(units, {}, &UnitConfig::name);
  return units;
}

// ---- Construction and the operator's side ---------------------------------------------------

EmulatedDrive::Impl::Impl(const UnitConfig& c) : config(c), model(FindDriveModel(c.driveType)) {
  if (!model) throw std::invalid_argument("unknown drive type " + std::to_string(c.driveType));
  if (!detail::IsValidName(c.name)) throw std::invalid_argument("bad unit name '" + c.name + "'");
  if (config.serial.empty()) config.serial = DefaultSerial(config.name);
  if (config.serial.size() > 16) throw std::invalid_argument("a drive serial has at most 16 characters");
  if (config.revision.empty()) config.revision = std::string(model->revision);
  config.revision.resize(4, ' ');
  if (config.vendor.size() > 8 || config.product.size() > 16 || config.deviceType > 0x1F) {
    throw std::invalid_argument("a vendor has at most 8 characters, a product 16, a device type is below 32");
  }
  dir = UnitsDir() / config.name;
  std::filesystem::create_directories(dir);
  // One live object per unit, in whatever process.
  lock = std::make_unique<detail::FileLock>(dir / "lock", "unit " + config.name + " is in use");
  unitDir = detail::UniqueFd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  challengeSeed = std::hash<std::string>{}(config.serial) ^ uint64_t(Clock::SystemTime());
  ResetVolatileState();
  if (!config.alarm.empty()) {
    unsigned category = 0, code = 0, level = 0;
    if (std::sscanf(config.alarm.c_str(), "%x:%x:%u", &category, &code, &level) != 3 || category > 0xFF ||
        code > 0xFFF || level > 0xFF) {
      throw std::invalid_argument("bad alarm '" + config.alarm + "' (category:code:level)");
    }
    alarm = {uint8_t(category), uint8_t(code >> 8), uint8_t(code), uint8_t(level)};
  }
  int slot = config.slot;
  if (!config.cartridge.empty()) {
    Insert(config.cartridge);
    if (slot >= 0 && uint32_t(slot) < cart->discs()) LoadSlot(uint32_t(slot));
  }
  unitAttention = sense::kPowerOnReset;
  SaveConfig();
  ReloadFaultFile();
}

EmulatedDrive::EmulatedDrive(const UnitConfig& config) : impl_(std::make_unique<Impl>(config)) {}

EmulatedDrive::Impl::~Impl() {
  if (powered) UnloadDisc();  // a close synchronises, as a unit that is shut down
}

EmulatedDrive::~EmulatedDrive() = default;

std::string EmulatedDrive::name() const { return impl_->config.name; }

const DriveModel& EmulatedDrive::model() const { return *impl_->model; }

uint32_t EmulatedDrive::maxTransferBytes() const {
  return impl_->config.maxTransferBytes ? impl_->config.maxTransferBytes : impl_->model->maxTransferBytes;
}

void EmulatedDrive::InsertCartridge(const std::string& cartridge) {
  std::lock_guard lock(impl_->mu);
  if (impl_->cart) throw std::runtime_error("unit " + impl_->config.name + " holds a cartridge");
  impl_->Insert(cartridge);
  impl_->SaveConfig();
}

bool EmulatedDrive::EjectCartridge(bool force) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->cart) return true;
  if (impl_->preventRemoval && !force) {
    impl_->ejectRequested = true;
    impl_->ejectDelivered = impl_->ejectRefused = false;
    return false;
  }
  impl_->Eject();
  return true;
}

bool EmulatedDrive::ejectRefused() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ejectRefused;
}

std::optional<std::string> EmulatedDrive::cartridge() const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->cart) return std::nullopt;
  return impl_->config.cartridge;
}

std::optional<uint32_t> EmulatedDrive::loadedSlot() const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->disc) return std::nullopt;
  return uint32_t(impl_->config.slot);
}

uint32_t EmulatedDrive::mediaChangeCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->mediaChanges;
}

uint64_t EmulatedDrive::discSectors() const {
  std::lock_guard lock(impl_->mu);
  return impl_->disc ? impl_->disc->capacity() : 0;
}

void EmulatedDrive::PowerLoss() {
  std::lock_guard lock(impl_->mu);
  impl_->LosePower();
}

void EmulatedDrive::PowerOn() {
  std::lock_guard lock(impl_->mu);
  if (impl_->powered) return;
  impl_->powered = true;
  impl_->unitAttention = sense::kPowerOnReset;
  if (!impl_->pendingRevision.empty()) {  // a downloaded firmware starts with the power
    impl_->config.revision = impl_->pendingRevision;
    impl_->pendingRevision.clear();
    impl_->SaveConfig();
  }
}

bool EmulatedDrive::poweredOn() const {
  std::lock_guard lock(impl_->mu);
  return impl_->powered;
}

void EmulatedDrive::AddFault(const Fault& fault) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back(FaultState{fault});
}

void EmulatedDrive::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

Journal EmulatedDrive::journal() const {
  std::lock_guard lock(impl_->mu);
  return impl_->journal;
}

void EmulatedDrive::ClearJournal() {
  std::lock_guard lock(impl_->mu);
  impl_->journal.Clear();
}

void EmulatedDrive::AddDefects(uint32_t slot, const std::vector<Defect>& defects) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->cart || slot >= impl_->cart->discs()) throw std::invalid_argument("no such disc");
  std::unique_ptr<Disc> other;
  const bool loaded = impl_->disc && uint32_t(impl_->config.slot) == slot;
  Disc& disc = loaded ? *impl_->disc : *(other = impl_->cart->OpenDisc(slot));
  for (const auto& d : defects) {
    disc.state().defects.push_back(DefectEntry{uint8_t(d.type & 0xF0), PsnOf(disc.medium(), d.lba), d.length});
  }
  disc.Synchronize();
}

void EmulatedDrive::ExportDisc(uint32_t slot, const std::filesystem::path& file) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->cart) throw std::runtime_error("unit " + impl_->config.name + " holds no cartridge");
  if (impl_->disc) impl_->disc->Synchronize();
  impl_->cart->ExportDisc(slot, file);
}

void EmulatedDrive::Impl::Insert(const std::string& name) {
  cart = std::make_unique<Cartridge>(CartridgePath(name));
  config.cartridge = name;
  // The drive notes itself in the cartridge memory at every load.
  std::vector<uint8_t> lastLoad(40, ' ');
  std::copy(model->vendor.begin(), model->vendor.end(), lastLoad.begin());
  std::copy(config.serial.begin(), config.serial.end(), lastLoad.begin() + 8);
  cart->memory().Set(0x020A, kAscii | kReadOnly, lastLoad);
  cart->SaveMemory();
  autoloadMode = 0;
  mediumErrors.clear();
  ++mediaChanges;
  ++loads;
  newMedia = true;
  ejectRequested = ejectDelivered = ejectRefused = false;
  unitAttention = sense::kMediumChanged;
  LoadSlot(0);
}

void EmulatedDrive::Impl::Eject() {
  UnloadDisc();
  cart.reset();
  config.cartridge.clear();
  preventRemoval = false;
  ejectRequested = ejectDelivered = ejectRefused = false;
  newMedia = false;
  writeEnabled = false;
  expectedAnswer.reset();
  autoloadMode = 0;
  ++mediaChanges;
  SaveConfig();
}

void EmulatedDrive::Impl::LoadSlot(uint32_t slot) {
  UnloadDisc();
  disc = cart->OpenDisc(slot);
  config.slot = int(slot);
  opcDone = false;
  SaveConfig();
}

void EmulatedDrive::Impl::UnloadDisc() {
  if (disc) {
    disc->Synchronize();
    disc.reset();
  }
  if (cart) cart->SaveMemory();
  config.slot = -1;
}

void EmulatedDrive::Impl::LosePower() {
  if (!powered) return;
  if (disc) disc->PowerLoss();
  syncErrorPending = false;
  powered = false;
  ResetVolatileState();
}

// What a reset forgets: write enabling, removal lock, mode pages, firmware transfer.
void EmulatedDrive::Impl::ResetVolatileState() {
  writeEnabled = false;
  expectedAnswer.reset();
  preventRemoval = false;
  autoloadMode = 0;
  errorReportingWindow = config.errorReportingWindow & 0xFFFFFF;
  page20 = {0x20, 0x12};
  page21 = {0x21, 0x0A, 0, 0, 0xFF};
  page22 = {0x22, 0x0A};
  PutBe16(&page22[4], 528);  // reserve size, in 32-block units
  PutBe16(&page22[8], 1);    // read/write block size
  firmware = Firmware::kIdle;
  firmwareImage.clear();
  logSnapshot.clear();
  logChunk = 0;
}

void EmulatedDrive::Impl::SaveConfig() const { WriteUnitConfig(config); }

// The fault file (<unit>/faults.conf, one fault per line) is read again whenever it changes; the
// check is one fstatat per command.
void EmulatedDrive::Impl::ReloadFaultFile() {
  struct stat st {};
  std::array<int64_t, 4> stamp{};
  if (fstatat(unitDir.get(), "faults.conf", &st, 0) == 0) {
    stamp = {int64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
  }
  if (stamp == faultFileStamp) return;
  faultFileStamp = stamp;
  std::erase_if(faults, [](const FaultState& fs) { return fs.fromFile; });
  std::ifstream in(dir / "faults.conf");
  std::string line, error;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (auto f = ParseFault(line, &error)) faults.push_back(FaultState{*f, 0, 0, 0, true});
  }
}

// ---- Commands -------------------------------------------------------------------------------

ScsiResult EmulatedDrive::Execute(const ScsiRequest& request) {
  Command cmd;
  if (request.cdb.empty() || request.cdb.size() > kMaxCdbLength) {
    ScsiResult r;
    r.transportError = EINVAL;
    return r;
  }
  std::copy(request.cdb.begin(), request.cdb.end(), cmd.cdb.begin());
  cmd.direction = request.direction;
  cmd.data = request.data;
  std::lock_guard lock(impl_->mu);
  return impl_->Run(cmd, uint32_t(request.cdb.size()), request.timeoutSeconds);
}

ScsiResult EmulatedDrive::ReadBlocks(uint32_t lba, std::span<uint8_t> data) {
  std::lock_guard lock(impl_->mu);
  return impl_->RunBlocks(0xA8, lba, data);
}

ScsiResult EmulatedDrive::WriteBlocks(uint32_t lba, std::span<const uint8_t> data) {
  std::lock_guard lock(impl_->mu);
  // The unit only reads from an outgoing buffer.
  return impl_->RunBlocks(0xAA, lba, std::span<uint8_t>(const_cast<uint8_t*>(data.data()), data.size()));
}

// The block path as READ(12)/WRITE(12), so that faults and the journal see it like any command.
ScsiResult EmulatedDrive::Impl::RunBlocks(uint8_t op, uint32_t lba, std::span<uint8_t> data) {
  Command cmd;
  cmd.cdb[0] = op;
  PutBe32(&cmd.cdb[2], lba);
  PutBe32(&cmd.cdb[6], uint32_t(data.size() / kSectorSize));
  cmd.direction = op == 0xA8 ? DataDirection::kIn : DataDirection::kOut;
  cmd.data = data;
  cmd.blockPath = true;
  return Run(cmd, 12, 0);
}

// What the injected faults do to one command.
struct EmulatedDrive::Impl::FaultEffects {
  std::optional<Sense> error;
  uint32_t extraSeconds = 0;
  std::optional<uint32_t> shortLength;
  bool portFailure = false;
  bool deviceBusy = false;
  bool damagedTrack = false;
  FaultState* powerLoss = nullptr;
  std::vector<const Fault*> deferred;  // write errors that show at the next SYNCHRONIZE CACHE
};

EmulatedDrive::Impl::FaultEffects EmulatedDrive::Impl::ApplyFaults(const Command& cmd) {
  FaultEffects fx;
  const uint8_t op = FaultOpcode(cmd.op());
  const auto [lba, count] = TransferRange(cmd);
  for (auto& fs : faults) {
    Fault& f = fs.fault;
    if (f.kind == FaultKind::kPowerLoss) {
      if (IsWrite(cmd.op()) && fs.fired == 0) fx.powerLoss = &fs;
      continue;
    }
    if (f.opcode >= 0 && f.opcode != op) continue;
    if (f.kind == FaultKind::kDeviceBusy && cmd.op() != 0x4A) continue;
    if (f.kind == FaultKind::kDamagedTrack && cmd.op() != 0x52) continue;
    if (f.kind == FaultKind::kReadError || f.kind == FaultKind::kWriteError ||
        f.kind == FaultKind::kDeferredWriteError) {
      bool reads = IsRead(cmd.op()) || cmd.op() == 0x2F;
      if (f.kind == FaultKind::kReadError ? !reads : !IsWrite(cmd.op())) continue;
      if (lba >= f.lba + f.count || f.lba >= lba + count) continue;
    }
    if (fs.seen++ < f.skip) continue;
    if (f.times >= 0 && fs.fired >= uint32_t(f.times)) continue;
    ++fs.fired;
    switch (f.kind) {
      case FaultKind::kSense:
      case FaultKind::kUnitAttention:
        if (!fx.error) fx.error = f.sense;
        break;
      case FaultKind::kReadError:
        if (!fx.error) fx.error = At(sense::kReadError, std::max(f.lba, lba));
        break;
      case FaultKind::kWriteError:
        if (!fx.error) fx.error = At(sense::kWriteError, std::max(f.lba, lba));
        break;
      case FaultKind::kDeferredWriteError:
        fx.deferred.push_back(&f);
        break;
      case FaultKind::kShortAnswer:
        fx.shortLength = f.length;
        break;
      case FaultKind::kPortFailure:
        fx.portFailure = true;
        break;
      case FaultKind::kDeviceBusy:
        fx.deviceBusy = true;
        break;
      case FaultKind::kDamagedTrack:
        fx.damagedTrack = true;
        break;
      case FaultKind::kDelay:
        fx.extraSeconds += f.seconds;
        if (f.realMilliseconds) std::this_thread::sleep_for(std::chrono::milliseconds(f.realMilliseconds));
        break;
      case FaultKind::kPowerLoss:
        break;
    }
  }
  return fx;
}

ScsiResult EmulatedDrive::Impl::Run(Command cmd, uint32_t cdbLength, uint32_t timeoutSeconds) {
  ReloadFaultFile();
  FaultEffects fx = ApplyFaults(cmd);
  ScsiResult result;
  Outcome out{fx.error, 0};

  JournalEntry entry;
  entry.cdb = cmd.cdb;
  entry.cdbLength = uint8_t(cdbLength);
  entry.direction = cmd.direction;
  entry.dataLength = uint32_t(cmd.data.size());
  entry.timeoutSeconds = timeoutSeconds;
  entry.blockPath = cmd.blockPath;

  if (fx.portFailure || !powered) {
    result.transportError = EIO;
  } else if (timeoutSeconds != 0 && DurationSeconds(cmd) + fx.extraSeconds > timeoutSeconds) {
    result.transportError = ETIMEDOUT;
  } else {
    if (out.error) {
      if (out.error->key == kMediumError && out.error->infoValid) {
        RecordMediumError(out.error->info, cmd.op(), *out.error);
      }
    } else if (unitAttention && !PassesUnitAttention(cmd.op())) {
      out.error = *unitAttention;
      unitAttention.reset();
    } else {
      // A buffer given for the other direction is not the command's data.
      if (cmd.direction != (IsDataOut(cmd.op()) ? DataDirection::kOut : DataDirection::kIn)) cmd.data = {};
      deviceBusy = fx.deviceBusy;
      damagedTrack = fx.damagedTrack;
      out = Dispatch(cmd);
      deviceBusy = damagedTrack = false;
    }
    if (!out.error && cmd.direction == DataDirection::kIn && fx.shortLength) {
      out.transferred = std::min(out.transferred, *fx.shortLength);
    }
    // A data-out command that went through took its parameter data, whatever its handler counted.
    if (!out.error && IsDataOut(cmd.op()) && out.transferred == 0) out.transferred = uint32_t(cmd.data.size());
    if (!out.error && IsWrite(cmd.op())) {
      ++writeCommands;
      for (const Fault* f : fx.deferred) {
        auto [lba, count] = TransferRange(cmd);
        uint32_t s = std::max(lba, f->lba), e = std::min(lba + count, f->lba + f->count);
        disc->Forget(s, e);
        disc->state().failed.Add(s, e);
        syncErrorPending = true;
      }
      if (fx.powerLoss && ++fx.powerLoss->writes >= fx.powerLoss->fault.after) {
        fx.powerLoss->fired = 1;
        LosePower();
      }
    }
    result.status = out.error ? kStatusCheckCondition : kStatusGood;
    result.transferred = out.error ? 0 : out.transferred;
    if (out.error) {
      result.sense = BuildSense(*out.error);
      result.senseLength = kSenseLength;
    }
  }
  result.residual = entry.dataLength - result.transferred;

  entry.slot = disc ? config.slot : -1;
  entry.transportError = result.transportError;
  entry.status = result.status;
  entry.sense = result.transportError ? Sense{} : out.error.value_or(Sense{});
  entry.transferred = result.transferred;
  journal.Add(entry);
  return result;
}

// How long each command takes, in seconds, for the time-out check.
uint32_t EmulatedDrive::Impl::DurationSeconds(const Command& cmd) const {
  switch (cmd.op()) {
    case 0x04: return disc && !disc->medium().writeOnce ? 100 : 30;        // FORMAT UNIT
    case 0x5B: return 45;                                                   // CLOSE TRACK/SESSION
    case 0xA6: return disc && cmd.cdb[8] == config.slot ? 0 : 25;           // LOAD/UNLOAD
    case 0x35: return 5;                                                    // SYNCHRONIZE CACHE
    case 0x1B: return 5;                                                    // START STOP UNIT
    case 0xDC: case 0xE6: return 30;                                        // drive control
    default: return 0;
  }
}

Outcome EmulatedDrive::Impl::Dispatch(const Command& cmd) {
  const uint8_t* c = cmd.cdb.data();
  const bool gen3 = model->twelveByteAttributes;
  switch (cmd.op()) {
    case 0x00: return NeedDisc() ? Fail(*NeedDisc()) : Outcome{};
    case 0x03: return RequestSense(cmd);
    case 0x04: return FormatUnit(cmd);
    case 0x12: return Inquiry(cmd);
    case 0x15: case 0x55: return ModeSelect(cmd);
    case 0x1A: case 0x5A: return ModeSense(cmd);
    case 0x1B: return StartStop(cmd);
    case 0x1E:
      preventRemoval = (c[4] & 0x01) != 0;
      if (preventRemoval && ejectDelivered) ejectRefused = true;
      ejectDelivered = false;
      return {};
    case 0x23: return ReadFormatCapacities(cmd);
    case 0x25: return ReadCapacity(cmd);
    case 0x28: return Read(cmd, Be32(c + 2), Be16(c + 7));
    case 0xA8: return Read(cmd, Be32(c + 2), Be32(c + 6));
    case 0x2A: case 0x2E: return Write(cmd, Be32(c + 2), Be16(c + 7));
    case 0xAA: return Write(cmd, Be32(c + 2), Be32(c + 6));
    case 0x2F: return Verify(cmd);
    case 0x35: return Synchronize();
    case 0x3B: return WriteBuffer(cmd);
    case 0x4A: return EventStatus(cmd);
    case 0x51: return ReadDiscInformation(cmd);
    case 0x52: return ReadTrackInformation(cmd);
    case 0x53: return ReserveTrack(cmd);
    case 0x5B: return CloseTrackSession(cmd);
    case 0xA0: {
      uint8_t luns[16] = {0, 0, 0, 8};
      return Answer(cmd, luns, Be32(c + 6));
    }
    case 0xA6: return LoadUnload(cmd);
    case 0xAC: return GetPerformance(cmd);
    case 0xAD: return ReadDiscStructure(cmd);
    case 0xBD: return MechanismStatus(cmd);
    case 0x8C: return gen3 ? Fail(sense::kInvalidOpcode) : ReadAttribute(cmd);
    case 0x8D: return gen3 ? Fail(sense::kInvalidOpcode) : WriteAttribute(cmd);
    case 0xDA: return gen3 ? ReadAttribute(cmd) : Fail(sense::kInvalidOpcode);
    case 0xDB: return gen3 ? WriteAttribute(cmd) : Fail(sense::kInvalidOpcode);
    case 0xC3: return AlarmInfo(cmd);
    case 0xC4: return HoursMeter(cmd);
    case 0xC5: return MediumErrorLog(cmd);
    case 0xC6: return NeedDisc() ? Fail(*NeedDisc()) : Outcome{};
    case 0xC7: return Challenge(cmd);
    case 0xC8: return SetWriteEnable(cmd);
    case 0xCF: return SetClock(cmd);
    case 0xD2: return ReserveRange(cmd);
    case 0xD5: return OpcResources(cmd);
    case 0xDC: return gen3 ? DriveControl(cmd) : Fail(sense::kInvalidOpcode);
    case 0xE6: return gen3 ? Fail(sense::kInvalidOpcode) : DriveControl(cmd);
    case 0xDD: return gen3 ? LogSize(cmd) : Fail(sense::kInvalidOpcode);
    case 0xE0: return gen3 ? Fail(sense::kInvalidOpcode) : LogSize(cmd);
    case 0xDE: return LogData(cmd);
    default: return Fail(sense::kInvalidOpcode);
  }
}

std::optional<Sense> EmulatedDrive::Impl::NeedDisc() const {
  if (!disc) return sense::kNoMedium;
  return std::nullopt;
}

void EmulatedDrive::Impl::RecordMediumError(uint32_t lba, uint8_t opcode, const Sense& s) {
  if (mediumErrors.size() == 16) mediumErrors.erase(mediumErrors.begin());
  mediumErrors.push_back({lba, opcode, s});
}

}  // namespace jov::emu
