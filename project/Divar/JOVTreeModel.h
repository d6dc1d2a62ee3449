// The model behind the cartridge tree: one top-level item "Velarion Drives", under it one item per
// cartridge drive the Divar may use, under each drive the folders of its cartridge, listed folder by
// folder through a searcher when the user expands an item. It follows the engine's drive and medium
// signals, keeps expanded folders current from the change sets the searchers compute, and gives drag
// data for cartridge paths. Only folders (and links to folders) become rows.
//
// Everything runs on the user-interface thread except getDiffInfo, which a searcher calls on its own
// thread: it takes the folder's child names on the user-interface thread and gives up when the
// searcher is interrupted. Parts of a change set that arrive from a searcher the model no longer
// knows (the folder was collapsed or removed) are dropped, their locks released.
#pragma once

#include <QIcon>
#include <QMimeData>
#include <QModelIndex>
#include <QString>

#include <map>
#include <memory>
#include <vector>

#include "JOVExplorerSettings.h"
#include "JOVFilerDirModel.h"
#include "JOVTreeItem.h"

class JOVTreeView;

class JOVTreeModel : public JOVFilerDirModel, public ISearcherUpdate {
  Q_OBJECT
 public:
  // The sort key of the tree proxies.
  static constexpr int SortRole = 14;

  explicit JOVTreeModel(QObject* parent = nullptr);
  // With the master settings given (the admission of Fibre Channel drives) instead of the engine's.
  JOVTreeModel(const JOVExplorerMasterSetting& setting, QObject* parent);
  ~JOVTreeModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

  // Letter case ignored, doubled and trailing "/" ignored; "\" is read as "/".
  QModelIndex indexByPath(const QString& path) override;
  JOVTreeItem* getItem(const QModelIndex& index) const;
  std::shared_ptr<JOVTreeItemDynamicLoad> getSharedItem(const QModelIndex& index) const;
  QString getPath(const QModelIndex& index) const;
  void cacheChildren(const QModelIndex& index);
  void unloadChildren(const QModelIndex& index);
  void updateVolumeLabel(const QModelIndex& index);

  bool isOperationalJOVDriveModel(const std::shared_ptr<JOVDriveObjectProxy>& proxy) const;
  bool isOperationalJOVDriveModel(const QString& driveName) const;

  // ---- Updates ----
  int kind() override { return CartridgeFolders; }
  bool getDiffInfo(std::shared_ptr<DirectoryInformation>& listing,
                   std::shared_ptr<DirectoryChangedInfomation>& changes) override;
  void updateModel(const DirectoryChangedInfomation& changes);
  // True when the listing removed folders.
  bool updateModel(const DirectoryInformation& listing);
  void makeDirectoryChangedInfo(const DirectoryInformation& listing, QStringList names,
                                DirectoryChangedInfomation& changes);
  void reqAdd(const Searcher* searcher);
  // True when the update of the folder may run now; else it waits (the latest one) or is refused.
  bool reqUpdate(JOVTreeView* view, std::shared_ptr<JOVDriveObjectProxy> proxy, const QString& path);
  void reqIfWait(const Searcher* searcher);
  void regDel(const Searcher* searcher);
  // Hands a folder's fresh listing to the searchers of that folder.
  void updateReq(std::shared_ptr<DirectoryInformation> listing);

  struct RequestState {
    QString pendingPath;
    bool busy = false;
    JOVTreeView* view = nullptr;
    std::shared_ptr<JOVDriveObjectProxy> proxy;
  };
  const std::map<const Searcher*, RequestState>& requestStates() const { return states; }

 signals:
  void directoryChanged(QString path);

 public slots:
  void on_driveConnected(JOVExplorerLib::STRING drive);
  void on_driveDisconnected(JOVExplorerLib::STRING drive);
  void on_mediaEject(JOVExplorerLib::STRING drive);
  void on_mediaInject(JOVExplorerLib::STRING drive);
  void on_volumenameChange(JOVExplorerLib::STRING before, JOVExplorerLib::STRING after);
  void on_driveIconStatusChange(JOVExplorerLib::STRING drive);
  void on_driveNodeNameUpdate(std::shared_ptr<JOVDriveObjectProxy> proxy);
  void on_append_filesJOV(QList<JOVEntry> entries);
  void notifyDiffJOVSlot(std::shared_ptr<DirectoryChangedInfomation> diffInfo, std::shared_ptr<JOVUtil::Lock> lockObject);
  void notifyDiffEndSlot();
  void on_search_finishedTreeSlot();
  void on_search_interruptedTreeSlot();

 private:
  // Appends the drive once (rows announced with `announce`); refused drives add nothing.
  void addDrive(const std::shared_ptr<JOVDriveObjectProxy>& proxy, bool announce = false);
  // Removes the drive items whose root is `drive` (or empty), their searches stopped first.
  void removeDriveItems(const QString& drive);
  QModelIndex drivesIndex() const { return index(0, 0); }
  void logLine(const char16_t* function, const char16_t* format) const;
  template <typename... A>
  void logLine(const char16_t* function, const char16_t* format, const A&... args) const;

  std::shared_ptr<JOVTreeItem> rootItem;
  std::shared_ptr<JOVTreeItem> drivesItem;
  QIcon folderIcon, folderLinkIcon, discIcon, noMediaIcon, cautionIcon, unavailableIcon;
  JOVExplorerMasterSetting masterSetting;
  std::map<const Searcher*, RequestState> states;
};
