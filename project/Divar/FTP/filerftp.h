// The worker of one registered FTP host: it owns the host's access object and drives its control
// connection on a thread of its own. Login, logout, listings, opening a file and the folder test are
// posted to the worker as messages; the requesting thread waits on the message's pause lock until the
// worker has answered. Reading, skipping and closing an open file run on the caller's thread while the
// worker is parked on the file's close-wait lock.
//
// After stop, or once the worker's loop has ended for any reason, every request fails at once: nothing
// is posted any more, and requests still queued when the loop ends are answered with false. The access
// object is replaced or deleted only under accessMutex_, which a reader holds for each of its calls, so
// a stop during a read never pulls the object from under it.
//
// The user name and the password live only in the login message and the stored parameters; log lines
// name the host alone.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <boost/thread.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "FTPList.h"
#include "JOVLock.h"
#include "ThreadUtil.h"
#include "ftpinfo.h"

namespace Valdorn {
class CFtpAccess;
}


class FilerFTP : public QObject {
  Q_OBJECT
 public:
  static constexpr uint32_t kReadBufferSize = 0x400000;
  static constexpr uint32_t kIdleNoopMs = 10000;
  static constexpr int kLoginTimeoutMs = 30000;

  // What the worker takes from the engine: its FTP time-out in seconds (kept within 1 to 1800) and the
  // notice that a host was logged out. Until the engine is set up, 300 s and no notice.
  struct EngineHooks {
    std::function<uint32_t()> ftpTimeOut;
    std::function<void(const QString& host)> ftpLogout;
  };
  static void setEngineHooks(EngineHooks hooks);

  enum MessageType : int32_t { Quit = 0, Login = 1, Logout = 2, List = 3, Openfile = 4, IsDirExist = 5 };

  // The request lock is shared, so that the worker's release never touches a lock its waiter has freed.
  struct ThreadMessage : ThreadUtil::Message {
    using ThreadUtil::Message::Message;
    std::atomic<bool> result{false};
    std::shared_ptr<JOVUtil::Lock> lock = std::make_shared<JOVUtil::Lock>();
  };
  struct MsgLogin : ThreadMessage {
    MsgLogin() : ThreadMessage(Login, false) {}
    QString host, user, password;
    uint16_t port = 21;
    uint8_t pasv = 1;
    QString errorText;
  };
  struct MsgLogout : ThreadMessage {
    MsgLogout() : ThreadMessage(Logout, false) {}
  };
  struct MsgList : ThreadMessage, std::enable_shared_from_this<MsgList> {
    MsgList() : ThreadMessage(List, false) {}
    ~MsgList() override;
    QString path;
    QList<FtpFileInfo>* output = nullptr;
    bool parentFolder = false;
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    std::shared_ptr<JOVUtil::Lock> transferEnd;  // the caller's, may be empty
    std::unique_ptr<FTPList> list;                // set under the listings' mutex
  };
  struct MsgOpenfile : ThreadMessage {
    MsgOpenfile() : ThreadMessage(Openfile, false) {}
    QString path;
  };
  struct MsgIsDirExist : ThreadMessage {
    MsgIsDirExist() : ThreadMessage(IsDirExist, false) {}
    QString path;
    bool folder = false;
  };
  using ListHandle = std::shared_ptr<MsgList>;

  // `loggedIn` is the owner's flag, which the worker clears when it loses the login.
  explicit FilerFTP(std::atomic<bool>* loggedIn, QObject* parent = nullptr);
  ~FilerFTP() override;

  bool login(const QString& host, const QString& user, const QString& password, uint16_t port, uint8_t pasv,
             QString& errorText);
  bool logout();
  bool openList(const QString& path, ListHandle& handle);
  bool nextFileInfo(const ListHandle& handle, FtpFileInfo& info);
  bool closeList(const ListHandle& handle);
  bool getFileInfoList(const QString& folder, QList<FtpFileInfo>& list, bool parentFolder);
  bool openfile(const QString& path);
  bool readfile(char* buffer, uint32_t length, uint32_t* bytesRead);
  bool seekfile(uint64_t count);
  bool closefile();
  bool isDirExist(const QString& path, bool& folder);
  void stop();

  QString homeFolder() const;

 signals:
  void emit_firstActiveListTimeout();
  void emit_reloginError(const QString& message);

 private:
  void run();
  void handle(ThreadMessage* message);
  void handleLogin(MsgLogin& message);
  void handleList(MsgList& message);
  void handleOpenfile(MsgOpenfile& message);
  bool reloginCheck();
  void unlockWaitClosefile();
  void renewAccess();
  void loggedOut();
  // Posts a message the caller waits for; false when the worker no longer takes messages.
  bool post(ThreadMessage* message);
  // Answers a message nobody will handle: result false, every lock released.
  static void refuse(ThreadMessage* message);
  void cancelAllListings();
  void registerListing(const ListHandle& handle);
  void unregisterListing(const ListHandle& handle);
  uint32_t timeoutMs() const;

  std::unique_ptr<Valdorn::CFtpAccess> access_;
  std::recursive_mutex accessMutex_;
  std::vector<char> readBuffer_;
  std::atomic<bool> stopped_{false};
  ThreadUtil::MessageQueue queue_;
  std::mutex postMutex_;
  bool loopEnded_ = false;
  uint32_t ftpTimeOut_;
  std::atomic<bool>* const loggedIn_;
  std::mutex listingsMutex_;
  std::set<ListHandle> listings_;
  QString host_, user_, password_;
  uint16_t port_ = 21;
  uint8_t pasv_ = 1;
  mutable std::mutex homeMutex_;
  QString home_;
  std::atomic<bool> endOfFile_{false};
  std::mutex waitMutex_;
  std::shared_ptr<JOVUtil::Lock> waitClosefile_;
  bool firstListing_ = false;
  boost::thread thread_;  // last: started once everything above exists
};
