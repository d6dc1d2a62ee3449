// The engines that repair, check or copy a whole volume: rollback, salvage (the volume check), media
// check and duplication with its close, and the synchronous queries their windows make. Their bodies
// take no named lock (the windows take it where they need it), hold the operator lock for their library
// call, and write no operation-log line (the windows write them). Every value of the engines (modes,
// counters, per-file results, verdicts) passes through unchanged.
#include <functional>

#include "DriveManager.h"
#include "OperationFrame.h"
#include "win32/synch.h"

namespace {
constexpr const WCHAR* kLogSource = u"DriveManagerVolume.cpp";
}  // namespace

using std::placeholders::_1;

bool DriveManager::execRollback(WCHAR targetDrive, RollbackListener* listener, YQEUtility::RollbackCallback* callback,
                                CEvent* startEvent) {
  return execOperation(targetDrive, std::bind(&DriveManager::runRollback, this, _1, listener, callback, startEvent));
}

bool DriveManager::execSalvage(WCHAR targetDrive, SalvageListener* listener, YQEUtility::SalvageCallback* callback,
                               CEvent* startEvent) {
  return execOperation(targetDrive, std::bind(&DriveManager::runSalvage, this, _1, listener, callback, startEvent));
}

bool DriveManager::execMediaCheck(WCHAR targetDrive, MediaCheckListener* listener,
                                  YQEUtility::MediaCheckCallback* callback, CEvent* startEvent, bool bResume) {
  return execOperation(targetDrive,
                       std::bind(&DriveManager::runMediaCheck, this, _1, listener, callback, startEvent, bResume));
}

namespace {

// The body of an engine that repairs or checks the volume: the start gate, then `call` with the operator
// lock held and the listener in its slot, the end, and the body's debug lines ("DriveManager::<name>
// check..." and "... call <impl>... result=...").
template <typename Listener, typename Call>
bool runEngine(driveOperator& op, const WCHAR* function, const WCHAR* name, const WCHAR* impl, CEvent* startEvent,
               std::atomic<Listener*>& slot, Listener* listener, ListenerEnd& end, Call call) {
  const WCHAR letter = op.driveLetter;
  UTILITY_DEBUG(function, u"DriveManager::%ls check[targetDrive=%lc] *****\n", name, letter);
  return guardBody(function, letter, end, [&] {
    KeepAwake awake;
    passStartGate(startEvent);
    uint32_t code = 0;
    {
      OperatorCall operatorCall(op);
      ListenerSlot inSlot(slot, listener);
      code = call();
      end(code);
    }
    UTILITY_DEBUG(function, u"DriveManager::%ls call %ls[targetDrive=%lc] result=0x%08X *****\n", name, impl, letter, code);
    return code == 0;
  });
}

}  // namespace

bool DriveManager::runRollback(std::shared_ptr<driveOperator> op, RollbackListener* listener,
                               YQEUtility::RollbackCallback* callback, CEvent* startEvent) {
  ListenerEnd end([listener](uint32_t result) { listener->notifyEndRollback(result); });
  return runEngine(*op, u"DriveManager::runRollback", u"runRollback", u"doRollbackImpl", startEvent,
                   op->rollbackListener, listener, end, [&] { return op->utility->doRollback(callback); });
}

bool DriveManager::runSalvage(std::shared_ptr<driveOperator> op, SalvageListener* listener,
                              YQEUtility::SalvageCallback* callback, CEvent* startEvent) {
  ListenerEnd end([listener](uint32_t result) { listener->notifyEndSalvage(result); });
  return runEngine(*op, u"DriveManager::runSalvage", u"runSalvage", u"doSalvageImpl", startEvent,
                   op->salvageListener, listener, end, [&] { return op->utility->doSalvage(callback); });
}

bool DriveManager::runMediaCheck(std::shared_ptr<driveOperator> op, MediaCheckListener* listener,
                                 YQEUtility::MediaCheckCallback* callback, CEvent* startEvent, bool bResume) {
  // The verdict means something only with the code 0. The check's progress comes through its callback:
  // no progress kind reaches its slot.
  uint32_t verdict = 0;
  ListenerEnd end([listener, &verdict](uint32_t result) { listener->notifyEndMediaCheck(result, verdict); });
  // No processing mark covers the check, which holds the facade for its whole run: a drive check
  // refused meanwhile is asked for again at its end.
  op->refreshRefused = false;
  const bool ok = runEngine(*op, u"DriveManager::runMediaCheck", u"runMediaCheck", u"doMediaCheckImpl", startEvent,
                            op->mediaCheckListener, listener, end,
                            [&] { return op->utility->doMediaCheck(bResume, verdict, callback); });
  if (op->refreshRefused.exchange(false)) postDriveUpdate(op->driveLetter, 0);
  return ok;
}

bool DriveManager::execDuplicateMedia(WCHAR targetDrive, DuplicateMediaListener* listener, CEvent* startEvent,
                                      uint32_t mode, uint32_t option1, uint32_t option2, const std::u16string& path,
                                      std::array<uint32_t, 8>* pCounts,
                                      std::vector<YQEUtility::DuplicateFileResult>* pResults, uint32_t* pResult,
                                      bool bSupDiscSpanning, YQEUtility::DuplicateMediaCallback* pCallback,
                                      YQEUtility::FileOperationCallback* pFileOperation) {
  UTILITY_DEBUG(u"DriveManager::execDuplicateMedia", u"DriveManager::execDuplicateMedia::[####]bSupDiscSpanning=%d",
                int(bSupDiscSpanning));
  DuplicateMediaParam param{mode,    option1,          option2,   path,          pCounts,
                            pResults, pResult, bSupDiscSpanning, pCallback, pFileOperation};
  return execOperation(targetDrive, [this, listener, startEvent, param](std::shared_ptr<driveOperator> op) mutable {
    return runDuplicateMedia(std::move(op), listener, startEvent, param);
  });
}

bool DriveManager::runDuplicateMedia(std::shared_ptr<driveOperator> op, DuplicateMediaListener* listener,
                                     CEvent* startEvent, DuplicateMediaParam& param) {
  constexpr const WCHAR* kFunction = u"DriveManager::runDuplicateMedia";
  const WCHAR letter = op->driveLetter;
  UTILITY_DEBUG(kFunction, u"DriveManager::DuplicateMedia check[targetDrive=%lc] *****\n", letter);
  ListenerEnd end([listener, &param](uint32_t result) {
    if (param.pResult) *param.pResult = result;
    listener->notifyEndDuplicateMedia(result);
  });
  return guardBody(kFunction, letter, end, [&] {
    KeepAwake awake;
    passStartGate(startEvent);
    Sleep(100);
    UTILITY_DEBUG(kFunction, u"DriveManager::runDuplicateMedia::[####]param.bSupDiscSpanning=%d",
                  int(param.bSupDiscSpanning));
    // The window's counters and results, or the body's own when it passed none.
    std::array<uint32_t, 8> counts{};
    std::vector<YQEUtility::DuplicateFileResult> results;
    uint32_t code = 0;
    {
      OperatorCall call(*op);
      UTILITY_DEBUG(u"driveOperator::doDuplicateMediaImpl", u"[####]driveOperator::doDuplicateMediaImpl::bSupDiscSpanning=%d",
                    int(param.bSupDiscSpanning));
      code = op->utility->doDuplicateMedia(param.mode, param.option1, param.option2, param.path,
                                           param.pCounts ? *param.pCounts : counts,
                                           param.pResults ? *param.pResults : results, param.bSupDiscSpanning,
                                           param.pCallback, param.pFileOperation);
      end(code);
    }
    UTILITY_DEBUG(kFunction, u"DriveManager::DuplicateMedia call doDuplicateMediaImpl[targetDrive=%lc] result=0x%08X *****\n",
                  letter, code);
    return code == 0;
  });
}

bool DriveManager::closeDuplicateMedia(WCHAR targetDrive, DuplicateMediaCloseListener* listener, bool bCommit,
                                       YQEUtility::FileOperationCallback* pFileOperation) {
  if (bCommit) {
    return execOperation(targetDrive, std::bind(&DriveManager::runCloseDuplicateMedia, this, _1, listener, nullptr,
                                                true, pFileOperation));
  }
  return runCloseDuplicateMedia(m_driveOperators.find(targetDrive), listener, nullptr, false, pFileOperation);
}

bool DriveManager::runCloseDuplicateMedia(std::shared_ptr<driveOperator> op, DuplicateMediaCloseListener* listener,
                                          CEvent* startEvent, bool bCommit,
                                          YQEUtility::FileOperationCallback* pFileOperation) {
  constexpr const WCHAR* kFunction = u"DriveManager::doCloseDuplicateMedia";
  if (!op) {
    UTILITY_DEBUG(kFunction, u"already end");
    return true;
  }
  const WCHAR letter = op->driveLetter;
  UTILITY_DEBUG(kFunction, u"DriveManager::doCloseDuplicateMedia check[targetDrive=%lc] *****\n", letter);
  ListenerEnd end([listener](uint32_t result) { listener->notifyEndCloseDuplicateMedia(result); });
  return guardBody(kFunction, letter, end, [&] {
    KeepAwake awake;
    passStartGate(startEvent);
    UTILITY_DEBUG(kFunction, u"DriveManager::doCloseDuplicateMedia call doCloseDuplicateMediaImpl[targetDrive=%lc] *****\n",
                  letter);
    uint32_t code = 0;
    {
      OperatorCall call(*op);
      code = op->utility->closeDuplicateMedia(bCommit, pFileOperation);
      end(code);
    }
    UTILITY_DEBUG(kFunction,
                  u"DriveManager::doCloseDuplicateMedia call doCloseDuplicateMediaImpl[targetDrive=%lc] result=0x%08X *****\n",
                  letter, code);
    return code == 0;
  });
}

// ---- queries on the calling thread ---------------------------------------------------------------

namespace {

// A query's lines around its library call on the operator: false without an operator.
template <typename Call>
bool query(DriveManager::DriveOperatorManager& operators, WCHAR letter, const WCHAR* function, const WCHAR* name,
           const WCHAR* impl, uint32_t& code, Call call) {
  UTILITY_DEBUG(function, u"DriveManager::%ls check[targetDrive=%lc] *****\n", name, letter);
  const std::shared_ptr<driveOperator> op = operators.find(letter);
  if (!op) return false;
  UTILITY_DEBUG(function, u"DriveManager::%ls call %ls[targetDrive=%lc] *****\n", name, impl, letter);
  {
    OperatorCall lock(*op);
    code = call(*op->utility);
  }
  UTILITY_DEBUG(function, u"DriveManager::%ls call %ls[targetDrive=%lc] result=0x%08X *****\n", name, impl, letter, code);
  return true;
}

}  // namespace

bool DriveManager::doGetRecoveryRequiredFile(WCHAR targetDrive, std::vector<YQEUtility::RequiredFileInformation>& files,
                                             int kind) {
  uint32_t code = 0;
  const bool asked = query(m_driveOperators, targetDrive, u"DriveManager::doGetRecoveryRequiredFile",
                           u"doGetRecoveryRequiredFile", u"getRecoveryRequiredFile", code, [&](YQEUtility& utility) {
                             files.clear();
                             return kind == 1 ? utility.getSalvageRequiredFile(files)
                                              : utility.getRecoveryRequiredFile(files);
                           });
  return asked && code == 0;
}

bool DriveManager::doGetFilesDuplicateMedia(WCHAR targetDrive, const std::u16string& sourceFolder, bool copyCM,
                                            YQEUtility::DuplicateFileSummary& summary, bool protect, uint32_t& result) {
  return query(m_driveOperators, targetDrive, u"DriveManager::doGetFilesDuplicateMedia", u"doGetFilesDuplicateMedia",
               u"doGetFilesDuplicateMediaImpl", result, [&](YQEUtility& utility) {
                 return utility.getFilesDuplicateMedia(sourceFolder, copyCM, summary, protect);
               });
}

bool DriveManager::doCheckDuplicateMedia(WCHAR targetDrive, uint32_t destinationKind, const std::u16string& destination,
                                         bool formatDestination, bool& rewritable, uint32_t& check,
                                         YQEUtility::FileOperationCallback* files, uint32_t& result) {
  return query(m_driveOperators, targetDrive, u"DriveManager::doCheckDuplicateMedia", u"doCheckDuplicateMedia",
               u"doCheckDuplicateMediaImpl", result, [&](YQEUtility& utility) {
                 return utility.checkDuplicateMedia(destinationKind, destination, formatDestination, rewritable, check,
                                                    files);
               });
}

bool DriveManager::doIsSameMedia(WCHAR targetDrive, bool& same, uint32_t& result) {
  return query(m_driveOperators, targetDrive, u"DriveManager::isSameMedia", u"isSameMedia", u"isSameMediaImpl", result,
               [&](YQEUtility& utility) { return utility.isSameMedia(same); });
}
