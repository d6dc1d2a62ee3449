// Delayed-signal adapters: high-rate notifications (folder changes, job and job-group events, search
// results) are wrapped in parameter holders and collected in an ordered set, so that equal values
// coalesce, and passed on as one signal per batch. The first notification after a quiet interval goes
// out at once; the ones that follow within the interval go out together when it has run out (the timer
// is armed by the first of them and never restarted). Each adapter runs a thread of its own, in which
// its slots and its timer run; adders on other threads call it directly under its mutex.
#pragma once

#include <QFileInfo>
#include <QMetaType>
#include <QModelIndex>
#include <QObject>
#include <QThread>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "JOVEngineTypes.h"
#include "ftpinfo.h"

class QTimer;
class JobGroupProxy;

// The holder of one notification's value.
class SignalParameterHolder {
 public:
  virtual ~SignalParameterHolder() = default;
  // True when this holder's value orders before the other's; the other must hold the same type
  // (std::bad_cast otherwise), so one set only ever holds values of one type.
  virtual bool lessThan(const SignalParameterHolder& other) const = 0;
};

namespace holder_order {
template <typename T>
bool less(const T& a, const T& b) {
  return a < b;
}
// Shared values are equal exactly when they share one object.
template <typename T>
bool less(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  return a.owner_before(b);
}
}  // namespace holder_order

template <typename T>
class TypedParameterHolder : public SignalParameterHolder {
 public:
  explicit TypedParameterHolder(T v) : value(std::move(v)) {}
  bool lessThan(const SignalParameterHolder& other) const override {
    return holder_order::less(value, dynamic_cast<const TypedParameterHolder&>(other).value);
  }
  const T value;
};

struct HolderLess {
  bool operator()(const std::shared_ptr<SignalParameterHolder>& a, const std::shared_ptr<SignalParameterHolder>& b) const {
    return a->lessThan(*b);
  }
};

using holder_container_type = std::set<std::shared_ptr<SignalParameterHolder>, HolderLess>;
// A batch as handed out: never changed again once a signal carried it.
using holder_container_ptr_type = std::shared_ptr<holder_container_type>;
Q_DECLARE_METATYPE(holder_container_ptr_type)

// The values of a batch of holders of one type, in the set's order.
template <typename T>
QList<T> holderValues(const holder_container_ptr_type& holders) {
  QList<T> values;
  if (holders) {
    for (const auto& holder : *holders) values.append(dynamic_cast<const TypedParameterHolder<T>&>(*holder).value);
  }
  return values;
}

class JOVSignalDelayAdapter : public QObject {
  Q_OBJECT
 public:
  JOVSignalDelayAdapter();
  // Stops the thread without waiting for an armed timer: a pending batch is not delivered.
  ~JOVSignalDelayAdapter() override;

  void setDelayInterval(int milliseconds);
  int delayInterval() const { return interval; }

  // The timing rule, called by every adder after it inserted a holder: fires at once (in the calling
  // thread) when the previous request lies more than the interval back, else arms the timer unless it
  // is armed already.
  void requestFire();

 signals:
  void delayed_signal(holder_container_ptr_type param_holder);

 protected slots:
  virtual void signal_timeout_proc();

 protected:
  // Inserts a holder into a set under the adapter's mutex, then requests a fire.
  void addHolder(holder_container_ptr_type& set, std::shared_ptr<SignalParameterHolder> holder);
  // Takes the batch under the mutex, puts a fresh set in its place and emits it after releasing the
  // mutex, so that a receiver waiting for this adapter cannot deadlock with an adder.
  virtual void delay_signal_fire();
  // Ends the timer and the thread; derived adapters with sets of their own call it first in their
  // destructor, so that no fire reaches a half-destroyed adapter.
  void shutdown();

  std::recursive_mutex mutex;
  holder_container_ptr_type container;

 private:
  void armTimer();

  QThread thread;
  bool pending = false;
  int interval = 3000;
  int64_t lastRequest;  // monotonic clock, 100 ns units
  QTimer* timer = nullptr;  // lives in the adapter's thread
  bool stopped = false;
};

// The job list's job-group events: added, removed and changed groups in three sets, every 300 ms at most.
class JobGroupSignalDelayAdapter : public JOVSignalDelayAdapter {
  Q_OBJECT
 public:
  // Follows the job manager proxy's job-group signals when one is given.
  explicit JobGroupSignalDelayAdapter(QObject* jobManagerProxy = nullptr);
  ~JobGroupSignalDelayAdapter() override;

 signals:
  void delayed_signal(holder_container_ptr_type addJG, holder_container_ptr_type removeJG,
                      holder_container_ptr_type updateJG);

 public slots:
  void adapt_addJG(std::shared_ptr<JobGroupProxy> jg);
  void adapt_removeJG(std::shared_ptr<JobGroupProxy> jg);
  void adapt_updateJG(std::shared_ptr<JobGroupProxy> jg);

 protected:
  void delay_signal_fire() override;

 private:
  void adapt(const char16_t* function, holder_container_ptr_type& set, std::shared_ptr<JobGroupProxy> jg);

  holder_container_ptr_type addJG;
  holder_container_ptr_type removeJG;
  holder_container_ptr_type updateJG;
};

// The job list's job status events: a batch of one holder (0) tells that some job changed, every
// 200 ms at most.
class JobSignalDelayAdapter : public JOVSignalDelayAdapter {
  Q_OBJECT
 public:
  explicit JobSignalDelayAdapter(QObject* jobManagerProxy = nullptr);

 public slots:
  void adapt_jobStatusChange();
};

// The results of a searcher, every 30 ms at most, in four sets: single local files, cartridge entries
// (a file search's hits), the folders of a local tree folder and those of an FTP tree folder (listing
// batches with the index of their folder). Each non-empty set goes as a batch of its own; a set holds
// each result object once, ordered by the objects and not by arrival. An empty file-search hit marks the
// end of a search.
using SearchHitLocalPtr = std::shared_ptr<QFileInfo>;
using SearchHitJOVPtr = std::shared_ptr<std::tuple<JOVPath, std::optional<JOVFileAttribute>, QString>>;
using LocalTreeResultPtr = std::shared_ptr<std::tuple<QModelIndex, QList<QFileInfo>>>;
using FtpTreeResultPtr = std::shared_ptr<std::tuple<QModelIndex, FtpFileInfoList>>;

class SearcherSignalDelayAdapter : public JOVSignalDelayAdapter {
  Q_OBJECT
 public:
  SearcherSignalDelayAdapter();
  ~SearcherSignalDelayAdapter() override;

 public slots:
  void adapt_addQFileInfo(SearchHitLocalPtr fileInfo);
  void adapt_addJOVInfoTuple(SearchHitJOVPtr jovInfo);
  void adapt_addLocalTreeItemInfo(LocalTreeResultPtr localTreeInfoList);
  void adapt_addFTPInfo(FtpTreeResultPtr ftpInfoList);

 protected:
  void delay_signal_fire() override;

 private:
  holder_container_ptr_type localFiles;
  holder_container_ptr_type jovEntries;
  holder_container_ptr_type localTree;
  holder_container_ptr_type ftpTree;
};
