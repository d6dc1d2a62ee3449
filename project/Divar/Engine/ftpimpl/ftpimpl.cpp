#include "ftpimpl.h"

#include "DivarLog.h"

namespace {
const QString kFtpScheme = QStringLiteral("ftp://");
constexpr const char16_t* kSource = u"ftpimpl";

QString slashes(const QString& path) { return QString(path).replace(u'\\', u'/'); }
}

// ---- FtpImpl ----------------------------------------------------------------------------------------

FtpImpl::FtpImpl(const FtpHostInfo& info) : info_(info), worker_(std::make_unique<FilerFTP>(&loggedIn_)) {}

FtpImpl::~FtpImpl() { worker_->stop(); }

bool FtpImpl::isLoggedIn() const { return loggedIn_; }

bool FtpImpl::login(QString& errorText) {
  if (!worker_->login(info_.hostName, info_.userName, info_.password, info_.portNumber, info_.pasvMode, errorText)) {
    return false;
  }
  loggedIn_ = true;
  std::lock_guard guard(cacheMutex_);
  cachedFolder_.clear();
  return true;
}

bool FtpImpl::logout() {
  if (!worker_->logout()) return false;
  loggedIn_ = false;
  std::lock_guard guard(cacheMutex_);
  cachedFolder_.clear();
  return true;
}

bool FtpImpl::isDirExist(const QString& path, bool& isFolder) {
  return loggedIn_ && worker_->isDirExist(slashes(path), isFolder);
}

bool FtpImpl::openList(const QString& path, FtpListHandle& handle) {
  return loggedIn_ && worker_->openList(slashes(path), handle);
}

bool FtpImpl::nextFileInfo(const FtpListHandle& handle, FtpFileInfo& info) { return worker_->nextFileInfo(handle, info); }
bool FtpImpl::closeList(const FtpListHandle& handle) { return worker_->closeList(handle); }

bool FtpImpl::getFileInfo(const QString& path, FtpFileInfo& info) {
  constexpr const char16_t* kFunction = u"FtpImpl::getFileInfo";
  if (!loggedIn_) return false;
  const QString slashed = slashes(path);
  const int cut = slashed.lastIndexOf(u'/');
  QString folder = cut < 0 ? QString() : slashed.left(cut);
  const QString name = slashed.mid(cut + 1);
  if (folder.isEmpty()) folder = QStringLiteral("/");
  std::lock_guard guard(cacheMutex_);
  if (folder != cachedFolder_) {
    auto list = std::make_shared<QList<FtpFileInfo>>();
    if (!worker_->getFileInfoList(folder, *list, true)) return false;
    cachedFolder_ = folder;
    getFileInfoList_ = list;
  }
  if (!getFileInfoList_) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"getFileInfoList_ is NULL");
    return false;
  }
  for (const FtpFileInfo& entry : *getFileInfoList_) {
    if (entry.getName() == name) {
      info = entry;
      return true;
    }
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"%ls not found in %ls", name.toStdU16String(),
            folder.toStdU16String());
  return false;
}

void FtpImpl::clearFileInfoCache() {
  std::lock_guard guard(cacheMutex_);
  cachedFolder_.clear();
  getFileInfoList_.reset();
}

bool FtpImpl::openfile(const QString& path) { return loggedIn_ && worker_->openfile(slashes(path)); }

bool FtpImpl::readfile(char* buffer, uint32_t length, uint32_t& bytesRead) {
  bytesRead = 0;
  return worker_->readfile(buffer, length, &bytesRead);
}

bool FtpImpl::seekfile(uint64_t offset) { return worker_->seekfile(offset); }
bool FtpImpl::closefile() { return worker_->closefile(); }
void FtpImpl::stop() { worker_->stop(); }

// ---- FtpProxy ---------------------------------------------------------------------------------------

FtpProxy::FtpProxy(std::shared_ptr<FtpImpl> host) : host_(std::move(host)) {}

FtpHostInfo FtpProxy::getHostInfo() const { return host_->hostInfo(); }

QString FtpProxy::toServerPath(const QString& path) const {
  return path.mid(kFtpScheme.size() + host_->hostInfo().hostName.size());
}

bool FtpProxy::isLoggedIn() const { return host_->isLoggedIn(); }
bool FtpProxy::login(QString& errorText) { return host_->login(errorText); }
bool FtpProxy::logout() { return host_->logout(); }
bool FtpProxy::isDirExist(const QString& path, bool& isFolder) { return host_->isDirExist(path, isFolder); }
bool FtpProxy::openList(const QString& path, FtpListHandle& handle) { return host_->openList(path, handle); }
bool FtpProxy::nextFileInfo(const FtpListHandle& handle, FtpFileInfo& info) { return host_->nextFileInfo(handle, info); }
bool FtpProxy::closeList(const FtpListHandle& handle) { return host_->closeList(handle); }
bool FtpProxy::getFileInfo(const QString& path, FtpFileInfo& info) { return host_->getFileInfo(path, info); }
void FtpProxy::clearFileInfoCache() { host_->clearFileInfoCache(); }
bool FtpProxy::openfile(const QString& path) { return host_->openfile(path); }
bool FtpProxy::readfile(char* buffer, uint32_t length, uint32_t& bytesRead) {
  return host_->readfile(buffer, length, bytesRead);
}
bool FtpProxy::seekfile(uint64_t offset) { return host_->seekfile(offset); }
bool FtpProxy::closefile() { return host_->closefile(); }

// ---- FtpManager -------------------------------------------------------------------------------------

FtpManager::FtpManager() = default;

FtpManager::~FtpManager() { stopAll(); }

std::shared_ptr<FtpImpl> FtpManager::createHost(const FtpHostInfo& info) { return std::make_shared<FtpImpl>(info); }

void FtpManager::forwardSignals(const FtpImpl& host) {
  connect(host.worker(), &FilerFTP::emit_firstActiveListTimeout, this, &FtpManager::emit_firstActiveListTimeout);
  connect(host.worker(), &FilerFTP::emit_reloginError, this, &FtpManager::emit_reloginError);
}

void FtpManager::setHosts(const QList<FtpHostInfo>& hosts) {
  QList<FtpProxyPtr> fresh;
  for (const FtpHostInfo& info : hosts) {
    std::shared_ptr<FtpImpl> host = createHost(info);
    forwardSignals(*host);
    fresh.append(std::make_shared<FtpProxy>(std::move(host)));
  }
  QList<FtpProxyPtr> old;
  {
    std::lock_guard guard(mutex_);
    old.swap(proxies_);
    proxies_ = fresh;
  }
  // A host removed or changed ends now: its running transfers and listings fail, and its old record
  // (an old password, port or address) is used no more. An unchanged host's old object stays usable
  // through the proxies handed out before. A worker's end waits for a read in progress, so it is
  // waited for beside the caller; the other old hosts go with their last holder.
  std::vector<std::shared_ptr<FtpImpl>> ended;
  for (const FtpProxyPtr& proxy : old) {
    if (!hosts.contains(proxy->host()->hostInfo())) ended.push_back(proxy->host());
  }
  old.clear();
  if (ended.empty()) return;
  std::lock_guard guard(mutex_);
  stopping_.emplace_back([ended = std::move(ended)] {
    for (const std::shared_ptr<FtpImpl>& host : ended) host->stop();
  });
}

void FtpManager::stopAll() {
  for (const FtpProxyPtr& proxy : getProxyList()) proxy->host()->stop();
  std::vector<std::thread> stopping;
  {
    std::lock_guard guard(mutex_);
    stopping.swap(stopping_);
  }
  for (std::thread& thread : stopping) thread.join();
}

QList<FtpProxyPtr> FtpManager::getProxyList() const {
  std::lock_guard guard(mutex_);
  return proxies_;
}

FtpProxyPtr FtpManager::findProxyByHost(const QString& hostName) const {
  for (const FtpProxyPtr& proxy : getProxyList()) {
    if (proxy->host()->hostInfo().hostName == hostName) return proxy;
  }
  return {};
}

QString FtpManager::hostOfPath(const QString& path) {
  // Backslashes are separators here whatever the platform's own separator is.
  const QString slashed = slashes(path);
  if (!slashed.startsWith(kFtpScheme)) return {};
  const int slash = slashed.indexOf(u'/', kFtpScheme.size());
  return slashed.mid(kFtpScheme.size(), slash < 0 ? -1 : slash - kFtpScheme.size());
}

FtpProxyPtr FtpManager::findProxyByPath(const QString& path) const {
  const QString host = hostOfPath(path);
  return host.isEmpty() ? FtpProxyPtr() : findProxyByHost(host);
}
