#include "JOVDriveObjectProxy.h"

#include <QCoreApplication>
#include <QEventLoop>

#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JobGroup.h"

namespace {

constexpr const char16_t* kSource = u"JOVDriveObjectProxy";

JOVDriveObjectProxy::ModalWait& modalWait() {
  static JOVDriveObjectProxy::ModalWait wait;
  return wait;
}

}  // namespace

JOVDriveObjectProxy::~JOVDriveObjectProxy() {
  joinThread(fileListThread);
  joinThread(ejectThread_);
}

void JOVDriveObjectProxy::joinThread(std::unique_ptr<std::thread>& thread) {
  if (!thread) return;
  if (thread->get_id() == std::this_thread::get_id()) {
    thread->detach();  // the thread let the last reference go
  } else if (thread->joinable()) {
    thread->join();
  }
  thread.reset();
}

void JOVDriveObjectProxy::attach() {
  std::shared_ptr<JOVDriveObject> tmp = lockObject();
  if (!tmp) throw EngineException(__FILE__, __LINE__, "tmp!=NULL", "JOVDriveObjec already deleted.");
  tmp->setEventHandler(std::shared_ptr<IDriveObjectEvent>(shared_from_this(), this));
}

// ---- Forwarders ------------------------------------------------------------------------------------

bool JOVDriveObjectProxy::startFormat(bool restoreCapacity, int volumeType) {
  return forward([&](JOVDriveObject& drive) { return drive.startFormat(restoreCapacity, static_cast<uint8_t>(volumeType)); },
          false);
}
bool JOVDriveObjectProxy::startFinalize() {
  return forward([](JOVDriveObject& drive) { return drive.startFinalize(); }, false);
}
void JOVDriveObjectProxy::answerReconfirmFormat(bool answer) {
  forward([&](JOVDriveObject& drive) {
    drive.answerReconfirmFormat(answer);
    return true;
  }, false);
}
bool JOVDriveObjectProxy::prepareExclusiveAccess(bool& exclusiveFailed) {
  return forward([&](JOVDriveObject& drive) { return drive.prepareExclusiveAccess(exclusiveFailed); }, false);
}
bool JOVDriveObjectProxy::releaseExclusiveAccess() {
  return forward([](JOVDriveObject& drive) { return drive.releaseExclusiveAccess(); }, false);
}
bool JOVDriveObjectProxy::isFormattable() {
  return forward([](JOVDriveObject& drive) { return drive.isFormattable(); }, false);
}
bool JOVDriveObjectProxy::isFinalizable() {
  return forward([](JOVDriveObject& drive) { return drive.isFinalizable(); }, false);
}
bool JOVDriveObjectProxy::isWritable() {
  return forward([](JOVDriveObject& drive) { return drive.isWritable(); }, false);
}
bool JOVDriveObjectProxy::isRestoreCapacityRequired() {
  return forward([](JOVDriveObject& drive) { return drive.isRestoreCapacityRequired(); }, false);
}
bool JOVDriveObjectProxy::isFibreChannelDrive() {
  return forward([](JOVDriveObject& drive) { return drive.isFibreChannelDrive(); }, true);
}
bool JOVDriveObjectProxy::isFormatting() {
  return forward([](JOVDriveObject& drive) { return drive.isFormatting(); }, false);
}
bool JOVDriveObjectProxy::isFinalizing() {
  return forward([](JOVDriveObject& drive) { return drive.isFinalizing(); }, false);
}
MediaType JOVDriveObjectProxy::getMediaType() {
  return forward([](JOVDriveObject& drive) { return MediaType{drive.getMediaType()}; }, MediaType{0});
}
uint64_t JOVDriveObjectProxy::getReservedJOVSize() {
  return forward([](JOVDriveObject& drive) { return drive.getReservedJOVSize(); }, uint64_t{0});
}
bool JOVDriveObjectProxy::setVolumeLabel(const std::u16string& label) {
  return forward([&](JOVDriveObject& drive) { return drive.setVolumeLabel(label); }, false);
}
std::optional<JOVDriveObject::MediaCache> JOVDriveObjectProxy::getMediaCache() {
  return forward([](JOVDriveObject& drive) { return drive.getMediaCache(); },
                 std::optional<JOVDriveObject::MediaCache>());
}
void JOVDriveObjectProxy::updateMediaCache() {
  forward([](JOVDriveObject& drive) {
    drive.updateMediaCache();
    return true;
  }, false);
}
bool JOVDriveObjectProxy::getChildListNodeTest(const std::u16string& folder) {
  return forward([&](JOVDriveObject& drive) { return drive.getChildListNodeTest(folder); }, true);
}
bool JOVDriveObjectProxy::getFiles(const std::u16string& folder, std::shared_ptr<JOVInfo>& result, bool withHash) {
  return forward([&](JOVDriveObject& drive) { return drive.getFiles(folder, result, withHash, false); }, false);
}

std::u16string JOVDriveObjectProxy::getDriveRoot() const {
  return forward([](JOVDriveObject& drive) { return drive.getDrivePath(); }, std::u16string());
}
std::u16string JOVDriveObjectProxy::getVolumeLabel() const {
  return forward([](JOVDriveObject& drive) { return drive.getCachedVolumeLabel(); }, std::u16string());
}
bool JOVDriveObjectProxy::isUnavailable() const {
  return forward([](JOVDriveObject& drive) { return drive.isUnavailable() || drive.isLockedByUtility(); }, false);
}
bool JOVDriveObjectProxy::isAlarm() const {
  return forward([](JOVDriveObject& drive) { return drive.isAlarmShown(); }, false);
}
bool JOVDriveObjectProxy::isMediaInjected() const {
  return forward([](JOVDriveObject& drive) { return drive.isMediaIn(); }, false);
}
QString JOVDriveObjectProxy::getUnavailableReasonText() const {
  return forward([](JOVDriveObject& drive) { return unavailableReasonText(drive.getUnavailableReason()); }, QString());
}

QString JOVDriveObjectProxy::unavailableReasonText(int32_t reason) {
  switch (reason) {
    case JOVDriveObject::ReasonAlarm:
      return QCoreApplication::translate("JOVDriveObjectProxy", "Unavailable because of alarm detected. Please confirm "
                                                                "the alarm code displayed on Velarion Utility.");
    case JOVDriveObject::ReasonMount:
      return QCoreApplication::translate("JOVDriveObjectProxy", "Unavailable because of mount failure. Please confirm "
                                                                "the mount status displayed on Velarion Utility.");
    case JOVDriveObject::ReasonUtility:
      return QCoreApplication::translate("JOVDriveObjectProxy",
                                         "Unavailable because Velarion Utility is using Velarion volume.");
    case JOVDriveObject::ReasonRemote:
      return QCoreApplication::translate("JOVDriveObjectProxy", "Unavailable because of the remote access.");
    default:
      return {};
  }
}

std::optional<JOVPath> JOVDriveObjectProxy::findFile(const QString& path, std::optional<JOVFileAttribute>& attribute) {
  return forward([&](JOVDriveObject& drive) { return drive.findFile(path.toStdU16String(), attribute, true); },
                 std::optional<JOVPath>());
}

std::optional<JOVEntry> JOVDriveObjectProxy::findFirst(const std::u16string& folder) {
  // A gone drive leaves the enumeration as it was.
  if (!forward([&](JOVDriveObject& drive) {
        findHandle = drive.findFirst(folder);
        return true;
      }, false)) {
    return std::nullopt;
  }
  return findNext();
}

std::optional<JOVPath> JOVDriveObjectProxy::findNext(std::optional<JOVFileAttribute>& attribute) {
  return forward([&](JOVDriveObject& drive) -> std::optional<JOVPath> {
    if (!findHandle) return std::nullopt;
    return drive.findNext(findHandle, attribute);
  }, std::optional<JOVPath>());
}

std::optional<JOVEntry> JOVDriveObjectProxy::findNext() {
  std::optional<JOVFileAttribute> attribute;
  std::optional<JOVPath> path = findNext(attribute);
  if (!path) return std::nullopt;
  return JOVEntry{*path, attribute};
}

void JOVDriveObjectProxy::requestDirectoryUpdate(const QString& folder,
                                                 const std::vector<const JOVFilerFileListModel*>& lists,
                                                 const std::vector<const JOVTreeView*>& trees) {
  forward([&](JOVDriveObject& drive) {
    drive.emitDirectoryUpdate(folder.toStdU16String(), lists, trees);
    return true;
  }, false);
}

// ---- Eject and file-list export --------------------------------------------------------------------

void JOVDriveObjectProxy::setModalWait(ModalWait wait) { modalWait() = std::move(wait); }

bool JOVDriveObjectProxy::eject() {
  if (const ModalWait& wait = modalWait()) {
    wait(*this);
  } else {
    QEventLoop loop;
    connect(this, &JOVDriveObjectProxy::finishEject, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    startEject();
    loop.exec();
  }
  joinThread(ejectThread_);
  return ejectResult;
}

void JOVDriveObjectProxy::startEject() {
  joinThread(ejectThread_);
  ejectThread_ = std::make_unique<std::thread>([this] { ejectThread(); });
}

void JOVDriveObjectProxy::ejectThread() {
  if (std::shared_ptr<JOVDriveObject> drive = lockObject()) {
    const std::string driveSerial = drive->getSerialNumber();
    std::string mediaSerial;
    drive->getMediaSerialNumber(mediaSerial);
    ejectResult = drive->eject();
    if (!ejectResult) {
      const std::u16string root = drive->getDrivePath() + u" ";
      DRULLogger::writeLog(0, DivarLog::kInfo, 0, kSource, u"JOVDriveObjectProxy::ejectThread", __LINE__,
                           u"<FA>%sEject failed. {Model:%hs, DriveSNo:%hs, MediaID:%hs}", root.c_str(),
                           drive->modelName().toStdString().c_str(), driveSerial.c_str(), mediaSerial.c_str());
    }
  } else {
    ejectResult = false;
  }
  emit finishEject();
}

void JOVDriveObjectProxy::startFileList() {
  joinThread(fileListThread);
  fileListResult = false;
  fileListThread = std::make_unique<std::thread>([this, target = fileListPath] {
    if (std::shared_ptr<JOVDriveObject> drive = lockObject()) fileListResult = drive->fileList(target);
    emit fileListDone();
  });
}

// ---- Events of the drive object --------------------------------------------------------------------

void JOVDriveObjectProxy::doev_getJovAttribute(const JOVPath& path, const JOVFileAttribute& attribute) {
  emit on_getJovAttribute(path, attribute);
}

void JOVDriveObjectProxy::doev_directoryChanged(const DirectoryChangedInfomation& information) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVDriveObjectProxy::doev_directoryChanged", u"");
  emit on_directoryChanged(information);
}

void JOVDriveObjectProxy::doev_directoryUpdated(const DirectoryInformation& information) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVDriveObjectProxy::doev_directoryUpdated", u"");
  emit on_directoryUpdated(information);
}

void JOVDriveObjectProxy::doev_directoryUpdatedList(const std::shared_ptr<DirectoryInformation>& information,
                                                    const JOVFilerFileListModel* list) {
  emit directoryUpdatedListSignal(information, list);
}

void JOVDriveObjectProxy::doev_directoryUpdatedTree(const std::shared_ptr<DirectoryInformation>& information,
                                                    const JOVTreeView* tree) {
  emit directoryUpdatedTreeSignal(information, tree);
}

void JOVDriveObjectProxy::doev_fileWatchRestart(const std::u16string& driveName, JOVUtil::Lock* lock) {
  emit on_fileWatchRestart(driveName, lock);
}

void JOVDriveObjectProxy::doev_formatStart(bool recoverCapacity, uint8_t minutes) {
  emit on_formatStart();
  JOVExplorerEngine::getJOVExplorerEngine()->notifyFormatStart(shared_from_this(), recoverCapacity, minutes);
}

void JOVDriveObjectProxy::doev_formatProgress(uint8_t progress) { emit on_formatProgress(progress); }

void JOVDriveObjectProxy::doev_formatEnd(uint32_t result) {
  emit on_formatEnd(result);
  JOVExplorerEngine::getJOVExplorerEngine()->notifyFormatEnd(shared_from_this(), result);
}

void JOVDriveObjectProxy::doev_formatNotify(uint8_t minutes) {
  emit on_formatNotify(minutes);
  JOVExplorerEngine::getJOVExplorerEngine()->notifyFormatNotify(shared_from_this(), minutes);
}

void JOVDriveObjectProxy::doev_formatElapsedTime(uint32_t seconds) { emit on_formatElapsedTime(seconds); }

void JOVDriveObjectProxy::doev_reconfirmFormat() {
  JOVExplorerEngine::getJOVExplorerEngine()->notifyReconfirmFormat(shared_from_this());
}

void JOVDriveObjectProxy::doev_finalizeStart(JOVUtil::Lock* lock) {
  emit on_finalizeStart();
  JOVExplorerEngine::getJOVExplorerEngine()->notifyFinalizeStart(shared_from_this(), lock);
}

void JOVDriveObjectProxy::doev_finalizeProgress(uint8_t progress) { emit on_finalizeProgress(progress); }

void JOVDriveObjectProxy::doev_finalizeEnd(uint32_t result) {
  emit on_finalizeEnd(result);
  JOVExplorerEngine::getJOVExplorerEngine()->notifyFinalizeEnd(shared_from_this(), result);
}
