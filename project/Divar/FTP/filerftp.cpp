#include "filerftp.h"

#include <chrono>
#include <thread>

#include "DivarLog.h"
#include "FTPList.h"
#include "FtpAccess.h"

namespace {

constexpr const char16_t* kSource = u"filerftp";
constexpr int kOpenListWaitMs = 100;

std::mutex& hooksMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

FilerFTP::EngineHooks& engineHooks() {
  static auto* hooks = new FilerFTP::EngineHooks;
  return *hooks;
}

uint32_t clampedTimeOut(uint32_t seconds) { return seconds == 0 ? 1 : seconds > 1800 ? 1800 : seconds; }

std::u16string wide(const QString& text) { return text.toStdU16String(); }

// Releases a lock through a reference of its own: the waiter may free its copy at once.
void release(std::shared_ptr<JOVUtil::Lock> lock) {
  if (lock) lock->unlock();
}

// True when the lock was released within `ms`.
bool waitBounded(const JOVUtil::Lock& lock, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (const_cast<JOVUtil::Lock&>(lock).isLocked()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

void FilerFTP::setEngineHooks(EngineHooks hooks) {
  std::lock_guard guard(hooksMutex());
  engineHooks() = std::move(hooks);
}

FilerFTP::MsgList::~MsgList() = default;

FilerFTP::FilerFTP(std::atomic<bool>* loggedIn, QObject* parent)
    : QObject(parent), access_(std::make_unique<Valdorn::CFtpAccess>()), readBuffer_(kReadBufferSize),
      ftpTimeOut_(300), loggedIn_(loggedIn) {
  {
    std::lock_guard guard(hooksMutex());
    if (engineHooks().ftpTimeOut) ftpTimeOut_ = clampedTimeOut(engineHooks().ftpTimeOut());
  }
  thread_ = boost::thread([this] { run(); });
}

FilerFTP::~FilerFTP() { stop(); }

uint32_t FilerFTP::timeoutMs() const { return ftpTimeOut_ * 1000; }

QString FilerFTP::homeFolder() const {
  std::lock_guard guard(homeMutex_);
  return home_;
}

// ---- The worker thread ------------------------------------------------------------------------------

void FilerFTP::run() {
  ThreadMessage* current = nullptr;
  try {
    for (;;) {
      bool connected = false;
      {
        std::lock_guard guard(accessMutex_);
        connected = access_ && access_->IsConnected();
      }
      ThreadUtil::Message* raw = nullptr;
      if (!queue_.receive(raw, connected ? kIdleNoopMs : ThreadUtil::kInfinite)) {
        std::lock_guard guard(accessMutex_);
        if (access_) access_->NoopTimerEvent();
        continue;
      }
      current = static_cast<ThreadMessage*>(raw);
      if (current->kind == Quit) {
        delete current;
        current = nullptr;
        break;
      }
      handle(current);
      current = nullptr;
    }
  } catch (const std::exception& error) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"FilerFTP::run", u"std::exception throwed %hs", error.what());
    if (current) refuse(current);
  }
  {
    std::lock_guard guard(postMutex_);
    loopEnded_ = true;
  }
  // Nobody reads the queue any more: every request still in it is answered.
  for (ThreadUtil::Message* raw = nullptr; queue_.receive(raw, 0);) {
    auto* message = static_cast<ThreadMessage*>(raw);
    const bool owned = message->deleteAfterHandling;
    if (message->kind != Quit) refuse(message);
    if (owned) delete message;
  }
  std::lock_guard guard(accessMutex_);
  access_.reset();
}

void FilerFTP::handle(ThreadMessage* message) {
  switch (message->kind) {
    case Login: {
      std::lock_guard guard(accessMutex_);
      handleLogin(static_cast<MsgLogin&>(*message));
      break;
    }
    case Logout: {
      std::lock_guard guard(accessMutex_);
      if (!access_->Logout()) {
        DIVAR_LOG(DivarLog::kInfo, kSource, u"FilerFTP::run", u"logout %ls failed. disconnect", wide(host_));
        renewAccess();
      }
      message->result = true;
      release(message->lock);
      break;
    }
    case List: {
      std::lock_guard guard(accessMutex_);
      handleList(static_cast<MsgList&>(*message));
      break;
    }
    case Openfile:
      handleOpenfile(static_cast<MsgOpenfile&>(*message));
      break;
    case IsDirExist: {
      auto& request = static_cast<MsgIsDirExist&>(*message);
      std::lock_guard guard(accessMutex_);
      if (!stopped_ && reloginCheck()) {
        long exists = 0;
        request.result = access_->IsFolderExist(homeFolder() + request.path, exists);
        request.folder = exists == 1;
      } else {
        request.result = false;
      }
      release(request.lock);
      break;
    }
    default:
      refuse(message);
      break;
  }
}

void FilerFTP::handleLogin(MsgLogin& message) {
  if (stopped_) {
    refuse(&message);
    return;
  }
  const unsigned code = access_->Login(message.host, message.user, message.password, message.pasv, message.port,
                                       QString(), kLoginTimeoutMs, message.errorText);
  host_ = message.host;
  user_ = message.user;
  password_ = message.password;
  port_ = message.port;
  pasv_ = message.pasv;
  firstListing_ = true;
  QString home;
  if (code == Valdorn::CFtpAccess::kLoginOk && access_->Pwd(home) && home.endsWith(u'/')) home.chop(1);
  if (code != Valdorn::CFtpAccess::kLoginOk) home.clear();
  {
    std::lock_guard guard(homeMutex_);
    home_ = home;
  }
  message.result = code == Valdorn::CFtpAccess::kLoginOk;
  release(message.lock);
}

void FilerFTP::handleList(MsgList& message) {
  const std::shared_ptr<MsgList> keep = message.shared_from_this();
  if (stopped_ || !reloginCheck()) {
    refuse(&message);
    return;
  }
  QString folder = message.path;
  if (message.parentFolder) {
    const int cut = folder.lastIndexOf(u'/');
    if (cut >= 0) folder = folder.left(cut + 1);
  }
  message.started = true;
  FTPList* list = nullptr;
  {
    std::lock_guard guard(listingsMutex_);
    message.list = std::make_unique<FTPList>(host_, folder, message.output, message.lock);
    list = message.list.get();
  }
  access_->Ascii();
  bool timedOut = false;
  message.result = access_->GetListThread(homeFolder() + message.path, list, timedOut);
  if (firstListing_) {
    firstListing_ = false;
    if (timedOut && pasv_ == 0) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"FilerFTP::run", u"TIMEOUT at first LIST %ls", wide(host_));
      if (loggedIn_) *loggedIn_ = false;
      renewAccess();
      loggedOut();
      emit emit_firstActiveListTimeout();
    }
  }
  list->transferFinished();
  release(message.transferEnd);
}

void FilerFTP::handleOpenfile(MsgOpenfile& message) {
  bool opened = false;
  auto wait = std::make_shared<JOVUtil::Lock>();
  {
    std::lock_guard guard(accessMutex_);
    if (stopped_ || !reloginCheck()) {
      refuse(&message);
      return;
    }
    endOfFile_ = false;
    access_->Binary();
    {
      std::lock_guard waitGuard(waitMutex_);
      waitClosefile_ = wait;
    }
    opened = access_->OpenSRCStream(homeFolder() + message.path, 0, 0, false, NetworkUtility::CopyFileTypeNone,
                                    timeoutMs());
    if (!opened && access_->StreamOpen()) {
      // The data did not start in time: the data connection is closed and the RETR's reply read (or
      // the session dropped when none comes), so that the next request finds no open socket and a
      // control connection in step; the next request logs in again.
      DIVAR_LOG(DivarLog::kInfo, kSource, u"FilerFTP::run", u"RETR %ls did not start. renew access %ls",
                wide(message.path), wide(host_));
      unsigned int status = 0;
      access_->CloseStream(true, &status);
      renewAccess();
    }
    message.result = opened;
  }
  release(message.lock);
  // Parked while the file is open: the caller reads on its own thread until closefile or stop.
  if (opened && !stopped_) wait->wait();
  std::lock_guard waitGuard(waitMutex_);
  if (waitClosefile_ == wait) waitClosefile_.reset();
}

bool FilerFTP::reloginCheck() {
  if (access_->IsConnected()) return true;
  DIVAR_LOG(DivarLog::kInfo, kSource, u"FilerFTP::reloginCheck", u"relogin %ls", wide(host_));
  QString error;
  if (access_->Login(host_, user_, password_, pasv_, port_, QString(), kLoginTimeoutMs, error) ==
      Valdorn::CFtpAccess::kLoginOk) {
    return true;
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, u"FilerFTP::reloginCheck", u"relogin failed %ls msg:%ls", wide(host_),
            wide(error));
  if (loggedIn_) *loggedIn_ = false;
  loggedOut();
  if (!error.isEmpty()) emit emit_reloginError(error);
  return false;
}

void FilerFTP::loggedOut() {
  std::function<void(const QString&)> notice;
  {
    std::lock_guard guard(hooksMutex());
    notice = engineHooks().ftpLogout;
  }
  if (notice) notice(host_);
}

void FilerFTP::renewAccess() {
  std::lock_guard guard(accessMutex_);
  access_ = std::make_unique<Valdorn::CFtpAccess>();
}

void FilerFTP::unlockWaitClosefile() {
  std::lock_guard guard(waitMutex_);
  if (!waitClosefile_) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"FilerFTP::unlockWaitClosefile", u"waitClosefile_ is NULL");
    return;
  }
  waitClosefile_->unlock();
}

// ---- Requests ---------------------------------------------------------------------------------------

bool FilerFTP::post(ThreadMessage* message) {
  std::lock_guard guard(postMutex_);
  if (loopEnded_ || stopped_) return false;
  return queue_.post(message);
}

void FilerFTP::refuse(ThreadMessage* message) {
  message->result = false;
  std::shared_ptr<JOVUtil::Lock> transferEnd;
  if (message->kind == List) transferEnd = static_cast<MsgList*>(message)->transferEnd;
  std::shared_ptr<JOVUtil::Lock> lock = message->lock;
  release(transferEnd);
  release(lock);
}

bool FilerFTP::login(const QString& host, const QString& user, const QString& password, uint16_t port, uint8_t pasv,
                     QString& errorText) {
  MsgLogin message;
  message.host = host;
  message.user = user;
  message.password = password;
  message.port = port;
  message.pasv = pasv;
  errorText.clear();
  if (!post(&message)) return false;
  message.lock->wait();
  errorText = message.errorText;
  return message.result;
}

bool FilerFTP::logout() {
  MsgLogout message;
  if (!post(&message)) return false;
  message.lock->wait();
  return message.result;
}

bool FilerFTP::isDirExist(const QString& path, bool& folder) {
  MsgIsDirExist message;
  message.path = path;
  if (!post(&message)) return false;
  message.lock->wait();
  folder = message.folder;
  return message.result;
}

bool FilerFTP::openfile(const QString& path) {
  MsgOpenfile message;
  message.path = path;
  if (!post(&message)) return false;
  message.lock->wait();
  return message.result;
}

void FilerFTP::registerListing(const ListHandle& handle) {
  std::lock_guard guard(listingsMutex_);
  listings_.insert(handle);
}

void FilerFTP::unregisterListing(const ListHandle& handle) {
  std::lock_guard guard(listingsMutex_);
  listings_.erase(handle);
}

bool FilerFTP::openList(const QString& path, ListHandle& handle) {
  auto message = std::make_shared<MsgList>();
  message->path = path;
  message->transferEnd = std::make_shared<JOVUtil::Lock>();
  const std::shared_ptr<JOVUtil::Lock> transferEnd = message->transferEnd;
  registerListing(message);
  if (!post(message.get())) {
    unregisterListing(message);
    return false;
  }
  if (waitBounded(*message->lock, kOpenListWaitMs) && !message->result) {
    if (message->started) transferEnd->wait();
    unregisterListing(message);
    return false;
  }
  // The whole LIST transfer has come; its lines may still be parsed.
  transferEnd->wait();
  handle = message;
  return true;
}

bool FilerFTP::nextFileInfo(const ListHandle& handle, FtpFileInfo& info) {
  if (!handle || stopped_ || handle->cancelled) return false;
  FTPList* list = nullptr;
  {
    std::lock_guard guard(listingsMutex_);
    list = handle->list.get();
  }
  return list && list->nextEntry(nullptr, &info);
}

bool FilerFTP::closeList(const ListHandle& handle) {
  if (!handle || stopped_) return false;
  {
    std::lock_guard guard(listingsMutex_);
    if (handle->list) {
      handle->cancelled = true;
      handle->list->cancel();
    }
  }
  handle->lock->wait();
  const bool result = handle->result;
  unregisterListing(handle);
  return result;
}

bool FilerFTP::getFileInfoList(const QString& folder, QList<FtpFileInfo>& list, bool parentFolder) {
  list.clear();
  auto message = std::make_shared<MsgList>();
  message->path = folder;
  message->output = &list;
  message->parentFolder = parentFolder;
  registerListing(message);
  const bool posted = post(message.get());
  if (posted) message->lock->wait();
  unregisterListing(message);
  return posted && message->result;
}

void FilerFTP::cancelAllListings() {
  std::lock_guard guard(listingsMutex_);
  for (const ListHandle& listing : listings_) {
    if (!listing->list) continue;
    listing->cancelled = true;
    listing->list->cancel();
  }
}

// ---- File reading on the caller's thread ------------------------------------------------------------

bool FilerFTP::readfile(char* buffer, uint32_t length, uint32_t* bytesRead) {
  if (stopped_ || endOfFile_) return false;
  std::lock_guard guard(accessMutex_);
  if (!access_) return false;
  int count = 0;
  const bool ok = access_->ReadStream(buffer, static_cast<int>(length), &count, timeoutMs());
  if (bytesRead) *bytesRead = static_cast<uint32_t>(count);
  if (ok && static_cast<uint32_t>(count) < length) endOfFile_ = true;
  return ok;
}

bool FilerFTP::seekfile(uint64_t count) {
  if (stopped_) return false;
  for (uint64_t skipped = 0; skipped < count;) {
    if (stopped_ || endOfFile_) return false;
    std::lock_guard guard(accessMutex_);
    if (!access_) return false;
    const int want = static_cast<int>(std::min<uint64_t>(kReadBufferSize, count - skipped));
    int read = 0;
    if (!access_->ReadStream(readBuffer_.data(), want, &read, timeoutMs())) return false;
    if (read < want) endOfFile_ = true;
    skipped += static_cast<uint64_t>(read);
  }
  return true;
}

bool FilerFTP::closefile() {
  if (stopped_) return false;
  bool closed = false;
  {
    std::lock_guard guard(accessMutex_);
    if (!access_) return false;
    const bool abort = endOfFile_ ? false : access_->Abort();
    unsigned int status = 0;
    closed = access_->CloseStream(abort, &status);
    if (!closed && status == 0xFFFFFFFF) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"FilerFTP::closefile", u"goodbye %ls", wide(host_));
      renewAccess();
    }
  }
  unlockWaitClosefile();
  return closed;
}

// ---- Stop -------------------------------------------------------------------------------------------

void FilerFTP::stop() {
  stopped_ = true;
  cancelAllListings();
  unlockWaitClosefile();
  if (!thread_.joinable()) return;
  {
    std::lock_guard guard(postMutex_);
    if (!loopEnded_) queue_.post(new ThreadMessage(Quit, true));
  }
  thread_.join();
}
