#include "Searcher.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include "DivarLog.h"
#include "JOVHostPath.h"
#include "win32/file.h"

namespace {

constexpr const char16_t* kSource = u"Searcher";

Searcher::Factory& factory() {
  static Searcher::Factory instance;
  return instance;
}

thread_local Searcher* currentSearcher = nullptr;

uint64_t FileTime(const FILETIME& time) { return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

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

Searcher::Searcher(QStringList paths, QString pattern, int mode)
    : paths(std::move(paths)), pattern(std::move(pattern)), mode(mode) {}

Searcher::~Searcher() { stopThread(); }

std::shared_ptr<Searcher> Searcher::create(const QStringList& paths, const QString& pattern, int mode) {
  if (factory()) return factory()(paths, pattern, mode);
  return std::make_shared<Searcher>(paths, pattern, mode);
}

void Searcher::setFactory(Factory made) { factory() = std::move(made); }

void Searcher::findFiles(int searchMode, ISearcherUpdate* searchContext) {
  mode = searchMode;
  context = searchContext;
  thread = std::thread([this] { run(); });
}

void Searcher::startFindLocal() {
  walking = true;
  thread = std::thread([this] { runSearch(); });
}

void Searcher::runSearch() {
  currentSearcher = this;
  const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern.isEmpty() ? QString("*") : pattern),
                                 QRegularExpression::CaseInsensitiveOption);
  const bool local = mode != 0;
  std::deque<QString> folders(paths.begin(), paths.end());
  while (!folders.empty()) {
    const QString folder = QString(folders.front()).replace(u'\\', u'/');
    folders.pop_front();
    std::vector<JOVEntry> entries;
    listFolder(folder, entries);
    for (const JOVEntry& entry : entries) {
      if (isInterrupted()) return;
      const QString name = QString::fromStdU16String(entry.first.getPath());
      const QString path = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
      if (match.match(name).hasMatch()) {
        if (local) {
          emit foundFileLocal(QFileInfo(JOVUtil::toHostPath(path)));
        } else {
          emit foundFileJOV(entry.first, entry.second, path);
        }
      }
      // Links are not followed, so a link to a folder above cannot make the walk endless.
      if (entry.first.isDir() && !entry.first.isSymLink()) folders.push_back(path);
    }
  }
  if (!isInterrupted()) emit finishSearch();
}

bool Searcher::isInterrupted() const {
  std::lock_guard guard(mutex);
  return interrupted;
}

void Searcher::requestUpdate(std::shared_ptr<DirectoryInformation> listing) {
  {
    std::lock_guard guard(mutex);
    if (interrupted) return;
    requests.push_back(std::move(listing));
  }
  wake.notify_all();
}

void Searcher::stopThread() {
  {
    std::lock_guard guard(mutex);
    interrupted = true;
    requests.clear();
    // The part in flight and the call in flight wait for the thread that is now joining: release both.
    if (partInFlight) partInFlight->unlock();
    if (callInFlight) {
      std::lock_guard callGuard(callInFlight->mutex);
      callInFlight->interrupted = true;
      callInFlight->done_.notify_all();
    }
  }
  wake.notify_all();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void Searcher::interrupt() {
  stopThread();
  {
    std::lock_guard guard(mutex);
    if (interruptSent) return;
    interruptSent = true;
  }
  emit finishInterrupt();
}

bool Searcher::callOnThreadOf(QObject* target, const std::function<void()>& call) {
  Searcher* self = currentSearcher;
  if (!self || QThread::currentThread() == target->thread()) {
    if (QThread::currentThread() == target->thread()) {
      call();
    } else {
      QMetaObject::invokeMethod(target, call, Qt::BlockingQueuedConnection);
    }
    return true;
  }
  auto state = std::make_shared<CallState>();
  {
    std::lock_guard guard(self->mutex);
    if (self->interrupted) return false;
    self->callInFlight = state;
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
  std::lock_guard guard(self->mutex);
  self->callInFlight.reset();
  return done;
}

void Searcher::listFolder(const QString& path, std::vector<JOVEntry>& entries) {
  std::u16string pattern16 = QString(path).replace(u'/', u'\\').toStdU16String();
  if (pattern16.empty() || pattern16.back() != u'\\') pattern16 += u'\\';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((pattern16 + u"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"Searcher::listFolder", u"FindFirstFileW failed path=%s error=%lu",
              path.toStdU16String(), static_cast<unsigned long>(GetLastError()));
    return;
  }
  const bool all = walking || pattern.isEmpty() || pattern == u"*";
  const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(all ? QString("*") : pattern),
                                 QRegularExpression::CaseInsensitiveOption);
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    if (!all && !match.match(QString::fromStdU16String(name)).hasMatch()) continue;
    JOVPath entry(name);
    const bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link: what it points at decides whether the views treat it as a folder.
      entry.setSymLink(true);
      entry.setDirTarget(folder);
    } else {
      entry.setDir(folder);
    }
    JOVFileAttribute attribute;
    attribute.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    attribute.setLastWriteTime(FileTime(data.ftLastWriteTime));
    attribute.setCreationTime(FileTime(data.ftCreationTime));
    attribute.setAttributeBits(data.dwFileAttributes);
    entries.emplace_back(std::move(entry), attribute);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

void Searcher::run() {
  currentSearcher = this;
  for (const QString& path : paths) {
    std::vector<JOVEntry> entries;
    listFolder(path, entries);
    for (size_t at = 0; at < entries.size(); at += kBatchSize) {
      if (isInterrupted()) return;
      const size_t end = std::min(entries.size(), at + kBatchSize);
      emit findFilesJOV(QList<JOVEntry>(entries.begin() + at, entries.begin() + end));
    }
  }
  if (isInterrupted()) return;
  emit finishSearch();
  for (;;) {
    std::shared_ptr<DirectoryInformation> listing;
    {
      std::unique_lock guard(mutex);
      wake.wait(guard, [this] { return interrupted || !requests.empty(); });
      if (interrupted) return;
      listing = std::move(requests.front());
      requests.pop_front();
    }
    serveUpdate(std::move(listing));
  }
}

void Searcher::serveUpdate(std::shared_ptr<DirectoryInformation> listing) {
  const int kind = context ? context->kind() : 0;
  if (kind != ISearcherUpdate::CartridgeFolders) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"Searcher::serveUpdate", u"unknow kind=%d", kind);
    return;
  }
  auto changes = std::make_shared<DirectoryChangedInfomation>();
  if (context->getDiffInfo(listing, changes)) {
    // Parts of at most kBatchSize entries: the deletions first, then the additions and the changes. An
    // empty change set is sent as one empty part.
    std::vector<std::shared_ptr<DirectoryChangedInfomation>> parts;
    auto current = [&]() -> DirectoryChangedInfomation& {
      const auto size = [](const DirectoryChangedInfomation& p) {
        return p.deleted.size() + p.appended.size() + p.changed.size();
      };
      if (parts.empty() || size(*parts.back()) >= kBatchSize) {
        parts.push_back(std::make_shared<DirectoryChangedInfomation>());
        parts.back()->path = changes->path;
      }
      return *parts.back();
    };
    for (JOVPath& gone : changes->deleted) current().deleted.push_back(std::move(gone));
    for (JOVEntry& added : changes->appended) current().appended.push_back(std::move(added));
    for (JOVEntry& changed : changes->changed) current().changed.push_back(std::move(changed));
    if (parts.empty()) current();
    for (auto& part : parts) {
      if (!sendPart(std::move(part))) return;
    }
  }
  if (!isInterrupted()) emit notifyDiffEnd();
}

bool Searcher::sendPart(std::shared_ptr<DirectoryChangedInfomation> part) {
  auto lock = std::make_shared<JOVUtil::Lock>();
  {
    std::lock_guard guard(mutex);
    if (interrupted) return false;
    partInFlight = lock;
  }
  emit notifyDiffJOV(std::move(part), lock);
  lock->wait();
  std::lock_guard guard(mutex);
  partInFlight.reset();
  return !interrupted;
}
