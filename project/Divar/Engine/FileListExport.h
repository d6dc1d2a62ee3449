// The cartridge file list's text: a header and one row of 33 comma-separated columns per folder or
// file, a folder's own entries before those of its subfolders.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <vector>

#include "JOVDriveListing.h"

namespace FileListExport {

// The cartridge's values repeated in every row.
struct CartridgeValues {
  QString serial;
  QString usedCapacity;
  QString totalCapacity;
  QString volumeLabel;
};

// "%.2fGB" of the whole mebibytes of `bytes`, cut off after two decimals.
QString capacityText(uint64_t bytes);
// The header line and the rows of `tree` (its first element the root folder, then the root's
// entries, each folder with its children), every line ending in CR LF.
QString text(const std::vector<FileTreeNode>& tree, const CartridgeValues& values);
// Writes the file to `device`: text() in UTF-16 LE after the byte-order mark FF FE, a chunk at a
// time; false when a write failed.
bool write(const std::vector<FileTreeNode>& tree, const CartridgeValues& values, QIODevice& device);
// The file's bytes, as write() gives them.
QByteArray bytes(const std::vector<FileTreeNode>& tree, const CartridgeValues& values);

}  // namespace FileListExport
