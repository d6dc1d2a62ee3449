// The registered FTP hosts as the rest of the Divar sees them: one host object (FtpImpl) per host, the
// shared handle that the windows, the searcher and the jobs hold (FtpProxy), and the manager that owns
// the handles of all registered hosts and finds one by host name or by "ftp://" path.
//
// Host names are compared exactly (case-sensitive, same length): "a" and "A" are different hosts.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "filerftp.h"
#include "ftpinfo.h"

// One listing request of a host, from a successful openList until closeList.
using FtpListHandle = FilerFTP::ListHandle;

// The host object behind a proxy: the host's record, whether it is logged in, its worker, and the
// listing of the last folder asked for file information, so that the files of one folder cost one LIST.
// A host that is not logged in answers the folder and file requests with false without asking its
// worker. The cache is guarded: the searcher and the jobs may ask one host at once.
class FtpImpl {
 public:
  explicit FtpImpl(const FtpHostInfo& info);
  // Stops the worker.
  virtual ~FtpImpl();
  FtpImpl(const FtpImpl&) = delete;
  FtpImpl& operator=(const FtpImpl&) = delete;

  const FtpHostInfo& hostInfo() const { return info_; }
  FilerFTP* worker() const { return worker_.get(); }

  virtual bool isLoggedIn() const;
  virtual bool login(QString& errorText);
  virtual bool logout();
  virtual bool isDirExist(const QString& path, bool& isFolder);
  virtual bool openList(const QString& path, FtpListHandle& handle);
  virtual bool nextFileInfo(const FtpListHandle& handle, FtpFileInfo& info);
  virtual bool closeList(const FtpListHandle& handle);
  virtual bool getFileInfo(const QString& path, FtpFileInfo& info);
  virtual void clearFileInfoCache();
  virtual bool openfile(const QString& path);
  virtual bool readfile(char* buffer, uint32_t length, uint32_t& bytesRead);
  virtual bool seekfile(uint64_t offset);
  virtual bool closefile();
  virtual void stop();

 private:
  std::atomic<bool> loggedIn_{false};
  const FtpHostInfo info_;
  const std::unique_ptr<FilerFTP> worker_;
  std::mutex cacheMutex_;
  QString cachedFolder_;
  std::shared_ptr<QList<FtpFileInfo>> getFileInfoList_;
};

// The shared handle of one registered host; every operation is the host object's.
class FtpProxy {
 public:
  explicit FtpProxy(std::shared_ptr<FtpImpl> host);

  FtpHostInfo getHostInfo() const;
  // The server path of an "ftp://" path of this host: the path without "ftp://" and the host name.
  QString toServerPath(const QString& path) const;
  bool isLoggedIn() const;
  bool login(QString& errorText);
  bool logout();
  bool isDirExist(const QString& path, bool& isFolder);
  bool openList(const QString& path, FtpListHandle& handle);
  bool nextFileInfo(const FtpListHandle& handle, FtpFileInfo& info);
  bool closeList(const FtpListHandle& handle);
  bool getFileInfo(const QString& path, FtpFileInfo& info);
  void clearFileInfoCache();
  bool openfile(const QString& path);
  bool readfile(char* buffer, uint32_t length, uint32_t& bytesRead);
  bool seekfile(uint64_t offset);
  bool closefile();

  const std::shared_ptr<FtpImpl>& host() const { return host_; }

 private:
  const std::shared_ptr<FtpImpl> host_;
};

using FtpProxyPtr = std::shared_ptr<FtpProxy>;

// The proxies of all registered hosts, one per host in host-list order.
class FtpManager : public QObject {
  Q_OBJECT
 public:
  FtpManager();
  ~FtpManager() override;

  // Replaces the hosts: a new host object and proxy for every record. Proxies handed out before keep
  // their old host object; the old objects of hosts removed or changed are stopped.
  void setHosts(const QList<FtpHostInfo>& hosts);
  // Stops every host and waits for the old hosts' ends.
  void stopAll();

  FtpProxyPtr findProxyByHost(const QString& hostName) const;
  // Backslashes are taken for slashes; the host is the text after "ftp://" up to the next "/".
  FtpProxyPtr findProxyByPath(const QString& path) const;
  QList<FtpProxyPtr> getProxyList() const;

  // The host name of an "ftp://" path (backslashes taken for slashes); empty for another path.
  static QString hostOfPath(const QString& path);

 signals:
  void emit_firstActiveListTimeout();
  void emit_reloginError(const QString& message);

 protected:
  // Makes the host object of one record.
  virtual std::shared_ptr<FtpImpl> createHost(const FtpHostInfo& info);

 private:
  // The worker's two signals become the manager's.
  void forwardSignals(const FtpImpl& host);

 private:
  mutable std::mutex mutex_;
  QList<FtpProxyPtr> proxies_;
  std::vector<std::thread> stopping_;  // the ends of removed and changed hosts
};
