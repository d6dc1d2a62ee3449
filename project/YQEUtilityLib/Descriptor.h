// The user-mode reader of the UDF structures on one disc of a cartridge: the anchors, the main and
// reserve volume descriptor sequences with their primary, partition and logical volume descriptors, and
// the logical volume integrity sequence, with typed views of these descriptors and of file entries.
//
// A descriptor object is a view into a DataArray that someone else owns (the array must outlive the
// view). Every byte it touches is taken through DataArray::getArray, so a view outside its array throws
// 0xFF0003; lengths recorded on the disc are checked against the descriptor before they are used.
#pragma once

#include <cstdint>
#include <memory>

#include "DataArray.h"

namespace YqeUtilityLib {

class DriveCtrl;

class DescriptorBase {
 public:
  static constexpr uint32_t kSectorSize = 2048;

  DescriptorBase(DataArray* array, uint32_t offset, uint32_t size);
  virtual ~DescriptorBase();
  DescriptorBase(const DescriptorBase&) = delete;
  DescriptorBase& operator=(const DescriptorBase&) = delete;
  virtual uint16_t expectedTagIdentifier() const = 0;

  uint16_t getTagIdentifier() const;
  uint16_t getTagSerialNumber() const;
  bool checkTagIdentifier() const { return getTagIdentifier() == expectedTagIdentifier(); }
  // Checksum of the tag, CRC length inside the descriptor, CRC of the bytes after the tag.
  bool checkDescriptorTag() const;
  // Recomputes the CRC over the recorded CRC length, then the checksum.
  void updateTag();

  DataArray* array() const { return m_array; }
  uint32_t offset() const { return m_offset; }
  uint32_t size() const { return m_size; }

 protected:
  // length bytes from `at` inside the descriptor.
  uint8_t* map(uint32_t at, uint32_t length) const;

  DataArray* m_array;
  uint32_t m_offset;
  uint32_t m_size;
};

// A descriptor of any kind: only its tag is looked at.
class UnknownDescriptor : public DescriptorBase {
 public:
  using DescriptorBase::DescriptorBase;
  uint16_t expectedTagIdentifier() const override { return 0; }
};

// A descriptor whose first `Mapped` bytes are mapped when it is made.
template <uint16_t Tag, uint32_t Mapped>
class MappedDescriptor : public DescriptorBase {
 public:
  MappedDescriptor(DataArray* array, uint32_t offset, uint32_t size)
      : DescriptorBase(array, offset, size), m_bytes(Mapped ? map(0, Mapped) : nullptr) {}
  uint16_t expectedTagIdentifier() const override { return Tag; }

 protected:
  uint8_t* m_bytes;
};

class PVDDescriptor : public MappedDescriptor<1, 512> {
 public:
  using MappedDescriptor::MappedDescriptor;
  uint16_t getVolumeSequenceNumber() const;
  uint16_t getMaximumVolumeSequenceNumber() const;
  void setMaximumVolumeSequenceNumber(uint16_t value);
  void setImplementationIdByte29(uint8_t value);
};

class AVDPDescriptor : public MappedDescriptor<2, 512> {
 public:
  using MappedDescriptor::MappedDescriptor;
  // {length in bytes, location in sectors} of the main (16) and reserve (24) sequences.
  const uint8_t* mainExtent() const { return m_bytes + 16; }
  const uint8_t* reserveExtent() const { return m_bytes + 24; }
};

class PDDescriptor : public MappedDescriptor<5, 512> {
 public:
  using MappedDescriptor::MappedDescriptor;
  uint32_t getPartitionStartingLocation() const;
  uint32_t getPartitionLength() const;
};

class LVDDescriptor : public MappedDescriptor<6, 440> {
 public:
  using MappedDescriptor::MappedDescriptor;
  // The extent {u32 length, u32 location} of the integrity sequence.
  const uint8_t* getIntegritySequenceExtent() const { return m_bytes + 432; }
  uint32_t getNumberOfPartitionMaps() const;
  // The metadata file location of the first type-2 partition map. The walk stays inside the map table
  // (its recorded length) and the descriptor; a map of length 0 ends it.
  bool getMetadataFileLocation(uint32_t* location) const;
};

class TDDescriptor : public MappedDescriptor<8, 0> {
 public:
  using MappedDescriptor::MappedDescriptor;
};

class LVIDDescriptor : public MappedDescriptor<9, 80> {
 public:
  using MappedDescriptor::MappedDescriptor;
  uint32_t getIntegrityType() const;
  void setIntegrityType(uint32_t type);
  void setRecordingDateAndTime(const uint8_t (&timestamp)[12]);
  uint32_t getLengthOfImplementationUse() const;
  // The implementation-use area must lie inside the descriptor; maps its implementation identifier.
  bool checkLength();
  // The implementation identifier's bytes; checkLength must have succeeded (else 0xFF0001 is thrown).
  uint8_t getFinalizeState() const;
  void setFinalizeState(uint8_t state);
  void setOSIdentifier(uint8_t osClass, uint8_t osIdentifier);
  void setImplementationIdByte29(uint8_t value);
  void setSuffixRevision(const uint8_t (&revision)[2]);

 private:
  uint8_t* implementationId() const;
  uint8_t* m_implementationId = nullptr;
};

class EAHDescriptor : public MappedDescriptor<262, 80> {
 public:
  using MappedDescriptor::MappedDescriptor;
};

// A file entry or an extended file entry.
class FileEntryDescriptor : public DescriptorBase {
 public:
  using DescriptorBase::DescriptorBase;
  virtual const uint8_t* getICBTag() const = 0;
  virtual uint32_t getLengthOfExtendedAttributes() const = 0;
  virtual uint32_t getLengthOfAllocationDescriptors() const = 0;
  virtual uint32_t getHeaderSize() const = 0;
  virtual const uint8_t* getModificationTime() const = 0;
  virtual const uint8_t* getImplementationIdentifier() const = 0;
  virtual uint64_t getInformationLength() const = 0;

  uint8_t getFileType() const { return getICBTag()[11]; }
  uint16_t getICBFlags() const;
  // Header, extended attributes and allocation descriptors fit in the descriptor.
  bool checkLength() const;
  // The n-th short_ad (8 bytes) or long_ad (16 bytes); std::out_of_range past the allocation descriptors.
  const uint8_t* getShortAD(uint32_t n) const;
  const uint8_t* getLongAD(uint32_t n) const;
  // With at least 80 bytes of extended attributes: their header descriptor replaces `header`.
  bool getEAHDescriptor(std::unique_ptr<EAHDescriptor>& header) const;
};

template <uint16_t Tag, uint32_t Header, uint32_t LengthsAt, uint32_t ModificationAt, uint32_t ImplementationAt>
class FileEntryOf : public FileEntryDescriptor {
 public:
  FileEntryOf(DataArray* array, uint32_t offset, uint32_t size)
      : FileEntryDescriptor(array, offset, size), m_bytes(map(0, Header)) {}
  uint16_t expectedTagIdentifier() const override { return Tag; }
  const uint8_t* getICBTag() const override { return m_bytes + 16; }
  uint32_t getLengthOfExtendedAttributes() const override;
  uint32_t getLengthOfAllocationDescriptors() const override;
  uint32_t getHeaderSize() const override { return Header; }
  const uint8_t* getModificationTime() const override { return m_bytes + ModificationAt; }
  const uint8_t* getImplementationIdentifier() const override { return m_bytes + ImplementationAt; }
  uint64_t getInformationLength() const override;

 private:
  uint8_t* m_bytes;
};

using FEDescriptor = FileEntryOf<261, 176, 168, 84, 128>;
using EXFEDescriptor = FileEntryOf<266, 216, 208, 92, 168>;

// An extent of a descriptor sequence as an anchor records it.
struct UdfExtent {
  uint32_t length = 0;    // bytes
  uint32_t location = 0;  // sectors
};

// Where the reader takes its sectors from: drive control, or a disc image in the tests.
class SectorSource {
 public:
  virtual ~SectorSource() = default;
  virtual uint32_t getN(uint32_t* lastBlock) = 0;
  // count sectors from firstSector into destination (resized to them); 0 or the failure's code.
  virtual uint32_t readSector(uint32_t firstSector, uint32_t count, DataArray& destination) = 0;
  virtual uint8_t getMediumType() const = 0;

  uint32_t getRUBSectorNum() const { return getMediumType() == 0xF2 ? 128 : 32; }
  uint32_t getRUBStartSector(uint32_t sector) const { return sector / getRUBSectorNum() * getRUBSectorNum(); }
  uint32_t getRUBOffset(uint32_t sector) const { return sector % getRUBSectorNum(); }
  // The first sector of the RUB after the one holding the last of the sectors.
  uint32_t NextRUB(uint32_t firstSector, uint32_t sectorCount) const;
};

// Drive control as the reader's source.
class DriveSectorSource : public SectorSource {
 public:
  explicit DriveSectorSource(DriveCtrl& drive) : m_drive(drive) {}
  uint32_t getN(uint32_t* lastBlock) override;
  uint32_t readSector(uint32_t firstSector, uint32_t count, DataArray& destination) override;
  uint8_t getMediumType() const override;

 private:
  DriveCtrl& m_drive;
};

class UDFReader {
 public:
  // readBoth: an anchor hands out both sequence extents.
  UDFReader(SectorSource& drive, bool readBoth, uint8_t slot);
  virtual ~UDFReader();

  // The anchor at sector 256: the main extent (and the reserve one with readBoth).
  bool readAVDP1(std::unique_ptr<UdfExtent>& mvds, std::unique_ptr<UdfExtent>& rvds, uint16_t& tagSerial);
  // The anchor at the last sector N: the reserve extent (and the main one with readBoth); 0, the
  // drive's code, or 0x230001.
  uint32_t readAVDPN(std::unique_ptr<UdfExtent>& mvds, std::unique_ptr<UdfExtent>& rvds, uint16_t& tagSerial);
  bool chekAVDP(const AVDPDescriptor& avdp) const;
  // Walks at most countSectors sectors of data from offsetSectors; the highest tag serial number of each
  // kind wins (the later one among equals). Partition descriptors only with a pd holder.
  bool checkVDS(DataArray& data, uint32_t offsetSectors, uint32_t countSectors, std::unique_ptr<PVDDescriptor>& pvd,
                std::unique_ptr<LVDDescriptor>& lvd, std::unique_ptr<PDDescriptor>* pd = nullptr) const;

 private:
  // Reads the anchor at `sector` into buffer: 0, the read's code, or 0x230001 when it fails the checks.
  uint32_t readAnchor(uint32_t sector, const char16_t* readError, DataArray& buffer);
  void handOut(const AVDPDescriptor& avdp, bool main, bool reserve, std::unique_ptr<UdfExtent>& mvds,
               std::unique_ptr<UdfExtent>& rvds, uint16_t& tagSerial) const;

  bool m_readBoth;
  SectorSource& m_drive;
  uint8_t m_slot;
};

// The descriptors of one disc, with the RUB buffers they are views into.
struct DescriptorData {
  bool sameRUB = false;
  uint32_t ulMVDSRUBTop = 0;
  uint32_t ulMVDSRUBSize = 0;  // sectors
  std::unique_ptr<DataArray> mvdsRUB;
  uint32_t ulRVDSRUBTop = 0;
  uint32_t ulRVDSRUBSize = 0;
  std::unique_ptr<DataArray> rvdsRUB;  // null when sameRUB
  std::unique_ptr<PVDDescriptor> mvdsPVD;
  std::unique_ptr<LVDDescriptor> mvdsLVD;
  std::unique_ptr<PVDDescriptor> rvdsPVD;
  std::unique_ptr<LVDDescriptor> rvdsLVD;
  uint32_t ulLVISRUBTop = 0;
  uint32_t ulLVISRUBSize = 0;
  std::unique_ptr<DataArray> lvisRUB;
  std::unique_ptr<LVIDDescriptor> lvid;

  DescriptorData() = default;
  DescriptorData(const DescriptorData&) = delete;
  DescriptorData& operator=(const DescriptorData&) = delete;
};

// Reads the descriptors of the disc in `slot` into data; throws YQEUtilityLibException (0x23xxxx or the
// drive's code).
void readDescriptors(SectorSource& drive, DescriptorData& data, uint8_t slot);
void readDescriptors(DriveCtrl& drive, DescriptorData& data, uint8_t slot);

}  // namespace YqeUtilityLib
