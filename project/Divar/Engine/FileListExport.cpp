#include "FileListExport.h"

#include <span>

#include "SizeText.h"

namespace FileListExport {
namespace {

constexpr char kHeader[] =
    "CartridgeID,CartridgeTitle,Serial,ArchiveLocation,ModifiedDate,Administrator,UsedCapacity,TotalCapacity,"
    "ItemCount,CartridgeDescription,ContentID,Filename,CreationDate,RegisteredDate,ArchiveTitle,FileSize,Length,"
    "MediaType,FrameSize,Codec,Bitrate,FPS,AudioChannel,SamplingRate,Creator,Location,Copyright,FileDescription,"
    "Md5,FileAlias,FilePath,DiscNumber,VolumeLabel";

// Control characters would break the row apart in a spreadsheet: each becomes "_".
QString cleaned(QString text) {
  for (QChar& c : text) {
    if ((c.unicode() >= 0x01 && c.unicode() <= 0x1F) || c.unicode() == 0x7F) c = u'_';
  }
  return text;
}

// A field holding a comma or a double quote goes in double quotes, its own quotes doubled (names on
// this system may hold '"').
QString field(const QString& text) {
  if (!text.contains(u',') && !text.contains(u'"')) return text;
  QString quoted = text;
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

QString date(const QDateTime& time) { return time.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")); }

void appendRow(QString& out, const FileTreeNode& node, const QString& name, const QString& prefix,
               const CartridgeValues& values) {
  const JOVFileAttribute attribute = node.attribute.value_or(JOVFileAttribute{});
  const QString cleanName = cleaned(name);
  QString columns[33];
  columns[2] = field(values.serial);
  columns[4] = date(attribute.lastWriteTime);
  columns[6] = values.usedCapacity;
  columns[7] = values.totalCapacity;
  columns[11] = field(cleanName);
  columns[12] = date(attribute.creationTime);
  if (!node.path.isDir()) columns[15] = makeSizeTextEx(attribute.size, false, 1, false);
  columns[28] = attribute.hashText;
  columns[30] = field(cleaned(prefix) + cleanName);
  columns[31] = attribute.discText;
  columns[32] = field(values.volumeLabel);
  for (int i = 0; i < 33; ++i) {
    if (i > 0) out += u',';
    out += columns[i];
  }
  out += QStringLiteral("\r\n");
}

QString nameOf(const FileTreeNode& node) { return QString::fromStdU16String(node.path.getPath()); }

// A folder's entries, then each subfolder's subtree.
void appendSubtree(QString& out, std::span<const FileTreeNode> children, const QString& prefix,
                   const CartridgeValues& values) {
  for (const FileTreeNode& child : children) appendRow(out, child, nameOf(child), prefix, values);
  for (const FileTreeNode& child : children) {
    if (child.path.isDir()) appendSubtree(out, child.children, prefix + nameOf(child) + u'/', values);
  }
}

}  // namespace

QString capacityText(uint64_t bytes) {
  const uint64_t mebibytes = bytes / 1048576;
  const uint64_t hundredths = mebibytes * 100 / 1024;
  return QString::asprintf("%.2fGB", static_cast<double>(hundredths) / 100.0);
}

QString text(const std::vector<FileTreeNode>& tree, const CartridgeValues& values) {
  QString out = QString::fromLatin1(kHeader) + QStringLiteral("\r\n");
  if (tree.empty()) return out;
  const QString root = QStringLiteral("/");
  appendRow(out, tree.front(), QString(), root, values);
  appendSubtree(out, std::span<const FileTreeNode>(tree).subspan(1), root, values);
  return out;
}

}  // namespace FileListExport
