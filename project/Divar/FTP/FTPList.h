// One folder listing of an FTP host: the access object hands every line of the listing in, a parser
// thread of the listing's own turns each line into an FtpFileInfo, and the records go either into
// the requester's list (a whole folder, the requester waits for the completion lock) or into a queue
// drained one entry at a time (an open listing).
//
// A record's name is the line's name exactly as the server sent it (FtpListLine). Lines whose name
// would reach outside the listed folder ("." and "..", names holding "/" or "\", names of blanks)
// give no record, so that no consumer joins such a name into a path; lines of no known form or
// whose fields do not fit are logged and give none either.
#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include <boost/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "JOVLock.h"
#include "ftpinfo.h"

class FTPList : public FTPListCallback {
 public:
  // Starts the parser thread; raises boost::thread_resource_error when it cannot be started.
  FTPList(const QString& hostName, const QString& folder, QList<FtpFileInfo>* output,
          std::shared_ptr<JOVUtil::Lock> completion);
  ~FTPList() override;
  FTPList(const FTPList&) = delete;
  FTPList& operator=(const FTPList&) = delete;

  void listLine(const QString& line) override;
  // No more lines will come.
  void transferFinished();
  // Stops the parsing of the lines still queued; the completion lock is released all the same.
  void cancel();

  // Waits for the next record or the end of the listing; true with a record (taken from the queue
  // when out is given). Releases the caller's lock, if any, before it returns.
  bool nextEntry(JOVUtil::Lock* callerLock, FtpFileInfo* out);
  bool lastNextEntryResult() const { return m_lastNext; }

  // True when the line describes an entry to list; the record gets its name, folder flag, size,
  // date and attributes. today decides the year of dates given without one.
  static bool parseLine(const QString& line, FtpFileInfo& info, const QDate& today = QDate::currentDate());

 private:
  void parseThread(std::shared_ptr<JOVUtil::Lock> completion);
  void deliver(const QString& line);

  const QString m_hostName;
  const QString m_folder;
  std::mutex m_lineMutex;
  QList<QString> m_lines;
  std::condition_variable m_lineCond;
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_cancelled{false};
  QList<FtpFileInfo>* const m_output;
  std::mutex m_entryMutex;
  QList<FtpFileInfo> m_entries;
  std::condition_variable m_entryCond;
  bool m_parseDone = false;
  std::atomic<bool> m_lastNext{false};
  boost::thread m_thread;  // last: started once everything above exists
};
