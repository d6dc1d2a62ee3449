#include "JOVExplorerEngine.h"

#include <QMetaType>

#include "DivarLog.h"
#include "JOVUtil.h"
#include "JobGroupDataBase.h"
#include "JobManager.h"
#include "TransferInfo.h"
#include "filerftp.h"

namespace {

constexpr const char16_t* kSource = u"JOVExplorerEngine";

std::shared_ptr<JOVExplorerEngine>& singleton() {
  static std::shared_ptr<JOVExplorerEngine> instance;
  return instance;
}

void log(const char16_t* function, const char16_t* text) { DIVAR_LOG(DivarLog::kInfo, kSource, function, text); }

}  // namespace

JOVExplorerEngine::JOVExplorerEngine()
    : engine(JOVExplorerEngineImpl::getJOVExplorerEngineImpl()), ftpManager(std::make_shared<FtpManager>()) {}

JOVExplorerEngine::~JOVExplorerEngine() = default;

std::shared_ptr<JOVExplorerEngine> JOVExplorerEngine::getJOVExplorerEngine() {
  if (!singleton()) singleton() = std::make_shared<JOVExplorerEngine>();
  return singleton();
}

void JOVExplorerEngine::initialize() {
  auto facade = std::make_shared<JOVExplorerEngine>();
  singleton() = facade;
  const std::shared_ptr<JOVExplorerEngineImpl>& engine = facade->engine;
  engine->loadSetting();
  const JOVExplorerMasterSetting master = engine->getMasterSetting();
  DRULLogger::LogConfig config;
  config.text = master.Version.toStdU16String();
  config.MaxLogFileNum = master.MaxLogFileNum;
  config.levelWord = master.LogLevel;
  config.MaxLogFileSize = master.MaxLogFileSize;
  DRULLogger::setLogConfig(config);
  log(u"JOVExplorerEngine::initialize", u"JOV-Explorer start.");
  JobGroupDataBase::open();
  // The FTP workers ask the engine for their time-out and report a lost log-in through it.
  std::weak_ptr<JOVExplorerEngineImpl> weakEngine = engine;
  FilerFTP::setEngineHooks({[weakEngine]() -> uint32_t {
                              auto owner = weakEngine.lock();
                              return owner ? owner->getMasterSetting().FTPTimeOut : 300;
                            },
                            [weakEngine](const QString& host) {
                              if (auto owner = weakEngine.lock()) owner->postFtpLogout(host);
                            }});
  engine->initialize();
  std::shared_ptr<JobManager> manager = engine->getJobManager();
  if (manager) manager->initialize();
  engine->setEventSink(std::static_pointer_cast<IEngineEvent>(facade));
  if (manager) {
    manager->setFtpManager(facade->ftpManager);
    facade->jobManagerProxy->setJobManager(manager);
    manager->setEventHandler(facade->jobManagerProxy.get());
  }
  facade->ftpManager->setHosts(engine->getUserSetting().ftpHosts);
  registerMetaTypes();
}

bool JOVExplorerEngine::setFtpHostList(const QList<FtpHostInfo>& hosts) {
  const bool saved = engine->setFtpHostList(hosts);
  if (ftpManager) ftpManager->setHosts(hosts);
  return saved;
}

void JOVExplorerEngine::threadEnd() {
  log(u"JOVExplorerEngine::threadEnd", u"threadEnd begin.");
  std::shared_ptr<JOVExplorerEngine> facade = singleton();
  if (facade) {
    if (std::shared_ptr<JobManager> manager = facade->engine->getJobManager()) manager->threadEnd();
    facade->ftpManager->stopAll();
    facade->engine->threadEnd();
  }
  log(u"JOVExplorerEngine::threadEnd", u"Terminate done.");
  if (facade) emit facade->terminateDone();
}

void JOVExplorerEngine::terminate() {
  log(u"JOVExplorerEngine::terminate", u"Terminate begin.");
  JobGroupDataBase::close();
  std::shared_ptr<JOVExplorerEngine>& facade = singleton();
  if (!facade) return;
  facade->ftpManager.reset();
  // The job manager ended with threadEnd; it no longer calls the proxy.
  if (auto manager = facade->engine->getJobManager()) manager->setEventHandler(nullptr);
  facade->jobManagerProxy.reset();
  facade->engine.reset();
  facade.reset();
}

QList<std::shared_ptr<JOVDriveObjectProxy>> JOVExplorerEngine::getDriveList() {
  QList<std::shared_ptr<JOVDriveObjectProxy>> proxies;
  for (const auto& drive : engine->getDriveList()) proxies.append(JOVDriveObjectProxy::findOrCreateProxy(drive));
  return proxies;
}

YqeUtilityLib::YQEUtility::UserSetting JOVExplorerEngine::getUtilitySetting() {
  YqeUtilityLib::YQEUtility::UserSetting setting;
  if (YqeUtilityLib::YQEUtility::getUserSetting(setting) != 0) setting = {};
  return setting;
}

void JOVExplorerEngine::notifyFormatStart(std::shared_ptr<JOVDriveObjectProxy> proxy, bool recoverCapacity,
                                          uint8_t minutes) {
  emit on_formatStart(proxy, recoverCapacity, minutes);
}
void JOVExplorerEngine::notifyFormatEnd(std::shared_ptr<JOVDriveObjectProxy> proxy, uint32_t result) {
  emit on_formatEnd(proxy, result);
}
void JOVExplorerEngine::notifyFormatNotify(std::shared_ptr<JOVDriveObjectProxy> proxy, uint8_t minutes) {
  emit on_formatNotify(proxy, minutes);
}
void JOVExplorerEngine::notifyReconfirmFormat(std::shared_ptr<JOVDriveObjectProxy> proxy) {
  emit on_reconfirmFromat(proxy);
}
void JOVExplorerEngine::notifyFinalizeStart(std::shared_ptr<JOVDriveObjectProxy> proxy, JOVUtil::Lock* lock) {
  emit on_finalizeStart(proxy, lock);
}
void JOVExplorerEngine::notifyFinalizeEnd(std::shared_ptr<JOVDriveObjectProxy> proxy, uint32_t result) {
  emit on_finalizeEnd(proxy, result);
}

void JOVExplorerEngine::registerMetaTypes() {
  qRegisterMetaType<uint32_t>("size_t");
  qRegisterMetaType<TransferStatus>("TransferStatus");
  qRegisterMetaType<TransferInfo>("TransferInfo");
  qRegisterMetaType<uint32_t>("JOVExplorerLib::uint32_t");
  qRegisterMetaType<uint32_t>("jg_id_type");
  qRegisterMetaType<JobGroupProxyPtr>("boost::shared_ptr<JobGroupProxy>");
  qRegisterMetaType<JobGroupProxyPtr>("JobGroupProxyPtr");
  qRegisterMetaType<JobGroupProxyList>("boost::shared_ptr<QList<boost::shared_ptr<JobGroupProxy> > >");
  qRegisterMetaType<JobGroupProxyList>("JobGroupProxyList");
  qRegisterMetaType<uint8_t>("JOVExplorerLib::uint8_t");
  qRegisterMetaType<std::u16string>("JOVExplorerLib::STRING");
  qRegisterMetaType<std::string>("std::string");
  qRegisterMetaType<SQFileInfo>("SQFileInfo");
  qRegisterMetaType<SQFileInfoList>("SQFileInfoList");
  qRegisterMetaType<JOVPath>("JOVPath");
  qRegisterMetaType<JOVFileAttribute>("JOVFileAttribute");
  qRegisterMetaType<std::optional<JOVFileAttribute>>("boost::optional<JOVFileAttribute>");
  qRegisterMetaType<QList<JOVEntry>>("QList<std::pair<JOVPath,boost::optional<JOVFileAttribute> > >");
  qRegisterMetaType<std::shared_ptr<JOVDriveObjectProxy>>("boost::shared_ptr<JOVDriveObjectProxy>");
  qRegisterMetaType<FtpFileInfoList>("FtpFileInfoList");
  qRegisterMetaType<std::shared_ptr<DirectoryChangedInfomation>>("boost::shared_ptr<DirectoryChangedInfomation>");
  qRegisterMetaType<std::shared_ptr<DirectoryInformation>>("boost::shared_ptr<DirectoryInformation>");
  qRegisterMetaType<std::shared_ptr<LocalListDirectoryChangedInfomation>>(
      "boost::shared_ptr<LocalListDirectoryChangedInfomation>");
  qRegisterMetaType<std::shared_ptr<JOVUtil::Lock>>("boost::shared_ptr<JOVUtil::Lock>");
  qRegisterMetaType<std::shared_ptr<LocalDirectoryChangedInfomation>>("boost::shared_ptr<LocalDirectoryChangedInfomation>");
  qRegisterMetaType<QSet<QString>>("QSet<QString>");
  qRegisterMetaType<JobPtr>("boost::shared_ptr<Job>");
  qRegisterMetaType<JobPtr>("JobPtr");
  qRegisterMetaType<CartridgeSpanningStatus::STATUS>("CartridgeSpanningStatus::STATUS");
}
