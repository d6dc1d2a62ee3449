// A folder's searcher: lists one cartridge or local folder on a thread of its own, sends the entries
// in batches, and then stays to serve update requests for that folder until it is interrupted. For an
// update it asks the object that started it (its ISearcherUpdate) for the change set on its own thread
// and sends it in parts, each with a pause lock it waits on until the receiver has applied the part.
//
// interrupt() runs on the receiver's (user-interface) thread: it releases the lock of a part still in
// flight and gives up a call waiting for that thread, so the search thread always ends and the join
// cannot hang; it then sends finishInterrupt before it returns. Receivers drop parts that arrive from
// a searcher they no longer know.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DirectoryRecords.h"
#include "ISearcherUpdate.h"
#include "JOVLock.h"

class Searcher : public QObject {
  Q_OBJECT
 public:
  // Entries per findFilesJOV batch, and entries per change-set part.
  static constexpr size_t kBatchSize = 1000;

  Searcher(QStringList paths, QString pattern, int mode);
  ~Searcher() override;

  // The engine's searcher for the paths (native separators); the factory can be replaced (tests).
  using Factory = std::function<std::shared_ptr<Searcher>(const QStringList&, const QString&, int)>;
  static std::shared_ptr<Searcher> create(const QStringList& paths, const QString& pattern, int mode);
  static void setFactory(Factory factory);

  // Stores the mode and the context and starts the search thread.
  void findFiles(int mode, ISearcherUpdate* context);
  // Starts a file search on the search thread: every folder below the paths is walked and each entry
  // whose name matches the pattern (wildcards, any letter case) is sent, as a local file when the
  // searcher was made for local folders (a non-zero mode), else as a cartridge entry; finishSearch ends it.
  void startFindLocal();
  // Stops the search thread (see above) and sends finishInterrupt; later calls do nothing.
  void interrupt();
  // Queues a fresh listing of the folder for the context's diff.
  void requestUpdate(std::shared_ptr<DirectoryInformation> listing);

  bool isInterrupted() const;
  const QStringList& getPaths() const { return paths; }

  // Runs `call` on the thread of `target` and waits for it. Called on a search thread, the wait gives
  // up (false, `call` not run) when that searcher is interrupted first; elsewhere it waits for ever.
  static bool callOnThreadOf(QObject* target, const std::function<void()>& call);

 signals:
  void findFilesJOV(QList<JOVEntry> entries);
  void notifyDiffJOV(std::shared_ptr<DirectoryChangedInfomation> diffInfo, std::shared_ptr<JOVUtil::Lock> lockObject);
  void notifyDiffEnd();
  void finishSearch();
  void finishInterrupt();
  void foundFileLocal(SQFileInfo fileInfo);
  void foundFileJOV(JOVPath jovPath, std::optional<JOVFileAttribute> attr, QString absoluteFilePath);

 protected:
  // The entries of one folder (native path); the default reads it through the Win32 calls.
  virtual void listFolder(const QString& path, std::vector<JOVEntry>& entries);

 private:
  struct CallState;

  void run();
  void runSearch();
  void serveUpdate(std::shared_ptr<DirectoryInformation> listing);
  // Sends one part and waits until it is applied; false when interrupted.
  bool sendPart(std::shared_ptr<DirectoryChangedInfomation> part);
  void stopThread();

  const QStringList paths;
  const QString pattern;
  int mode = 0;
  // While searching every entry is listed; the walk matches the names itself.
  bool walking = false;
  ISearcherUpdate* context = nullptr;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool interrupted = false;
  bool interruptSent = false;
  std::deque<std::shared_ptr<DirectoryInformation>> requests;
  std::shared_ptr<JOVUtil::Lock> partInFlight;
  std::shared_ptr<CallState> callInFlight;
  std::thread thread;
};
