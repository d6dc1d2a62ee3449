#include "JOVSignalDelayAdapter.h"

#include <QTimer>

#include "DivarLog.h"
#include "JobManagerProxy.h"
#include "base/time.h"

namespace {

constexpr const char16_t* kSource = u"JOVSignalDelayAdapter";
constexpr int64_t kTicksPerMs = 10'000;

holder_container_ptr_type newSet() { return std::make_shared<holder_container_type>(); }

}  // namespace

JOVSignalDelayAdapter::JOVSignalDelayAdapter() : container(newSet()), lastRequest(jov::Clock::Monotonic()) {
  qRegisterMetaType<holder_container_ptr_type>("holder_container_ptr_type");
  moveToThread(&thread);
  thread.start(QThread::InheritPriority);
}

JOVSignalDelayAdapter::~JOVSignalDelayAdapter() { shutdown(); }

void JOVSignalDelayAdapter::shutdown() {
  {
    std::lock_guard lock(mutex);
    if (stopped) return;
    stopped = true;
  }
  // The timer goes in its own thread, and the adapter comes back to the thread that destroys it.
  QThread* owner = QThread::currentThread();
  QMetaObject::invokeMethod(
      this,
      [this, owner] {
        delete timer;
        timer = nullptr;
        moveToThread(owner);
      },
      Qt::BlockingQueuedConnection);
  thread.exit(0);
  thread.wait();
}

void JOVSignalDelayAdapter::setDelayInterval(int milliseconds) {
  std::lock_guard lock(mutex);
  interval = milliseconds;
}

void JOVSignalDelayAdapter::addHolder(holder_container_ptr_type& set, std::shared_ptr<SignalParameterHolder> holder) {
  {
    std::lock_guard lock(mutex);
    set->insert(std::move(holder));
  }
  requestFire();
}

void JOVSignalDelayAdapter::requestFire() {
  {
    std::lock_guard lock(mutex);
    if (stopped) return;
    const int64_t now = jov::Clock::Monotonic();
    const int64_t elapsed = (now - lastRequest) / kTicksPerMs;
    lastRequest = now;
    if (pending) return;
    if (elapsed <= interval) {
      pending = true;
      QMetaObject::invokeMethod(this, &JOVSignalDelayAdapter::armTimer, Qt::AutoConnection);
      return;
    }
  }
  delay_signal_fire();
}

void JOVSignalDelayAdapter::armTimer() {
  if (!timer) {
    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &JOVSignalDelayAdapter::signal_timeout_proc);
  }
  std::lock_guard lock(mutex);
  timer->start(interval);
}

void JOVSignalDelayAdapter::signal_timeout_proc() {
  {
    std::lock_guard lock(mutex);
    pending = false;
  }
  delay_signal_fire();
}

void JOVSignalDelayAdapter::delay_signal_fire() {
  holder_container_ptr_type batch;
  {
    std::lock_guard lock(mutex);
    batch = std::exchange(container, newSet());
  }
  emit delayed_signal(batch);
}

// ---- Job groups -------------------------------------------------------------------------------------

JobGroupSignalDelayAdapter::JobGroupSignalDelayAdapter(QObject* jobManagerProxy)
    : addJG(newSet()), removeJG(newSet()), updateJG(newSet()) {
  setDelayInterval(300);
  qRegisterMetaType<std::shared_ptr<JobGroupProxy>>("std::shared_ptr<JobGroupProxy>");
  // Connected by member pointers: the proxy's signals name the type by its alias, which a connection by
  // signature text would not match.
  if (auto* proxy = qobject_cast<JobManagerProxy*>(jobManagerProxy)) {
    connect(proxy, &JobManagerProxy::on_jobGroupRegistered, this, &JobGroupSignalDelayAdapter::adapt_addJG);
    connect(proxy, &JobManagerProxy::on_jobGroupUnRegistered, this, &JobGroupSignalDelayAdapter::adapt_removeJG);
    connect(proxy, &JobManagerProxy::on_jobGroupStatusChanged, this, &JobGroupSignalDelayAdapter::adapt_updateJG);
  }
}

JobGroupSignalDelayAdapter::~JobGroupSignalDelayAdapter() { shutdown(); }

void JobGroupSignalDelayAdapter::adapt(const char16_t* function, holder_container_ptr_type& set,
                                       std::shared_ptr<JobGroupProxy> jg) {
  DIVAR_LOG(DivarLog::kDebug, kSource, function, u"JG = %p", static_cast<const void*>(jg.get()));
  addHolder(set, std::make_shared<TypedParameterHolder<std::shared_ptr<JobGroupProxy>>>(std::move(jg)));
}

void JobGroupSignalDelayAdapter::adapt_addJG(std::shared_ptr<JobGroupProxy> jg) {
  adapt(u"JobGroupSignalDelayAdapter::adapt_addJG", addJG, std::move(jg));
}

void JobGroupSignalDelayAdapter::adapt_removeJG(std::shared_ptr<JobGroupProxy> jg) {
  adapt(u"JobGroupSignalDelayAdapter::adapt_removeJG", removeJG, std::move(jg));
}

void JobGroupSignalDelayAdapter::adapt_updateJG(std::shared_ptr<JobGroupProxy> jg) {
  adapt(u"JobGroupSignalDelayAdapter::adapt_updateJG", updateJG, std::move(jg));
}

void JobGroupSignalDelayAdapter::delay_signal_fire() {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JobGroupSignalDelayAdapter::delay_signal_fire", u"");
  holder_container_ptr_type added, removed, updated;
  {
    std::lock_guard lock(mutex);
    added = std::exchange(addJG, newSet());
    removed = std::exchange(removeJG, newSet());
    updated = std::exchange(updateJG, newSet());
  }
  emit delayed_signal(added, removed, updated);
}

// ---- Job status -------------------------------------------------------------------------------------

JobSignalDelayAdapter::JobSignalDelayAdapter(QObject* jobManagerProxy) {
  setDelayInterval(200);
  if (jobManagerProxy) connect(jobManagerProxy, SIGNAL(on_jobStatusChanged()), this, SLOT(adapt_jobStatusChange()));
}

void JobSignalDelayAdapter::adapt_jobStatusChange() {
  addHolder(container, std::make_shared<TypedParameterHolder<int>>(0));
}

// ---- Searcher results ---------------------------------------------------------------------------------

SearcherSignalDelayAdapter::SearcherSignalDelayAdapter()
    : localFiles(newSet()), jovEntries(newSet()), localTree(newSet()), ftpTree(newSet()) {
  setDelayInterval(30);
}

SearcherSignalDelayAdapter::~SearcherSignalDelayAdapter() { shutdown(); }

void SearcherSignalDelayAdapter::adapt_addQFileInfo(SearchHitLocalPtr fileInfo) {
  addHolder(localFiles, std::make_shared<TypedParameterHolder<SearchHitLocalPtr>>(std::move(fileInfo)));
}

void SearcherSignalDelayAdapter::adapt_addJOVInfoTuple(SearchHitJOVPtr jovInfo) {
  addHolder(jovEntries, std::make_shared<TypedParameterHolder<SearchHitJOVPtr>>(std::move(jovInfo)));
}

void SearcherSignalDelayAdapter::adapt_addLocalTreeItemInfo(LocalTreeResultPtr localTreeInfoList) {
  addHolder(localTree, std::make_shared<TypedParameterHolder<LocalTreeResultPtr>>(std::move(localTreeInfoList)));
}

void SearcherSignalDelayAdapter::adapt_addFTPInfo(FtpTreeResultPtr ftpInfoList) {
  addHolder(ftpTree, std::make_shared<TypedParameterHolder<FtpTreeResultPtr>>(std::move(ftpInfoList)));
}

void SearcherSignalDelayAdapter::delay_signal_fire() {
  constexpr const char16_t* kFunction = u"SearcherSignalDelayAdapter::delay_signal_fire";
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"");
  static const char16_t* const kTexts[] = {u"Delayed signal(Local)", u"Delayed signal(JOV)", u"Delayed signal(JOV)",
                                           u"Delayed signal(FTP)"};
  std::vector<std::pair<const char16_t*, holder_container_ptr_type>> batches;
  {
    std::lock_guard lock(mutex);
    holder_container_ptr_type* sets[] = {&localFiles, &jovEntries, &localTree, &ftpTree};
    for (size_t at = 0; at < 4; ++at) {
      if (!(*sets[at])->empty()) batches.emplace_back(kTexts[at], std::exchange(*sets[at], newSet()));
    }
  }
  // Emitted after the mutex is released, as every batch of these adapters.
  for (auto& [text, batch] : batches) {
    DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, text);
    emit delayed_signal(std::move(batch));
  }
}
