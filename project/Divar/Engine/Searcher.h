// A folder's searcher: the worker through which the views list a folder or search below folders
// without blocking the user-interface thread.
//
// findFiles lists the first source folder (a cartridge folder, a folder of a registered FTP site or a
// local folder) in batches; with an updater it then stays as that view's change-set worker: each
// request (a fresh cartridge listing, a local tree folder's names, a local list folder's path) is turned
// into a change set by the updater on this worker thread and sent back in chunks of at most 32 entries,
// each with a lock the worker waits on until the view has applied the chunk. startFind searches below
// every source for names that match the search text.
//
// A batch is sent once the view took the previous one (a call queued to the searcher's own thread
// behind the batch tells when), so a listing goes as fast as the view applies it.
//
// interrupt() runs on the user-interface thread: it wakes every wait of the worker (request, chunk
// lock, batch delivery, a call to the view's thread), joins the worker, and sends finishInterrupt. A
// run holds a reference to its searcher, so a view may drop its pointer while the run goes on.
#pragma once

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DirectoryRecords.h"
#include "ISearcherUpdate.h"
#include "JOVUtil.h"
#include "ftpinfo.h"

class LibCallback;
class FtpManager;
class QDir;

// The entries of a folder as the local search reads them, with the directory's filter.
SQFileInfoList getEntryInfoList(const QDir& dir);

class Searcher : public QObject, public std::enable_shared_from_this<Searcher> {
  Q_OBJECT
 public:
  static constexpr int kCartridgeBatch = 8;
  // Batches of a folder listing sent and not yet taken by the views: a listing waits for the views
  // only when they fall this far behind, not for a thread switch after every batch.
  static constexpr uint64_t kBatchesInFlight = 8;
  static constexpr int kLocalBatch = 32;
  static constexpr size_t kChunk = 32;

  // local: 0 cartridge folders, else local or FTP folders. The callback finds a cartridge drive's
  // object, the FTP manager a site's proxy; either may be missing (nothing of that kind is found).
  Searcher(QStringList sources, QString searchText, int local, LibCallback* callback = nullptr,
           std::shared_ptr<FtpManager> ftpManager = nullptr);
  ~Searcher() override;

  // The engine's searcher; the factory can be replaced (tests).
  using Factory = std::function<std::shared_ptr<Searcher>(const QStringList&, const QString&, int)>;
  static std::shared_ptr<Searcher> create(const QStringList& paths, const QString& searchText, int local,
                                          LibCallback* callback = nullptr,
                                          std::shared_ptr<FtpManager> ftpManager = nullptr);
  static void setFactory(Factory factory);

  // Lists the first source; with an updater the worker then serves its change-set requests.
  void findFiles(bool dirsOnly, ISearcherUpdate* updater);
  // Searches below every source for the names that match the search text.
  void startFind();
  // Stops the worker (see above) and sends finishInterrupt; an interrupted searcher stays stopped.
  void interrupt();

  // Change-set requests; a request replaces an earlier one of its kind that the worker has not taken.
  void requestUpdate(std::shared_ptr<DirectoryInformation> listing);
  void requestLocalTreeUpdate(const QString& path, const QSet<QString>& names, bool desktop);
  void requestLocalListUpdate(const QString& path);

  bool isInterrupted() const;
  const QStringList& getPaths() const { return sources; }

  // The search text as a whole-name, case-insensitive wildcard: brackets match themselves, and a
  // text without "?" or "*" matches every name that contains it.
  static QRegularExpression makePattern(const QString& searchText);

  // Runs `call` on the thread of `target` and waits for it. Called on a search thread, the wait gives
  // up (false, `call` not run) when that searcher is interrupted first; elsewhere it waits for ever.
  static bool callOnThreadOf(QObject* target, const std::function<void()>& call);

 signals:
  void findFilesLocal(SQFileInfoList fileInfolist);
  void findFilesFtp(FtpFileInfoList list);
  void findFilesJOV(QList<JOVEntry> jovList);
  void foundFileLocal(SQFileInfo fileInfo);
  void foundFileJOV(JOVPath jovpath, std::optional<JOVFileAttribute> attr, QString absoluteFilePath);
  void finishSearch();
  void finishInterrupt();
  void notifyDiffJOV(std::shared_ptr<DirectoryChangedInfomation> diffInfo, std::shared_ptr<JOVUtil::Lock> lockObject);
  void notifyDiffLocalTree(bool isDesktop, std::shared_ptr<LocalDirectoryChangedInfomation> diffInfo,
                           std::shared_ptr<JOVUtil::Lock> lockObject);
  void notifyDiffLocalList(std::shared_ptr<LocalListDirectoryChangedInfomation> diffInfo,
                           std::shared_ptr<JOVUtil::Lock> lockObject);
  void notifyDiffEnd();

 protected:
  // The entries of one cartridge folder (native or slash path with its drive root), in the drive's
  // order; the default asks the drive object of the path's root.
  virtual void listFolder(const QString& path, std::vector<JOVEntry>& entries);

 private:
  struct CallState;
  struct Delivery;

  // Stops a run that still goes (waking its waits), then sets the new run up and starts `body` on a
  // new worker.
  void startRun(void (Searcher::*body)(), const std::function<void()>& setUp);
  void runFindFiles();
  void runFind();
  void listCartridge(const QString& path);
  void listFtp(const QString& path);
  void listLocal(const QString& path);
  void searchLocalFolder(const QString& hostPath);
  void searchCartridgeFolder(const QString& folder);
  void serveRequests();
  void serveCartridge(std::shared_ptr<DirectoryInformation> listing);
  void serveLocalTree(const QString& path, const QSet<QString>& names, bool desktop);
  void serveLocalList(const QString& path);
  // Sends a chunk with a fresh lock and waits until the view released it; false when interrupted.
  bool deliverChunk(const std::function<void(std::shared_ptr<JOVUtil::Lock>)>& send);
  // Counts a batch just sent; when `inFlight` batches of this run are queued to the searcher's own
  // thread and not yet taken by the views, waits until at most half of them are (by default: until
  // the views took every batch). False when interrupted.
  bool waitDelivered(uint64_t inFlight = 1);
  void finishRun();
  void wakeAll();

  const QStringList sources;
  const QString searchText;
  const int local;
  LibCallback* const callback;
  const std::shared_ptr<FtpManager> ftpManager;

  std::shared_ptr<Searcher> self;
  QRegularExpression pattern;
  bool dirsOnly = false;
  ISearcherUpdate* updater = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool interrupted = false;  // this run is to stop
  bool stopped = false;      // interrupt() was called: every later run stops at once
  bool interruptSent = false;
  bool requestPending = false;
  std::shared_ptr<DirectoryInformation> pendingListing;
  QString pendingPath;
  QSet<QString> pendingNames;
  bool pendingDesktop = false;
  std::shared_ptr<JOVUtil::Lock> currentLock;
  std::shared_ptr<CallState> callInFlight;
  std::shared_ptr<Delivery> delivery;  // of the current run
};
