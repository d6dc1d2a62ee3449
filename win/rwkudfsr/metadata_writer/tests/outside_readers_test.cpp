// The disc after files were written through the driver and the volume metadata was flushed and closed,
// as outside UDF readers see it: the metadata file entries the flush wrote are well-formed Extended
// File Entries (their tags, their "PrevLoc" attribute, their allocation descriptors inside the
// partition), udfinfo reads the volume closed, and 7-Zip lists and extracts the files.
//
// 7-Zip reads the metadata partition only when the metadata file is one extent: a partial flush, which
// moves each changed sector of the metadata file to a new place, leaves it in several extents (valid
// UDF, read by udfinfo and by this driver), which 7-Zip refuses as an unsupported feature. A full flush
// writes the metadata file whole, in one extent, and 7-Zip reads that disc.
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "metadata_writer/volume_flush.h"
#include "structures/udf_crc.h"
#include "testing/format_fixture.h"
#include "testing/write_road_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr size_t kSector = 2048;
constexpr size_t kRubBytes = 65536;

uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16; }
uint64_t Get64(const Bytes& b, size_t at) { return Get32(b, at) | static_cast<uint64_t>(Get32(b, at + 4)) << 32; }

// What a reader of the exported image finds, read with nothing of the driver but the tag check.
class DiscImage {
 public:
  explicit DiscImage(const std::string& path) : in_(path, std::ios::binary) {}

  Bytes Sector(uint64_t lba) {
    Bytes b(kSector, 0);
    in_.seekg(static_cast<std::streamoff>(lba * kSector));
    in_.read(reinterpret_cast<char*>(b.data()), kSector);
    return b;
  }
  // The partition's start and length and the metadata partition map's file and mirror locations, from
  // the anchor and the main volume descriptor sequence.
  bool ReadVolume() {
    const Bytes anchor = Sector(256);
    if (Get16(anchor, 0) != 2) return false;
    const uint32_t length = Get32(anchor, 16), at = Get32(anchor, 20);
    Bytes lvd;
    for (uint32_t i = 0; i < length / kSector; ++i) {
      const Bytes d = Sector(at + i);
      const uint16_t id = Get16(d, 0);
      if (id == 5) {
        partitionStart = Get32(d, 188);
        partitionLength = Get32(d, 192);
      } else if (id == 6) {
        lvd = d;
      } else if (id == 8) {
        break;
      }
    }
    if (lvd.empty()) return false;
    for (size_t map = 440, n = 0; n < Get32(lvd, 268); ++n, map += lvd[map + 1]) {
      if (lvd[map] == 2 && std::memcmp(&lvd[map + 5], "*UDF Metadata Partition", 23) == 0) {
        metadataFile = Get32(lvd, map + 40);
        metadataMirror = Get32(lvd, map + 44);
        return true;
      }
    }
    return false;
  }

  uint32_t partitionStart = 0, partitionLength = 0, metadataFile = 0, metadataMirror = 0;

 private:
  std::ifstream in_;
};

// The checks an ECMA-167 reader makes of a metadata file's Extended File Entry; the extents it
// describes go to *Extents.
void ExpectValidMetadataEntry(const Bytes& fe, uint32_t location, uint8_t fileType, uint32_t partitionLength,
                              std::vector<std::pair<uint32_t, uint32_t>>* extents) {
  ASSERT_EQ(UdfCheckDescriptorTag(fe.data(), kSector), UdfTagState::Intact);
  EXPECT_EQ(Get16(fe, 0), 266);
  EXPECT_EQ(Get32(fe, 12), location);
  EXPECT_EQ(fe[27], fileType);
  const uint32_t lea = Get32(fe, 208), lad = Get32(fe, 212);
  EXPECT_EQ(lea % 4, 0u);
  ASSERT_LE(216 + lea + lad, kSector);
  EXPECT_EQ(Get16(fe, 10), 200 + lea + lad) << "the CRC covers the whole entry";
  if (lea) {
    // The header, then implementation-use attributes up to L_EA, each of a whole number of 4 bytes,
    // each with the checksum of its 48-byte header at the start of its implementation use.
    const Bytes header(fe.begin() + 216, fe.begin() + 216 + 24);
    EXPECT_EQ(UdfCheckDescriptorTag(header.data(), header.size()), UdfTagState::Intact);
    EXPECT_EQ(Get16(header, 0), 262);
    EXPECT_EQ(Get32(header, 12), location);
    EXPECT_EQ(Get32(header, 16), 24u);
    bool prevLoc = false;
    for (uint32_t at = 216 + 24; at < 216 + lea;) {
      const uint32_t length = Get32(fe, at + 8), use = Get32(fe, at + 12);
      ASSERT_GE(length, 48u + use);
      ASSERT_LE(at + length, 216 + lea);
      EXPECT_EQ(length % 4, 0u);
      EXPECT_EQ(Get32(fe, at), 2048u);
      uint16_t sum = 0;
      for (uint32_t i = 0; i < 48; ++i) sum = static_cast<uint16_t>(sum + fe[at + i]);
      EXPECT_EQ(Get16(fe, at + 48), sum);
      prevLoc |= std::memcmp(&fe[at + 17], "*Zarv JOVFS PrevLoc", 19) == 0;
      at += length;
    }
    EXPECT_TRUE(prevLoc);
  }
  // Short descriptors (the metadata partition's entries), every extent recorded, a whole number of
  // sectors and inside the partition; together they hold the information length.
  EXPECT_EQ(Get16(fe, 34) & 7, 0);
  ASSERT_EQ(lad % 8, 0u);
  uint64_t total = 0;
  for (uint32_t at = 216 + lea; at < 216 + lea + lad; at += 8) {
    const uint32_t length = Get32(fe, at), position = Get32(fe, at + 4);
    EXPECT_EQ(length >> 30, 0u) << "recorded and allocated";
    EXPECT_EQ(length % kSector, 0u);
    EXPECT_LE(uint64_t{position} + length / kSector, partitionLength);
    extents->emplace_back(position, length);
    total += length;
  }
  EXPECT_EQ(Get64(fe, 56), total);
}

class OutsideReadersTest : public WriteRoadFixture {
 protected:
  void SetUp() override {
    WriteRoadFixture::SetUp();
    vcb_ = MountFormatted();
    ASSERT_NE(vcb_, nullptr);
  }
  void TearDown() override {
    for (const auto& f : scratch_) std::filesystem::remove_all(f);
    WriteRoadFixture::TearDown();
  }
  std::filesystem::path Scratch(const std::string& what) {
    scratch_.push_back(std::filesystem::temp_directory_path() /
                       ("jov-readers-" + std::to_string(::getpid()) + "-" + std::to_string(scratch_.size()) + what));
    return scratch_.back();
  }

  // A directory with two files and an empty file at the root, written through the driver; the names
  // outside readers show, with their bytes.
  std::vector<std::pair<std::string, Bytes>> WriteTree() {
    std::vector<std::pair<std::string, Bytes>> files = {
        {"docs/a.bin", Pattern(2 * kRubBytes - 1000, 3)},
        {"docs/b.bin", Pattern(kRubBytes, 4)},
        {"empty.txt", {}},
    };
    HANDLE dir = nullptr;
    EXPECT_EQ(Create(u"\\docs", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
    Close(dir);
    for (const auto& [name, data] : files) {
      std::u16string path = u"\\" + jov::Utf8ToUtf16(name);
      std::replace(path.begin(), path.end(), u'/', u'\\');
      HANDLE file = nullptr;
      EXPECT_EQ(Create(path, &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
      if (!file) continue;
      if (!data.empty()) {
        EXPECT_EQ(Lay(file, static_cast<ULONG>((data.size() + kRubBytes - 1) / kRubBytes * 32)), STATUS_SUCCESS);
        EXPECT_EQ(Write(file, data, 0), STATUS_SUCCESS);
      }
      Close(file);
    }
    return files;
  }

  // The whole metadata partition written anew, as the track code asks for it.
  NTSTATUS FullFlush() {
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.Vcb = vcb_;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    ExAcquireResourceExclusiveLite(&vcb_->VcbResource, TRUE);
    ExAcquireResourceExclusiveLite(YmfsMetadataResource(vcb_), TRUE);
    vcb_->FsFlushPolicy = 2;
    const NTSTATUS status = RwkfsrStatusOf([&] {
      YmfsFlushVolumeMetadataSub(&context, vcb_, nullptr, FALSE, FALSE);
      return STATUS_SUCCESS;
    });
    vcb_->FsFlushPolicy = 0;
    ExReleaseResourceLite(YmfsMetadataResource(vcb_));
    ExReleaseResourceLite(&vcb_->VcbResource);
    return status;
  }

  std::string Export() {
    const auto file = Scratch(".img");
    drive_->ExportDisc(vcb_->LastWrittenSlot, file);
    return file.string();
  }

  // The extents of both metadata file entries of the image, each checked as a reader checks it.
  void ExpectValidMetadataEntries(const std::string& image, std::vector<std::pair<uint32_t, uint32_t>>* main) {
    DiscImage disc(image);
    ASSERT_TRUE(disc.ReadVolume());
    std::vector<std::pair<uint32_t, uint32_t>> mirror;
    {
      SCOPED_TRACE("metadata file");
      ExpectValidMetadataEntry(disc.Sector(disc.partitionStart + disc.metadataFile), disc.metadataFile, 250,
                               disc.partitionLength, main);
    }
    {
      SCOPED_TRACE("metadata mirror file");
      ExpectValidMetadataEntry(disc.Sector(disc.partitionStart + disc.metadataMirror), disc.metadataMirror, 251,
                               disc.partitionLength, &mirror);
    }
  }

  void ExpectUdfinfoReads(const std::string& image, size_t files, size_t dirs) {
    if (!HaveTool("udfinfo")) GTEST_SKIP() << "udfinfo missing";
    const auto [code, info] = Shell("udfinfo " + image);
    EXPECT_EQ(code, 0) << info;
    EXPECT_THAT(info, HasSubstr("integrity=closed"));
    EXPECT_THAT(info, HasSubstr("numfiles=" + std::to_string(files) + "\n"));
    EXPECT_THAT(info, HasSubstr("numdirs=" + std::to_string(dirs) + "\n"));
  }

  PVCB vcb_ = nullptr;
  std::vector<std::filesystem::path> scratch_;
};

// The partial flush of the cleaner: the new metadata file entries are well-formed and udfinfo reads
// the closed volume with its files.
TEST_F(OutsideReadersTest, APartialFlushWritesWellFormedMetadataEntries) {
  const auto files = WriteTree();
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  const std::string image = Export();
  std::vector<std::pair<uint32_t, uint32_t>> extents;
  ExpectValidMetadataEntries(image, &extents);
  EXPECT_GT(extents.size(), 1u) << "the changed sectors of the metadata file lie in new places";
  ExpectUdfinfoReads(image, files.size(), 2);
}

// After a full flush the metadata file is one extent; 7-Zip lists the tree with its sizes and extracts
// the bytes written. (It reports the exported disc with "Headers Error": after the last structure it
// reads it looks for the closing anchor among 1024 sectors, and the anchor lies at the end of the disc.)
TEST_F(OutsideReadersTest, AFullFlushIsReadBy7Zip) {
  const auto files = WriteTree();
  ASSERT_EQ(FullFlush(), STATUS_SUCCESS);
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  const std::string image = Export();
  std::vector<std::pair<uint32_t, uint32_t>> extents;
  ExpectValidMetadataEntries(image, &extents);
  EXPECT_EQ(extents.size(), 1u);
  ExpectUdfinfoReads(image, files.size(), 2);

  if (!HaveTool("7zz")) GTEST_SKIP() << "7zz missing";
  const auto [listCode, listing] = Shell("7zz l -slt " + image);
  EXPECT_THAT(listing, HasSubstr("Type = Udf"));
  EXPECT_THAT(listing, Not(HasSubstr("Unsupported")));
  EXPECT_THAT(listing, Not(HasSubstr("Unexpected end")));
  for (const auto& [name, data] : files) {
    EXPECT_THAT(listing, HasSubstr("Path = " + name + "\nFolder = -\nSize = " + std::to_string(data.size()) + "\n"));
  }
  const auto out = Scratch("-x");
  const auto [code, text] = Shell("7zz x -y -o" + out.string() + " " + image);
  EXPECT_THAT(text, Not(HasSubstr("Unsupported")));
  for (const auto& [name, data] : files) {
    std::ifstream in(out / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == data) << name;
  }
}

// A job of partial flushes (new files and folders, a rename, a deletion) leaves a volume that udfinfo
// and the driver's own readers after a reload read as they read the same tree written whole by a full
// flush: every file with its bytes, nothing of the renamed or deleted names, the same counts.
TEST_F(OutsideReadersTest, PartialFlushesLeaveTheTreeAFullFlushWrites) {
  Serve(IRP_MJ_SET_INFORMATION, YmfsFsdSetInformation, YmfsCommonSetInformation);
  auto files = WriteTree();
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  const auto writeNew = [&](const std::u16string& path, const Bytes& data) {
    HANDLE file = nullptr;
    ASSERT_EQ(Create(path, &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    ASSERT_EQ(Lay(file, static_cast<ULONG>((data.size() + kRubBytes - 1) / kRubBytes * 32)), STATUS_SUCCESS);
    ASSERT_EQ(Write(file, data, 0), STATUS_SUCCESS);
    Close(file);
  };
  HANDLE handle = nullptr;
  ASSERT_EQ(Create(u"\\docs\\sub", &handle, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  Close(handle);
  nextBlock_ = 0;
  ASSERT_NO_FATAL_FAILURE(writeNew(u"\\docs\\sub\\c.bin", Pattern(2 * kRubBytes - 3000, 5)));
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);

  ASSERT_EQ(Create(u"\\docs\\a.bin", &handle, FILE_OPEN, 0, DELETE | SYNCHRONIZE), STATUS_SUCCESS);
  const std::u16string target = u"\\??\\E:\\docs\\a-renamed.bin";
  std::vector<uint8_t> record(offsetof(FILE_RENAME_INFORMATION, FileName) + target.size() * sizeof(WCHAR), 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
  rename->FileNameLength = static_cast<ULONG>(target.size() * sizeof(WCHAR));
  std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(ZwSetInformationFile(handle, &iosb, record.data(), static_cast<ULONG>(record.size()),
                                 FileRenameInformation),
            STATUS_SUCCESS);
  Close(handle);
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);

  ASSERT_EQ(Create(u"\\empty.txt", &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                   DELETE | SYNCHRONIZE),
            STATUS_SUCCESS);
  Close(handle);
  nextBlock_ = 0;
  ASSERT_NO_FATAL_FAILURE(writeNew(u"\\docs\\d.bin", Pattern(kRubBytes - 300, 6)));
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS) << Info(vcb_);
  files = {{"docs/a-renamed.bin", files[0].second},
           {"docs/b.bin", files[1].second},
           {"docs/sub/c.bin", Pattern(2 * kRubBytes - 3000, 5)},
           {"docs/d.bin", Pattern(kRubBytes - 300, 6)}};

  // What the driver reads after a reload: every file's bytes, and no file at the old names.
  const auto expectTree = [&] {
    vcb_ = Remount();
    ASSERT_NE(vcb_, nullptr);
    for (const auto& [name, data] : files) {
      std::u16string path = u"\\" + jov::Utf8ToUtf16(name);
      std::replace(path.begin(), path.end(), u'/', u'\\');
      HANDLE file = nullptr;
      ASSERT_EQ(Create(path, &file, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE), STATUS_SUCCESS)
          << name;
      Bytes got(data.size() + 100);
      EXPECT_EQ(Read(file, &got, 0), STATUS_SUCCESS) << name;
      EXPECT_TRUE(got == data) << name;
      Close(file);
    }
    for (const std::u16string gone : {u"\\docs\\a.bin", u"\\empty.txt"}) {
      EXPECT_EQ(Create(gone, &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
                STATUS_OBJECT_NAME_NOT_FOUND);
    }
  };
  ExpectUdfinfoReads(Export(), files.size(), 3);
  ASSERT_NO_FATAL_FAILURE(expectTree());

  // The same tree written whole (a full flush needs a change to write: one more file).
  nextBlock_ = 0;
  ASSERT_NO_FATAL_FAILURE(writeNew(u"\\docs\\e.bin", Pattern(kRubBytes - 500, 7)));
  files.push_back({"docs/e.bin", Pattern(kRubBytes - 500, 7)});
  ASSERT_EQ(FullFlush(), STATUS_SUCCESS);
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  ExpectUdfinfoReads(Export(), files.size(), 3);
  ASSERT_NO_FATAL_FAILURE(expectTree());
}

}  // namespace
