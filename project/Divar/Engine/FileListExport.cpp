#include "FileListExport.h"

#include <QBuffer>
#include <QStringEncoder>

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

// The rows as text, handed to the device (when there is one) in UTF-16 LE after a byte-order mark,
// a chunk at a time rather than the whole file at the end.
class Rows {
 public:
  explicit Rows(QIODevice* device) : device_(device) {}
  QString& text() { return text_; }
  void rowEnded() {
    if (device_ && text_.size() >= kChunk) flush();
  }
  // False once a write to the device failed.
  bool flush() {
    if (!device_) return true;
    const QByteArray bytes = encoder_.encode(text_);
    text_.clear();
    written_ = written_ && device_->write(bytes) == bytes.size();
    return written_;
  }

 private:
  static constexpr qsizetype kChunk = 1 << 16;
  QIODevice* const device_;
  QString text_;
  QStringEncoder encoder_{QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom};
  bool written_ = true;
};

void appendRow(Rows& rows, const FileTreeNode& node, const QString& name, const QString& prefix,
               const CartridgeValues& values) {
  static const JOVFileAttribute kNone;
  const JOVFileAttribute& attribute = node.attribute ? *node.attribute : kNone;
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
  QString& out = rows.text();
  for (int i = 0; i < 33; ++i) {
    if (i > 0) out += u',';
    out += columns[i];
  }
  out += QStringLiteral("\r\n");
  rows.rowEnded();
}

QString nameOf(const FileTreeNode& node) { return QString::fromStdU16String(node.path.getPath()); }

// A folder's entries, then each subfolder's subtree.
void appendSubtree(Rows& rows, std::span<const FileTreeNode> children, const QString& prefix,
                   const CartridgeValues& values) {
  for (const FileTreeNode& child : children) appendRow(rows, child, nameOf(child), prefix, values);
  for (const FileTreeNode& child : children) {
    if (child.path.isDir()) appendSubtree(rows, child.children, prefix + nameOf(child) + u'/', values);
  }
}

void appendAll(Rows& rows, const std::vector<FileTreeNode>& tree, const CartridgeValues& values) {
  rows.text() = QString::fromLatin1(kHeader) + QStringLiteral("\r\n");
  if (tree.empty()) return;
  const QString root = QStringLiteral("/");
  appendRow(rows, tree.front(), QString(), root, values);
  appendSubtree(rows, std::span<const FileTreeNode>(tree).subspan(1), root, values);
}

}  // namespace

QString capacityText(uint64_t bytes) {
  const uint64_t mebibytes = bytes / 1048576;
  const uint64_t hundredths = mebibytes * 100 / 1024;
  return QString::asprintf("%.2fGB", static_cast<double>(hundredths) / 100.0);
}

QString text(const std::vector<FileTreeNode>& tree, const CartridgeValues& values) {
  Rows rows(nullptr);
  appendAll(rows, tree, values);
  return std::move(rows.text());
}

bool write(const std::vector<FileTreeNode>& tree, const CartridgeValues& values, QIODevice& device) {
  Rows rows(&device);
  appendAll(rows, tree, values);
  return rows.flush();
}

QByteArray bytes(const std::vector<FileTreeNode>& tree, const CartridgeValues& values) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  write(tree, values, buffer);
  return bytes;
}

}  // namespace FileListExport
