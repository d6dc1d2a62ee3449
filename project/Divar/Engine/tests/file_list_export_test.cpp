// The cartridge file list's text: the header, the row order and the columns.
#include <gtest/gtest.h>

#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FileListExport.h"
#include "testsupport/build_paths.h"

namespace {

FileTreeNode Node(const std::u16string& name, bool folder, uint64_t size = 0, std::vector<FileTreeNode> children = {}) {
  FileTreeNode node{JOVPath(name), JOVFileAttribute{}, std::move(children)};
  node.path.setDir(folder);
  node.attribute->size = size;
  node.attribute->lastWriteTime = QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7));
  node.attribute->creationTime = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
  if (!folder) {
    node.attribute->hashText = QStringLiteral("0123456789abcdef0123456789abcdef");
    node.attribute->discText = QStringLiteral("1-2");
  }
  return node;
}

// The fields of one line as a spreadsheet reads them (quoted fields with doubled quotes).
QStringList Fields(const QString& line) {
  QStringList fields{QString()};
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted && c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
      fields.back() += c;
      ++i;
    } else if (c == u'"') {
      quoted = !quoted;
    } else if (c == u',' && !quoted) {
      fields << QString();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

QStringList Lines(const QString& text) {
  EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
  QStringList lines = text.split(QStringLiteral("\r\n"));
  lines.removeLast();
  return lines;
}

const FileListExport::CartridgeValues kValues{QStringLiteral("SN-K300"), QStringLiteral("0.00GB"),
                                              QStringLiteral("1.50GB"), QStringLiteral("VOL")};

TEST(FileListExport, TheHeaderAndTheRootRowOfAnEmptyCartridge) {
  const QString text = FileListExport::text({Node(u"\\", true)}, kValues);
  EXPECT_EQ(text, QStringLiteral(
                      "CartridgeID,CartridgeTitle,Serial,ArchiveLocation,ModifiedDate,Administrator,UsedCapacity,"
                      "TotalCapacity,ItemCount,CartridgeDescription,ContentID,Filename,CreationDate,RegisteredDate,"
                      "ArchiveTitle,FileSize,Length,MediaType,FrameSize,Codec,Bitrate,FPS,AudioChannel,SamplingRate,"
                      "Creator,Location,Copyright,FileDescription,Md5,FileAlias,FilePath,DiscNumber,VolumeLabel\r\n"
                      ",,SN-K300,,2026/12/14 09:05:07,,0.00GB,1.50GB,,,,,2026/01/02 03:04:05,,,,,,,,,,,,,,,,,,/,,VOL\r\n"));
}

TEST(FileListExport, AFoldersEntriesComeBeforeItsSubfolders) {
  const QString text = FileListExport::text(
      {Node(u"\\", true),
       Node(u"A", true, 0, {Node(u"x.txt", false, 500), Node(u"S", true, 0, {Node(u"deep", false, 1)})}),
       Node(u"b.txt", false, 1572864)},
      kValues);
  const QStringList lines = Lines(text);
  QStringList paths;
  for (const QString& line : lines.mid(1)) {
    const QStringList fields = Fields(line);
    ASSERT_EQ(fields.size(), 33) << line.toStdString();
    paths << fields[30] + u' ' + fields[11] + u' ' + fields[15] + u' ' + fields[28].left(4) + u' ' + fields[31];
  }
  EXPECT_EQ(paths, QStringList({"/    ", "/A A   ", "/b.txt b.txt 1.5MB 0123 1-2", "/A/x.txt x.txt 0.4KB 0123 1-2",
                                "/A/S S   ", "/A/S/deep deep 0.0KB 0123 1-2"}));
}

// Commas, quotes and control characters in names and cartridge values.
TEST(FileListExport, QuotingAndControlCharacters) {
  const FileListExport::CartridgeValues values{QStringLiteral("S,1"), QString(), QString(), QStringLiteral("V\"L")};
  const QString text = FileListExport::text(
      {Node(u"\\", true), Node(u"a,b", true, 0, {Node(u"c.txt", false, 1)}), Node(u"a,b.txt", false, 1),
       Node(u"t\tab\x7f", false, 1), Node(u"say \"hi\"", false, 1)},
      values);
  const QStringList lines = Lines(text);
  ASSERT_EQ(lines.size(), 7);
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral(",,\"S,1\",,")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",/,,\"V\"\"L\"")));
  EXPECT_TRUE(lines[3].contains(QStringLiteral(",\"a,b.txt\",")));
  EXPECT_TRUE(lines[3].contains(QStringLiteral(",\"/a,b.txt\",")));
  EXPECT_TRUE(lines[6].contains(QStringLiteral(",c.txt,")));
  EXPECT_TRUE(lines[6].contains(QStringLiteral(",\"/a,b/c.txt\",")));
  const QStringList tab = Fields(lines[4]);
  EXPECT_EQ(tab[11], QStringLiteral("t_ab_"));
  EXPECT_EQ(tab[30], QStringLiteral("/t_ab_"));
  const QStringList quote = Fields(lines[5]);
  ASSERT_EQ(quote.size(), 33);
  EXPECT_EQ(quote[11], QStringLiteral("say \"hi\""));
  EXPECT_EQ(quote[30], QStringLiteral("/say \"hi\""));
  EXPECT_EQ(quote[6], QString()) << "no capacities";
}

// Whole files compared byte for byte with the files in tests/golden/file_list (JOV_UPDATE_GOLDEN=1
// writes them anew from the code; read the difference before committing it).
struct GoldenCase {
  const char* file;
  std::vector<FileTreeNode> tree;
  FileListExport::CartridgeValues values;
};

TEST(FileListExport, FilesMatchTheirGoldenCopies) {
  const FileListExport::CartridgeValues quotedValues{QStringLiteral("S,1"), QStringLiteral("0.00GB"),
                                                     QStringLiteral("1.50GB"), QStringLiteral("V,\"L")};
  const GoldenCase cases[] = {
      {"empty.csv", {Node(u"\\", true)}, kValues},
      // A is listed before b.txt: its row comes first, its own x.txt after b.txt. Sizes 0.4KB and 1.5MB.
      {"order_and_sizes.csv",
       {Node(u"\\", true), Node(u"A", true, 0, {Node(u"x.txt", false, 500)}), Node(u"b.txt", false, 1572864)},
       kValues},
      // A comma quotes the name and the path; a folder "a,b" quotes the paths below it, not the names.
      {"quoting.csv",
       {Node(u"\\", true), Node(u"a,b", true, 0, {Node(u"c.txt", false, 1), Node(u"d", true, 0, {Node(u"e", false, 2)})}),
        Node(u"a,b.txt", false, 1), Node(u"say \"hi\"", false, 3)},
       quotedValues},
      {"control_characters.csv", {Node(u"\\", true), Node(u"t\tab", false, 1), Node(u"del\x7f", true)}, kValues},
      // No serial and no capacities: empty columns. A folder the driver could not list keeps no rows.
      {"no_values_and_an_unlisted_folder.csv",
       {Node(u"\\", true), Node(u"unlisted", true), Node(u"z", false, 1048576)},
       {QString(), QString(), QString(), QString()}},
  };
  const std::filesystem::path folder = jov::testing::SourcePath("project/Divar/Engine/tests/golden/file_list");
  const bool update = std::getenv("JOV_UPDATE_GOLDEN") != nullptr;
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.file);
    const QByteArray bytes = FileListExport::bytes(c.tree, c.values);
    if (update) std::ofstream(folder / c.file, std::ios::binary).write(bytes.constData(), bytes.size());
    std::ifstream in(folder / c.file, std::ios::binary);
    ASSERT_TRUE(in) << "no golden file";
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.toStdString(), golden) << FileListExport::text(c.tree, c.values).toStdString();
  }
}

TEST(FileListExport, CapacityTexts) {
  EXPECT_EQ(FileListExport::capacityText(1610612736), QStringLiteral("1.50GB"));
  EXPECT_EQ(FileListExport::capacityText(5ull * 1048576), QStringLiteral("0.00GB"));
  EXPECT_EQ(FileListExport::capacityText(1048576ull * 1023), QStringLiteral("0.99GB"));
  EXPECT_EQ(FileListExport::capacityText(300ull << 30), QStringLiteral("300.00GB"));
}

}  // namespace
