// The UDF descriptor reader over crafted disc images: anchors, both descriptor sequences (apart and in
// one RUB), the integrity sequence and the damaged forms of each; the descriptor views' bounds.
#include "Descriptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "UtilResult.h"
#include "YQEUtilityLib.h"
#include "udf_image_writer.h"

namespace YqeUtilityLib {
namespace {

namespace udf = jov::rwkudfsr::testing::udf;
using udf::Bytes;

constexpr uint32_t kLast = 0x1000 - 1;

// A disc of sectors in memory; sectors never written read as zeros.
class ImageSource : public SectorSource {
 public:
  std::map<uint32_t, Bytes> sectors;
  std::set<uint32_t> failing;  // a read touching one of these fails
  uint8_t mediumType = 0xE1;
  uint32_t reads = 0;

  uint32_t getN(uint32_t* lastBlock) override {
    *lastBlock = kLast;
    return 0;
  }
  uint32_t readSector(uint32_t first, uint32_t count, DataArray& destination) override {
    ++reads;
    destination.resize(static_cast<size_t>(count) * udf::kSector);
    destination.zero();
    for (uint32_t i = 0; i < count; ++i) {
      if (failing.count(first + i)) return UTIL_RESULT_SPTI_FAILED;
      auto found = sectors.find(first + i);
      if (found != sectors.end())
        std::copy(found->second.begin(), found->second.end(), destination.getArray(i * udf::kSector, udf::kSector));
    }
    return 0;
  }
  uint8_t getMediumType() const override { return mediumType; }

  void put(uint32_t sector, Bytes d, uint16_t tag, uint16_t serial = 1) {
    d.resize(udf::kSector);
    udf::FinishTag(d, tag, sector, serial);
    sectors[sector] = d;
  }
  // Changes a recorded sector and finishes its tag again (keeping its recorded CRC length unless told).
  void edit(uint32_t sector, const std::function<void(Bytes&)>& change, bool retag = true) {
    Bytes& d = sectors.at(sector);
    change(d);
    if (!retag) return;
    const uint16_t crcLength = udf::Get16(d, 10);
    udf::Put16(d, 8, udf::Crc16(d.data() + 16, std::min<size_t>(crcLength, d.size() - 16)));
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
      if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
    d[4] = sum;
  }
};

Bytes anchor(uint32_t mvdsAt, uint32_t rvdsAt, uint32_t length = 16 * udf::kSector) {
  Bytes d(udf::kSector);
  udf::Put32(d, 16, length);
  udf::Put32(d, 20, mvdsAt);
  udf::Put32(d, 24, length);
  udf::Put32(d, 28, rvdsAt);
  return d;
}

Bytes pvd(uint16_t volumeSequence) {
  Bytes d(udf::kSector);
  udf::Put16(d, 56, volumeSequence);
  udf::Put16(d, 58, 1);
  return d;
}

Bytes lvd(uint32_t maps, uint32_t lvisAt, uint32_t lvisLength) {
  Bytes d(udf::kSector);
  udf::Put32(d, 268, maps);
  udf::Put32(d, 432, lvisLength);
  udf::Put32(d, 436, lvisAt);
  return d;
}

Bytes lvid(uint32_t partitions, uint32_t implementationUse) {
  Bytes d(udf::kSector);
  udf::Put32(d, 28, 1);
  udf::Put32(d, 72, partitions);
  udf::Put32(d, 76, implementationUse);
  return d;
}

// A formatted disc of slot 0: anchors at 256 and N, sequences at mvdsAt and rvdsAt, integrity at 96.
void format(ImageSource& disc, uint32_t mvdsAt = 32, uint32_t rvdsAt = 64) {
  disc.put(256, anchor(mvdsAt, rvdsAt), 2);
  disc.put(kLast, anchor(mvdsAt, rvdsAt), 2);
  for (uint32_t at : {mvdsAt, rvdsAt}) {
    disc.put(at, pvd(1), 1);
    disc.put(at + 1, lvd(2, 96, 2 * udf::kSector), 6);
    disc.put(at + 2, Bytes{}, 8);
  }
  disc.put(96, lvid(2, 46), 9);
  disc.put(97, Bytes{}, 8);
}

uint32_t readResult(ImageSource& disc, DescriptorData& data) {
  try {
    readDescriptors(disc, data, 0);
    return 0;
  } catch (const YQEUtilityLibException& e) {
    return e.result;
  }
}

TEST(UdfReader, ReadsAFormattedDiscWithSequencesInTwoRUBs) {
  ImageSource disc;
  format(disc);
  DescriptorData data;
  ASSERT_EQ(readResult(disc, data), 0u);
  EXPECT_FALSE(data.sameRUB);
  EXPECT_EQ(data.ulMVDSRUBTop, 32u);
  EXPECT_EQ(data.ulRVDSRUBTop, 64u);
  ASSERT_TRUE(data.rvdsRUB);
  EXPECT_EQ(data.rvdsPVD->array(), data.rvdsRUB.get());
  EXPECT_EQ(data.mvdsPVD->getVolumeSequenceNumber(), 1);
  EXPECT_EQ(data.lvid->getIntegrityType(), 1u);
  EXPECT_EQ(data.lvid->offset(), 0u);
  EXPECT_EQ(data.ulLVISRUBTop, 96u);
}

TEST(UdfReader, SequencesInOneRUBAreReadOnce) {
  ImageSource disc;
  format(disc, 32, 48);
  DescriptorData data;
  ASSERT_EQ(readResult(disc, data), 0u);
  EXPECT_TRUE(data.sameRUB);
  EXPECT_FALSE(data.rvdsRUB);
  EXPECT_EQ(data.rvdsPVD->array(), data.mvdsRUB.get());
  EXPECT_EQ(data.rvdsPVD->offset(), 16 * udf::kSector);
  EXPECT_EQ(disc.reads, 3u);  // anchor, sequences, integrity
}

TEST(UdfReader, AReserveSequenceBeforeTheMainOneSharesItsRUBs) {
  ImageSource disc;
  disc.put(256, anchor(40, 16, 32 * udf::kSector), 2);
  for (uint32_t at : {40u, 16u}) {
    disc.put(at, pvd(1), 1);
    disc.put(at + 1, lvd(2, 96, 2 * udf::kSector), 6);
    disc.put(at + 2, Bytes{}, 8);
  }
  disc.put(96, lvid(2, 46), 9);
  disc.put(97, Bytes{}, 8);
  DescriptorData data;
  ASSERT_EQ(readResult(disc, data), 0u);
  EXPECT_TRUE(data.sameRUB);
  EXPECT_EQ(data.ulMVDSRUBTop, 0u);
  EXPECT_EQ(data.ulMVDSRUBSize, 96u);
  EXPECT_EQ(data.mvdsPVD->offset(), 40 * udf::kSector);
  EXPECT_EQ(data.rvdsPVD->offset(), 16 * udf::kSector);
}

struct Damage {
  const char* name;
  std::function<void(ImageSource&)> apply;
  uint32_t result;
};

TEST(UdfReader, DamagedDiscsAreRefusedWithTheirCodes) {
  const Damage cases[] = {
      {"anchor 256 damaged, N good", [](ImageSource& d) { d.sectors[256][30] ^= 1; }, 0},
      {"both anchors damaged",
       [](ImageSource& d) {
         d.sectors[256][30] ^= 1;
         d.sectors[kLast][0] = 3;
       },
       UTIL_RESULT_UDF_NO_ANCHOR},
      {"main sequence unreadable", [](ImageSource& d) { d.failing.insert(40); }, UTIL_RESULT_UDF_MVDS_READ},
      {"reserve sequence unreadable", [](ImageSource& d) { d.failing.insert(70); }, UTIL_RESULT_UDF_RVDS_READ},
      {"main PVD of another slot", [](ImageSource& d) { d.edit(32, [](Bytes& b) { udf::Put16(b, 56, 2); }); },
       UTIL_RESULT_UDF_MVDS},
      {"reserve LVD with three maps", [](ImageSource& d) { d.edit(65, [](Bytes& b) { udf::Put32(b, 268, 3); }); },
       UTIL_RESULT_UDF_RVDS},
      {"integrity extents differ", [](ImageSource& d) { d.edit(65, [](Bytes& b) { udf::Put32(b, 436, 128); }); },
       UTIL_RESULT_UDF_LVIS_EXTENT},
      {"integrity sequence of one sector",
       [](ImageSource& d) {
         for (uint32_t s : {33u, 65u}) d.edit(s, [](Bytes& b) { udf::Put32(b, 432, udf::kSector); });
       },
       UTIL_RESULT_UDF_LVIS_SHORT},
      {"integrity unreadable", [](ImageSource& d) { d.failing.insert(97); }, UTIL_RESULT_UDF_LVIS_READ},
      {"integrity starts with a TD", [](ImageSource& d) { d.put(96, Bytes{}, 8); }, UTIL_RESULT_UDF_NO_LVID},
      {"LVID CRC length past the descriptor",
       [](ImageSource& d) { d.edit(96, [](Bytes& b) { udf::Put16(b, 10, 2033); }); }, UTIL_RESULT_UDF_LVID},
      {"LVID implementation use past the descriptor",
       [](ImageSource& d) { d.edit(96, [](Bytes& b) { udf::Put32(b, 76, 2048 - 96 + 1); }); },
       UTIL_RESULT_UDF_LVID},
      {"LVID partition count past the descriptor",
       [](ImageSource& d) { d.edit(96, [](Bytes& b) { udf::Put32(b, 72, 0x20000000); }); }, UTIL_RESULT_UDF_LVID},
      {"no TD after the LVID", [](ImageSource& d) { d.sectors.erase(97); }, UTIL_RESULT_UDF_NO_TD},
      {"TD after the LVID damaged", [](ImageSource& d) { d.sectors[97][100] ^= 1; }, UTIL_RESULT_UDF_TD},
      {"third generation, main sequence not at 384", [](ImageSource& d) { d.mediumType = 0xF2; },
       UTIL_RESULT_UDF_MVDS_LOCATION},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSource disc;
    format(disc);
    c.apply(disc);
    DescriptorData data;
    EXPECT_EQ(readResult(disc, data), c.result);
  }
}

TEST(UdfReader, ThirdGenerationSequencesMustStartAt384And512) {
  ImageSource disc;
  disc.mediumType = 0xF2;
  format(disc, 384, 640);
  DescriptorData data;
  EXPECT_EQ(readResult(disc, data), UTIL_RESULT_UDF_RVDS_LOCATION);
  ImageSource good;
  good.mediumType = 0xF2;
  format(good, 384, 512);
  DescriptorData read;
  ASSERT_EQ(readResult(good, read), 0u);
  EXPECT_EQ(read.ulMVDSRUBTop, 384u);
  EXPECT_EQ(read.ulMVDSRUBSize, 128u);
  EXPECT_FALSE(read.sameRUB);
}

TEST(UdfReader, AnAnchorHandsOutItsOwnExtentUnlessBothAreAsked) {
  ImageSource disc;
  format(disc);
  UDFReader one(disc, false, 0);
  std::unique_ptr<UdfExtent> mvds, rvds;
  uint16_t serial = 0;
  ASSERT_TRUE(one.readAVDP1(mvds, rvds, serial));
  ASSERT_TRUE(mvds);
  EXPECT_FALSE(rvds);
  EXPECT_EQ(mvds->location, 32u);
  mvds.reset();
  ASSERT_EQ(one.readAVDPN(mvds, rvds, serial), 0u);
  EXPECT_FALSE(mvds);
  ASSERT_TRUE(rvds);
  EXPECT_EQ(rvds->location, 64u);
}

// A sequence of sectors holding PVDs with the given serial numbers (0: a TD).
uint32_t chosenPVD(std::initializer_list<uint16_t> serials, uint32_t count) {
  ImageSource disc;
  uint32_t at = 0;
  for (uint16_t serial : serials) {
    if (serial == 0) {
      disc.put(at++, Bytes{}, 8);
      continue;
    }
    disc.put(at, pvd(1), 1, serial);
    disc.put(at + 1, lvd(2, 0, 0), 6);
    at += 2;
  }
  DataArray data;
  disc.readSector(0, at, data);
  UDFReader reader(disc, true, 0);
  std::unique_ptr<PVDDescriptor> pvd;
  std::unique_ptr<LVDDescriptor> lvd;
  if (!reader.checkVDS(data, 0, count, pvd, lvd)) return UINT32_MAX;
  return pvd->offset() / udf::kSector;
}

TEST(UdfReader, TheHighestSerialNumberWinsAndTheLaterAmongEquals) {
  EXPECT_EQ(chosenPVD({3, 3}, 4), 2u);
  EXPECT_EQ(chosenPVD({4, 3}, 4), 0u);
  EXPECT_EQ(chosenPVD({3, 0, 5}, 5), 0u);     // the TD ends the walk
  EXPECT_EQ(chosenPVD({3, 5}, 4), 2u);        // no TD: the whole count
  EXPECT_EQ(chosenPVD({3, 5}, 2), 0u);        // the count ends it
  EXPECT_EQ(chosenPVD({3, 5}, 100), 2u);      // a count past the buffer stops at its end
}

TEST(UdfDescriptor, TagCrcLengthZeroAndPastTheDescriptor) {
  DataArray array(udf::kSector);
  Bytes d(512);
  udf::FinishTag(d, 1, 0);
  udf::Put16(d, 10, 0);
  udf::Put16(d, 8, 0);
  std::copy(d.begin(), d.end(), array.getArray(0, d.size()));
  PVDDescriptor small(&array, 0, 512);
  small.updateTag();
  EXPECT_EQ(array.getArray(8, 2)[0] | array.getArray(8, 2)[1], 0);
  EXPECT_TRUE(small.checkDescriptorTag());
  array.getArray(10, 2)[0] = 0xF1;  // 0x1F1 + 16 > 512 but inside the array
  array.getArray(10, 2)[1] = 0x01;
  small.updateTag();
  EXPECT_FALSE(small.checkDescriptorTag());
  PVDDescriptor whole(&array, 0, udf::kSector);
  EXPECT_TRUE(whole.checkDescriptorTag());
  array.getArray(100, 1)[0] ^= 0xFF;
  EXPECT_FALSE(whole.checkDescriptorTag());
}

TEST(UdfDescriptor, AViewOutsideItsArrayThrows) {
  DataArray array(300);
  try {
    PVDDescriptor pvd(&array, 0, 512);
    FAIL();
  } catch (const YQEUtilityLibException& e) {
    EXPECT_EQ(e.result, UTIL_RESULT_OUT_OF_RANGE);
  }
}

struct MapCase {
  const char* name;
  uint32_t count;
  uint32_t tableLength;
  Bytes maps;
  bool found;
  uint32_t location;
};

Bytes typeTwoMap(uint32_t location, uint8_t length = 64) {
  Bytes m(length);
  m[0] = 2;
  m[1] = length;
  if (length >= 44) udf::Put32(m, 40, location);
  return m;
}

TEST(UdfDescriptor, MetadataLocationWalksTheMapTableOnly) {
  const Bytes type1 = {1, 6, 1, 0, 0, 0};
  const Bytes zero = {1, 0};
  const MapCase cases[] = {
      {"no maps", 0, 70, udf::Concat({type1, typeTwoMap(7)}), false, 0},
      {"after a type 1 map", 2, 70, udf::Concat({type1, typeTwoMap(7)}), true, 7},
      {"count ends the walk", 1, 70, udf::Concat({type1, typeTwoMap(7)}), false, 0},
      {"a map of length 0 ends the walk", 3, 72, udf::Concat({zero, type1, typeTwoMap(7)}), false, 0},
      {"table length ends the walk", 2, 40, udf::Concat({type1, typeTwoMap(7)}), false, 0},
      {"a map longer than the rest of the descriptor", 1, 0xFFFF, typeTwoMap(9, 255), false, 0},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    DataArray array(2 * udf::kSector);
    Bytes d = lvd(c.count, 0, 0);
    udf::Put32(d, 264, c.tableLength);
    // The last case puts its map at the end of the descriptor, where the next sector would follow.
    const size_t at = c.maps.size() > 200 ? udf::kSector - 64 : 440;
    std::copy(c.maps.begin(), c.maps.begin() + std::min(c.maps.size(), d.size() - at), d.begin() + at);
    std::copy(d.begin(), d.end(), array.getArray(0, udf::kSector));
    std::fill_n(array.getArray(udf::kSector, udf::kSector), udf::kSector, 2);
    if (at != 440) {  // the walk reaches it through type-1 maps of 8 bytes
      for (size_t p = 440; p < at; p += 8) {
        uint8_t* m = array.getArray(p, 2);
        m[0] = 1;
        m[1] = 8;
      }
      array.getArray(264, 4)[0] = 0xFF;
      udf::Put32(d, 268, 1000);
      std::copy(d.begin() + 268, d.begin() + 272, array.getArray(268, 4));
    }
    LVDDescriptor view(&array, 0, udf::kSector);
    uint32_t location = 0;
    EXPECT_EQ(view.getMetadataFileLocation(&location), c.found);
    EXPECT_EQ(location, c.location);
  }
}

TEST(UdfDescriptor, FileEntryAllocationDescriptorsStayInsideTheirLength) {
  DataArray array(udf::kSector);
  uint8_t* fe = array.getArray(0, 216);
  fe[0] = 0x0A;  // 266
  fe[1] = 0x01;
  fe[208] = 80;  // L_EA
  fe[212] = 32;  // L_AD: two long_ads
  EXFEDescriptor entry(&array, 0, udf::kSector);
  EXPECT_TRUE(entry.checkTagIdentifier());
  EXPECT_TRUE(entry.checkLength());
  EXPECT_EQ(entry.getLongAD(1), array.getArray(216 + 80 + 16, 16));
  EXPECT_THROW(entry.getLongAD(2), std::out_of_range);
  EXPECT_EQ(entry.getShortAD(3), array.getArray(216 + 80 + 24, 8));
  EXPECT_THROW(entry.getShortAD(4), std::out_of_range);
  std::unique_ptr<EAHDescriptor> header;
  ASSERT_TRUE(entry.getEAHDescriptor(header));
  EXPECT_EQ(header->offset(), 216u);
  fe[213] = 0x08;  // L_AD 2080: past the descriptor
  EXPECT_FALSE(entry.checkLength());
}

}  // namespace
}  // namespace YqeUtilityLib
