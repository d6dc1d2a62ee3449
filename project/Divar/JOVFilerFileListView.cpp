#include "JOVFilerFileListView.h"

#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>

#include <algorithm>

#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVFilerShell.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"
#include "SizeText.h"
#include "win32/network.h"

namespace {

constexpr const char16_t* kSource = u"JOVFilerFileListView";

std::u16string wide(const QString& text) { return text.toStdU16String(); }

void logInfo(const char16_t* function, const char16_t* text) { DIVAR_LOG(DivarLog::kInfo, kSource, function, text); }

void logPath(const char16_t* function, const char16_t* format, const QString& path) {
  DIVAR_LOG(DivarLog::kInfo, kSource, function, format, wide(path));
}

JOVExplorerEngine& engine() { return *JOVExplorerEngine::getJOVExplorerEngine(); }

// The parent a view leaves a folder for: "C:/data" gives "C:/", a name without a slash a lone slash,
// a folder ending in "/" or directly under "/" none.
QString parentOfEditedFolder(const QString& folder) {
  const int slash = folder.lastIndexOf(u'/');
  if (slash == folder.size() - 1 || slash <= 0) return slash == -1 ? QStringLiteral("/") : QString();
  QString parent = folder.left(slash);
  if (!parent.contains(u'/')) parent += u'/';
  return parent;
}

}  // namespace

JOVFilerFileListView::JOVFilerFileListView(QWidget* parent)
    : QTableView(parent),
      proxy_(std::make_shared<FileListSortFilterProxyModel>()),
      sizeDelegate(std::make_shared<JOVFilerListViewSizeItemDelegate>()),
      localHits(std::make_shared<SearcherSignalDelayAdapter>()),
      cartridgeHits(std::make_shared<SearcherSignalDelayAdapter>()) {
  setItemDelegateForColumn(3, sizeDelegate.get());
  sortByColumn(0, Qt::AscendingOrder);
  horizontalHeader()->setSectionsMovable(true);

  ColumnsSetting columns = engine().getColumnsSetting();
  if (columns.FileListViewColumnsOrder.size() != kColumns || columns.FileListViewColumnsWidth.size() != kColumns) {
    columns = engine().getDefaultColumnsSetting();
    engine().setColumnsSetting(columns);
  }
  columnOrder = JOVUtil::stringListToIntList(columns.FileListViewColumnsOrder);
  columnWidths = JOVUtil::stringListToIntList(columns.FileListViewColumnsWidth);
  if (widenDefaultWidths()) storeColumns(false, true);

  connect(JOVFilerInformationBroadcaster::getInstance(), &JOVFilerInformationBroadcaster::refreshFTPHostNotify, this,
          &JOVFilerFileListView::on_refreshFTPHosts);
  scrollBar = verticalScrollBar();
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  connect(this, &QAbstractItemView::activated, this, &JOVFilerFileListView::on_active_item_changed);
  listingPaint = new QTimer(this);
  listingPaint->setInterval(kListingPaintMs);
  connect(listingPaint, &QTimer::timeout, this, [this] {
    viewport()->setUpdatesEnabled(true);
    viewport()->repaint();
    viewport()->setUpdatesEnabled(false);
  });
}

// A folder's rows come in batches of a few entries: painting after each batch took most of a large
// folder's listing. While it lasts, the rows' area paints every kListingPaintMs, and once more at its
// end. Only the viewport holds back: a window shown while a listing runs still paints its frame and
// header, and its first exposure is not lost.
void JOVFilerFileListView::setListingActive(bool active) {
  listingActive = active;
  if (active == listingPaint->isActive()) return;
  if (active) {
    viewport()->setUpdatesEnabled(false);
    listingPaint->start();
  } else {
    listingPaint->stop();
    viewport()->setUpdatesEnabled(true);
    viewport()->update();
  }
}

JOVFilerFileListView::~JOVFilerFileListView() {
  if (searcher) searcher->interrupt();
  setModel(nullptr);
}

// ---- Switching location ----------------------------------------------------------------------------

// The network resource of an "smb://" location connected interactively (the platform may ask for the
// user's credentials); false when it cannot be.
bool JOVFilerFileListView::connectNetworkFolder(const QString& path) {
  static const QRegularExpression smb(QStringLiteral("^smb://.+"));
  // The remote name in Windows form: smb:\\server\share...
  std::u16string remote =
      smb.match(QString(path).replace(u'\\', u'/')).captured().replace(u'/', u'\\').toStdU16String();
  NETRESOURCEW resource{};
  resource.dwType = RESOURCETYPE_ANY;
  resource.lpRemoteName = remote.data();
  const DWORD result = WNetAddConnection2W(&resource, nullptr, nullptr, CONNECT_INTERACTIVE);
  if (result != NO_ERROR) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVFilerFileListView::setRootPath", u"WNetAddConnection2 %s error=%lu",
              remote, static_cast<unsigned long>(result));
  }
  return result == NO_ERROR;
}

void JOVFilerFileListView::setRootPath(QString path, bool isEmitUpdateRootPath, bool isNotSymLink) {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::setRootPath";
  logPath(kFunction, u"%s", path);
  const bool alwaysReload = path.startsWith(u"ftp://") && path.endsWith(u'/');
  if (!alwaysReload && path == rootPath) {
    logPath(kFunction, u"%s ignored becase current", path);
    return;
  }
  // The location is taken only once the switch goes ahead: a refused switch leaves the same request
  // possible later.
  if (JOVUtil::isSmbPath(path) && !connectNetworkFolder(path)) return;
  if (state() == QAbstractItemView::EditingState) {
    logInfo(kFunction, u"cancel. editing state now.");
    return;
  }
  rootPath = path;
  const int mode = viewMode;
  if (mode == LocalFolder || mode == CartridgeFolder || mode == LocalSearch || mode == CartridgeSearch ||
      mode == FtpFolder) {
    disconnectSignals_foundFile();
    disconnectSignals_interruptSearch();
    if (searcher) {
      logInfo(kFunction, u"interrupt current search");
      searcher->interrupt();
      logInfo(kFunction, u"interrupt current search done, etc.");
    }
    logInfo(kFunction, u"emit this->on_search_interrupted()");
    on_search_interrupted();
    logInfo(kFunction, u"emit this->directoryListBySearch_finish()");
    emit directoryListBySearch_finish();
  }
  if (mode != NoLocation) {
    saveColumnLayout();
    disconnectHeader();
  }
  setModel(nullptr);
  refreshListView(path, isNotSymLink);
  if (isEmitUpdateRootPath) emit on_update_rootPath(path);
  setSortingEnabled(true);
  proxy_->sort(horizontalHeader()->sortIndicatorSection(), horizontalHeader()->sortIndicatorOrder());
  restoreColumnLayout();
  emit pathLocationChanged(path);

  const int newMode = viewMode;
  if (newMode == LocalFolder || newMode == CartridgeFolder || newMode == FtpFolder) {
    logInfo(kFunction, u"start to search");
    emit directoryListBySearch_start();
    startToSearch();
  }
  connectHeader();
}

void JOVFilerFileListView::startToSearch() {
  if (!searcher) return;
  model_->setSearching(true);
  connectSignals_foundFile();
  logInfo(u"JOVFilerFileListView::startToSearch", u"findFilesStart()");
  setListingActive(true);
  const int mode = viewMode;
  searcher->findFiles(0, mode == LocalFolder || mode == CartridgeFolder ? this : nullptr);
}

void JOVFilerFileListView::refreshListView(QString path, bool isNotSymLink) {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::refreshListView";
  logPath(kFunction, u"%s start", path);
  proxy_->setDynamicSortFilter(false);
  std::shared_ptr<JOVFilerFileListModel> next;
  std::shared_ptr<Searcher> nextSearcher;
  int mode = LocalFolder;
  if (path.startsWith(u":JOVDriveRoot:")) {
    next = std::make_shared<DriveListTableModel>(path, nullptr);
    mode = CartridgeDrives;
  } else if (path.startsWith(u":LocalDriveRoot:")) {
    next = std::make_shared<DriveListTableModel_Local>(path, nullptr);
    mode = LocalDrives;
  } else if (path.startsWith(u":DesktopRoot:")) {
    // The desktop folder is listed like any local folder.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    nextSearcher = engine().createSearcher({QDir::toNativeSeparators(JOVUtil::fromHostPath(desktop))},
                                           QStringLiteral("*"), true);
    next = makeLocalModel(desktop);
    proxy_->setDynamicSortFilter(true);
  } else if (path.startsWith(u"ftp://")) {
    nextSearcher = engine().createSearcher({path}, QStringLiteral("*"), true);
    next = std::make_shared<FileListFTPTableModel>(path, nullptr);
    mode = FtpFolder;
  } else if (path.startsWith(u":FTPRoot:")) {
    next = std::make_shared<FTPSiteListTableModel>(path, nullptr);
    mode = FtpSites;
  } else {
    QString listed = path;
    if (!isNotSymLink) {
      const JOVUtil::LinkInfo link = JOVUtil::getLinkInfo(path);
      if ((link.symbolicLink || link.shortcut) && link.targetIsFolder) listed = link.target;
    }
    const QString listingRoot = QDir::toNativeSeparators(listed);
    std::shared_ptr<JOVDriveObjectProxy> drive;
    if (isJOVDrivePath(listed, drive)) {
      nextSearcher = engine().createSearcher({listingRoot}, QStringLiteral("*"), false);
      auto cartridge = std::make_shared<FileListJOVTableModel>(listed, drive, nullptr);
      connect(cartridge.get(), &FileListJOVTableModel::directoryUpdatedListSignal, this,
              &JOVFilerFileListView::directoryUpdatedListSlot);
      connect(cartridge.get(), &FileListJOVTableModel::on_contextMenuChange, this,
              &JOVFilerFileListView::on_contextMenuChange);
      next = cartridge;
      mode = CartridgeFolder;
    } else {
      nextSearcher = engine().createSearcher({listingRoot}, QStringLiteral("*"), true);
      next = makeLocalModel(path);
    }
    proxy_->setDynamicSortFilter(true);
  }
  searcher = std::move(nextSearcher);
  viewMode = mode;
  proxy_->setSourceModel(next.get());
  setModel(proxy_.get());
  logPath(kFunction, u"%s end", path);
  model_ = std::move(next);
}

std::shared_ptr<JOVFilerFileListModel> JOVFilerFileListView::makeLocalModel(const QString& path) {
  auto local = std::make_shared<FileListLocalTableModel>(path, nullptr);
  connect(local.get(), &FileListLocalTableModel::on_contextMenuChange, this,
          &JOVFilerFileListView::on_contextMenuChange);
  connect(local.get(), &FileListLocalTableModel::updateReqLocalListSignal, this,
          &JOVFilerFileListView::updateReqLocalListSlot);
  return local;
}

// ---- Listing connections ---------------------------------------------------------------------------

void JOVFilerFileListView::connectSignals_foundFile() {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::connectSignals_foundFile";
  if (!searcher) {
    logInfo(kFunction, u"disconnect none(search is 0).");
    return;
  }
  if (viewMode == LocalFolder) {
    logInfo(kFunction, u"connect LOCAL.");
    auto* local = static_cast<FileListLocalTableModel*>(model_.get());
    connect(searcher.get(), &Searcher::findFilesLocal, local, &FileListLocalTableModel::on_append_filesLocal);
    connect(searcher.get(), &Searcher::notifyDiffLocalList, local, &FileListLocalTableModel::notifyDiffLocalListSlot);
    connect(searcher.get(), &Searcher::notifyDiffEnd, local, &FileListLocalTableModel::notifyDiffEndSlot);
    connect(searcher.get(), &Searcher::finishSearch, local, &FileListLocalTableModel::on_search_finishedSlot);
    connect(local, &JOVFilerFileListModel::delListSignal, this, &JOVFilerFileListView::delListSlot);
    local->reqReset();
  } else if (viewMode == CartridgeFolder) {
    logInfo(kFunction, u"connect JOV.");
    auto* cartridge = static_cast<FileListJOVTableModel*>(model_.get());
    connect(searcher.get(), &Searcher::findFilesJOV, cartridge,
            qOverload<QList<JOVEntry>>(&FileListJOVTableModel::on_append_filesJOV));
    connect(searcher.get(), &Searcher::notifyDiffJOV, cartridge, &FileListJOVTableModel::notifyDiffJOVSlot);
    connect(searcher.get(), &Searcher::notifyDiffEnd, cartridge, &FileListJOVTableModel::notifyDiffEndSlot);
    connect(searcher.get(), &Searcher::finishSearch, cartridge, &FileListJOVTableModel::on_search_finishedSlot);
    connect(cartridge, &JOVFilerFileListModel::delListSignal, this, &JOVFilerFileListView::delListSlot);
    cartridge->reqReset();
  } else if (viewMode == LocalSearch) {
    logInfo(kFunction, u"connect SEARCH_LOCAL.");
    connect(searcher.get(), &Searcher::foundFileLocal, this, qOverload<SQFileInfo>(&JOVFilerFileListView::findSignalForDelay));
    disconnect(localHits.get(), nullptr, nullptr, nullptr);
    connect(localHits.get(), &JOVSignalDelayAdapter::delayed_signal, this, &JOVFilerFileListView::delayed_signal_forLocal);
  } else if (viewMode == CartridgeSearch) {
    logInfo(kFunction, u"connect SEARCH_JOV.");
    connect(searcher.get(), &Searcher::foundFileJOV, this,
            qOverload<JOVPath, std::optional<JOVFileAttribute>, QString>(&JOVFilerFileListView::findSignalForDelay));
    disconnect(cartridgeHits.get(), nullptr, nullptr, nullptr);
    connect(cartridgeHits.get(), &JOVSignalDelayAdapter::delayed_signal, this, &JOVFilerFileListView::delayed_signal_forJOV);
  } else if (viewMode == FtpFolder) {
    logInfo(kFunction, u"connect FTP.");
    connect(searcher.get(), &Searcher::findFilesFtp, static_cast<FileListFTPTableModel*>(model_.get()),
            &FileListFTPTableModel::on_append_filesFTP);
  }
  logInfo(kFunction, u"connect finishSearch().");
  connect(searcher.get(), &Searcher::finishSearch, this, &JOVFilerFileListView::on_search_finished);
}

void JOVFilerFileListView::disconnectSignals_foundFile() {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::disconnectSignals_foundFile";
  if (!searcher) {
    logInfo(kFunction, u"disconnect none(search is 0).");
    return;
  }
  if (viewMode == LocalFolder && model_) {
    logInfo(kFunction, u"disconnect LOCAL.");
    disconnect(searcher.get(), &Searcher::findFilesLocal, model_.get(), nullptr);
    disconnect(searcher.get(), &Searcher::notifyDiffLocalList, model_.get(), nullptr);
    disconnect(searcher.get(), &Searcher::notifyDiffEnd, model_.get(), nullptr);
  } else if (viewMode == CartridgeFolder && model_) {
    logInfo(kFunction, u"disconnect JOV.");
    disconnect(searcher.get(), &Searcher::findFilesJOV, model_.get(), nullptr);
    disconnect(searcher.get(), &Searcher::notifyDiffJOV, model_.get(), nullptr);
    disconnect(searcher.get(), &Searcher::notifyDiffEnd, model_.get(), nullptr);
  } else if (viewMode == FtpFolder && model_) {
    logInfo(kFunction, u"disconnect FTP.");
    disconnect(searcher.get(), &Searcher::findFilesFtp, model_.get(), nullptr);
  } else if (viewMode == LocalSearch) {
    logInfo(kFunction, u"disconnect SEARCH_LOCAL.");
    disconnect(searcher.get(), &Searcher::foundFileLocal, this, nullptr);
  } else if (viewMode == CartridgeSearch) {
    logInfo(kFunction, u"disconnect SEARCH_JOV.");
    disconnect(searcher.get(), &Searcher::foundFileJOV, this, nullptr);
  }
  logInfo(kFunction, u"disconnect finishSearch().");
  disconnect(searcher.get(), &Searcher::finishSearch, this, nullptr);
}

void JOVFilerFileListView::disconnectSignals_interruptSearch() {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::disconnectSignals_interruptSearch";
  if (!searcher) {
    logInfo(kFunction, u"disconnect none(search is 0).");
    return;
  }
  logInfo(kFunction, u"disconnect finishInterrupt().");
  disconnect(searcher.get(), &Searcher::finishInterrupt, this, nullptr);
}

void JOVFilerFileListView::on_search_finished() {
  const int mode = viewMode;
  if (mode == LocalFolder || mode == CartridgeFolder || mode == FtpFolder) {
    // In modes 0 and 1 the searcher stays to serve the folder's change requests.
    if (model_) model_->setSearching(false);
    setListingActive(false);
  }
  // The end marker travels behind the last hits; the batch slot that takes it closes the batch path.
  if (mode == LocalSearch) localHits->adapt_addQFileInfo(nullptr);
  if (mode == CartridgeSearch) cartridgeHits->adapt_addJOVInfoTuple(nullptr);
  if (mode != LocalFolder && mode != CartridgeFolder) {
    disconnectSignals_foundFile();
    disconnectSignals_interruptSearch();
    searcher.reset();
  }
  setSortingEnabled(true);
  proxy_->sort(horizontalHeader()->sortIndicatorSection(), horizontalHeader()->sortIndicatorOrder());
  if (isSearchResultMode()) {
    emit searchFinished();
  } else {
    emit directoryListBySearch_finish();
  }
}

void JOVFilerFileListView::on_search_interrupted() {
  disconnectSignals_foundFile();
  disconnectSignals_interruptSearch();
  searcher.reset();
  setListingActive(false);
  setSortingEnabled(true);
  proxy_->sort(horizontalHeader()->sortIndicatorSection(), horizontalHeader()->sortIndicatorOrder());
  emit searchInterrupted();
}

// ---- File search -----------------------------------------------------------------------------------

void JOVFilerFileListView::setSearchPath(QString searchstr) {
  if (viewMode == NoLocation) {
    emit searchFinished();
    return;
  }
  std::lock_guard guard(searchMutex);
  disconnectSignals_foundFile();
  disconnectSignals_interruptSearch();
  if (searcher && listingActive) {
    emit searchInterrupted();
    searcher->interrupt();
    searcher.reset();
    setListingActive(false);
  }
  rootPath.clear();
  const QString previousRoot = model_->getRootPath();
  QStringList roots;
  bool cartridge = false;
  if (previousRoot == u":JOVDriveRoot:") {
    for (const auto& drive : JOVFilerShell::getDriveList()) {
      // Drive roots end in "/" already ("E:/").
      const QString root = QString::fromStdU16String(drive->getDriveRoot());
      roots << (root.endsWith(u'/') ? root : root + u'/');
    }
    cartridge = true;
  } else if (previousRoot.isEmpty()) {
    for (const QFileInfo& drive : QDir::drives()) {
      const QString root = drive.absoluteFilePath() + u'/';
      if (!roots.contains(root)) roots << root;
    }
  } else {
    roots << previousRoot;
    std::shared_ptr<JOVDriveObjectProxy> drive;
    cartridge = isJOVDrivePath(previousRoot, drive);
  }
  saveColumnLayout();
  // The searcher of the listing, if any, is released before the next one is made.
  if (searcher) searcher->interrupt();
  searcher = engine().createSearcher(roots, searchstr, !cartridge);
  std::shared_ptr<JOVFilerFileListModel> next;
  if (cartridge) {
    next = std::make_shared<SearchResultJOVListTableModel>(previousRoot, nullptr);
  } else {
    next = std::make_shared<SearchResultFileListTableModel>(previousRoot, nullptr);
  }
  viewMode = cartridge ? CartridgeSearch : LocalSearch;
  // Each search gets fresh adapters: a batch of the previous search still on its way (its end marker
  // above all, which closes the batch path) must not reach this one.
  localHits = std::make_shared<SearcherSignalDelayAdapter>();
  cartridgeHits = std::make_shared<SearcherSignalDelayAdapter>();
  connectSignals_foundFile();
  updateColumnVisibility();
  proxy_->setSourceModel(next.get());
  setModel(proxy_.get());
  model_ = std::move(next);
  proxy_->sort(horizontalHeader()->sortIndicatorSection(), horizontalHeader()->sortIndicatorOrder());
  setSortingEnabled(false);
  searcher->startFind();
  emit searchStarted();
}

void JOVFilerFileListView::interruptCurrentSearch() {
  if (viewMode == NoLocation) {
    on_search_interrupted();
    return;
  }
  if (viewMode == LocalSearch) disconnect(localHits.get(), nullptr, this, nullptr);
  if (viewMode == CartridgeSearch) disconnect(cartridgeHits.get(), nullptr, this, nullptr);
  if (!searcher) {
    // Nothing runs: the search had ended already.
    on_search_interrupted();
    return;
  }
  disconnectSignals_foundFile();
  connect(searcher.get(), &Searcher::finishInterrupt, this, &JOVFilerFileListView::on_search_interrupted);
  searcher->interrupt();
}

void JOVFilerFileListView::findSignalForDelay(SQFileInfo fileInfo) {
  localHits->adapt_addQFileInfo(std::make_shared<QFileInfo>(fileInfo));
}

void JOVFilerFileListView::findSignalForDelay(JOVPath jovpath, std::optional<JOVFileAttribute> attr,
                                              QString absoluteFilePath) {
  cartridgeHits->adapt_addJOVInfoTuple(std::make_shared<JOVSearchHit>(std::move(jovpath), std::move(attr),
                                                                      std::move(absoluteFilePath)));
}

template <typename Hit, typename Model, typename Append>
static void takeHits(JOVFilerFileListView* view, SearcherSignalDelayAdapter* adapter, void (JOVFilerFileListView::*slot)(holder_container_ptr_type),
                     JOVFilerFileListModel* model, const holder_container_ptr_type& batch, Append append) {
  auto* results = qobject_cast<Model*>(model);
  if (!results) return;
  QList<typename Hit::element_type> hits;
  for (const Hit& hit : holderValues<Hit>(batch)) {
    if (hit) {
      hits.append(*hit);
    } else {
      QObject::disconnect(adapter, &JOVSignalDelayAdapter::delayed_signal, view, slot);
    }
  }
  append(*results, hits);
}

void JOVFilerFileListView::delayed_signal_forLocal(holder_container_ptr_type fileInfos) {
  if (viewMode != LocalSearch || sender() != localHits.get()) return;
  takeHits<SearchHitLocalPtr, SearchResultFileListTableModel>(
      this, localHits.get(), &JOVFilerFileListView::delayed_signal_forLocal, model_.get(), fileInfos,
      [](SearchResultFileListTableModel& results, const SQFileInfoList& hits) { results.on_append_filesLocal(hits); });
}

void JOVFilerFileListView::delayed_signal_forJOV(holder_container_ptr_type jovInfoTuples) {
  if (viewMode != CartridgeSearch || sender() != cartridgeHits.get()) return;
  takeHits<SearchHitJOVPtr, SearchResultJOVListTableModel>(
      this, cartridgeHits.get(), &JOVFilerFileListView::delayed_signal_forJOV, model_.get(), jovInfoTuples,
      [](SearchResultJOVListTableModel& results, const QList<JOVSearchHit>& hits) { results.on_append_filesJOV(hits); });
}

// ---- Requests of the models and the searcher -------------------------------------------------------

int JOVFilerFileListView::kind() {
  const int mode = viewMode;
  return mode == LocalFolder ? LocalFolderList : mode == CartridgeFolder ? CartridgeFolders : 0;
}

bool JOVFilerFileListView::getDiffInfo(std::shared_ptr<DirectoryInformation>& listing,
                                       std::shared_ptr<DirectoryChangedInfomation>& changes) {
  if (viewMode != CartridgeFolder) return false;
  return model_->getDiffInfo(listing, changes);
}

bool JOVFilerFileListView::getDiffInfoLocalList(std::shared_ptr<LocalListDirectoryChangedInfomationInner>& changes) {
  if (viewMode != LocalFolder || !changes) return false;
  return model_->getDiffInfoLocal(changes);
}

void JOVFilerFileListView::directoryUpdatedListSlot(std::shared_ptr<DirectoryInformation> info,
                                                    const JOVFilerFileListModel* pList) {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::directoryUpdatedListSlot";
  logPath(kFunction, u"%s", info ? QString::fromStdU16String(info->path) : QString());
  if (!searcher || pList != model_.get()) return;
  logPath(kFunction, u"request %s", info ? QString::fromStdU16String(info->path) : QString());
  searcher->requestUpdate(std::move(info));
}

void JOVFilerFileListView::updateReqLocalListSlot(QString path) {
  if (viewMode == LocalFolder && searcher) searcher->requestLocalListUpdate(path);
}

void JOVFilerFileListView::delListSlot(int delSize) {
  const int target = std::max(scrollBar->maximum() - delSize, scrollBar->minimum());
  if (target < scrollBar->value()) scrollBar->setValue(target);
}

void JOVFilerFileListView::reset() {
  QTableView::reset();
  emit on_contextMenuChange();
}

void JOVFilerFileListView::refreshDisplay() {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::refreshDisplay";
  logPath(kFunction, u"JOVFilerFileListView::refreshDisplay%s", QString());
  if (!model_) return;
  const QString root = model_->getRootPath();
  if (viewMode == LocalFolder) static_cast<FileListLocalTableModel*>(model_.get())->directoryChanged(root);
  if (viewMode == CartridgeFolder) static_cast<FileListJOVTableModel*>(model_.get())->requestDirectoryList(root);
  if (viewMode == FtpFolder) {
    logPath(kFunction, u"%s on_change_dir(FTP) start:", root);
    refreshFtpFolder();
  }
  logPath(kFunction, u"%s on_change_dir end, re-sort(reset):", root);
  proxy_->sort(proxy_->sortColumn(), proxy_->sortOrder());
  logPath(kFunction, u"%s re-sort(reset): done", root);
}

void JOVFilerFileListView::refreshFtpFolder() {
  auto* ftp = static_cast<FileListFTPTableModel*>(model_.get());
  JOVFileItemList appended, removed, changed;
  // A folder that could not be listed keeps its rows: a failed listing is no empty folder.
  if (!ftp->getDiffList(ftp->getRootPath(), appended, removed, changed)) return;
  auto infos = [](const JOVFileItemList& items) {
    FtpFileInfoList list;
    for (const auto& item : items) list.append(std::static_pointer_cast<JOVFileListItem_FTP>(item)->getFtpFileInfo());
    return list;
  };
  ftp->on_change_dir(infos(appended), infos(removed));
}

void JOVFilerFileListView::on_refreshFTPHosts() {
  logInfo(u"JOVFilerFileListView::on_refreshFTPHosts", u"JOVFilerFileListView::on_refreshFTPHosts");
  if (viewMode == FtpSites && model_) static_cast<FTPSiteListTableModel*>(model_.get())->reListupFTPHosts();
}

// ---- Folders and volumes that change or vanish -----------------------------------------------------

void JOVFilerFileListView::on_edit_folder(QString editFolder, JOVUtil::Lock* lock) {
  LockRelease release(std::shared_ptr<JOVUtil::Lock>(lock, [](JOVUtil::Lock*) {}));
  logPath(u"JOVFilerFileListView::on_edit_folder", u"%s", editFolder);
  if (!model_ || model_->isRootList()) return;
  const QString root = model_->getRootPath();
  if (isSamePath(root, editFolder) || !root.startsWith(editFolder)) return;
  const QString parent = parentOfEditedFolder(editFolder);
  if (parent.isEmpty()) {
    setRootPath(viewMode == LocalFolder ? QDir::rootPath() : QString(), true, false);
  } else {
    setRootPath(parent, true, true);
  }
}

void JOVFilerFileListView::on_interest_dir_change(QString dir) {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::on_interest_dir_change";
  logPath(kFunction, u"%s", dir);
  if (!model_ || model_->isRootList()) return;
  const QString root = model_->getRootPath() + u'/';
  logPath(kFunction, u"%s", root);
  if (!isSamePath(root, dir) && root.startsWith(dir + u'/')) setRootPath(dir, false, viewMode != LocalFolder);
}

void JOVFilerFileListView::on_disappear_volume(QString volume) {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::on_disappear_volume";
  logPath(kFunction, u"%s", volume);
  if (model_) {
    if (!model_->getRootPath().startsWith(volume)) return;
    if (viewMode == LocalFolder) {
      setRootPath(QStringLiteral(":LocalDriveRoot:"), true, false);
    } else {
      setRootPath(QStringLiteral(":JOVDriveRoot:"), true, true);
    }
  }
  logPath(kFunction, u"%s done.", volume);
}

// ---- Queries ---------------------------------------------------------------------------------------

JOVFilerGUICommon::FilerFileInfo JOVFilerFileListView::getFilerFileInfo(const QModelIndex& proxyIndex) const {
  JOVFilerGUICommon::FilerFileInfo info;
  info.index = proxyIndex;
  if (!model_ || !proxyIndex.isValid()) return info;
  const QModelIndex source = proxy_->mapToSource(proxyIndex);
  if (!source.isValid()) return info;
  info.path = model_->getFilePath(source, info.isDir);
  if (viewMode == CartridgeFolder || viewMode == CartridgeSearch) info.isMultiDisc = model_->isSpanningRow(source);
  return info;
}

JOVFilerGUICommon::FilerFileInfo JOVFilerFileListView::getRootFilerFileInfo() const {
  JOVFilerGUICommon::FilerFileInfo info;
  if (!model_) return info;
  info.path = model_->getRootPath();
  info.isDir = true;
  info.index = model_->indexOfPath(info.path);
  return info;
}

int JOVFilerFileListView::getFileKind(const QString& path) const {
  if (!model_) return -1;
  const JOVFileItemPtr item = model_->getItem(model_->indexOfPath(path));
  return item ? item->kind() : -1;
}

bool JOVFilerFileListView::enableToOperate(const QModelIndexList& indexes) const {
  if (indexes.isEmpty()) return false;
  QStringList paths;
  for (const QModelIndex& index : indexes) paths << getFilerFileInfo(index).path;
  return engine().enableToOperate(paths);
}

// ---- Column layout ---------------------------------------------------------------------------------

void JOVFilerFileListView::takeShownWidths() {
  for (int column = 0; column < kColumns; ++column) {
    if (!isColumnHidden(column)) columnWidths[column] = columnWidth(column);
  }
}

bool JOVFilerFileListView::widenDefaultWidths() {
  constexpr int kTypeColumn = 2, kSizeColumn = 3;
  const QList<int> defaults = JOVUtil::stringListToIntList(engine().getDefaultColumnsSetting().FileListViewColumnsWidth);
  if (defaults.size() != kColumns || columnWidths.size() != kColumns) return false;
  const QFontMetrics metrics(font());
  // The item's text margins on both sides, and a little room so that the text is not flush with the
  // next column.
  const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 6;
  const QString size = makeSizeText(9999999999ull, true);
  const qsizetype point = size.indexOf(u'.');
  const int needed[kColumns] = {
      0, 0, metrics.horizontalAdvance(JOVUtil::getFileTypeName(QStringLiteral("folder"), true)) + margin,
      // The size delegate right-aligns the whole part in a fixed offset and draws the rest after it.
      JOVFilerListViewSizeItemDelegate::kPointOffset + metrics.horizontalAdvance(point < 0 ? size : size.mid(point)) + margin};
  bool widened = false;
  for (int column : {kTypeColumn, kSizeColumn}) {
    if (columnWidths[column] != defaults[column] || needed[column] <= defaults[column]) continue;
    columnWidths[column] = needed[column];
    widened = true;
  }
  return widened;
}

void JOVFilerFileListView::saveColumnLayout() {
  takeShownWidths();
  for (int position = 0; position < columnOrder.size(); ++position) {
    columnOrder[position] = horizontalHeader()->logicalIndex(position);
  }
}

void JOVFilerFileListView::restoreColumnLayout() {
  QHeaderView* header = horizontalHeader();
  for (int column = 0; column < kColumns; ++column) setColumnWidth(column, columnWidths[column]);
  for (int position = 0; position + 1 < columnOrder.size(); ++position) {
    if (columnOrder[position] != position) header->swapSections(position, header->visualIndex(columnOrder[position]));
  }
  updateColumnVisibility();
}

void JOVFilerFileListView::updateColumnVisibility() {
  // Shown state of the columns "Date created", "Disc number", "MD5" and "Path" by mode.
  auto show = [this](bool created, bool disc, bool md5, bool path) {
    setColumnHidden(4, !created);
    setColumnHidden(5, !disc);
    setColumnHidden(6, !md5);
    setColumnHidden(7, !path);
  };
  switch (viewMode) {
    case LocalFolder: show(true, false, false, false); break;
    case CartridgeFolder:
    case CartridgeDrives: show(true, true, true, false); break;
    case LocalSearch: show(true, false, false, true); break;
    case CartridgeSearch: show(true, true, true, true); break;
    case FtpFolder: show(false, false, false, false); break;
    default: break;
  }
}

void JOVFilerFileListView::connectHeader() {
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, &JOVFilerFileListView::on_sectionResized);
  connect(horizontalHeader(), &QHeaderView::sectionMoved, this, &JOVFilerFileListView::on_sectionMoved);
}

void JOVFilerFileListView::disconnectHeader() {
  disconnect(horizontalHeader(), &QHeaderView::sectionResized, this, &JOVFilerFileListView::on_sectionResized);
  disconnect(horizontalHeader(), &QHeaderView::sectionMoved, this, &JOVFilerFileListView::on_sectionMoved);
}

void JOVFilerFileListView::storeColumns(bool order, bool widths) {
  ColumnsSetting columns = engine().getColumnsSetting();
  if (order) columns.FileListViewColumnsOrder = JOVUtil::intListToStringList(columnOrder);
  if (widths) columns.FileListViewColumnsWidth = JOVUtil::intListToStringList(columnWidths);
  engine().setColumnsSetting(columns);
}

void JOVFilerFileListView::on_sectionMoved(int, int, int) {
  for (int position = 0; position < columnOrder.size(); ++position) {
    columnOrder[position] = horizontalHeader()->logicalIndex(position);
  }
  storeColumns(true, false);
}

void JOVFilerFileListView::on_sectionResized(int logicalIndex, int, int) {
  if (isColumnHidden(logicalIndex)) return;
  takeShownWidths();
  storeColumns(false, true);
}

void JOVFilerFileListView::on_restore_default_window_layout() {
  disconnectHeader();
  const ColumnsSetting defaults = engine().getDefaultColumnsSetting();
  columnOrder = JOVUtil::stringListToIntList(defaults.FileListViewColumnsOrder);
  columnWidths = JOVUtil::stringListToIntList(defaults.FileListViewColumnsWidth);
  widenDefaultWidths();
  QHeaderView* header = horizontalHeader();
  for (int column = 0; column + 1 < columnOrder.size(); ++column) header->moveSection(header->visualIndex(column), column);
  for (int column = 0; column < kColumns; ++column) setColumnWidth(column, columnWidths[column]);
  storeColumns(true, true);
  connectHeader();
}
