#include "ftpimpl.h"

namespace {
const QString kFtpScheme = QStringLiteral("ftp://");
}

// ---- FtpImpl ----------------------------------------------------------------------------------------

FtpImpl::FtpImpl(const FtpHostInfo& info) : info_(info) {}
FtpImpl::~FtpImpl() = default;

bool FtpImpl::isLoggedIn() const { return false; }
bool FtpImpl::login(QString& errorText) { return false; }
bool FtpImpl::logout() { return false; }
bool FtpImpl::isDirExist(const QString&, bool&) { return false; }
bool FtpImpl::openList(const QString&, FtpListHandle&) { return false; }
bool FtpImpl::nextFileInfo(const FtpListHandle&, FtpFileInfo&) { return false; }
bool FtpImpl::closeList(const FtpListHandle&) { return false; }
bool FtpImpl::getFileInfo(const QString&, FtpFileInfo&) { return false; }
void FtpImpl::clearFileInfoCache() {}
bool FtpImpl::openfile(const QString&) { return false; }
bool FtpImpl::readfile(char*, uint32_t, uint32_t& bytesRead) {
  bytesRead = 0;
  return false;
}
bool FtpImpl::seekfile(uint64_t) { return false; }
bool FtpImpl::closefile() { return false; }
void FtpImpl::stop() {}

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

void FtpManager::setHosts(const QList<FtpHostInfo>& hosts) {
  QList<FtpProxyPtr> fresh;
  for (const FtpHostInfo& info : hosts) fresh.append(std::make_shared<FtpProxy>(createHost(info)));
  QList<FtpProxyPtr> old;
  {
    std::lock_guard guard(mutex_);
    old.swap(proxies_);
    proxies_ = fresh;
  }
  // The old hosts go with their last holder, outside the lock: a host's end waits for its worker.
  old.clear();
}

void FtpManager::stopAll() {
  for (const FtpProxyPtr& proxy : getProxyList()) proxy->host()->stop();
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
  const QString slashed = QString(path).replace(u'\\', u'/');
  if (!slashed.startsWith(kFtpScheme)) return {};
  const int slash = slashed.indexOf(u'/', kFtpScheme.size());
  return slashed.mid(kFtpScheme.size(), slash < 0 ? -1 : slash - kFtpScheme.size());
}

FtpProxyPtr FtpManager::findProxyByPath(const QString& path) const {
  const QString host = hostOfPath(path);
  return host.isEmpty() ? FtpProxyPtr() : findProxyByHost(host);
}
