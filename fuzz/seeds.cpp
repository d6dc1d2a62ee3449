// Writes the seed corpus of every harness into the folder given, one folder per harness, from the
// writers the tests build their fixtures with: UDF descriptors of the test image writer, values files
// of the registry store, format strings of the driver's log lines, drive commands of the emulator tests,
// the FS-management cache's and the cartridge memory's records as their tests lay them down, a filter
// port client's frames and the host's pass-through requests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/call_channel.h"
#include "base/filter_port_wire.h"
#include "base/host_wire.h"
#include "storage/control_codes.h"
#include "testing/udf_image_writer.h"
#include "testing/volume_fixture.h"
#include "values_file.h"

namespace fs = std::filesystem;
namespace udf = jov::rwkudfsr::testing::udf;

namespace {

fs::path root;

void Write(const std::string& harness, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / harness);
  std::ofstream(root / harness / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
void Write(const std::string& harness, const std::string& name, const udf::Bytes& bytes) {
  Write(harness, name, std::string(bytes.begin(), bytes.end()));
}

using udf::DataFile;

// A salvage record as the salvage tests build it: the file's FID and entry, its AED blocks, and with a
// stream the stream directory's entry (FIDs inside), the stream's entry and its AED blocks.
udf::Bytes Record(const udf::Efe& file, const std::vector<udf::Bytes>& fileAeds, bool stream) {
  udf::Bytes b(6168);
  udf::Put16(b, 20, static_cast<uint16_t>(fileAeds.size()));
  udf::PutBytes(b, 2072, udf::NamedFid(u"f", 2, static_cast<uint32_t>(file.uniqueId)));
  udf::PutBytes(b, 4120, file.Build(2));
  auto block = [&](udf::Bytes d) {
    d.resize(udf::kSector);
    b = udf::Concat({b, d});
  };
  for (const udf::Bytes& ads : fileAeds) block(udf::Aed(ads, 0));
  if (stream) {
    udf::Efe dir;
    dir.fileType = udf::kTypeStreamDirectory;
    dir.icbFlags = udf::kAdEmbedded;
    dir.allocationDescriptors = udf::Concat({udf::ParentFid(2), udf::NamedFid(u"*ECC", 4, 31)});
    dir.informationLength = dir.objectSize = dir.allocationDescriptors.size();
    block(dir.Build(3));
    udf::Efe s = DataFile(0x10000, 31, 0x400);
    s.icbFlags |= udf::kFlagStream;
    block(s.Build(4));
  }
  return b;
}

void UdfSeeds() {
  udf::Efe plain = DataFile(0x20000, 30, 0x100);
  plain.allocationDescriptors =
      udf::Concat({udf::LongAd(0x10000, 0x100, 1), udf::LongAd(2048, 9, 0, udf::kExtNextAed)});
  Write("fuzz_salvage_record", "aeds", Record(plain, {udf::LongAd(0x10000, 0x200, 1)}, false));
  udf::Efe withStream = DataFile(0x10000, 30, 0x100);
  withStream.streamDirIcbLength = udf::kSector;
  withStream.streamDirIcbBlock = 3;
  Write("fuzz_salvage_record", "stream", Record(withStream, {}, true));
  udf::Efe hashed = DataFile(0, 30, 0);
  hashed.extendedAttributes = udf::Concat({udf::EaHeader(24, 0), udf::HashEa(1, udf::Bytes(20))});
  Write("fuzz_salvage_record", "hash", Record(hashed, {}, false));
  udf::Efe link = DataFile(0, 30, 0);
  link.fileType = udf::kTypeSymlink;
  link.icbFlags = udf::kAdEmbedded;
  link.allocationDescriptors = udf::Concat({udf::PathComponent(2), udf::PathComponent(5, u"docs")});
  link.informationLength = link.objectSize = link.allocationDescriptors.size();
  Write("fuzz_salvage_record", "link", Record(link, {}, false));

  // FID walk: the root's FIDs (length first), then the entries of sectors 2 to 4.
  const udf::Bytes rootFids = udf::Concat({udf::ParentFid(1), udf::NamedFid(u"docs", 2, 17, udf::kCharDirectory),
                                           udf::NamedFid(u"file", 3, 20), udf::NamedFid(u"link", 4, 21)});
  udf::Bytes walk{static_cast<uint8_t>(rootFids.size()), static_cast<uint8_t>(rootFids.size() >> 8)};
  walk = udf::Concat({walk, rootFids});
  udf::Efe dir;
  dir.fileType = udf::kTypeDirectory;
  dir.icbFlags = udf::kAdEmbedded;
  dir.allocationDescriptors = udf::Concat({udf::ParentFid(1), udf::NamedFid(u"inner", 3, 22)});
  dir.informationLength = dir.objectSize = dir.allocationDescriptors.size();
  for (const udf::Bytes& entry : {dir.Build(2), withStream.Build(3), link.Build(4)}) {
    udf::Bytes blockBytes = entry;
    blockBytes.resize(udf::kSector);
    walk = udf::Concat({walk, blockBytes});
  }
  Write("fuzz_fid_walk", "tree", walk);

  // Hostile inputs that once crashed the driver (kept under regressions/ as well): a directory whose
  // FIDs name itself, and a salvaged stream directory that names itself as its stream directory.
  const udf::Bytes cycleFids = udf::Concat({udf::ParentFid(1), udf::NamedFid(u"loop", 2, 17, udf::kCharDirectory)});
  udf::Bytes cycle{static_cast<uint8_t>(cycleFids.size()), static_cast<uint8_t>(cycleFids.size() >> 8)};
  udf::Efe loop;
  loop.fileType = udf::kTypeDirectory;
  loop.icbFlags = udf::kAdEmbedded;
  loop.allocationDescriptors = udf::Concat({udf::ParentFid(1), udf::NamedFid(u"again", 2, 18, udf::kCharDirectory)});
  loop.informationLength = loop.objectSize = loop.allocationDescriptors.size();
  Write("fuzz_fid_walk", "directory-cycle", udf::Concat({cycle, cycleFids, loop.Build(2)}));
  udf::Bytes selfNamed = Record(withStream, {}, true);
  udf::Efe dirLoop;
  dirLoop.fileType = udf::kTypeStreamDirectory;
  dirLoop.icbFlags = udf::kAdEmbedded;
  dirLoop.streamDirIcbLength = udf::kSector;
  dirLoop.streamDirIcbBlock = 3;
  dirLoop.allocationDescriptors = udf::Concat({udf::ParentFid(2), udf::NamedFid(u"*ECC", 4, 31)});
  dirLoop.informationLength = dirLoop.objectSize = dirLoop.allocationDescriptors.size();
  udf::PutBytes(selfNamed, 6168, dirLoop.Build(3));
  Write("fuzz_salvage_record", "stream-directory-loop", selfNamed);

  // Symbolic links: the path-component area (root, parent, a name, the current directory), then the
  // same behind an extended-attribute header.
  const udf::Bytes components = udf::Concat({udf::PathComponent(2), udf::PathComponent(3), udf::PathComponent(5, u"docs"),
                                             udf::PathComponent(4), udf::PathComponent(5, u"a.txt")});
  Write("fuzz_symlink", "components", udf::Concat({udf::Bytes{0}, components}));
  Write("fuzz_symlink", "with-attributes", udf::Concat({udf::Bytes{1}, udf::PathComponent(1), components}));

  Write("fuzz_udf_tag", "efe", plain.Build(2));
  Write("fuzz_udf_tag", "fid", udf::NamedFid(u"name", 2, 17));
  Write("fuzz_udf_tag", "aed", udf::Aed(udf::LongAd(0x10000, 0x200, 1), 9));
  udf::Fsd fsd;
  Write("fuzz_udf_tag", "fsd", fsd.Build(0));
}

// The volume structures as the volume tests lay them down: the reader's byte and the volume-size byte,
// then the sectors from the reader's first sector on.
void VolumeSeeds() {
  auto seed = [](const std::string& name, uint8_t reader, const udf::Bytes& sectors) {
    Write("fuzz_volume_descriptors", name, udf::Concat({udf::Bytes{static_cast<uint8_t>(reader | 0x20), 0}, sectors}));
  };
  const udf::Bytes area = vol::VrsArea();
  seed("vrs", 0, udf::Bytes(area.begin() + 16 * udf::kSector, area.begin() + 19 * udf::kSector));
  seed("anchors", 1, udf::Concat({vol::Anchor(256), vol::Anchor(vol::kVolumeSectors - 1)}));
  const vol::Sequence sequence(0);
  seed("vds", 2, udf::Concat({sequence.Tag(vol::kMvds), sequence.Tag(vol::kRvds)}));
  seed("vds-f2", 2 | 1 << 2, udf::Concat({sequence.Tag(vol::kMvds), sequence.Tag(vol::kRvds)}));
  seed("lvis", 3, vol::Lvis());

  // The metadata file's entry at sector 3 of its block: one short_ad over the metadata, then with a
  // continuation sector; the mirror with the implementation-use attribute; the bitmap.
  auto entry = [](uint8_t fileType, const udf::Bytes& ads, const udf::Bytes& eas = {}) {
    udf::Efe e;
    e.fileType = fileType;
    e.icbFlags = 0;
    e.extendedAttributes = eas;
    e.allocationDescriptors = ads;
    e.informationLength = e.objectSize = 0x200000;
    udf::Bytes b = e.Build(0x103);
    b.resize(udf::kSector);
    return b;
  };
  auto metadata = [](const std::string& name, uint8_t kind, const std::vector<udf::Bytes>& sectors) {
    udf::Bytes block(3 * udf::kSector);
    for (const udf::Bytes& s : sectors) block = udf::Concat({block, s});
    Write("fuzz_metadata_file", name, udf::Concat({udf::Bytes{static_cast<uint8_t>(kind | 0x20), 3}, block}));
  };
  metadata("main", 0, {entry(250, udf::ShortAd(0x200000, 0x2000))});
  metadata("continued", 0,
           {entry(250, udf::Concat({udf::ShortAd(0x100000, 0x2000), udf::ShortAd(udf::kSector, 0x104, udf::kExtNextAed)})),
            udf::Aed(udf::ShortAd(0x100000, 0x3000), 0x104)});
  udf::Bytes implementationUse(72);
  udf::Put32(implementationUse, 16, 0);  // the attribute header's implementation-use offset
  metadata("mirror", 1 | 1 << 4, {entry(251, udf::ShortAd(0x200000, 0x4000), implementationUse)});
  metadata("bitmap", 2, {entry(252, udf::ShortAd(0x8000, 0x5000))});
}

// The FS-management cache: media-information records as the record tests write them (flags byte, then
// the area), and the VUVI record the cache tests put on the cartridge with the integrity-sequence copy
// behind it, for the coherence check.
void FsCacheSeeds() {
  auto record = [](const char* tag, uint32_t length, uint8_t fill) {
    udf::Bytes r(12 + length, fill);
    std::fill(r.begin(), r.begin() + 12, 0);
    std::copy(tag, tag + std::strlen(tag), r.begin());
    udf::Put32(r, 8, length);
    return r;
  };
  Write("fuzz_fs_cache_records", "write-once",
        udf::Concat({udf::Bytes{0}, record("RDI_0", 36, 0xA0), record("RDI_2", 16, 0xA2), record("RTI_0", 48, 0xB0),
                     record("RTI_1", 48, 0xB1), record("ORD", 16, 0xC0)}));
  // A defect list of one package: its data length (8n + 2, at least the entry offset 68) and count 1.
  udf::Bytes dfl = record("RDS_12", 32772, 0);
  dfl[12] = 0x00;
  dfl[13] = 0x4A;  // 74 = 8 * 9 + 2
  dfl[15] = 1;
  Write("fuzz_fs_cache_records", "rewritable",
        udf::Concat({udf::Bytes{1}, record("RDS_8", 64, 0x88), record("RDS_0", 4100, 0x80), dfl}));
  Write("fuzz_fs_cache_records", "rewritable-large", udf::Concat({udf::Bytes{3}, record("RDS_8", 100, 7)}));
  udf::Bytes vuvi(128);
  for (size_t i = 0; i < vuvi.size(); ++i) vuvi[i] = static_cast<uint8_t>(i * 3 + 1);
  const uint16_t crc = udf::Crc16(vuvi.data(), 126);
  vuvi[126] = static_cast<uint8_t>(crc >> 8);
  vuvi[127] = static_cast<uint8_t>(crc);
  udf::Bytes lvis(2 * udf::kSector);
  lvis[0] = 9;
  lvis[28] = 1;
  lvis[udf::kSector] = 8;
  Write("fuzz_fs_cache_records", "coherent", udf::Concat({udf::Bytes{4 | 8}, vuvi, lvis}));
  Write("fuzz_fs_cache_records", "unmarked", udf::Concat({udf::Bytes{4}, vuvi, lvis}));
}

// The cartridge memory's CMData record as READ ATTRIBUTE returns it (which is also how the CM local
// file holds it): the length, then attribute groups 0800h and 1500h, big-endian, with a recovery-
// required list of files the harness's tree holds and does not hold.
void CartridgeMemorySeeds() {
  struct Attribute {
    uint16_t id;
    uint8_t format;
    uint16_t length;
  };
  const Attribute layout[] = {{0x0800, 1, 8},   {0x0801, 1, 32}, {0x0802, 1, 8}, {0x0803, 2, 160},
                              {0x0804, 1, 12},  {0x0805, 0, 1},  {0x0806, 1, 32}, {0x1500, 0, 128},
                              {0x1501, 0, 8},   {0x1502, 0, 8},  {0x1503, 0, 4},  {0x1504, 0, 4}};
  udf::Bytes record(4);
  for (const Attribute& a : layout) {
    udf::Bytes attribute(5 + a.length, 0x20);
    attribute[0] = static_cast<uint8_t>(a.id >> 8);
    attribute[1] = static_cast<uint8_t>(a.id);
    attribute[2] = a.format;
    attribute[3] = static_cast<uint8_t>(a.length >> 8);
    attribute[4] = static_cast<uint8_t>(a.length);
    if (a.id == 0x1500) {
      uint8_t* value = attribute.data() + 5;
      std::fill(value, value + a.length, 0);
      std::memcpy(value, "JOV\x01\0\0\0\x78", 8);
      const uint32_t list[] = {30, 5000, 32, 7};
      value[67] = 4;
      for (size_t i = 0; i < 4; ++i) {
        for (int b = 0; b < 4; ++b) value[68 + 4 * i + b] = static_cast<uint8_t>(list[i] >> (24 - 8 * b));
      }
    }
    record = udf::Concat({record, attribute});
  }
  const uint32_t length = static_cast<uint32_t>(record.size() - 4);
  for (int b = 0; b < 4; ++b) record[b] = static_cast<uint8_t>(length >> (24 - 8 * b));
  Write("fuzz_cm_records", "record", udf::Concat({udf::Bytes{0}, record}));
  Write("fuzz_cm_records", "record-spc", udf::Concat({udf::Bytes{1 | 2}, record}));
  // The initialization count (0007h) alone, as the drive answers for it.
  Write("fuzz_cm_records", "count", udf::Bytes{0, 0, 0, 0, 7, 0, 0, 0, 2, 0, 5});
}

// The registry store: a key with a values file, a subkey with a name that needs escaping, a damaged
// values file, and a folder that takes the values file's name.
void RegistryStoreSeeds() {
  using jov::registry::Value;
  std::vector<Value> values{{u"", REG_SZ, {'a', 0, 0, 0}}, {u"Path", REG_EXPAND_SZ, {'%', 0, 'H', 0, '%', 0, 0, 0}},
                            {u"Multi", REG_MULTI_SZ, {'x', 0, 0, 0, 0, 0}}, {u"Size", REG_DWORD, {3, 0, 0, 0}},
                            {u"Odd", REG_SZ, {'b', 0, 'c'}}};
  std::string file = jov::registry::detail::SerializeValues(values);
  file.resize(file.size() - 4);  // the step adds the CRC
  std::string tree;
  auto folder = [&](const std::string& name) {
    tree += '\0';
    tree += static_cast<char>(name.size());
    tree += name;
  };
  auto valuesFile = [&](char step, const std::string& bytes) {
    tree += step;
    tree += static_cast<char>(bytes.size() & 0xFF);
    tree += static_cast<char>(bytes.size() >> 8);
    tree += bytes;
  };
  valuesFile(3, file);
  folder("Sub");
  valuesFile(3, file);
  folder("Deeper%0041%005C");
  valuesFile(2, file.substr(0, 20));
  tree += '\1';
  tree += '\1';
  folder("Empty");
  folder(".values");
  Write("fuzz_registry_store", "tree", tree);
}

void OtherSeeds() {
  using jov::registry::Value;
  std::vector<Value> values{{u"", REG_SZ, {'a', 0, 0, 0}}, {u"LogLevel", REG_DWORD, {3, 0, 0, 0}},
                            {u"Multi", REG_MULTI_SZ, {'x', 0, 0, 0, 0, 0}}};
  std::string file = jov::registry::detail::SerializeValues(values);
  Write("fuzz_registry_values", "values", file.substr(0, file.size() - 4));  // the harness adds the CRC
  Write("fuzz_registry_values", "path", std::string("\\\0R\0e\0g\0i\0s\0t\0r\0y\0\\\0M\0a\0c\0h\0i\0n\0e\0", 34));

  for (const char* format : {"%08X", "%wZ:Total ADs Size are Different, TotalADsSize=%I64d", "%-10.3s|%ws|%c",
                             "Lsn=%d,Sects=%d,Status=%08X %p %llx %hs %S %%"})
    Write("fuzz_format", std::string("f") + std::to_string(std::hash<std::string>{}(format) % 1000), std::string(format));

  // Drive commands: TEST UNIT READY, INQUIRY, READ CAPACITY, READ(10) of one block, MODE SENSE(10).
  std::string commands;
  auto add = [&](std::vector<uint8_t> cdb, uint8_t direction, uint16_t length) {
    cdb.resize(12);
    commands.append(cdb.begin(), cdb.end());
    commands += static_cast<char>(direction);
    commands += static_cast<char>(length & 0xFF);
    commands += static_cast<char>(length >> 8);
  };
  add({0x00}, 0, 0);
  add({0x12, 0, 0, 0, 96}, 1, 96);
  add({0x25}, 1, 8);
  add({0x28, 0, 0, 0, 0, 0x10, 0, 0, 1}, 1, 2048);
  add({0x5A, 0, 0x3F, 0, 0, 0, 0, 0x01, 0}, 1, 256);
  Write("fuzz_emu_command", "basic", commands);

  // The Divar's replies: a child node list of the folder and one file, a hash list with one MD5, and a
  // symbolic link's reparse data; each after the byte that chooses its reader.
  std::string children(1 + 8 + 2 * 304, '\0');
  children[1] = 2;
  children[5] = 2;
  for (size_t entry = 0; entry < 2; ++entry) {
    const char name[] = {'f', 0, 'i', 0, 'l', 0, 'e', 0};
    std::memcpy(&children[1 + 8 + entry * 304 + 48], name, sizeof name);
    children[1 + 8 + entry * 304 + 28] = 1;  // disc 1
  }
  Write("fuzz_divar_replies", "children", children);
  std::string hashes(1 + 12 + 32, '\0');
  hashes[0] = 1;
  hashes[1] = 1;        // hashes in all
  hashes[1 + 4] = 32;   // entry area
  hashes[1 + 8] = 1;    // returned
  hashes[1 + 12] = 7;   // unique identifier
  hashes[1 + 12 + 8] = 3;    // MD5
  hashes[1 + 12 + 10] = 16;  // its length
  std::memset(&hashes[1 + 12 + 16], 0xAB, 16);
  Write("fuzz_divar_replies", "hashes", hashes);
  const std::u16string substitute = u"\\??\\C:\\data", print = u"C:\\data";
  std::string link(1 + 20, '\0');
  link[0] = 2;
  const uint32_t tag = 0xA000000C;
  std::memcpy(&link[1], &tag, 4);
  link[1 + 4] = static_cast<char>(12 + 2 * (substitute.size() + print.size()));
  link[1 + 10] = static_cast<char>(2 * substitute.size());
  link[1 + 12] = static_cast<char>(2 * substitute.size());
  link[1 + 14] = static_cast<char>(2 * print.size());
  link.append(reinterpret_cast<const char*>(substitute.data()), 2 * substitute.size());
  link.append(reinterpret_cast<const char*>(print.data()), 2 * print.size());
  Write("fuzz_divar_replies", "link", link);

  // FTP listing lines: the Unix forms with a time and a year, the two MS-DOS forms.
  Write("fuzz_ftp_list_line", "unix_time", "-rw-r--r--   1 owner group      1000 Jan  5 12:34 a:b file.txt");
  Write("fuzz_ftp_list_line", "unix_year", "drwxr-xr-x   2 owner group      4096 Mar  1  2019  lead");
  Write("fuzz_ftp_list_line", "dos_size", "01-05-24  09:15PM                 1234 file.txt ");
  Write("fuzz_ftp_list_line", "dos_dir", "01-05-24  09:15AM       <DIR>          sub");

  // A filter port client's frames, each after its two-byte length: the connect to the harness's port
  // and a frame where its call region should come; an instance search.
  namespace fw = jov::filterwire;
  std::string frames;
  auto frame = [&](fw::FrameHeader header, const std::vector<uint8_t>& payload = {}) {
    const std::vector<uint8_t> bytes = fw::Frame(header, payload.data(), payload.size());
    frames += static_cast<char>(bytes.size() & 0xFF);
    frames += static_cast<char>(bytes.size() >> 8);
    frames.append(bytes.begin(), bytes.end());
  };
  std::vector<uint8_t> name;
  fw::PutString(name, u"\\FileSystem\\Filters\\FUZZPORT");
  frame(fw::FrameHeader{fw::kConnect}, name);
  frame(fw::FrameHeader{fw::kConnect}, {1, 2, 3, 4});
  Write("fuzz_filter_port", "session", frames);
  frames.clear();
  const std::u16string volume = u"E:\\";
  frame(fw::FrameHeader{fw::kInstances},
        std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(volume.data()),
                             reinterpret_cast<const uint8_t*>(volume.data() + volume.size())));
  Write("fuzz_filter_port", "instances", frames);
}

// The host's control requests on the client's handle 1: pass-through records of READ(10) of sector 16,
// with a direct buffer (its bytes beside the record, in the request or at the shared buffer's start, or
// a plain request still holding an address) and with the data inside the record; in both layouts.
void HostControlSeeds() {
  auto record = [](bool is32, bool direct, uint64_t data) {
    std::vector<uint8_t> r(is32 ? 44 : 56, 0);
    r[0] = static_cast<uint8_t>(r.size());  // Length
    r[6] = 10;                              // CdbLength
    r[8] = SCSI_IOCTL_DATA_IN;
    r[13] = 0x08;  // DataTransferLength 2048
    r[16] = 60;    // TimeOutValue
    const size_t at = is32 ? 20 : 24;
    const uint64_t field = direct ? data : r.size() + 32;  // the direct address, or the data's offset
    std::memcpy(&r[at], &field, is32 ? 4 : 8);
    r[at + (is32 ? 4 : 8)] = static_cast<uint8_t>(r.size());  // SenseInfoOffset
    r[7] = 24;                                                 // SenseInfoLength
    const uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    std::memcpy(&r[at + (is32 ? 8 : 12)], cdb, sizeof cdb);
    r.resize(r.size() + 32 + (direct ? 0 : 2048), 0);
    return r;
  };
  auto control = [](uint8_t pick, ULONG code, const std::vector<uint8_t>& r) {
    jov::wire::Writer w;
    w.U64(1);
    w.U32(code);
    w.U8(1);
    w.Bytes(r);
    w.U8(1);
    w.U32(static_cast<uint32_t>(r.size()));
    if (pick & 1) {
      w.U8(pick >> 1 & 1);
      if (pick & 2) {
        w.U64(0);
        w.U32(2048);
      } else {
        w.Bytes(std::vector<uint8_t>(2048));
      }
    }
    std::string bytes(1, static_cast<char>(pick));
    return bytes.append(w.bytes().begin(), w.bytes().end());
  };
  for (const bool is32 : {false, true}) {
    const uint8_t layout = is32 ? 4 : 0;
    const std::string form = is32 ? "-32" : "";
    Write("fuzz_host_control", "direct-inline" + form, control(layout | 1, IOCTL_SCSI_PASS_THROUGH_DIRECT, record(is32, true, 0x1000)));
    Write("fuzz_host_control", "direct-shared" + form, control(layout | 3, IOCTL_SCSI_PASS_THROUGH_DIRECT, record(is32, true, 0x1000)));
    Write("fuzz_host_control", "direct-address" + form, control(layout, IOCTL_SCSI_PASS_THROUGH_DIRECT, record(is32, true, 0x41414141)));
    Write("fuzz_host_control", "buffered" + form, control(layout, IOCTL_SCSI_PASS_THROUGH, record(is32, false, 0)));
  }
}

// Call channel slots (fuzz_call_slot): slot 0 of a one-page region, its header 16 bytes into the slot
// behind the region's 64-byte head; a call with parameters and bulk bytes, and one with nothing.
void CallSlotSeeds() {
  auto slot = [](const jov::CallHeader& header) {
    std::string bytes(4 + 4096, '\0');
    std::memcpy(bytes.data() + 4 + 64 + 16, &header, sizeof(header));
    std::memset(bytes.data() + 4 + 128, 'p', header.param_length);
    return bytes;
  };
  Write("fuzz_call_slot", "call", slot(jov::CallHeader{7, 12, 64, 200}));
  Write("fuzz_call_slot", "empty", slot(jov::CallHeader{}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  root = argv[1];
  UdfSeeds();
  VolumeSeeds();
  FsCacheSeeds();
  CartridgeMemorySeeds();
  RegistryStoreSeeds();
  HostControlSeeds();
  OtherSeeds();
  CallSlotSeeds();
  return 0;
}
