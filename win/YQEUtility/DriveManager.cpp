// The drive manager's tables: the operators, the processing marks, arrivals and removals of drives, the
// status queries of the views, and the start of operation threads.
#include "DriveManager.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "DriveCtrlThread.h"
#include "Util.h"

namespace {
constexpr const WCHAR* kLogSource = u"DriveManager.cpp";
}  // namespace

// ---- operators -----------------------------------------------------------------------------------

std::shared_ptr<driveOperator> DriveManager::DriveOperatorManager::find(WCHAR letter) {
  CSingleLock lock(&m_lock, TRUE);
  for (const auto& op : m_operators) {
    if (op->driveLetter == letter) return op;
  }
  return nullptr;
}

void DriveManager::DriveOperatorManager::insertIfNotexist(WCHAR letter) {
  CSingleLock lock(&m_lock, TRUE);
  if (find(letter)) {
    UTILITY_DEBUG(u"DriveManager::DriveOperatorManager::insertIfNotexist", u"driveOperator Exist [targetDrive=%lc] *****\n",
                  letter);
    return;
  }
  m_operators.insert(std::make_shared<driveOperator>(letter));
  UTILITY_DEBUG(u"DriveManager::DriveOperatorManager::insertIfNotexist", u"OK[targetDrive=%lc] *****\n", letter);
}

bool DriveManager::DriveOperatorManager::erase(WCHAR letter) {
  CSingleLock lock(&m_lock, TRUE);
  const auto it = std::find_if(m_operators.begin(), m_operators.end(),
                               [letter](const auto& op) { return op->driveLetter == letter; });
  if (it == m_operators.end()) return false;
  m_operators.erase(it);
  return true;
}

// ---- the manager ---------------------------------------------------------------------------------

DriveManager* DriveManager::getInstance() {
  // Made once, by whichever thread asks first; never destroyed.
  static DriveManager* const instance = new DriveManager();
  return instance;
}

DriveManager::DriveManager() {
  if (CWinThread* thread = AfxBeginThread(RUNTIME_CLASS(CDriveCtrlThread))) {
    // Nothing is posted to the thread before it knows its manager; the manager ends it itself.
    m_ctrlThread.reset(static_cast<CDriveCtrlThread*>(thread));
    m_ctrlThread->m_manager = this;
    m_ctrlThread->m_bAutoDelete = FALSE;
  } else {
    UTILITY_INFO(u"DriveManager::DriveManager", u"AfxBeginThread(CDriveCtrlThread) error GetLastError=%u", GetLastError());
  }
  loadFirmwareTable();
}

DriveManager::~DriveManager() {
  waitForOperationThreads();
  stopRefreshThread();
}

void DriveManager::waitForOperationThreads() {
  std::list<OperationThread> threads;
  {
    std::unique_lock lock(m_runningLock);
    m_runningEnded.wait(lock, [this] { return m_running == 0; });
    threads = std::exchange(m_threads, {});
  }
  for (OperationThread& ended : threads) {
    if (ended.thread.joinable()) ended.thread.join();
  }
}

void DriveManager::stopRefreshThread() {
  std::unique_ptr<CDriveCtrlThread> thread;
  {
    std::lock_guard lock(m_ctrlThreadLock);
    thread = std::move(m_ctrlThread);
  }
  if (!thread) return;
  thread->PostThreadMessage(WM_QUIT, 0, 0);
  WaitForSingleObject(thread->m_hThread, INFINITE);
}

void DriveManager::setListener(DriveInfoListener* listener) {
  CSingleLock lock(&m_lock, TRUE);
  m_listener = listener;
}

void DriveManager::notifyListener() {
  CSingleLock lock(&m_lock, TRUE);
  if (m_listener) m_listener->notifyDriveInfo(m_driveInfos);
}

DriveInfoMap DriveManager::takeDriveTable() {
  CSingleLock lock(&m_lock, TRUE);
  return std::exchange(m_driveInfos, {});
}

void DriveManager::keepDriveRecord(const DriveInfo& record) {
  CSingleLock lock(&m_lock, TRUE);
  m_driveInfos.emplace(record.driveLetter, record);
}

void DriveManager::postDriveUpdate(WCHAR letter, unsigned kind) {
  std::lock_guard lock(m_ctrlThreadLock);
  if (m_ctrlThread) m_ctrlThread->PostThreadMessage(WM_DRIVECTRL_UPDATE, letter, kind);
}

void DriveManager::postAllUpdate(bool clear) {
  std::lock_guard lock(m_ctrlThreadLock);
  if (m_ctrlThread) m_ctrlThread->PostThreadMessage(WM_DRIVECTRL_ALLUPDATE, clear ? 1 : 0, 0);
}

// ---- processing marks ----------------------------------------------------------------------------

void DriveManager::startProcessing(WCHAR letter, unsigned op) {
  CSingleLock lock(&m_lock, TRUE);
  UTILITY_DEBUG(u"DriveManager::startProcessing", u"startProcessing driveLetter=%lc op=%u", letter, op);
  m_processing[letter].operations.push_back(op);
}

bool DriveManager::checkProcessing(WCHAR letter, unsigned request) {
  CSingleLock lock(&m_lock, TRUE);
  const auto it = m_processing.find(letter);
  if (it == m_processing.end()) return false;
  unsigned& pending = it->second.pendingAction;
  UTILITY_DEBUG(u"DriveManager::checkProcessing", u"checkProcessing before type=%u", pending);
  switch (request) {
    case RequestRefresh:
      if (pending == 0) pending = 1;
      break;
    case RequestRemove: pending = 2; break;
    case RequestRefreshOverride: pending = 1; break;
    default: break;
  }
  UTILITY_DEBUG(u"DriveManager::checkProcessing", u"checkProcessing after type=%u", pending);
  return pending == 2;
}

void DriveManager::endProcessing(WCHAR letter, unsigned op) {
  CSingleLock lock(&m_lock, TRUE);
  const auto it = m_processing.find(letter);
  if (it == m_processing.end()) return;
  std::vector<unsigned>& operations = it->second.operations;
  if (const auto found = std::find(operations.begin(), operations.end(), op); found != operations.end()) {
    operations.erase(found);
  }
  if (!operations.empty()) return;
  const unsigned pending = it->second.pendingAction;
  UTILITY_DEBUG(u"DriveManager::endProcessing", u"endProcessing driveLetter=%lc op=%u type=%u", letter, op, pending);
  m_processing.erase(it);
  if (pending == 1) {
    postDriveUpdate(letter, 0);
  } else if (pending == 2) {
    removeDrive(letter, true);
  }
}

// ---- queries -------------------------------------------------------------------------------------

bool DriveManager::getDriveInfoFromDrive(WCHAR letter, const bool selectors[5], DriveInformation& out,
                                         unsigned& result, bool* busy) {
  const std::shared_ptr<driveOperator> op = m_driveOperators.find(letter);
  if (!op) return false;
  std::string model;
  {
    CSingleLock lock(&m_lock, TRUE);
    if (const auto it = m_driveInfos.find(letter); it != m_driveInfos.end()) model = it->second.getModelName();
  }
  {
    CSingleLock lock(&m_firmwareLock, TRUE);
    if (m_firmwareUpdatingDrive == letter) {
      UTILITY_INFO(u"DriveManager::getDriveInfoFromDrive", u"%lc:(%hs) FW Updating cannot getInformation", letter, model);
      if (busy) *busy = true;
      return false;
    }
    // The library's facade serves one call at a time: a drive whose operation is inside a library call
    // is not asked now, and is refreshed when its operation ends.
    std::unique_lock use(op->facadeUse, std::try_to_lock);
    if (use) {
      const YqeUtilityLib::YQEUtility::InformationRequest request{selectors[0], selectors[1], selectors[2],
                                                                  selectors[3], selectors[4]};
      result = op->utility->getInformation(request, out, model);
      return true;
    }
  }
  UTILITY_INFO(u"DriveManager::getDriveInfoFromDrive", u"%lc:(%hs) Operation running cannot getInformation", letter, model);
  // A marked operation refreshes the drive when its mark ends; an unmarked run (the media check) at its
  // own end.
  checkProcessing(letter, RequestRefresh);
  op->refreshRefused = true;
  if (busy) *busy = true;
  return false;
}

std::vector<DriveInfo> DriveManager::getDriveInfoList() {
  CSingleLock lock(&m_lock, TRUE);
  std::vector<DriveInfo> list;
  list.reserve(m_driveInfos.size());
  for (const auto& [letter, info] : m_driveInfos) list.push_back(info);
  return list;
}

unsigned DriveManager::getDriveStatus(WCHAR letter, bool* emptyMedium) {
  CSingleLock lock(&m_lock, TRUE);
  const auto it = m_driveInfos.find(letter);
  if (it == m_driveInfos.end() || it->second.waitRestart) return 0;
  const DriveInformation& info = it->second.information;
  if (!info.mediaStatus) return 1;
  if (emptyMedium) {
    if (!info.fileCount || !info.directoryCount) {
      UTILITY_INFO(u"DriveManager::getDriveStatus", u"getNumberOfFiles or getNumberOfDirectories cannot get");
      return 1;
    }
    *emptyMedium = *info.fileCount == 0 && *info.directoryCount == 1;
  }
  return 2;
}

// ---- arrivals and removals -----------------------------------------------------------------------

void DriveManager::addOperator(WCHAR letter) {
  UTILITY_DEBUG(u"DriveManager::addDrive", u"DriveManager::addDrive check[targetDrive=%lc] *****\n", letter);
  m_driveOperators.insertIfNotexist(letter);
}

void DriveManager::addDrive(WCHAR letter) {
  addOperator(letter);
  postDriveUpdate(letter, 0);
}

void DriveManager::removeDrive(WCHAR letter, bool force) {
  CSingleLock lock(&m_lock, TRUE);
  UTILITY_DEBUG(u"DriveManager::removeDrive", u"DriveManager::removeDrive check[targetDrive=%lc] *****\n", letter);
  const bool pending = checkProcessing(letter, RequestRemove);
  const std::shared_ptr<driveOperator> op = m_driveOperators.find(letter);
  const bool waiting = op && op->waitingReboot;
  if (op && (force || (!waiting && !pending))) {
    m_driveOperators.erase(letter);
    UTILITY_DEBUG(u"DriveManager::removeDrive", u"DriveManager::removeDrive m_driveOperators OK[targetDrive=%lc] *****\n",
                  letter);
  }
  const auto it = m_driveInfos.find(letter);
  if (it == m_driveInfos.end()) return;
  if (!force) {
    UTILITY_OPERATION(u"%ls Disconnecting the drive finished.", formatDriveName(letter));
    if (waiting || pending) {
      it->second.waitRestart = true;
      it->second.lastLoggedAlarm.reset();
      UTILITY_DEBUG(u"DriveManager::removeDrive",
                    u"DriveManager::removeDrive omit (wait restart) [targetDrive=%lc serialNumber=%hs] *****\n", letter,
                    it->second.getSerialNumber());
      return;
    }
  }
  m_driveInfos.erase(it);
  UTILITY_DEBUG(u"DriveManager::removeDrive", u"DriveManager::removeDrive m_driveInfos OK[targetDrive=%lc] *****\n", letter);
  notifyListener();
}

void DriveManager::eject(WCHAR letter) {
  if (const std::shared_ptr<driveOperator> op = m_driveOperators.find(letter)) op->eject();
}

BOOL DriveManager::onDeviceChange(UINT eventType, DWORD_PTR data) {
  UTILITY_DEBUG(u"DriveManager::onDeviceChange", u"***** OnDeviceChange nEvent=0x%X", eventType);
  const bool arrival = eventType == DBT_DEVICEARRIVAL;
  if ((!arrival && eventType != DBT_DEVICEREMOVECOMPLETE) || data == 0) return TRUE;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  UTILITY_DEBUG(u"DriveManager::onDeviceChange", u"OnDeviceChange lpdb->dbch_devicetype=0x%X", header->dbch_devicetype);
  if (header->dbch_devicetype != DBT_DEVTYP_VOLUME) return TRUE;
  const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(data);
  UTILITY_DEBUG(u"DriveManager::onDeviceChange", u"OnDeviceChange lpdbv->dbcv_flags=0x%X lpdbv->dbcv_unitmask=0x%X",
                volume->dbcv_flags, volume->dbcv_unitmask);
  if (volume->dbcv_flags != 0) return TRUE;  // media and network notifications
  for (int i = 0; i < 26; ++i) {
    if (!(volume->dbcv_unitmask & (1u << i))) continue;
    const auto letter = static_cast<WCHAR>(u'A' + i);
    UTILITY_DEBUG(u"DriveManager::onDeviceChange", u"DRIVE[%lc] %ls", letter, arrival ? u"ADD" : u"DEL");
    if (arrival) {
      addDrive(letter);
    } else {
      removeDrive(letter, false);
    }
  }
  return TRUE;
}

// ---- operation threads ---------------------------------------------------------------------------

bool DriveManager::startThread(WCHAR targetDrive, std::function<void()> run) {
  // The threads whose bodies returned are ending: they are joined here, so that none piles up.
  std::list<OperationThread> returned;
  std::unique_lock lock(m_runningLock);
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    const auto next = std::next(it);
    if (it->returned) returned.splice(returned.end(), m_threads, it);
    it = next;
  }
  bool started = false;
  try {
    const auto slot = m_threads.emplace(m_threads.end());
    auto ended = [this, slot] {
      std::lock_guard lock(m_runningLock);
      slot->returned = true;
      --m_running;
      m_runningEnded.notify_all();
    };
    try {
      // Made under the lock: the body's end waits until its slot holds it.
      slot->thread = std::thread([targetDrive, run = std::move(run), ended] {
        // The thread's top: a body that throws ends its thread, not the program.
        try {
          run();
        } catch (const std::exception& e) {
          UTILITY_INFO(u"DriveManager::execOperation", u"operation ended by exception [targetDrive=%lc] %hs",
                       targetDrive, e.what());
        } catch (...) {
          UTILITY_INFO(u"DriveManager::execOperation", u"operation ended by exception [targetDrive=%lc]", targetDrive);
        }
        Util::resetExecutionState();
        ended();
      });
    } catch (...) {
      m_threads.erase(slot);
      throw;
    }
    ++m_running;
    started = true;
    // The cache move and the system check (no drive) start theirs without a line.
    if (targetDrive != 0) {
      UTILITY_DEBUG(u"DriveManager::execOperation", u"m_driveOperationThreads.insert [targetDrive=%lc pThread=%x] *****\n",
                    targetDrive, static_cast<unsigned>(reinterpret_cast<uintptr_t>(&slot->thread)));
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error& e) {
    // The system refused the thread: the window reports a failed start.
    UTILITY_INFO(u"DriveManager::execOperation", u"thread cannot start [targetDrive=%lc] %hs", targetDrive, e.what());
  }
  lock.unlock();
  for (OperationThread& thread : returned) thread.thread.join();
  return started;
}
