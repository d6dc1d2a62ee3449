// Which metadata file entries of other systems the volume check test-mounts: by operating system and
// version, and by their allocation descriptors under the medium's first- or second-generation rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Descriptor.h"
#include "Salvage.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::DataArray;
using YqeUtilityLib::EXFEDescriptor;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Entry {
  uint8_t osClass, osId, version1, version2;  // version bytes 30 and 31 of the identifier
  bool longAD;
  std::vector<std::pair<uint32_t, uint32_t>> ads;  // {length, location}
  uint64_t informationLength;
};

// An extended file entry of the metadata file with the given identifier and descriptors.
DataArray MakeEntry(const Entry& e) {
  DataArray sector(2048);
  uint8_t* p = sector.getArray(0, 2048);
  p[0] = 266 & 0xFF;
  p[1] = 266 >> 8;
  p[16 + 11] = 250;
  p[16 + 18] = e.longAD ? 1 : 0;
  for (int i = 0; i < 8; ++i) p[56 + i] = static_cast<uint8_t>(e.informationLength >> (8 * i));
  uint8_t* id = p + 168;
  std::memcpy(id + 1, "*Zarv JOVFS", 11);
  id[24] = e.osClass;
  id[25] = e.osId;
  id[30] = e.version1;
  id[31] = e.version2;
  const uint32_t each = e.longAD ? 16 : 8;
  put32(p + 212, static_cast<uint32_t>(e.ads.size() * each));
  for (size_t i = 0; i < e.ads.size(); ++i) {
    put32(p + 216 + i * each, e.ads[i].first);
    put32(p + 216 + i * each + 4, e.ads[i].second);
  }
  return sector;
}

TEST(SalvageCandidate, ByOperatingSystemVersionAndDescriptors) {
  struct Case {
    const char* name;
    Entry entry;
    bool gen2;
    uint32_t kind;
    uint32_t windows, macOS, onLinux;  // entries counted per system
  };
  const Case cases[] = {
      {"Mac OS X 3.x, one descriptor of the whole length", {3, 1, 0x30, 0x00, false, {{0x40000, 0x100}}, 0x40000}, false, 1, 0, 1, 0},
      {"Linux 4.0.0", {4, 5, 0x40, 0x00, false, {{0x40000, 0x100}}, 0x40000}, false, 2, 0, 0, 1},
      {"Linux 4.0.1, long descriptors", {4, 5, 0x40, 0x10, true, {{0x40000, 0x100}}, 0x40000}, false, 2, 0, 0, 1},
      {"Mac OS X 4.0.1, second generation, continuous", {3, 1, 0x40, 0x10, false, {{0x800, 0x100}, {0x1000, 0x101}}, 0x1800}, true, 1, 0, 1, 0},
      {"Windows", {6, 0, 0x30, 0x00, false, {{0x40000, 0x100}}, 0x40000}, false, 0, 1, 0, 0},
      {"another system", {5, 2, 0x30, 0x00, false, {{0x40000, 0x100}}, 0x40000}, false, 0, 0, 0, 0},
      {"version 4.1", {3, 1, 0x41, 0x00, false, {{0x40000, 0x100}}, 0x40000}, false, 0, 0, 1, 0},
      {"version 4.0.2", {4, 5, 0x40, 0x20, false, {{0x40000, 0x100}}, 0x40000}, false, 0, 0, 0, 1},
      {"first generation with two descriptors", {3, 1, 0x30, 0x00, false, {{0x800, 0x100}, {0x800, 0x101}}, 0x1000}, false, 0, 0, 1, 0},
      {"first generation of another length", {3, 1, 0x30, 0x00, false, {{0x800, 0x100}}, 0x1000}, false, 0, 0, 1, 0},
      {"second generation with a gap", {4, 5, 0x40, 0x00, false, {{0x800, 0x100}, {0x800, 0x102}}, 0x1000}, true, 0, 0, 0, 1},
      {"second generation short of the length", {4, 5, 0x40, 0x00, false, {{0x800, 0x100}}, 0x1000}, true, 0, 0, 0, 1},
      {"no descriptor", {4, 5, 0x40, 0x00, false, {}, 0}, true, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataArray sector = MakeEntry(c.entry);
    const EXFEDescriptor entry(&sector, 0, 2048);
    uint32_t counts[3] = {};
    EXPECT_EQ(YqeUtilityLib::salvageCandidateKind(entry, c.gen2, u"test", counts), c.kind);
    EXPECT_EQ(counts[0], c.windows);
    EXPECT_EQ(counts[1], c.macOS);
    EXPECT_EQ(counts[2], c.onLinux);
  }
}

}  // namespace
}  // namespace utillib_test
