#include "Searcher.h"

#include <QDir>
#include <QThread>

#include "DivarLog.h"
#include "JOVDriveObject.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVHostPath.h"
#include "ftpimpl.h"
#include "../JOVFileItem.h"
#include "win32/file.h"

namespace {

constexpr const char16_t* kSource = u"Searcher";
constexpr const char16_t* kRun = u"Searcher::runFindFiles";

Searcher::Factory& factory() {
  static Searcher::Factory instance;
  return instance;
}

thread_local Searcher* currentSearcher = nullptr;

void logPath(const char16_t* format, const QString& path) {
  DIVAR_LOG(DivarLog::kInfo, kSource, kRun, format, path.toStdU16String());
}

// The drive root of a cartridge path: "E:", or the server and share part before the next backslash
// of a network path.
std::u16string rootOf(const QString& path) {
  const QString native = QDir::toNativeSeparators(path);
  if (native.startsWith(u"\\\\")) return native.section(u'\\', 0, 2).toStdU16String();
  return native.left(2).toStdU16String();
}

QString joinPath(const QString& folder, const QString& name) {
  if (folder.endsWith(u'\\') || folder.endsWith(u'/') || name.startsWith(u'\\')) return folder + name;
  return folder + u'\\' + name;
}

// Takes at most `count` elements from the front of `from` (starting at `at`) into `to`.
template <typename From, typename To, typename Put>
size_t takeInto(const From& from, size_t& at, size_t count, To& to, Put put) {
  const size_t taken = std::min(count, static_cast<size_t>(from.size()) - at);
  for (size_t end = at + taken; at < end; ++at) put(to, from[at]);
  return taken;
}

}  // namespace

// A call handed to another thread: it runs unless its waiter gave it up first.
struct Searcher::CallState {
  std::mutex mutex;
  std::condition_variable done_;
  bool started = false;
  bool done = false;
  bool cancelled = false;
  bool interrupted = false;
};

// The batches of one run sent to the views and those the views took (a marker queued to the
// searcher's own thread behind each batch counts it taken).
struct Searcher::Delivery {
  std::mutex mutex;
  std::condition_variable taken_;
  uint64_t sent = 0;
  uint64_t taken = 0;
  bool cancelled = false;
};

SQFileInfoList getEntryInfoList(const QDir& dir) {
  QDir::Filters filter = dir.filter();
  // Leaving out one of the dot entries leaves out both.
  if (filter & (QDir::NoDot | QDir::NoDotDot)) filter |= QDir::NoDotAndDotDot;
  return dir.entryInfoList(filter, QDir::Unsorted);
}

Searcher::Searcher(QStringList sources, QString searchText, int local, LibCallback* callback,
                   std::shared_ptr<FtpManager> ftpManager)
    : sources(std::move(sources)),
      searchText(std::move(searchText)),
      local(local),
      callback(callback),
      ftpManager(std::move(ftpManager)) {}

Searcher::~Searcher() {
  if (!thread.joinable()) return;
  // The last reference may be the one the worker drops as its last act.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

std::shared_ptr<Searcher> Searcher::create(const QStringList& paths, const QString& searchText, int local,
                                           LibCallback* callback, std::shared_ptr<FtpManager> ftpManager) {
  if (factory()) return factory()(paths, searchText, local);
  return std::make_shared<Searcher>(paths, searchText, local, callback, std::move(ftpManager));
}

void Searcher::setFactory(Factory made) { factory() = std::move(made); }

QRegularExpression Searcher::makePattern(const QString& text) {
  QString wildcard;
  for (const QChar c : text) {
    if (c == u'[' || c == u']') {
      wildcard += u'[';
      wildcard += c;
      wildcard += u']';
    } else {
      wildcard += c;
    }
  }
  if (!wildcard.contains(u'?') && !wildcard.contains(u'*')) wildcard = u'*' + wildcard + u'*';
  // Names hold no separators, so the path rules of the conversion never apply.
  return QRegularExpression(QRegularExpression::wildcardToRegularExpression(wildcard),
                            QRegularExpression::CaseInsensitiveOption);
}

void Searcher::findFiles(bool onlyDirs, ISearcherUpdate* update) {
  startRun(&Searcher::runFindFiles, [&] {
    dirsOnly = onlyDirs;
    updater = update;
  });
}

void Searcher::startFind() {
  startRun(&Searcher::runFind, [&] { pattern = makePattern(searchText); });
}

void Searcher::startRun(void (Searcher::*body)(), const std::function<void()>& setUp) {
  if (thread.joinable()) {
    // Two runs would deliver to the same view: the earlier one ends first.
    {
      std::lock_guard guard(mutex);
      interrupted = true;
    }
    wakeAll();
    thread.join();
  }
  {
    std::lock_guard guard(mutex);
    interrupted = stopped;
    self = weak_from_this().lock();
    delivery = std::make_shared<Delivery>();
  }
  // What the run reads is set once the earlier run has ended.
  setUp();
  thread = std::thread([this, body] {
    currentSearcher = this;
    (this->*body)();
    currentSearcher = nullptr;
    std::shared_ptr<Searcher> last;
    {
      std::lock_guard guard(mutex);
      last = std::move(self);
    }
    // `last` may be the final reference: nothing of this searcher is touched after it goes.
  });
}

bool Searcher::isInterrupted() const {
  std::lock_guard guard(mutex);
  return interrupted;
}

void Searcher::wakeAll() {
  std::lock_guard guard(mutex);
  // The chunk in flight, the call in flight and the delivery marker all wait for the thread that is
  // about to join: release them.
  if (currentLock) currentLock->unlock();
  if (callInFlight) {
    std::lock_guard callGuard(callInFlight->mutex);
    callInFlight->interrupted = true;
    callInFlight->done_.notify_all();
  }
  if (delivery) {
    std::lock_guard deliveryGuard(delivery->mutex);
    delivery->cancelled = true;
    delivery->taken_.notify_all();
  }
  wake.notify_all();
}

void Searcher::interrupt() {
  {
    std::lock_guard guard(mutex);
    stopped = true;
    interrupted = true;
  }
  wakeAll();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  {
    std::lock_guard guard(mutex);
    if (interruptSent) return;
    interruptSent = true;
  }
  emit finishInterrupt();
}

bool Searcher::waitDelivered(uint64_t inFlight) {
  std::shared_ptr<Delivery> run;
  {
    std::lock_guard guard(mutex);
    if (interrupted) return false;
    run = delivery;
  }
  {
    std::lock_guard guard(run->mutex);
    ++run->sent;
  }
  QMetaObject::invokeMethod(this, [run] {
    std::lock_guard guard(run->mutex);
    ++run->taken;
    run->taken_.notify_all();
  }, Qt::QueuedConnection);
  {
    // A full window waits until half of it was taken: one wake-up per half window, not per batch.
    std::unique_lock guard(run->mutex);
    if (run->sent - run->taken >= inFlight) {
      run->taken_.wait(guard, [&] { return run->cancelled || run->sent - run->taken <= inFlight / 2; });
    }
  }
  return !isInterrupted();
}

bool Searcher::callOnThreadOf(QObject* target, const std::function<void()>& call) {
  Searcher* searcher = currentSearcher;
  if (!searcher || QThread::currentThread() == target->thread()) {
    if (QThread::currentThread() == target->thread()) {
      call();
    } else {
      QMetaObject::invokeMethod(target, call, Qt::BlockingQueuedConnection);
    }
    return true;
  }
  auto state = std::make_shared<CallState>();
  {
    std::lock_guard guard(searcher->mutex);
    if (searcher->interrupted) return false;
    searcher->callInFlight = state;
  }
  QMetaObject::invokeMethod(target, [state, call] {
    {
      std::lock_guard guard(state->mutex);
      if (state->cancelled) return;
      state->started = true;
    }
    call();
    {
      std::lock_guard guard(state->mutex);
      state->done = true;
    }
    state->done_.notify_all();
  }, Qt::QueuedConnection);
  bool done = false;
  {
    std::unique_lock guard(state->mutex);
    state->done_.wait(guard, [&] { return state->done || (state->interrupted && !state->started); });
    done = state->done;
    if (!done) state->cancelled = true;
  }
  std::lock_guard guard(searcher->mutex);
  searcher->callInFlight.reset();
  return done;
}

// ---- Listing ---------------------------------------------------------------------------------------

void Searcher::listFolder(const QString& path, std::vector<JOVEntry>& entries) {
  const std::shared_ptr<JOVDriveObject> drive = callback ? callback->getJOV(rootOf(path)) : nullptr;
  if (!drive) return;
  const std::shared_ptr<FindHandle> handle = drive->findFirst(QDir::toNativeSeparators(path).toStdU16String());
  if (!handle) return;
  std::optional<JOVFileAttribute> attribute;
  while (std::optional<JOVPath> entry = drive->findNext(handle, attribute)) entries.emplace_back(*entry, attribute);
}

void Searcher::listCartridge(const QString& path) {
  std::vector<JOVEntry> entries;
  listFolder(path, entries);
  QList<JOVEntry> batch;
  for (JOVEntry& entry : entries) {
    if (isInterrupted()) return;
    const JOVPath& item = entry.first;
    if (dirsOnly && !(item.isLink() ? item.isDirTarget() : item.isDir())) continue;
    batch.append(std::move(entry));
    if (batch.size() >= kCartridgeBatch) {
      emit findFilesJOV(std::exchange(batch, {}));
      if (!waitDelivered(kBatchesInFlight)) return;
    }
  }
  if (!batch.isEmpty()) emit findFilesJOV(batch);
}

void Searcher::listFtp(const QString& path) {
  // The site may have been removed from the host list meanwhile.
  const FtpProxyPtr proxy = ftpManager ? ftpManager->findProxyByPath(path) : nullptr;
  if (!proxy) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"no FTP host for path=%s", path.toStdU16String());
    return;
  }
  FtpFileInfoList batch;
  FtpListHandle handle;
  if (!proxy->openList(proxy->toServerPath(path), handle)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"opendir error [%s]", path.toStdU16String());
    return;
  }
  for (FtpFileInfo info; !isInterrupted() && proxy->nextFileInfo(handle, info); info = FtpFileInfo()) {
    if (dirsOnly && !info.isDir()) continue;
    batch.append(std::move(info));
    if (batch.size() >= kLocalBatch) {
      emit findFilesFtp(std::exchange(batch, {}));
      if (!waitDelivered(kBatchesInFlight)) break;
    }
  }
  if (!proxy->closeList(handle) && !isInterrupted()) {
    // The entries delivered so far stay; the rest of a broken listing is not taken for the folder's end.
    DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"listing error [%s]", path.toStdU16String());
    return;
  }
  if (!batch.isEmpty() && !isInterrupted()) emit findFilesFtp(batch);
}

void Searcher::listLocal(const QString& path) {
  const QString native = QDir::toNativeSeparators(path);
  QString folder = native.endsWith(u'\\') ? native : native + u'\\';
  const QString search =
      (folder.startsWith(u"\\\\") ? QStringLiteral("\\\\?\\UNC\\") + folder.mid(2) : QStringLiteral("\\\\?\\") + folder) + u'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(search.toStdU16String().c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"FindFirstFileW failed path=%s error=%lu", native.toStdU16String(),
              static_cast<unsigned long>(GetLastError()));
    return;
  }
  QString hostFolder = JOVUtil::toHostPath(folder);
  if (!hostFolder.endsWith(u'/') && !hostFolder.endsWith(u'\\')) hostFolder += u'/';
  SQFileInfoList batch;
  do {
    if (isInterrupted()) break;
    const QString name = QString::fromStdU16String(data.cFileName);
    if (name == u"." || name == u"..") continue;
    if (dirsOnly && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    QFileInfo info(hostFolder + name);
    // The entry's attributes are read here, off the views' thread; the views' rows keep them.
    info.stat();
    batch.append(std::move(info));
    if (batch.size() >= kLocalBatch) {
      emit findFilesLocal(std::exchange(batch, {}));
      if (!waitDelivered(kBatchesInFlight)) break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  if (!batch.isEmpty() && !isInterrupted()) emit findFilesLocal(batch);
}

void Searcher::runFindFiles() {
  const QString first = sources.isEmpty() ? QString() : sources.front();
  if (!first.isEmpty()) {
    try {
      if (!local) {
        listCartridge(first);
      } else if (ftpManager && ftpManager->findProxyByPath(first)) {
        listFtp(first);
      } else {
        listLocal(first);
      }
    } catch (const std::exception& error) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"std::exception throwed %hs", error.what());
    } catch (...) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"unknown exception throwed");
    }
  }
  if (!isInterrupted()) {
    emit finishSearch();
    if (updater) {
      try {
        serveRequests();
      } catch (const std::exception& error) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"std::exception throwed %hs", error.what());
      } catch (...) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"unknown exception throwed");
      }
    }
  }
  logPath(u"seracher %s end", first);
}

// ---- Search ----------------------------------------------------------------------------------------

void Searcher::runFind() {
  for (const QString& source : sources) {
    std::this_thread::yield();
    if (isInterrupted()) break;
    if (local) {
      searchLocalFolder(JOVUtil::toHostPath(source));
    } else {
      searchCartridgeFolder(QDir::toNativeSeparators(source));
    }
  }
  if (!isInterrupted()) emit finishSearch();
}

void Searcher::searchLocalFolder(const QString& hostPath) {
  if (isInterrupted()) return;
  QDir dir(hostPath);
  dir.setFilter(QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::NoDot | QDir::NoDotDot);
  const SQFileInfoList entries = getEntryInfoList(dir);
  int matches = 0;
  for (const SQFileInfo& entry : entries) {
    if (isInterrupted()) return;
    if (pattern.match(entry.fileName()).hasMatch()) {
      emit foundFileLocal(entry);
      if (++matches % kLocalBatch == 0 && !waitDelivered()) return;
    }
  }
  for (const SQFileInfo& entry : entries) {
    if (isInterrupted()) return;
    if (entry.isDir()) searchLocalFolder(entry.absoluteFilePath());
  }
}

void Searcher::searchCartridgeFolder(const QString& folder) {
  if (isInterrupted()) return;
  std::vector<JOVEntry> entries;
  listFolder(folder, entries);
  // Links count as files, and are never reported.
  std::vector<const JOVEntry*> folders, files;
  for (const JOVEntry& entry : entries) {
    (entry.first.isDir() && !entry.first.isLink() ? folders : files).push_back(&entry);
  }
  int matches = 0;
  const auto report = [&](const std::vector<const JOVEntry*>& list) {
    for (const JOVEntry* entry : list) {
      if (isInterrupted()) return false;
      if (entry->first.isLink()) continue;
      const QString name = QString::fromStdU16String(entry->first.getPath());
      if (!pattern.match(name).hasMatch()) continue;
      emit foundFileJOV(entry->first, entry->second, joinPath(folder, name).replace(u'\\', u'/'));
      if (++matches % kLocalBatch == 0 && !waitDelivered()) return false;
    }
    return true;
  };
  if (!report(files) || !report(folders)) return;
  for (const JOVEntry* entry : folders) {
    if (isInterrupted()) return;
    searchCartridgeFolder(joinPath(folder, QString::fromStdU16String(entry->first.getPath())));
  }
}

// ---- Change sets -----------------------------------------------------------------------------------

void Searcher::requestUpdate(std::shared_ptr<DirectoryInformation> listing) {
  {
    std::lock_guard guard(mutex);
    pendingListing = std::move(listing);
    requestPending = true;
  }
  wake.notify_all();
}

void Searcher::requestLocalTreeUpdate(const QString& path, const QSet<QString>& names, bool desktop) {
  {
    std::lock_guard guard(mutex);
    pendingPath = path;
    pendingNames = names;
    pendingDesktop = desktop;
    requestPending = true;
  }
  wake.notify_all();
}

void Searcher::requestLocalListUpdate(const QString& path) {
  {
    std::lock_guard guard(mutex);
    pendingPath = path;
    requestPending = true;
  }
  wake.notify_all();
}

void Searcher::serveRequests() {
  for (;;) {
    std::shared_ptr<DirectoryInformation> listing;
    QString path;
    QSet<QString> names;
    bool desktop = false;
    {
      std::unique_lock guard(mutex);
      wake.wait(guard, [this] { return interrupted || requestPending; });
      if (interrupted) return;
      requestPending = false;
      const int kind = updater->kind();
      if (kind == ISearcherUpdate::CartridgeFolders) {
        listing = std::move(pendingListing);
      } else if (kind == ISearcherUpdate::LocalTree) {
        path = pendingPath;
        names = pendingNames;
        desktop = pendingDesktop;
      } else if (kind == ISearcherUpdate::LocalFolderList) {
        path = pendingPath;
      } else {
        DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"unknow kind=%d", kind);
      }
    }
    if (isInterrupted()) return;
    const int kind = updater->kind();
    if (kind == ISearcherUpdate::CartridgeFolders) {
      serveCartridge(std::move(listing));
    } else if (kind == ISearcherUpdate::LocalTree) {
      serveLocalTree(path, names, desktop);
    } else if (kind == ISearcherUpdate::LocalFolderList) {
      serveLocalList(path);
    } else {
      DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"unknow kind=%d", kind);
    }
  }
}

bool Searcher::deliverChunk(const std::function<void(std::shared_ptr<JOVUtil::Lock>)>& send) {
  auto lock = std::make_shared<JOVUtil::Lock>();
  {
    std::lock_guard guard(mutex);
    if (interrupted) return false;
    currentLock = lock;
  }
  send(lock);
  lock->wait();
  std::lock_guard guard(mutex);
  currentLock.reset();
  return !interrupted;
}

void Searcher::serveCartridge(std::shared_ptr<DirectoryInformation> listing) {
  if (!listing) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"jovInfo empty");
    return;
  }
  const QString path = QString::fromStdU16String(listing->path);
  logPath(u"%s start", path);
  auto changes = std::make_shared<DirectoryChangedInfomation>();
  if (!updater->getDiffInfo(listing, changes)) {
    logPath(u"%s end", path);
    return;
  }
  if (isInterrupted()) return;
  const auto send = [&](std::shared_ptr<DirectoryChangedInfomation> chunk) {
    return deliverChunk([&](std::shared_ptr<JOVUtil::Lock> lock) {
      emit notifyDiffJOV(std::move(chunk), std::move(lock));
      logPath(u"%s notifyDiffJOV", path);
    });
  };
  const size_t deleted = changes->deleted.size(), added = changes->appended.size(), changed = changes->changed.size();
  if (changed == 0 && deleted + added <= kChunk) {
    if (!send(changes)) return;
  } else {
    // A changed entry goes as its removal and its insertion, so it counts twice.
    size_t atDeleted = 0, atAdded = 0, atChanged = 0;
    while (atDeleted < deleted || atAdded < added || atChanged < changed) {
      auto chunk = std::make_shared<DirectoryChangedInfomation>();
      chunk->path = changes->path;
      size_t room = kChunk;
      room -= takeInto(changes->deleted, atDeleted, room, chunk->deleted, [](auto& to, const auto& v) { to.push_back(v); });
      room -= takeInto(changes->appended, atAdded, room, chunk->appended, [](auto& to, const auto& v) { to.push_back(v); });
      takeInto(changes->changed, atChanged, (room + 1) / 2, *chunk, [](DirectoryChangedInfomation& to, const JOVEntry& v) {
        to.appended.push_back(v);
        to.deleted.push_back(v.first);
      });
      if (isInterrupted() || !send(std::move(chunk))) return;
    }
  }
  if (!isInterrupted()) emit notifyDiffEnd();
  logPath(u"%s end", path);
}

void Searcher::serveLocalTree(const QString& path, const QSet<QString>& names, bool desktop) {
  logPath(u"%s start", path);
  auto changes = std::make_shared<LocalDirectoryChangedInfomation>();
  changes->path = path;
  if (!updater->getDiffInfoLocalTree(desktop, names, changes)) {
    logPath(u"%s end", path);
    return;
  }
  if (isInterrupted()) return;
  const auto send = [&](std::shared_ptr<LocalDirectoryChangedInfomation> chunk) {
    return deliverChunk([&](std::shared_ptr<JOVUtil::Lock> lock) {
      emit notifyDiffLocalTree(desktop, std::move(chunk), std::move(lock));
      logPath(u"%s notifyDiffLocalTree", path);
    });
  };
  const size_t removed = changes->deleted.size(), added = changes->appended.size();
  if (removed + added <= kChunk) {
    if (!send(changes)) return;
  } else {
    size_t atRemoved = 0, atAdded = 0;
    while (atRemoved < removed || atAdded < added) {
      auto chunk = std::make_shared<LocalDirectoryChangedInfomation>();
      chunk->path = path;
      const size_t room = kChunk - takeInto(changes->deleted, atRemoved, kChunk, chunk->deleted,
                                            [](auto& to, const auto& v) { to.append(v); });
      takeInto(changes->appended, atAdded, room, chunk->appended, [](auto& to, const auto& v) { to.append(v); });
      if (!send(std::move(chunk))) return;
    }
  }
  if (!isInterrupted()) emit notifyDiffEnd();
  logPath(u"%s end", path);
}

void Searcher::serveLocalList(const QString& path) {
  logPath(u"%s start", path);
  auto changes = std::make_shared<LocalListDirectoryChangedInfomationInner>();
  changes->path = path;
  if (!updater->getDiffInfoLocalList(changes)) {
    if (!isInterrupted()) emit notifyDiffEnd();
    logPath(u"%s end", path);
    return;
  }
  if (isInterrupted()) return;
  size_t atRemoved = 0, atAdded = 0, atChanged = 0;
  const auto remains = [&] {
    return atRemoved < static_cast<size_t>(changes->deleted.size()) || atAdded < changes->appended.size() ||
           atChanged < changes->changed.size();
  };
  // At least one chunk, also for an empty change set.
  do {
    auto chunk = std::make_shared<LocalListDirectoryChangedInfomation>();
    chunk->path = path;
    size_t room = kChunk;
    room -= takeInto(changes->deleted, atRemoved, room, chunk->deleted, [](auto& to, const auto& v) { to.append(v); });
    if (isInterrupted()) return;
    room -= takeInto(changes->appended, atAdded, room, *chunk, [](LocalListDirectoryChangedInfomation& to, const auto& item) {
      to.appended.push_back(item);
      to.appendedNames.insert(item->fileName());
    });
    if (isInterrupted()) return;
    // A changed row is removed and inserted again.
    takeInto(changes->changed, atChanged, (room + 1) / 2, *chunk, [](LocalListDirectoryChangedInfomation& to, const auto& item) {
      to.appended.push_back(item);
      to.appendedNames.insert(item->fileName());
      to.deleted.append(item->fileName());
    });
    if (isInterrupted()) return;
    if (!deliverChunk([&](std::shared_ptr<JOVUtil::Lock> lock) {
          emit notifyDiffLocalList(std::move(chunk), std::move(lock));
          logPath(u"%s notifyDiffLocalList", path);
        })) {
      return;
    }
  } while (remains());
  if (!isInterrupted()) emit notifyDiffEnd();
  logPath(u"%s end", path);
}
