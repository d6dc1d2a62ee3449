// Commands that do not touch the disc's data: identity, mode pages, events, the changer, the
// cartridge memory, write enabling, clock, alarm, logs, drive control and firmware download.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/time.h"
#include "drive_impl.h"
#include "emu/write_enable.h"

namespace jov::emu {
namespace {

constexpr size_t kLogChunk = 65536;
constexpr size_t kLogEntries = 2048;
constexpr size_t kFirmwareChunk = 0x8000;
constexpr size_t kFirmwareLimit = 64 * 1024 * 1024;
constexpr uint8_t kFirmwareUnits = 4;  // progress units of an update
// A firmware image starts with "ZVFW" and the 4-byte revision it brings.
constexpr char kFirmwareMagic[] = "ZVFW";
constexpr uint32_t kFirmwareRejected = 0x01020304;  // sense bytes 3-6 of a refused image

}  // namespace

Outcome EmulatedDrive::Impl::RequestSense(const Command& cmd) {
  auto bytes = BuildSense(unitAttention.value_or(Sense{}));
  unitAttention.reset();
  return Answer(cmd, bytes, cmd.cdb[4]);
}

Outcome EmulatedDrive::Impl::Inquiry(const Command& cmd) {
  const uint8_t* c = cmd.cdb.data();
  const uint32_t allocation = Be16(c + 3);
  if (!(c[1] & 0x01)) {
    if (c[2] != 0) return Fail(sense::kInvalidField);
    uint8_t a[36] = {0x07, 0x80, 0x05, 0x02, 31};  // optical memory device, removable
    if (config.deviceType >= 0) a[0] = uint8_t(config.deviceType);
    const std::string_view vendor = config.vendor.empty() ? model->vendor : config.vendor;
    const std::string_view product = config.product.empty() ? model->product : config.product;
    std::fill(a + 8, a + 32, ' ');
    std::copy(vendor.begin(), vendor.end(), a + 8);
    std::copy(product.begin(), product.end(), a + 16);
    std::copy_n(config.revision.begin(), 4, a + 32);
    return Answer(cmd, a, allocation);
  }
  switch (c[2]) {
    case 0x00: {
      uint8_t a[7] = {0x07, 0x00, 0x00, 3, 0x00, 0x80, 0xC1};
      return Answer(cmd, a, allocation);
    }
    case 0x80: {  // serial number, right-aligned in its first 16 characters (20 or 32 bytes)
      std::vector<uint8_t> a(model->vpd80Length, ' ');
      a[0] = 0x07, a[1] = 0x80, a[2] = 0x00, a[3] = uint8_t(a.size() - 4);
      std::copy(config.serial.begin(), config.serial.end(), a.begin() + 20 - config.serial.size());
      return Answer(cmd, a, allocation);
    }
    case 0xC1: {  // unique id of the disc in the drive
      if (auto e = NeedDisc()) return Fail(*e);
      uint8_t a[18] = {0x07, 0xC1, 0x00, 14};
      std::copy(disc->state().uniqueId.begin(), disc->state().uniqueId.end(), a + 4);
      return Answer(cmd, a, allocation);
    }
    default:
      return Fail(sense::kInvalidField);
  }
}

Outcome EmulatedDrive::Impl::ModeSense(const Command& cmd) {
  const bool six = cmd.op() == 0x1A;
  const uint8_t* c = cmd.cdb.data();
  const uint8_t page = c[2] & 0x3F;
  std::vector<uint8_t> pages;
  auto add = [&](std::span<const uint8_t> p) {
    size_t at = pages.size();
    pages.resize(at + p.size());
    std::memcpy(pages.data() + at, p.data(), p.size());
  };
  uint8_t recovery[12] = {0x01, 0x0A};
  PutBe24(&recovery[9], errorReportingWindow);
  uint8_t control[12] = {0x0A, 0x0A};
  control[5] = autoloadMode;
  if (page == 0x01 || page == 0x3F) add(recovery);
  if (page == 0x0A || page == 0x3F) add(control);
  if (page == 0x20 || page == 0x3F) add(page20);
  if (page == 0x21 || page == 0x3F) add(page21);
  if (page == 0x22 || page == 0x3F) add(page22);
  if (pages.empty()) return Fail(sense::kInvalidField);
  const uint8_t code = cart ? cart->medium().code : 0;
  uint8_t deviceSpecific = cart && cart->writeProtected() ? 0x80 : 0x00;
  if (cart && model->generation == 3 && code != 0xF1 && code != 0xF2) deviceSpecific |= 0x40;
  std::vector<uint8_t> a(six ? 4 : 8, 0);
  a.insert(a.end(), pages.begin(), pages.end());
  if (six) {
    a[0] = uint8_t(a.size() - 1), a[1] = code, a[2] = deviceSpecific;
  } else {
    PutBe16(a.data(), uint16_t(a.size() - 2)), a[2] = code, a[3] = deviceSpecific;
  }
  return Answer(cmd, a, six ? c[4] : Be16(c + 7));
}

Outcome EmulatedDrive::Impl::ModeSelect(const Command& cmd) {
  const bool six = cmd.op() == 0x15;
  const uint8_t* c = cmd.cdb.data();
  const size_t length = six ? c[4] : Be16(c + 7);
  const size_t header = six ? 4 : 8;
  if (length > cmd.data.size() || length < header) return Fail(sense::kParameterListLength);
  const uint8_t* d = cmd.data.data();
  const size_t blockDescriptors = six ? d[3] : Be16(d + 6);
  // Check every page first, then take them: a list is taken whole or not at all.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t pos = header + blockDescriptors; pos < length;) {
      if (length - pos < 2) return Fail(sense::kParameterListLength);
      const uint8_t* p = d + pos;
      const uint8_t code = p[0] & 0x3F, pageLength = p[1];
      if (length - pos < size_t(2) + pageLength) return Fail(sense::kParameterListLength);
      const size_t expected = code == 0x20 ? 0x12 : 0x0A;
      if ((code != 0x01 && code != 0x0A && code != 0x20 && code != 0x21 && code != 0x22) ||
          pageLength != expected) {
        return Fail(sense::kInvalidParameter);
      }
      if (pass == 1) {
        auto take = [&](std::span<uint8_t> page) {
          std::memcpy(page.data(), p, std::min(page.size(), size_t(2) + pageLength));
          page[0] = code;  // without the PS bit
        };
        if (code == 0x01) errorReportingWindow = Be24(p + 9);
        if (code == 0x0A) autoloadMode = p[5] & 0x07;
        if (code == 0x20) take(page20);
        if (code == 0x21) take(page21);
        if (code == 0x22) take(page22);
      }
      pos += 2 + pageLength;
    }
  }
  return {};
}

Outcome EmulatedDrive::Impl::StartStop(const Command& cmd) {
  const bool start = cmd.cdb[4] & 0x01, loadEject = cmd.cdb[4] & 0x02;
  if (loadEject && !start) {
    if (!cart) return {};
    if (preventRemoval) return Fail(sense::kRemovalPrevented);
    Eject();
    return {};
  }
  if (loadEject && !cart) return Fail(sense::kNoMedium);
  return {};
}

Outcome EmulatedDrive::Impl::EventStatus(const Command& cmd) {
  const uint8_t classes = cmd.cdb[4];
  uint8_t a[8] = {};
  PutBe16(a, 6);
  a[3] = 0x52;  // operational change, media, device busy
  if (deviceBusy && (classes & 0x40)) {
    a[2] = 6;
    a[4] = 1;  // device busy event
    a[5] = 1;  // busy status
    return Answer(cmd, a, Be16(&cmd.cdb[7]));
  }
  if ((classes & 0x10) && (ejectRequested || newMedia || !(classes & 0x02))) {
    a[2] = 4;
    a[4] = ejectRequested ? 1 : newMedia ? 2 : 0;
    a[5] = cart ? 0x02 : 0x00;
    a[7] = cart ? uint8_t(cart->discs() - 1) : 0;
    if (ejectRequested) ejectDelivered = true;
    ejectRequested = newMedia = false;
  } else if (classes & 0x02) {
    a[2] = 1;
  } else if (classes & 0x40) {
    a[2] = 6;
  } else {
    PutBe16(a, 2);
    a[2] = 0x80;  // no event class requested that the unit supports
    return Answer(cmd, std::span(a, 4), Be16(&cmd.cdb[7]));
  }
  return Answer(cmd, a, Be16(&cmd.cdb[7]));
}

Outcome EmulatedDrive::Impl::LoadUnload(const Command& cmd) {
  if (!cart) return Fail(sense::kNoMedium);
  const bool start = cmd.cdb[4] & 0x01, loadUnload = cmd.cdb[4] & 0x02;
  const uint8_t slot = cmd.cdb[8];
  if (loadUnload && start) {
    if (slot >= cart->discs()) return Fail(sense::kInvalidElement);
    if (disc && config.slot == slot) return {};
    LoadSlot(slot);
    ++loads;
  } else if (loadUnload) {
    UnloadDisc();
    SaveConfig();
  }
  return {};
}

Outcome EmulatedDrive::Impl::MechanismStatus(const Command& cmd) {
  const uint32_t slots = cart ? cart->discs() : 0;
  const uint32_t current = disc ? uint32_t(config.slot) : 0;
  std::vector<uint8_t> a(8 + 4 * slots, 0);
  a[0] = uint8_t(current & 0x1F);
  a[1] = uint8_t((disc ? 0x20 : 0x00) | (cart ? 0x00 : 0x10) | ((current >> 5) & 0x07));
  a[5] = uint8_t(slots);
  PutBe16(&a[6], uint16_t(4 * slots));
  for (uint32_t i = 0; i < slots; ++i) {
    a[8 + 4 * i] = 0x80;                                           // disc present
    a[9 + 4 * i] = uint8_t(0x02 | (cart->writeProtected() ? 1 : 0));  // CWP valid, CWP
  }
  return Answer(cmd, a, Be16(&cmd.cdb[8]));
}

Outcome EmulatedDrive::Impl::ReadAttribute(const Command& cmd) {
  const uint8_t* c = cmd.cdb.data();
  const bool twelve = cmd.op() == 0xDA;
  if (!cart) return Fail(sense::kNoMedium);
  const uint16_t first = twelve ? Be16(c + 4) : Be16(c + 8);
  const uint32_t allocation = twelve ? Be32(c + 6) : Be32(c + 10);
  if (twelve ? allocation % 4 != 0 : c[5] != 0 || c[7] != 0) return Fail(sense::kInvalidField);
  auto r = cart->memory().Read(c[1] & 0x1F, first,
                               cmd.data.first(std::min<size_t>(allocation, cmd.data.size())));
  if (r.error) return Fail(*r.error);
  return {std::nullopt, r.length};
}

Outcome EmulatedDrive::Impl::WriteAttribute(const Command& cmd) {
  const uint8_t* c = cmd.cdb.data();
  const bool twelve = cmd.op() == 0xDB;
  if (!cart) return Fail(sense::kNoMedium);
  const uint32_t length = twelve ? Be32(c + 6) : Be32(c + 10);
  if (twelve && length % 4 != 0) return Fail(sense::kInvalidField);
  if (length > cmd.data.size()) return Fail(sense::kParameterListLength);
  if (auto e = cart->memory().Write(cmd.data.first(length))) return Fail(*e);
  cart->SaveMemory();
  return {};
}

Outcome EmulatedDrive::Impl::Challenge(const Command& cmd) {
  challengeSeed = challengeSeed * 6364136223846793005ull + 1442695040888963407ull;
  uint8_t a[8] = {0, 6};
  PutBe32(a + 4, uint32_t(challengeSeed >> 32));
  expectedAnswer = WriteEnableAnswer(a + 4);
  return Answer(cmd, a, uint32_t(cmd.data.size()));
}

// Modes: 0 lifts the protection (the driver's value -1), 1 sets it, 2 sets the value: 6 accepts
// medium writes, any other value refuses them. Mode 0 must leave writes possible: a driver that
// is told to skip its renewals sends nothing but the challenge and mode 0.
Outcome EmulatedDrive::Impl::SetWriteEnable(const Command& cmd) {
  const uint8_t* c = cmd.cdb.data();
  if (!expectedAnswer || !std::equal(expectedAnswer->begin(), expectedAnswer->end(), c + 6)) {
    return Fail(sense::kInvalidField);
  }
  const uint16_t value = Be16(c + 2);
  switch (c[1]) {
    case 0:
      writeEnabled = true;
      return {};
    case 1:
      writeEnabled = false;
      return {};
    case 2:
      if (value & 0x8000) return Fail(sense::kInvalidField);
      writeEnabled = value == 6;
      return {};
    default:
      return Fail(sense::kInvalidField);
  }
}

Outcome EmulatedDrive::Impl::SetClock(const Command& cmd) {
  const uint32_t length = Be16(&cmd.cdb[7]);
  if (length < 4 || length > cmd.data.size()) return Fail(sense::kParameterListLength);
  clockSeconds = Be32(cmd.data.data());
  clockSetAt = Clock::Monotonic();
  return {};
}

// Seconds since 2003-01-01 as the host last set them, run on by the machine's clock.
uint32_t EmulatedDrive::Impl::DriveClock() const {
  if (!clockSetAt) return 0;
  return clockSeconds + uint32_t((Clock::Monotonic() - *clockSetAt) / kTicksPerSecond);
}

Outcome EmulatedDrive::Impl::AlarmInfo(const Command& cmd) {
  std::vector<uint8_t> a(336, 0);
  std::copy(alarm.begin(), alarm.end(), a.begin());
  return Answer(cmd, a, uint32_t(cmd.data.size()));
}

Outcome EmulatedDrive::Impl::HoursMeter(const Command& cmd) {
  if (cmd.cdb[1] != 0x04) return Fail(sense::kInvalidField);
  std::vector<uint8_t> a(model->hoursMeterLength, 0);
  PutBe16(a.data(), uint16_t(a.size() - 2));
  a[3] = 1;  // format type
  PutBe32(&a[8], loads);
  PutBe32(&a[12], writeCommands);
  return Answer(cmd, a, Be16(&cmd.cdb[8]));
}

Outcome EmulatedDrive::Impl::MediumErrorLog(const Command& cmd) {
  uint8_t a[132] = {};
  PutBe16(a + 2, 128);
  for (size_t i = 0; i < mediumErrors.size(); ++i) {
    uint8_t* e = a + 4 + 8 * i;
    PutBe32(e, mediumErrors[i].lba);
    e[4] = mediumErrors[i].opcode;
    e[5] = mediumErrors[i].sense.key, e[6] = mediumErrors[i].sense.asc, e[7] = mediumErrors[i].sense.ascq;
  }
  return Answer(cmd, a, uint32_t(cmd.data.size()));
}

Outcome EmulatedDrive::Impl::DriveControl(const Command& cmd) {
  const uint8_t* c = cmd.cdb.data();
  // The host names the unit by its serial number, "%8.8s" of the trimmed serial.
  std::string trimmed = config.serial;
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  char expected[9];
  std::snprintf(expected, sizeof expected, "%8.8s", trimmed.c_str());
  if (c[1] != 0x01 || !std::equal(expected, expected + 8, c + 4)) return Fail(sense::kInvalidField);
  switch (c[2]) {
    case 0:  // restart: takes a downloaded firmware into use
      if (!pendingRevision.empty()) config.revision = pendingRevision, pendingRevision.clear();
      ResetVolatileState();
      SaveConfig();
      unitAttention = sense::kPowerOnReset;
      return {};
    case 1: {  // set an alarm with the given code
      alarm = {0x21, 0x00, c[3], 0x01};
      PutBe32(&alarm[4], DriveClock());
      return {};
    }
    case 2:
      alarm = {};
      if (!config.alarm.empty()) config.alarm.clear(), SaveConfig();
      return {};
    default:
      return Fail(sense::kInvalidField);
  }
}

Outcome EmulatedDrive::Impl::LogSize(const Command& cmd) {
  logSnapshot.clear();
  const auto& entries = journal.entries();
  for (size_t i = entries.size() > kLogEntries ? entries.size() - kLogEntries : 0; i < entries.size(); ++i) {
    std::string line = Journal::Format(entries[i]) + "\n";
    logSnapshot.insert(logSnapshot.end(), line.begin(), line.end());
  }
  logChunk = 0;
  uint8_t a[8] = {};
  PutBe16(a + 2, uint16_t((logSnapshot.size() + kLogChunk - 1) / kLogChunk));
  return Answer(cmd, a, uint32_t(cmd.data.size()));
}

Outcome EmulatedDrive::Impl::LogData(const Command& cmd) {
  const size_t from = logChunk * kLogChunk;
  if (from >= logSnapshot.size()) return Fail(sense::kSequenceError);
  ++logChunk;
  auto chunk = std::span(logSnapshot).subspan(from, std::min(kLogChunk, logSnapshot.size() - from));
  return Answer(cmd, chunk, uint32_t(cmd.data.size()));
}

// Firmware download: mode 04h opens the transfer, 02h takes 32 KiB chunks in order, 05h starts
// the update, 01h polls it (2/80/00 while it runs, with phase and progress in sense bytes 3-5;
// 3/73/04 when the image is refused). The new revision shows after a restart (drive control
// kind 0) or a power cycle.
Outcome EmulatedDrive::Impl::WriteBuffer(const Command& cmd) {
  const uint8_t* c = cmd.cdb.data();
  if (c[2] != 0x01) return Fail(sense::kInvalidField);
  switch (c[1] & 0x1F) {
    case 0x04:
      firmware = Firmware::kReceiving;
      firmwareImage.clear();
      firmwarePolls = 0;
      return {};
    case 0x02: {
      if (firmware != Firmware::kReceiving) return Fail(sense::kSequenceError);
      const size_t offset = size_t(c[1] >> 5) << 24 | Be24(c + 3);
      const size_t length = Be24(c + 6);
      if (length != kFirmwareChunk || cmd.data.size() < length || offset != firmwareImage.size() ||
          offset + length > kFirmwareLimit) {
        return Fail(sense::kInvalidField);
      }
      firmwareImage.insert(firmwareImage.end(), cmd.data.begin(), cmd.data.begin() + length);
      return {};
    }
    case 0x05:
      if (firmware != Firmware::kReceiving || firmwareImage.empty()) return Fail(sense::kSequenceError);
      firmware = Firmware::kUpdating;
      firmwarePolls = 0;
      return {};
    case 0x01: {
      if (firmware != Firmware::kUpdating) return {};
      if (!std::equal(kFirmwareMagic, kFirmwareMagic + 4, firmwareImage.begin())) {
        firmware = Firmware::kIdle;
        Sense refused = sense::kDownloadFailed;
        refused.info = kFirmwareRejected;
        return Fail(refused);
      }
      const uint8_t poll = firmwarePolls++;
      if (poll > kFirmwareUnits) {
        pendingRevision.assign(firmwareImage.begin() + 4, firmwareImage.begin() + 8);
        firmware = Firmware::kIdle;
        firmwareImage.clear();
        return {};
      }
      Sense busy = sense::kDownloadBusy;
      // Phase 0 prepares; phase 1 writes, with total and finished units.
      busy.info = poll == 0 ? 0 : uint32_t(1) << 24 | uint32_t(kFirmwareUnits) << 16 | uint32_t(poll - 1) << 8;
      return Fail(busy);
    }
    default:
      return Fail(sense::kInvalidField);
  }
}

}  // namespace jov::emu
