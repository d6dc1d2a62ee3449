// The UDF descriptor views and the reader of a disc's anchors, descriptor sequences and integrity
// sequence.
#include "Descriptor.h"

#include <algorithm>
#include <stdexcept>

#include "DriveCtrl.h"
#include "UtilResult.h"
#include "Util.h"
#include "structures/udf_crc.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"Descriptor";
constexpr uint32_t kSector = DescriptorBase::kSectorSize;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }
uint64_t get64(const uint8_t* p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}

UdfExtent extentAt(const uint8_t* p) { return UdfExtent{get32(p), get32(p + 4)}; }

// Sectors of an extent of `length` bytes.
uint32_t sectorsOf(uint32_t length) { return static_cast<uint32_t>((static_cast<uint64_t>(length) + kSector - 1) / kSector); }

}  // namespace

// ---- Descriptors ----

DescriptorBase::DescriptorBase(DataArray* array, uint32_t offset, uint32_t size)
    : m_array(array), m_offset(offset), m_size(size) {}

DescriptorBase::~DescriptorBase() = default;

uint8_t* DescriptorBase::map(uint32_t at, uint32_t length) const {
  return m_array->getArray(static_cast<size_t>(m_offset) + at, length);
}

uint16_t DescriptorBase::getTagIdentifier() const { return get16(map(0, 2)); }
uint16_t DescriptorBase::getTagSerialNumber() const { return get16(map(6, 2)); }

bool DescriptorBase::checkDescriptorTag() const {
  const uint32_t crcLength = get16(map(10, 2));
  if (crcLength + 16 > m_size) return false;
  return UdfCheckDescriptorTag(map(0, 16 + crcLength), 16 + crcLength) == UdfTagState::Intact;
}

void DescriptorBase::updateTag() {
  uint8_t* tag = map(0, 16);
  const uint32_t crcLength = get16(tag + 10);
  put16(tag + 8, UdfTagCrc(map(16, crcLength), static_cast<LONG>(crcLength)));
  tag[4] = static_cast<uint8_t>(TagChecksum(tag, 4) + TagChecksum(tag + 5, 11));
}

uint16_t PVDDescriptor::getVolumeSequenceNumber() const { return get16(m_bytes + 56); }
uint16_t PVDDescriptor::getMaximumVolumeSequenceNumber() const { return get16(m_bytes + 58); }
void PVDDescriptor::setMaximumVolumeSequenceNumber(uint16_t value) { put16(m_bytes + 58, value); }
void PVDDescriptor::setImplementationIdByte29(uint8_t value) { m_bytes[388 + 29] = value; }

uint32_t PDDescriptor::getPartitionStartingLocation() const { return get32(m_bytes + 188); }
uint32_t PDDescriptor::getPartitionLength() const { return get32(m_bytes + 192); }

uint32_t LVDDescriptor::getNumberOfPartitionMaps() const { return get32(map(268, 4)); }

bool LVDDescriptor::getMetadataFileLocation(uint32_t* location) const {
  const uint32_t maps = getNumberOfPartitionMaps();
  if (maps == 0) return false;
  constexpr uint32_t kMapsAt = 440;
  if (m_size <= kMapsAt) return false;
  const uint32_t end = kMapsAt + std::min<uint32_t>(get32(map(264, 4)), m_size - kMapsAt);
  uint32_t at = kMapsAt;
  for (uint32_t i = 0; i < maps && at + 2 <= end; ++i) {
    const uint8_t* head = map(at, 2);
    const uint8_t type = head[0];
    const uint8_t length = head[1];
    if (length == 0 || length > end - at) break;
    if (type == 2 && length >= 44) {
      *location = get32(map(at + 40, 4));
      return true;
    }
    at += length;
  }
  return false;
}

uint32_t LVIDDescriptor::getIntegrityType() const { return get32(m_bytes + 28); }
void LVIDDescriptor::setIntegrityType(uint32_t type) { put32(m_bytes + 28, type); }
void LVIDDescriptor::setRecordingDateAndTime(const uint8_t (&timestamp)[12]) {
  std::copy(timestamp, timestamp + 12, m_bytes + 16);
}
uint32_t LVIDDescriptor::getLengthOfImplementationUse() const { return get32(m_bytes + 76); }

bool LVIDDescriptor::checkLength() {
  const uint64_t start = 80 + 8ull * get32(m_bytes + 72);
  const uint64_t length = getLengthOfImplementationUse();
  if (start + std::max<uint64_t>(length, 32) > m_size) return false;
  m_implementationId = map(static_cast<uint32_t>(start), 32);
  return true;
}

uint8_t* LVIDDescriptor::implementationId() const {
  if (m_implementationId == nullptr) UTIL_THROW(UTIL_RESULT_NOT_OPENED, u"LVIDDescriptor::implementationId");
  return m_implementationId;
}

uint8_t LVIDDescriptor::getFinalizeState() const { return implementationId()[28]; }
void LVIDDescriptor::setFinalizeState(uint8_t state) { implementationId()[28] = state; }
void LVIDDescriptor::setOSIdentifier(uint8_t osClass, uint8_t osIdentifier) {
  implementationId()[24] = osClass;
  implementationId()[25] = osIdentifier;
}
void LVIDDescriptor::setImplementationIdByte29(uint8_t value) { implementationId()[29] = value; }
void LVIDDescriptor::setSuffixRevision(const uint8_t (&revision)[2]) {
  implementationId()[30] = revision[0];
  implementationId()[31] = revision[1];
}

uint16_t FileEntryDescriptor::getICBFlags() const { return get16(getICBTag() + 18); }

bool FileEntryDescriptor::checkLength() const {
  return static_cast<uint64_t>(getHeaderSize()) + getLengthOfExtendedAttributes() + getLengthOfAllocationDescriptors() <=
         m_size;
}

const uint8_t* FileEntryDescriptor::getShortAD(uint32_t n) const {
  if (8ull * n + 8 > getLengthOfAllocationDescriptors())
    throw std::out_of_range("FileEntryDescriptor::getShortAD out_of_range");
  return map(static_cast<uint32_t>(getHeaderSize() + getLengthOfExtendedAttributes() + 8ull * n), 8);
}

const uint8_t* FileEntryDescriptor::getLongAD(uint32_t n) const {
  if (16ull * n + 16 > getLengthOfAllocationDescriptors())
    throw std::out_of_range("FileEntryDescriptor::getLongAD out_of_range");
  return map(static_cast<uint32_t>(getHeaderSize() + getLengthOfExtendedAttributes() + 16ull * n), 16);
}

bool FileEntryDescriptor::getEAHDescriptor(std::unique_ptr<EAHDescriptor>& header) const {
  if (getLengthOfExtendedAttributes() < 80) return false;
  header = std::make_unique<EAHDescriptor>(m_array, m_offset + getHeaderSize(), 80);
  return true;
}

template <uint16_t T, uint32_t H, uint32_t L, uint32_t M, uint32_t I>
uint32_t FileEntryOf<T, H, L, M, I>::getLengthOfExtendedAttributes() const {
  return get32(m_bytes + L);
}
template <uint16_t T, uint32_t H, uint32_t L, uint32_t M, uint32_t I>
uint32_t FileEntryOf<T, H, L, M, I>::getLengthOfAllocationDescriptors() const {
  return get32(m_bytes + L + 4);
}
template <uint16_t T, uint32_t H, uint32_t L, uint32_t M, uint32_t I>
uint64_t FileEntryOf<T, H, L, M, I>::getInformationLength() const {
  return get64(m_bytes + 56);
}
template class FileEntryOf<261, 176, 168, 84, 128>;
template class FileEntryOf<266, 216, 208, 92, 168>;

// ---- Sector sources ----

uint32_t SectorSource::NextRUB(uint32_t firstSector, uint32_t sectorCount) const {
  const uint32_t rub = getRUBSectorNum();
  return (firstSector + sectorCount - 1 + rub) / rub * rub;
}

uint32_t DriveSectorSource::getN(uint32_t* lastBlock) { return m_drive.getN(lastBlock); }
uint32_t DriveSectorSource::readSector(uint32_t firstSector, uint32_t count, DataArray& destination) {
  return m_drive.readSector(firstSector, count, destination);
}
uint8_t DriveSectorSource::getMediumType() const { return m_drive.getMediumType(); }

// ---- Reader ----

UDFReader::UDFReader(SectorSource& drive, bool readBoth, uint8_t slot)
    : m_readBoth(readBoth), m_drive(drive), m_slot(slot) {}

UDFReader::~UDFReader() = default;

bool UDFReader::chekAVDP(const AVDPDescriptor& avdp) const {
  if (!avdp.checkTagIdentifier()) {
    UTIL_LOG(kLogDebug, u"UDFReader::chekAVDP", u"chekAVDP tagID=%u error", avdp.getTagIdentifier());
    return false;
  }
  if (!avdp.checkDescriptorTag()) {
    UTIL_LOG(kLogDebug, u"UDFReader::chekAVDP", u"chekAVDP checkDescriptorTag error");
    return false;
  }
  return true;
}

void UDFReader::handOut(const AVDPDescriptor& avdp, bool main, bool reserve, std::unique_ptr<UdfExtent>& mvds,
                        std::unique_ptr<UdfExtent>& rvds, uint16_t& tagSerial) const {
  if (main) mvds = std::make_unique<UdfExtent>(extentAt(avdp.mainExtent()));
  if (reserve) rvds = std::make_unique<UdfExtent>(extentAt(avdp.reserveExtent()));
  tagSerial = avdp.getTagSerialNumber();
  if (mvds) UTIL_LOG(kLogDebug, u"UDFReader::readAVDP", u"MVDS(%u, %u)", mvds->location, mvds->length);
  if (rvds) UTIL_LOG(kLogDebug, u"UDFReader::readAVDP", u"RVDS(%u, %u)", rvds->location, rvds->length);
}

uint32_t UDFReader::readAnchor(uint32_t sector, const char16_t* readError, DataArray& buffer) {
  if (const uint32_t r = m_drive.readSector(sector, 1, buffer); r != 0) {
    UTIL_LOG(kLogInfo, u"UDFReader::readAnchor", readError);
    return r;
  }
  return chekAVDP(AVDPDescriptor(&buffer, 0, kSector)) ? 0 : UTIL_RESULT_UDF_NO_ANCHOR;
}

bool UDFReader::readAVDP1(std::unique_ptr<UdfExtent>& mvds, std::unique_ptr<UdfExtent>& rvds, uint16_t& tagSerial) {
  DataArray buffer(kSector);
  const uint32_t r = readAnchor(256, u"read AVDP(LSN=256) error", buffer);
  if (r == UTIL_RESULT_UDF_NO_ANCHOR) UTIL_LOG(kLogDebug, u"UDFReader::readAVDP1", u"AVDP(LSN=256) chaeck error");
  if (r != 0) return false;
  handOut(AVDPDescriptor(&buffer, 0, kSector), true, m_readBoth, mvds, rvds, tagSerial);
  return true;
}

uint32_t UDFReader::readAVDPN(std::unique_ptr<UdfExtent>& mvds, std::unique_ptr<UdfExtent>& rvds, uint16_t& tagSerial) {
  uint32_t n = 0;
  if (const uint32_t r = m_drive.getN(&n); r != 0) {
    UTIL_LOG(kLogInfo, u"UDFReader::readAVDPN", u"getN error");
    return r;
  }
  UTIL_LOG(kLogDebug, u"UDFReader::readAVDPN", u"[####]ulN=%u", n);
  DataArray buffer(kSector);
  const uint32_t r = readAnchor(n, u"read AVDP(LSN=N) error", buffer);
  if (r == UTIL_RESULT_UDF_NO_ANCHOR) UTIL_LOG(kLogInfo, u"UDFReader::readAVDPN", u"AVDP all error");
  if (r != 0) return r;
  handOut(AVDPDescriptor(&buffer, 0, kSector), m_readBoth, true, mvds, rvds, tagSerial);
  return 0;
}

namespace {
// Keeps `candidate` in `held` when none is held or the held one's serial number is not greater.
template <typename D>
void keepHighest(std::unique_ptr<D>& held, DataArray& data, uint32_t offset) {
  auto candidate = std::make_unique<D>(&data, offset, kSector);
  if (!held || held->getTagSerialNumber() <= candidate->getTagSerialNumber()) held = std::move(candidate);
}
}  // namespace

bool UDFReader::checkVDS(DataArray& data, uint32_t offsetSectors, uint32_t countSectors,
                         std::unique_ptr<PVDDescriptor>& pvd, std::unique_ptr<LVDDescriptor>& lvd,
                         std::unique_ptr<PDDescriptor>* pd) const {
  constexpr const char16_t* kFunction = u"UDFReader::checkVDS";
  const uint64_t inData = data.size() / kSector;
  for (uint64_t sector = offsetSectors; sector < uint64_t{offsetSectors} + countSectors && sector < inData; ++sector) {
    const uint32_t offset = static_cast<uint32_t>(sector * kSector);
    const UnknownDescriptor descriptor(&data, offset, kSector);
    const uint16_t tag = descriptor.getTagIdentifier();
    if (tag == 0 || tag > 8 || !descriptor.checkDescriptorTag()) continue;
    if (tag == 1) keepHighest(pvd, data, offset);
    if (tag == 6) keepHighest(lvd, data, offset);
    if (tag == 5 && pd != nullptr) keepHighest(*pd, data, offset);
    if (tag == 8) break;
  }
  if (!pvd || !lvd) {
    if (!pvd) UTIL_LOG(kLogDebug, kFunction, u"VDS has no PVD");
    if (!lvd) UTIL_LOG(kLogDebug, kFunction, u"VDS has no LVD");
    return false;
  }
  if (pd != nullptr && !*pd) {
    UTIL_LOG(kLogDebug, kFunction, u"VDS has no PD");
    return false;
  }
  if (pvd->getVolumeSequenceNumber() != m_slot + 1u) {
    UTIL_LOG(kLogDebug, kFunction, u"PVD's Volume Sequence Number=%hu != slotNo(%u) + 1", pvd->getVolumeSequenceNumber(),
             m_slot);
    return false;
  }
  if (lvd->getNumberOfPartitionMaps() != m_slot + 2u) {
    UTIL_LOG(kLogDebug, kFunction, u"LVD's Number of Partition Maps=%hu != slotNo(%u) + 2",
             lvd->getNumberOfPartitionMaps(), m_slot);
    return false;
  }
  return true;
}

// ---- readDescriptors ----

namespace {

// The RUBs that hold a sequence and where the sequence starts among them.
struct RubSpan {
  uint32_t count = 0;   // sectors of the sequence
  uint32_t top = 0;     // first sector of the first RUB
  uint32_t size = 0;    // sectors of the RUBs
  uint32_t offset = 0;  // the sequence's first sector inside them
};

RubSpan spanOf(const SectorSource& drive, const UdfExtent& extent, const char16_t* name) {
  RubSpan span;
  span.count = sectorsOf(extent.length);
  span.top = drive.getRUBStartSector(extent.location);
  span.size = drive.NextRUB(extent.location, span.count) - span.top;
  span.offset = drive.getRUBOffset(extent.location);
  UTIL_LOG(kLogDebug, u"readDescriptors", u"%s RUB top=%u size=%u offset=%u", name, span.top, span.size, span.offset);
  return span;
}

[[noreturn]] void fail(uint32_t result, const char16_t* text) {
  UTIL_LOG(kLogInfo, u"readDescriptors", text);
  UTIL_THROW(result, u"readDescriptors");
}

std::unique_ptr<DataArray> readRUBs(SectorSource& drive, uint32_t top, uint32_t size, uint32_t failure,
                                    const char16_t* text) {
  auto buffer = std::make_unique<DataArray>(static_cast<size_t>(size) * kSector);
  const uint32_t r = drive.readSector(top, size, *buffer);
  if (r != 0) fail(failure, text);
  return buffer;
}

}  // namespace

void readDescriptors(DriveCtrl& drive, DescriptorData& data, uint8_t slot) {
  DriveSectorSource source(drive);
  readDescriptors(source, data, slot);
}

void readDescriptors(SectorSource& drive, DescriptorData& data, uint8_t slot) {
  UDFReader reader(drive, true, slot);
  std::unique_ptr<UdfExtent> mvds;
  std::unique_ptr<UdfExtent> rvds;
  uint16_t serial = 0;
  if (!reader.readAVDP1(mvds, rvds, serial)) {
    const uint32_t r = reader.readAVDPN(mvds, rvds, serial);
    if (r != 0) {
      UTIL_LOG(kLogInfo, u"readDescriptors", u"AVDP error");
      UTIL_THROW(r, u"readDescriptors");
    }
  }
  if (drive.getMediumType() == DriveCtrl::kGen3MediumType) {
    if (mvds->location != 0x180) {
      UTIL_LOG(kLogInfo, u"readDescriptors", u"MVDS location=%u error", mvds->location);
      UTIL_THROW(UTIL_RESULT_UDF_MVDS_LOCATION, u"readDescriptors");
    }
    if (rvds->location != 0x200) {
      UTIL_LOG(kLogInfo, u"readDescriptors", u"RVDS location=%u error", rvds->location);
      UTIL_THROW(UTIL_RESULT_UDF_RVDS_LOCATION, u"readDescriptors");
    }
  }
  RubSpan m = spanOf(drive, *mvds, u"MVDS");
  RubSpan r = spanOf(drive, *rvds, u"RVDS");
  data.sameRUB = true;
  if (m.top == r.top) {
    m.size = std::max(m.size, r.size);
  } else if (m.top < r.top && m.top + m.size > r.top) {
    m.size = std::max(m.size, r.size + (r.top - m.top));
    r.offset += r.top - m.top;
  } else if (r.top < m.top && r.top + r.size > m.top) {
    const uint32_t shift = m.top - r.top;
    m.size += shift;
    m.top = r.top;
    m.offset += shift;
    m.size = std::max(m.size, r.size);
  } else {
    data.sameRUB = false;
  }
  data.ulMVDSRUBTop = m.top;
  data.ulMVDSRUBSize = m.size;
  data.ulRVDSRUBTop = r.top;
  data.ulRVDSRUBSize = r.size;

  data.mvdsRUB = readRUBs(drive, m.top, m.size, UTIL_RESULT_UDF_MVDS_READ, u"MVDS read error");
  if (!reader.checkVDS(*data.mvdsRUB, m.offset, m.count, data.mvdsPVD, data.mvdsLVD))
    fail(UTIL_RESULT_UDF_MVDS, u"MVDS error");
  if (!data.sameRUB) data.rvdsRUB = readRUBs(drive, r.top, r.size, UTIL_RESULT_UDF_RVDS_READ, u"RVDS read error");
  DataArray& rvdsBuffer = data.sameRUB ? *data.mvdsRUB : *data.rvdsRUB;
  if (!reader.checkVDS(rvdsBuffer, r.offset, r.count, data.rvdsPVD, data.rvdsLVD))
    fail(UTIL_RESULT_UDF_RVDS, u"RVDS error");

  const UdfExtent mLvis = extentAt(data.mvdsLVD->getIntegritySequenceExtent());
  const UdfExtent rLvis = extentAt(data.rvdsLVD->getIntegritySequenceExtent());
  UTIL_LOG(kLogDebug, u"readDescriptors", u"MVDS's LVIS(%u, %u) RVDS's LVIS(%u, %u)", mLvis.location, mLvis.length,
           rLvis.location, rLvis.length);
  if (mLvis.location != rLvis.location || mLvis.length != rLvis.length)
    fail(UTIL_RESULT_UDF_LVIS_EXTENT, u"MVDS's and LVDS's LVIS extent not equal");
  if (sectorsOf(mLvis.length) < 2) fail(UTIL_RESULT_UDF_LVIS_SHORT, u"LVIS length less than 2 sectors");

  const RubSpan l = spanOf(drive, mLvis, u"LVIS");
  data.ulLVISRUBTop = l.top;
  data.ulLVISRUBSize = l.size;
  data.lvisRUB = readRUBs(drive, l.top, l.size, UTIL_RESULT_UDF_LVIS_READ, u"LVIS read error");
  const uint32_t lvidAt = l.offset * kSector;
  data.lvid = std::make_unique<LVIDDescriptor>(data.lvisRUB.get(), lvidAt, kSector);
  if (!data.lvid->checkTagIdentifier()) fail(UTIL_RESULT_UDF_NO_LVID, u"LVIS 1st not LVID");
  if (!data.lvid->checkDescriptorTag()) fail(UTIL_RESULT_UDF_LVID, u"LVIS LVID chaeck error");
  if (!data.lvid->checkLength()) fail(UTIL_RESULT_UDF_LVID, u"LVIS LVID length chaeck error");
  const TDDescriptor td(data.lvisRUB.get(), lvidAt + kSector, kSector);
  if (!td.checkTagIdentifier()) fail(UTIL_RESULT_UDF_NO_TD, u"LVIS 2nd not TD");
  if (!td.checkDescriptorTag()) fail(UTIL_RESULT_UDF_TD, u"LVIS TD chaeck error");
}

}  // namespace YqeUtilityLib
