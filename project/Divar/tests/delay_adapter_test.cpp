// The delayed-signal adapters: the first notification after a quiet interval goes out at once, the
// ones that follow within the interval one interval later in one batch, equal values coalesce. The
// adapters read the machine's clock, so the tests move it by hand where only the rule matters; the
// timer itself runs on real time, checked with generous bounds only.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <array>
#include <atomic>
#include <thread>

#include "FilerFileSystemWatcher.h"
#include "JOVSignalDelayAdapter.h"
#include "base/time.h"
#include "divar_qt.h"

namespace divar_testing {
namespace {

constexpr int64_t kMs = 10'000;

// The batches of an adapter as the test thread receives them (queued from the adapter's thread,
// directly when fired in this one).
class Batches : public QObject {
 public:
  explicit Batches(JOVSignalDelayAdapter& adapter) {
    connect(&adapter, &JOVSignalDelayAdapter::delayed_signal, this,
            [this](holder_container_ptr_type batch) { got.push_back(holderValues<QString>(batch)); });
  }
  int count() const { return int(got.size()); }
  QStringList all() const {
    QStringList paths;
    for (const QStringList& batch : got) paths << batch;
    return paths;
  }
  std::vector<QStringList> got;
};

TEST(DelayAdapterTest, FirstAfterSilenceAtOnceFollowersOneIntervalLaterInOneBatch) {
  jov::ManualClock clock(0);
  LocalFileSystemWatcherSignalDelayAdapter adapter;
  Batches batches(adapter);
  // Within the interval after construction a request waits.
  clock.Advance(501 * kMs);
  adapter.adapt_directoryChanged("L:/a");
  ASSERT_EQ(batches.count(), 1);  // delivered in this thread, before the call returned
  EXPECT_EQ(batches.got[0], QStringList{"L:/a"});

  QElapsedTimer waited;
  waited.start();
  clock.Advance(10 * kMs);
  adapter.adapt_directoryChanged("L:/c");
  adapter.adapt_directoryChanged("L:/b");
  adapter.adapt_directoryChanged("L:/c");
  EXPECT_EQ(batches.count(), 1);
  ASSERT_TRUE(WaitFor([&] { return batches.count() == 2; }));
  EXPECT_GE(waited.elapsed(), 400);  // one interval, less the timer's coarseness
  EXPECT_EQ(batches.got[1], (QStringList{"L:/b", "L:/c"}));  // coalesced, in order
  // Nothing else follows.
  ASSERT_FALSE(WaitFor([&] { return batches.count() > 2; }, 800));
}

TEST(DelayAdapterTest, SteadyStreamGivesOneBatchPerIntervalAndLosesNothing) {
  JOVFileSystemWatcherSignalDelayAdapter adapter;
  Batches batches(adapter);
  std::this_thread::sleep_for(std::chrono::milliseconds(550));  // a quiet interval after construction
  QElapsedTimer streamed;
  streamed.start();
  QStringList sent;
  for (int i = 0; i < 150; ++i) {
    sent << QString("E:/d%1").arg(i, 3, 10, QChar('0'));
    adapter.adapt_directoryChanged(sent.back());
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const qint64 took = streamed.elapsed();
  ASSERT_TRUE(WaitFor([&] { return batches.all().size() == sent.size(); }));
  EXPECT_EQ(batches.all(), sent);
  EXPECT_EQ(batches.got[0], QStringList{"E:/d000"});
  // One batch per interval: never more than the stream's length allows.
  EXPECT_GE(batches.count(), 2);
  EXPECT_LE(batches.count(), 2 + took / 450);
}

TEST(DelayAdapterTest, AReceiverWaitingForTheAdaptersThreadDoesNotDeadlock) {
  jov::ManualClock clock(0);
  LocalFileSystemWatcherSignalDelayAdapter adapter;
  std::atomic<int> received{0};
  // The receiver hands work to the adapter's thread and waits for it; that work takes the adapter's
  // mutex, which the adder must have released before the batch went out.
  QObject::connect(
      &adapter, &JOVSignalDelayAdapter::delayed_signal, &adapter,
      [&](holder_container_ptr_type) {
        if (received++ == 0) {
          QMetaObject::invokeMethod(&adapter, [&] { adapter.adapt_directoryChanged("L:/inner"); },
                                    Qt::BlockingQueuedConnection);
        }
      },
      Qt::DirectConnection);
  clock.Advance(600 * kMs);
  adapter.adapt_directoryChanged("L:/outer");
  EXPECT_GE(received, 1);
}

TEST(DelayAdapterTest, DestroyingWithATimerArmedDeliversNothing) {
  jov::ManualClock clock(0);
  QObject receiver;
  int delivered = 0;
  {
    LocalFileSystemWatcherSignalDelayAdapter adapter;
    QObject::connect(&adapter, &JOVSignalDelayAdapter::delayed_signal, &receiver,
                     [&](holder_container_ptr_type) { ++delivered; });
    adapter.adapt_directoryChanged("L:/pending");  // within the interval of construction: armed
  }
  EXPECT_FALSE(WaitFor([&] { return delivered > 0; }, 900));
}

struct JobGroupProxyStandIn {};  // the job manager's group proxy is known to the adapter by address only

std::shared_ptr<JobGroupProxy> Group() {
  return std::shared_ptr<JobGroupProxy>(std::make_shared<JobGroupProxyStandIn>(), nullptr);
}

TEST(DelayAdapterTest, JobGroupBatchesCarryThreeSetsAlways) {
  jov::ManualClock clock(0);
  JobGroupSignalDelayAdapter adapter;
  QObject receiver;
  using Sets = std::array<QList<std::shared_ptr<JobGroupProxy>>, 3>;
  std::vector<Sets> batches;
  QObject::connect(&adapter,
                   qOverload<holder_container_ptr_type, holder_container_ptr_type, holder_container_ptr_type>(
                       &JobGroupSignalDelayAdapter::delayed_signal),
                   &receiver, [&](holder_container_ptr_type a, holder_container_ptr_type r, holder_container_ptr_type u) {
                     using G = std::shared_ptr<JobGroupProxy>;
                     batches.push_back({holderValues<G>(a), holderValues<G>(r), holderValues<G>(u)});
                   });
  const auto first = Group(), second = Group();
  clock.Advance(301 * kMs);
  adapter.adapt_removeJG(first);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0][0].size(), 0);
  EXPECT_EQ(batches[0][1].size(), 1);
  EXPECT_EQ(batches[0][2].size(), 0);
  // Registered and changed within one interval: in the add and in the update set, each once.
  adapter.adapt_addJG(second);
  adapter.adapt_updateJG(second);
  adapter.adapt_updateJG(second);
  adapter.adapt_updateJG(first);
  ASSERT_TRUE(WaitFor([&] { return batches.size() == 2; }));
  EXPECT_EQ(batches[1][0].size(), 1);
  EXPECT_TRUE(batches[1][1].isEmpty());
  EXPECT_EQ(batches[1][2].size(), 2);
}

TEST(DelayAdapterTest, JobStatusChangesOfAnIntervalBecomeOneHolder) {
  JobSignalDelayAdapter adapter;
  QObject receiver;
  std::vector<QList<int>> batches;
  QObject::connect(&adapter, &JOVSignalDelayAdapter::delayed_signal, &receiver,
                   [&](holder_container_ptr_type batch) { batches.push_back(holderValues<int>(batch)); });
  for (int i = 0; i < 50; ++i) adapter.adapt_jobStatusChange();
  ASSERT_TRUE(WaitFor([&] { return batches.size() == 1; }));
  EXPECT_EQ(batches[0], QList<int>{0});
  EXPECT_FALSE(WaitFor([&] { return batches.size() > 1; }, 500));
  // Holders of another type never share a set.
  TypedParameterHolder<int> number(0);
  TypedParameterHolder<QString> text("x");
  EXPECT_THROW(number.lessThan(text), std::bad_cast);
}

}  // namespace
TEST(DelayAdapterTest, SearcherResultsGoAsOneSetPerKindEachObjectOnce) {
  jov::ManualClock clock(0);
  SearcherSignalDelayAdapter adapter;
  std::vector<holder_container_ptr_type> got;
  QObject receiver;
  QObject::connect(&adapter, &JOVSignalDelayAdapter::delayed_signal, &receiver,
                   [&](holder_container_ptr_type batch) { got.push_back(batch); });
  // Three listing batches of one folder within the interval, one of them handed in twice.
  std::vector<LocalTreeResultPtr> listed;
  for (int i = 0; i < 3; ++i) {
    listed.push_back(std::make_shared<std::tuple<QModelIndex, QList<QFileInfo>>>(QModelIndex(), QList<QFileInfo>{QFileInfo(QString::number(i))}));
    adapter.adapt_addLocalTreeItemInfo(listed.back());
  }
  adapter.adapt_addLocalTreeItemInfo(listed.front());
  ASSERT_TRUE(WaitFor([&] { return got.size() == 1; }));
  const QList<LocalTreeResultPtr> values = holderValues<LocalTreeResultPtr>(got[0]);
  ASSERT_EQ(values.size(), 3);
  for (const auto& batch : listed) EXPECT_TRUE(values.contains(batch));

  adapter.adapt_addFTPInfo(std::make_shared<std::tuple<QModelIndex, FtpFileInfoList>>());
  ASSERT_TRUE(WaitFor([&] { return got.size() == 2; }));
  EXPECT_EQ(holderValues<FtpTreeResultPtr>(got[1]).size(), 1) << "only the FTP set, no empty ones";
}

}  // namespace divar_testing
