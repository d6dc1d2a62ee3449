// The walk back through the metadata file entries of a cartridge, shared by the rollback and the
// volume check.
#include "MetadataSearch.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "DriveModels.h"
#include "Util.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"MetadataSearch";
constexpr const char* kRollbackKey = "SOFTWARE\\Zarv Corporation\\Velarion Software\\RollbackPoint";
constexpr const char16_t* kMountFields =
    u"MountStatus=0x%08X,WriteProtectReasonFlags=0x%08X,AccessMode=0x%08X,MediumType=0x%02X,VolumeStatus=0x%02X";
constexpr uint8_t kMetadataFileType = 250;
// Where the link to the previous entry lies in the extended-attribute area.
constexpr uint32_t kPrevLocOffset = 76;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

bool isValidTime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day >= 1 && day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

bool writeRollbackPoint(const MetadataPoint& point, const std::string& mediaUniqueId, uint32_t mode) {
  std::string id = mediaUniqueId;
  uint32_t slot = point.slot, entry = point.metadataFELsn, fsd = point.fsdLsn;
  std::vector<RegistryValueEntry> values = {
      {"MediaUniqueID", REG_SZ, id.data(), static_cast<uint32_t>(id.size() + 1)},
      {"SlotNumber", REG_DWORD, &slot, sizeof slot},
      {"MetadataFELsn", REG_DWORD, &entry, sizeof entry},
      {"FSDLsn", REG_DWORD, &fsd, sizeof fsd},
      {"OperationMode", REG_DWORD, &mode, sizeof mode},
  };
  return setRegistory(HKEY_LOCAL_MACHINE, kRollbackKey, values);
}

int timestampZoneMinutes(const uint8_t* t) {
  const uint16_t typeAndZone = le16(t);
  if (typeAndZone >> 12 != 1) return 0;
  return (typeAndZone & 0x800) ? static_cast<int>(typeAndZone & 0xFFF) - 0x1000 : typeAndZone & 0xFFF;
}

std::u16string metadataDisplayTime(const uint8_t* t, uint32_t lsn, const char16_t* function) {
  const uint16_t typeAndZone = le16(t);
  const int year = static_cast<int16_t>(le16(t + 2));
  const unsigned month = t[4], day = t[5], hour = t[6], minute = t[7], second = t[8];
  const int offset = timestampZoneMinutes(t);
  char16_t text[32] = u"0000/00/00 00:00:00";
  if (!isValidTime(year, month, day, hour, minute, second) || offset < -1440 || offset > 1440) {
    UTIL_LOG(kLogWarning, function, u"MFE LSN=0x%X ModificationTime TimeZone Type=0x%x %u %04u/%02u/%02u %02u:%02u:%02u.%03u%03u",
             lsn, unsigned{typeAndZone} >> 12, unsigned{typeAndZone} & 0xFFF, static_cast<unsigned>(year), month, day,
             hour, minute, second, unsigned{t[9]}, unsigned{t[10]} * 100 + t[11]);
    return text;
  }
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = static_cast<int>(month) - 1;
  utc.tm_mday = static_cast<int>(day);
  utc.tm_hour = static_cast<int>(hour);
  utc.tm_min = static_cast<int>(minute);
  utc.tm_sec = static_cast<int>(second);
  const time_t at = timegm(&utc) - static_cast<time_t>(offset) * 60;
  std::tm local{};
  localtime_r(&at, &local);
  char narrow[40];
  std::snprintf(narrow, sizeof narrow, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::u16string(narrow, narrow + std::strlen(narrow));
}

const char16_t* MetadataSearch::stateText(uint32_t state) {
  switch (state) {
    case MOUNT_READONLY: return u"MOUNT_READONLY";
    case MOUNT_WRITABLE: return u"MOUNT_WRITABLE";
    default: return u"MOUNT_ERROR";
  }
}

void MetadataSearch::refusePreviewAnswer(const char16_t* function, const std::u16string& text, uint32_t state,
                                         uint32_t answer, uint32_t illegal) {
  if (answer == 4 && state != MOUNT_WRITABLE) {
    UTIL_LOG(kLogInfo, function, u"notifyStatus(%s) cannnot", text);
    UTIL_THROW(illegal, function);
  }
  if (answer > 4) {
    UTIL_LOG(kLogInfo, function, u"notifyStatus(%s) illegal return %u", text, answer);
    UTIL_THROW(illegal, function);
  }
}

void MetadataSearch::openChecked(const char16_t* function, const char16_t* suffix) {
  const std::u16string s(suffix);
  checkStep(m_drive.open(), function, (u"open" + s + u" error").c_str());
  std::string product;
  checkStep(m_drive.getProductID(&product), function, (u"getProductID" + s + u" error").c_str());
  if (!isSupportedDriveModel(product)) {
    UTIL_LOG(kLogInfo, function, u"invalid ProductID=%hs", product);
    UTIL_THROW(UTIL_RESULT_UNSUPPORTED_DRIVE, function);
  }
  bool present = false;
  checkStep(m_drive.checkMediaExist(&present), function, (u"checkMediaExist" + s + u" error").c_str());
  if (!present) {
    UTIL_LOG(kLogInfo, function, (u"media is not exist" + s).c_str());
    UTIL_THROW(UTIL_RESULT_NO_MEDIA, function);
  }
  checkStep(m_drive.lockEject(true), function, (u"lockEject(true)" + s + u" error").c_str());
}

uint32_t MetadataSearch::readVolumeSectors() {
  uint64_t capacity = 0, freeBytes = 0;
  if (!m_drive.getDiskFreeSpace(&capacity, &freeBytes)) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>((capacity + 2047) / 2048, 0xFFFFFFFF));
}

void MetadataSearch::checkDeviceInformation(const char16_t* function, uint32_t exchanged) {
  std::array<uint8_t, 76> now{};
  checkStep(m_drive.getDeviceInformation(&now), function, u"getDeviceInformation error");
  if (!m_deviceInformation) {
    m_deviceInformation = now;
    return;
  }
  if (*m_deviceInformation == now) return;
  const auto field = [](const std::array<uint8_t, 76>& r, size_t at, size_t length) {
    return std::string(reinterpret_cast<const char*>(r.data() + at), length);
  };
  const auto& was = *m_deviceInformation;
  UTIL_LOG(kLogInfo, function,
           u"Device Information not equal original(%.8hs,%.16hs,%.4hs,%.16hs,%.32hs) now(%.8hs,%.16hs,%.4hs,%.16hs,%.32hs)",
           field(was, 0, 8), field(was, 8, 16), field(was, 24, 4), field(was, 28, 16), field(was, 44, 32),
           field(now, 0, 8), field(now, 8, 16), field(now, 24, 4), field(now, 28, 16), field(now, 44, 32));
  UTIL_THROW(exchanged, function);
}

void MetadataSearch::logMount(const char16_t* function, const char16_t* prefix,
                              const RWKFS_MOUNT_INFORMATION& m) const {
  UTIL_LOG(kLogInfo, function, (std::u16string(prefix) + kMountFields).c_str(), m.MountStatus,
           m.WriteProtectReasonFlags, m.AccessMode, unsigned{m.MediumType}, unsigned{m.VolumeStatus});
}

const std::string& MetadataSearch::mediaUniqueId(const char16_t* function) {
  if (!m_mediaUniqueId) {
    std::string serial;
    if (m_drive.getMediumSerialNumber(&serial) == 0) {
      m_mediaUniqueId = serial;
    } else {
      UTIL_LOG(kLogInfo, function, u"getMediaUniqueID error");
    }
  }
  static const std::string kNone;
  return m_mediaUniqueId ? *m_mediaUniqueId : kNone;
}

std::unique_ptr<FileEntryDescriptor> MetadataSearch::checkMetadataEntry(DataArray& data, uint32_t sectorIndex,
                                                                        uint32_t lsn, const char16_t* function,
                                                                        uint32_t* fsdLsn) const {
  const uint32_t at = sectorIndex * DriveCtrl::kSectorSize;
  const UnknownDescriptor tag(&data, at, DriveCtrl::kSectorSize);
  std::unique_ptr<FileEntryDescriptor> entry;
  if (tag.getTagIdentifier() == 261) {
    entry = std::make_unique<FEDescriptor>(&data, at, DriveCtrl::kSectorSize);
  } else if (tag.getTagIdentifier() == 266) {
    entry = std::make_unique<EXFEDescriptor>(&data, at, DriveCtrl::kSectorSize);
  } else {
    return nullptr;
  }
  if (!entry->checkDescriptorTag()) return nullptr;
  if (tag.getTagIdentifier() == 261) UTIL_LOG(kLogDebug, function, u"Parse sector is FE");
  if (entry->getFileType() != kMetadataFileType) return nullptr;
  if (m_avdpSerialKnown && entry->getTagSerialNumber() != m_avdpSerial) {
    UTIL_LOG(kLogDebug, function, u"Tag Serial Number %hu not equal AVDP's %hu", entry->getTagSerialNumber(),
             m_avdpSerial);
    return nullptr;
  }
  if (!entry->checkLength()) {
    UTIL_LOG(kLogDebug, function, u"LSN=0x%X AD size error", lsn);
    return nullptr;
  }
  const uint16_t flags = entry->getICBFlags();
  const uint32_t adType = flags & 7;
  const uint32_t adBytes = entry->getLengthOfAllocationDescriptors();
  if (adType > 1) {
    UTIL_LOG(kLogDebug, function, u"LSN=0x%X Flags(0x%X) invalid", lsn, unsigned{flags});
    return nullptr;
  }
  if (adBytes < (adType == 0 ? 8u : 16u)) {
    UTIL_LOG(kLogDebug, function, u"LSN=0x%X Num of AD == 0", lsn);
    return nullptr;
  }
  // Short: the extent position relative to the partition at 4096; long: the block as recorded.
  *fsdLsn = adType == 0 ? le32(entry->getShortAD(0) + 4) + 4096 : le32(entry->getLongAD(0) + 4);
  const uint8_t* id = entry->getImplementationIdentifier();
  static constexpr char kName[] = "*Zarv JOVFS";
  bool ours = id[0] == 0 && std::memcmp(id + 1, kName, sizeof kName - 1) == 0 && id[20] <= 1;
  for (uint32_t i = sizeof kName; i < 20 && ours; ++i) ours = id[i] == 0;
  for (uint32_t i = 21; i < 24 && ours; ++i) ours = id[i] == 0;
  if (!ours) {
    std::u16string bytes;
    char hex[3];
    for (uint32_t i = 0; i < 24; ++i) {
      std::snprintf(hex, sizeof hex, "%02X", unsigned{id[i]});
      bytes += char16_t(hex[0]);
      bytes += char16_t(hex[1]);
    }
    UTIL_LOG(kLogDebug, function, u"LSN=0x%X unknown Implementation Id %s", lsn, bytes);
    return nullptr;
  }
  return entry;
}

std::optional<uint32_t> MetadataSearch::previousLocation(const FileEntryDescriptor& entry) const {
  std::unique_ptr<EAHDescriptor> header;
  if (!entry.getEAHDescriptor(header) || !header->checkTagIdentifier() || !header->checkDescriptorTag()) {
    return std::nullopt;
  }
  const uint32_t link = le32(header->array()->getArray(header->offset() + kPrevLocOffset, 4));
  // The link comes from the medium: a location past the disc is no link.
  const uint64_t lsn = uint64_t{m_partitionStart} + link;
  if (lsn > m_discLastSector) return std::nullopt;
  return static_cast<uint32_t>(lsn);
}

void MetadataSearch::followPreviousLocation(uint32_t previous, uint32_t foundLsn, const char16_t* function) {
  if (previous < m_searchLastLSN) {
    m_mfeLSN = previous;
    m_bMFE = true;
  } else {
    UTIL_LOG(kLogWarning, function, u"before MFE 0x%X >= now MFE 0x%X", previous, foundLsn);
  }
}

std::optional<uint8_t> MetadataSearch::addScanned(uint32_t start) {
  if (start > m_searchLastLSN) m_scannedSectors += start - m_searchLastLSN;
  if (m_volumeSectors == 0) return std::nullopt;
  return static_cast<uint8_t>(std::min<uint64_t>(uint64_t{m_scannedSectors} * 100 / m_volumeSectors, 100));
}

bool MetadataSearch::tryDescriptorSequence(const char16_t* function, const UdfExtent* extent, uint32_t* lsn,
                                           uint32_t* partitionLength) {
  if (extent == nullptr) {
    UTIL_LOG(kLogDebug, function, u"pAdr == NULL");
    return false;
  }
  const uint32_t sectors = (extent->length + DriveCtrl::kSectorSize - 1) / DriveCtrl::kSectorSize;
  DataArray data;
  if (m_drive.readSector(extent->location, sectors, data) != 0) {
    UTIL_LOG(kLogInfo, function, u"VDS read error LSN=0x%08X length=0x%X(sector)", extent->location, sectors);
  }
  DriveSectorSource source(m_drive);
  UDFReader reader(source, m_writeOnce, m_currentSlot);
  std::unique_ptr<PVDDescriptor> pvd;
  std::unique_ptr<LVDDescriptor> lvd;
  std::unique_ptr<PDDescriptor> pd;
  if (data.empty() || !reader.checkVDS(data, 0, sectors, pvd, lvd, &pd) || !pd || !lvd) {
    UTIL_LOG(kLogInfo, function, u"VDS check error LSN=0x%08X length=0x%X(sector)", extent->location, sectors);
    return false;
  }
  m_partitionStart = pd->getPartitionStartingLocation();
  m_partitionKnown = true;
  uint32_t location = 0;
  if (!lvd->getMetadataFileLocation(&location)) {
    UTIL_LOG(kLogInfo, function, u"VDS check error LSN=0x%08X length=0x%X(sector) LVD has not Metadata Partition Map",
             extent->location, sectors);
    return false;
  }
  *lsn = m_partitionStart + location;
  *partitionLength = pd->getPartitionLength();
  return true;
}

bool MetadataSearch::metadataEntryFromDescriptors(const char16_t* function, uint32_t* lsn, uint32_t* partitionLength) {
  DriveSectorSource source(m_drive);
  UDFReader reader(source, m_writeOnce, m_currentSlot);
  std::unique_ptr<UdfExtent> mvds, rvds;
  uint16_t serial = 0;
  if (reader.readAVDP1(mvds, rvds, serial)) {
    m_avdpSerial = serial;
    m_avdpSerialKnown = true;
    if (tryDescriptorSequence(function, mvds.get(), lsn, partitionLength)) return true;
    if (m_writeOnce) return tryDescriptorSequence(function, rvds.get(), lsn, partitionLength);
  }
  mvds.reset();
  rvds.reset();
  if (const uint32_t r = reader.readAVDPN(mvds, rvds, serial); r != 0) {
    UTIL_LOG(kLogInfo, function, u"readAVDP error 0x%08X", r);
    return false;
  }
  if (!m_avdpSerialKnown) {
    m_avdpSerial = serial;
    m_avdpSerialKnown = true;
  }
  if (m_writeOnce && tryDescriptorSequence(function, mvds.get(), lsn, partitionLength)) return true;
  return tryDescriptorSequence(function, rvds.get(), lsn, partitionLength);
}

std::optional<uint32_t> MetadataSearch::metadataEntryFromMemory(const char16_t* function) {
  std::array<uint8_t, 128> vuvi{};
  if (m_drive.getVUVI(&vuvi) != 0) {
    UTIL_LOG(kLogInfo, function, u"RWKFSCTL_READ_ATTRIBUTE 0x1500 error");
    return std::nullopt;
  }
  // In 32-sector units, the slot in the top six bits left out.
  return (uint32_t{vuvi[56] & 3u} << 24 | uint32_t{vuvi[57]} << 16 | uint32_t{vuvi[58]} << 8 | vuvi[59]) << 5;
}

DataArray& MetadataSearch::readScanBlock(const char16_t* function, uint32_t* first, uint32_t* count, uint32_t* offset,
                                         uint32_t bottom) {
  *first = std::max((m_searchLastLSN - 1) / kScanBlockSectors * kScanBlockSectors, bottom);
  *count = m_searchLastLSN - *first;
  UTIL_LOG(kLogDebug, function, u"[####]m_drive.readBuffer(readStartLSN=0x%08x, readSector=%u, dataArray)", *first,
           *count);
  m_drive.readBuffer(*first, *count, m_scanBlock, offset);
  return m_scanBlock;
}

void MetadataSearch::reopenAfterMount(const char16_t* function, RWKFS_MOUNT_INFORMATION* mount) {
  if (m_drive.lockEject(false) != 0) UTIL_LOG(kLogInfo, function, u"lockEject(false) error");
  checkStep(m_drive.close(), function, u"close error");
  // Opening the volume again makes the driver mount it as the request asks.
  openChecked(function, u" 2nd");
  checkStep(m_drive.getMountInformation(mount), function, u"getMountInformation 2nd error");
  logMount(function, u"getMountInformation ", *mount);
}

void MetadataSearch::recoverAfterFailedMount(const char16_t* function) {
  m_drive.lastProcess(true);
  openChecked(function, u"");
}

void MetadataSearch::markInPrivilegedMode(const char16_t* function, uint8_t kind, const char16_t* markError) {
  checkStep(m_drive.doPrivilegedModeProcess(), function, u"doPrivilegedModeProcess error");
  checkStep(m_drive.doEnterPrivilegedMode(), function, u"doEnterPrivilegedMode error");
  checkStep(m_drive.markVolumeDirty(kind, 0), function, markError);
  checkStep(m_drive.doExitPrivilegedMode(), function, u"doExitPrivilegedMode error");
}

void MetadataSearch::checkNormalMountAfterApply(const char16_t* function, bool writeOnceOnly,
                                                const char16_t* operation, uint32_t badVolume) {
  checkStep(m_drive.dismountVolume(), function, u"dismountVolume error");
  checkStep(m_drive.unlockVolume(), function, u"unlockVolume error");
  if (m_drive.lockEject(false) != 0) UTIL_LOG(kLogInfo, function, u"lockEject(false) error");
  checkStep(m_drive.close(), function, u"close 2nd error");
  checkStep(m_drive.open(), function, u"open 3rd error");
  RWKFS_MOUNT_INFORMATION m{};
  checkStep(m_drive.getMountInformation(&m), function, u"getMountInformation 3rd error");
  logMount(function, u"getMountInformation ", m);
  const bool known = DriveCtrl::isWriteOnceMediumType(m.MediumType) ||
                     (!writeOnceOnly && DriveCtrl::isRewritableMediumType(m.MediumType));
  if (!known) {
    UTIL_LOG(kLogInfo, function, u"unsupported disc 0x%08X", unsigned{m.MediumType});
    UTIL_THROW(badVolume, function);
  }
  if ((m.VolumeStatus & 0x8F) != 0x81 || m.MountStatus != 0 || (m.WriteProtectReasonFlags & 0x20000) ||
      m.AccessMode != 0) {
    logMount(function, (u"illegal mount status after apply " + std::u16string(operation) + u" ").c_str(), m);
    UTIL_THROW(badVolume, function);
  }
  if (m_drive.close() != 0) UTIL_LOG(kLogInfo, function, u"close 3rd error");
}

void MetadataSearch::remountNormally(const char16_t* function) {
  if (m_drive.dismountVolume() != 0) UTIL_LOG(kLogInfo, function, u"dismountVolume error");
  if (m_drive.unlockVolume() != 0) UTIL_LOG(kLogInfo, function, u"unlockVolume error");
  if (m_drive.lockEject(false) != 0) UTIL_LOG(kLogInfo, function, u"lockEject(false) error");
  if (m_drive.close() != 0) UTIL_LOG(kLogInfo, function, u"close error");
  if (m_drive.open() != 0) UTIL_LOG(kLogInfo, function, u"open error");
  RWKFS_MOUNT_INFORMATION m{};
  if (m_drive.getMountInformation(&m) != 0) UTIL_LOG(kLogInfo, function, u"getMountInformation error");
  if (m_drive.close() != 0) UTIL_LOG(kLogInfo, function, u"close error");
}

}  // namespace YqeUtilityLib
