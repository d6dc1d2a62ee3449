// A test program under the Divar's name (JOVFiler), built from the engine library, that the tests run
// beside the service. Commands come one per line on standard input, answers go one per line to
// standard output:
//   pipe                          offers the pipe to the service; "connected=0|1"
//   link<TAB>link<TAB>target<TAB>flags   asks for a link; "status=N pipe=0|1" (whether the pipe is
//                                 still connected afterwards)
//   end                           ends the conversation with the service; "ended"
//   lock <letter>                 takes the drive lock of the letter; "locked=0|1"
//   unlock <letter>               releases it; "unlocked=0|1"
// The Divar's engine, started and used as the program's windows use it:
//   engine                        starts it (settings, job store, engine thread, job manager, FTP
//                                 hosts); "engine=1"
//   site<TAB>host<TAB>port<TAB>user<TAB>password   saves the FTP host list with this site, replacing the
//                                 site of the same host, as the host dialogs do; "saved=0|1 sites=N"
//   unsite <host>                 saves the host list without the site; "saved=0|1 sites=N"
//   login <host>                  logs in to the site as the FTP site list does; "login=0|1 <error text>"
//   copy<TAB>source<TAB>destination   lists the source for the destination, registers the group with
//                                 MD5 on and waits for the batch's result; "list=S ok=N ng=N group=G
//                                 jobs=N finished=N failed=N"
// The program ends at the end of its input, ending the engine first.
#include <QCoreApplication>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "JOVExplorerEngine.h"
#include "JOVLock.h"
#include "LibDrive.h"
#include "base/text.h"
#include "logger/logger.h"

namespace {

// The job manager's answers the copy waits for, taken on the manager's threads.
class CopyWaiter {
 public:
  explicit CopyWaiter(JobManagerProxy& proxy) {
    QObject::connect(&proxy, &JobManagerProxy::on_getTransferInfoEnd, &proxy,
                     [this](TransferInfo delivered, TransferStatus status) {
                       std::lock_guard lock(mutex_);
                       info_ = std::move(delivered);
                       status_ = status.status_;
                       ++lists_;
                       changed_.notify_all();
                     },
                     Qt::DirectConnection);
    QObject::connect(&proxy, &JobManagerProxy::on_notifyJobResult, &proxy,
                     [this](uint32_t ok, uint32_t ng) {
                       std::lock_guard lock(mutex_);
                       ok_ = ok;
                       ng_ = ng;
                       ++results_;
                       changed_.notify_all();
                     },
                     Qt::DirectConnection);
    // Nobody is there to confirm another cartridge: the request is declined.
    QObject::connect(&proxy, &JobManagerProxy::on_cartridgeConfirm, &proxy,
                     [](CartridgeConfirm* request) {
                       request->cancelled = true;
                       request->wait.unlock();
                     },
                     Qt::DirectConnection);
  }

  std::string copy(JobManagerProxy& proxy, const std::u16string& source, const std::u16string& destination) {
    int lists = 0, results = 0;
    {
      std::lock_guard lock(mutex_);
      lists = lists_;
      results = results_;
    }
    TransferInfo unused;
    proxy.getTransferInfo(std::make_shared<std::vector<std::u16string>>(1, source), destination, unused);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return lists_ > lists; });
    if (status_ != TransferStatus::T_OK) return "list=" + std::to_string(status_);
    const TransferInfo info = info_;
    lock.unlock();
    TransferStatus status;
    if (!proxy.addJobGroup(info, status, u"")) return "list=0 registered=0 status=" + std::to_string(status.status_);
    lock.lock();
    changed_.wait(lock, [&] { return results_ > results; });
    std::string answer = "list=0 ok=" + std::to_string(ok_) + " ng=" + std::to_string(ng_);
    lock.unlock();
    const QList<JobGroupProxyPtr> groups = proxy.getJobGroupList();
    if (groups.isEmpty()) return answer + " group=none";
    const JobGroupProxyPtr& group = groups.back();
    group->countJobStatus();
    return answer + " group=" + std::to_string(group->getStatus()) + " jobs=" + std::to_string(group->getJobNumber()) +
           " finished=" + std::to_string(group->getFinishedCount()) + " failed=" + std::to_string(group->getFailedCount());
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  TransferInfo info_;
  int32_t status_ = 0;
  int lists_ = 0, results_ = 0;
  uint32_t ok_ = 0, ng_ = 0;
};

// Saves the host list, answering as the site commands do.
std::string saveHosts(JOVExplorerEngine& engine, const QList<FtpHostInfo>& hosts) {
  const bool saved = engine.setFtpHostList(hosts);
  return "saved=" + std::to_string(saved ? 1 : 0) + " sites=" + std::to_string(engine.getFtpManager()->getProxyList().size());
}

QList<FtpHostInfo> hostsWithout(JOVExplorerEngine& engine, const QString& host) {
  QList<FtpHostInfo> hosts = engine.getUserSetting().ftpHosts;
  hosts.removeIf([&](const FtpHostInfo& info) { return info.hostName == host; });
  return hosts;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  LibDrive drive;
  std::shared_ptr<JOVExplorerEngine> engine;
  std::unique_ptr<CopyWaiter> waiter;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    const bool tabbed = line.find('\t') != std::string::npos;
    std::getline(words, command, tabbed ? '\t' : ' ');
    if (command == "pipe") {
      LibDrive::initPipe();
      std::cout << "connected=" << (LibDrive::pipeConnected() ? 1 : 0) << std::endl;
    } else if (command == "link") {
      std::string link, target, flags;
      std::getline(words, link, '\t');
      std::getline(words, target, '\t');
      std::getline(words, flags);
      const auto status = drive.createSymLink(jov::Utf8ToUtf16(link), jov::Utf8ToUtf16(target),
                                              static_cast<uint32_t>(std::stoul(flags)));
      std::cout << "status=" << status << " pipe=" << (LibDrive::pipeConnected() ? 1 : 0) << std::endl;
    } else if (command == "end") {
      LibDrive::terminalPipe();
      std::cout << "ended" << std::endl;
    } else if (command == "lock" || command == "unlock") {
      std::string letter;
      words >> letter;
      auto object = JOVLock::getInstance()->getLockObject(static_cast<WCHAR>(letter.at(0)));
      const bool done = command == "lock" ? object->lock() : object->unlock();
      std::cout << command << "ed=" << (done ? 1 : 0) << std::endl;
    } else if (command == "engine") {
      if (!engine) {
        DRULLogger::setProgramKind(DRULLogger::ProgramFiler);
        JOVExplorerEngine::initialize();
        engine = JOVExplorerEngine::getJOVExplorerEngine();
        // No window watches a drive's folders here: a drive taken for a job need not wait for one.
        QObject::connect(engine.get(), &JOVExplorerEngine::on_watchStop, engine.get(),
                         [](JOVExplorerLib::STRING, JOVUtil::WatchStop* wait) { wait->unlock(); }, Qt::DirectConnection);
        waiter = std::make_unique<CopyWaiter>(*engine->getJobManagerProxy());
      }
      std::cout << "engine=1" << std::endl;
    } else if (!engine && (command == "site" || command == "unsite" || command == "login" || command == "copy")) {
      std::cout << "no engine" << std::endl;
    } else if (command == "site") {
      std::string host, port, user, password;
      std::getline(words, host, '\t');
      std::getline(words, port, '\t');
      std::getline(words, user, '\t');
      std::getline(words, password);
      FtpHostInfo site;
      site.registrationName = site.hostName = QString::fromStdString(host);
      site.portNumber = static_cast<uint16_t>(std::stoul(port));
      site.userName = QString::fromStdString(user);
      site.password = QString::fromStdString(password);
      QList<FtpHostInfo> hosts = hostsWithout(*engine, site.hostName);
      hosts.append(site);
      std::cout << saveHosts(*engine, hosts) << std::endl;
    } else if (command == "unsite") {
      std::string host;
      words >> host;
      std::cout << saveHosts(*engine, hostsWithout(*engine, QString::fromStdString(host))) << std::endl;
    } else if (command == "login") {
      std::string host;
      words >> host;
      QString error = QStringLiteral("no such site");
      const FtpProxyPtr site = engine->getFtpManager()->findProxyByHost(QString::fromStdString(host));
      const bool done = site && site->login(error);
      if (done) engine->ftpLogin(QString::fromStdString(host));
      std::cout << "login=" << (done ? 1 : 0) << " " << (done ? std::string() : error.simplified().toStdString())
                << std::endl;
    } else if (command == "copy") {
      std::string source, destination;
      std::getline(words, source, '\t');
      std::getline(words, destination);
      JOVExplorerUserSetting user = engine->getUserSetting();
      user.EnableMD5 = true;
      engine->setUserSetting(user);
      std::cout << waiter->copy(*engine->getJobManagerProxy(), jov::Utf8ToUtf16(source), jov::Utf8ToUtf16(destination))
                << std::endl;
    } else {
      std::cout << "unknown " << command << std::endl;
    }
  }
  if (engine) {
    JOVExplorerEngine::threadEnd();
    waiter.reset();
    engine.reset();
    JOVExplorerEngine::terminate();
  }
  return 0;
}
