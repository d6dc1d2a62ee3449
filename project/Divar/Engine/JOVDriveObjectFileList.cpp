// The export of a cartridge's file list.
#include <QFileDevice>
#include <QSaveFile>

#include "DivarLog.h"
#include "FileListExport.h"
#include "JOVDriveObject.h"
#include "JOVHostPath.h"

namespace {

constexpr const char16_t* kSource = u"JOVDriveObject";
constexpr const char16_t* kFunction = u"JOVDriveObject::fileList";

// Collects listed entries as tree nodes.
class TreeCollector : public JOVDriveObject::ChildCollector {
 public:
  explicit TreeCollector(std::vector<FileTreeNode>& nodes) : nodes_(nodes) {}
  void reserve(size_t count) override { nodes_.reserve(count); }
  void add(JOVPath path, JOVFileAttribute attribute) override {
    nodes_.push_back(FileTreeNode{std::move(path), std::move(attribute), {}});
  }

 private:
  std::vector<FileTreeNode>& nodes_;
};

}  // namespace

bool JOVDriveObject::fileList(const QString& target) {
  std::unique_lock running(fileListMutex, std::try_to_lock);
  if (!running.owns_lock()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"an export of this drive is running");
    return false;
  }
  FileListExport::CartridgeValues values;
  values.volumeLabel = QString::fromStdU16String(getVolumeLabel());
  std::string serial;
  if (getMediaSerialNumber(serial)) values.serial = QString::fromStdString(serial);
  uint64_t total = 0, free = 0;
  if (getCapacityBytes(total, free, true, false)) {
    values.usedCapacity = FileListExport::capacityText(total - std::min(free, total));
    values.totalCapacity = FileListExport::capacityText(total);
  }

  std::vector<FileTreeNode> tree;
  {
    TreeCollector collector(tree);
    if (!getChild(u"\\", collector, true, true, true)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"getChild error");
      return false;
    }
  }
  if (tree.empty()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"getChild error root not found");
    return false;
  }
  // Depth first; a folder that cannot be listed keeps no children.
  const std::function<void(FileTreeNode&, const std::u16string&)> fill = [&](FileTreeNode& folder,
                                                                            const std::u16string& path) {
    TreeCollector collector(folder.children);
    if (!getChild(path, collector, true, true, false)) folder.children.clear();
    for (FileTreeNode& child : folder.children) {
      if (child.path.isDir()) fill(child, path + u'\\' + child.path.getPath());
    }
  };
  for (size_t i = 1; i < tree.size(); ++i) {
    if (tree[i].path.isDir()) fill(tree[i], u"\\" + tree[i].path.getPath());
  }

  // Written beside the target under a temporary name and renamed over it once complete: a failed
  // export leaves no partial file under the user's name.
  QSaveFile file(JOVUtil::toHostPath(target));
  if (!file.open(QIODevice::WriteOnly)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"open file error. path=%ls, QFileError=%hs",
              target.toStdU16String().c_str(), file.errorString().toStdString().c_str());
    return false;
  }
  if (!FileListExport::write(tree, values, file) || !file.commit()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"open file error. path=%ls, QFileError=%hs",
              target.toStdU16String().c_str(), file.errorString().toStdString().c_str());
    return false;
  }
  return true;
}
