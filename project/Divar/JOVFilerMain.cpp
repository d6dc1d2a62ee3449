// The Divar's entry point: the order in which the program comes up and goes down.
//
// Up: logger profile, application object, locales and catalogues, the single-instance check, the
// exclusive mutex, the wait dialog, the engine, the start line, the first main window with the
// explorer watcher, the event loop. Down: the engine, the instance lock and the pipe, the exclusive
// mutex, the application, the dump of live objects, the finish line. The environment's Qt platform is
// kept (offscreen in tests, xcb on a desktop).
#include <unistd.h>

#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

#include <exception>
#include <memory>

#include "DivarLog.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerApplication.h"
#include "JOVExplorerEnginePort.h"
#include "JOVFilerEngine.h"
#include "JOVLock.h"
#include "JOVMessageBox.h"
#include "JOVObject.h"
#include "JOVUtil.h"
#include "JOVWidgetUtil.h"
#include "MainWindow.h"
#include "SingleApplication.h"

namespace {

constexpr const char16_t* kSource = u"JOVFilerMain";
constexpr int kOperationInformation = 5;

void logException(const char* what) {
  if (what) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"main", u"exception occurred %hs", what);
  } else {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"main", u"unknown exception occurred.");
  }
}

template <typename Step>
void guarded(Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    logException(e.what());
  } catch (...) {
    logException(nullptr);
  }
}

std::u16string processText() { return u"Divar:" + QString::number(getpid()).toStdU16String(); }
std::u16string userText() { return u"username:" + JOVUtil::getUserName().toStdU16String(); }

void finish() {
  guarded([] { JOVObject::dumpObjects(); });
  guarded([] {
    DRULLogger::writeLog(0, kOperationInformation, 0, nullptr, nullptr, 0, u"Velarion Divar finished. %ls %ls",
                         processText().c_str(), userText().c_str());
  });
}

bool askToKeepRestrictDiscSpanning() {
  JOVMessageBox box;
  box.setWindowTitle(QObject::tr("Velarion Divar"));
  box.setIcon(QMessageBox::Warning);
  box.setText(QObject::tr(
      "The setting item [Restrict disc spanning.] is enabled.\nTherefore, it is suppressed that a single file is recorded "
      "across multiple discs, and the reading speed of the target file is expected to be improved.\nOn the other hand, "
      "there is a possibility that the use efficiency of the cartridge capacity is lowered. \nAre you sure you want to "
      "keep the setting item [Restrict disc spanning.] enabled?"));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  return box.run() == QMessageBox::Yes;
}

void showExclusiveWarning() {
  JOVMessageBox box;
  box.setObjectName(QStringLiteral("ExclusiveWarning"));
  box.setIcon(QMessageBox::Warning);
  box.setText(QObject::tr("Velarion Divar cannot start because the service of another archive program that uses the "
                          "Velarion drive volumes is running.\nStop that service in the maintenance settings of that "
                          "program, then start Velarion Divar again."));
  box.setStandardButtons(QMessageBox::Close);
  box.run();
}

}  // namespace

int main(int argc, char** argv) {
  DRULLogger::setProgramKind(DRULLogger::ProgramFiler);
  JOVExplorerApplication::initCatalogueResources();
  initDivarWidgetResources();
  int result = 1;
  bool engineStarted = false;
  bool loopEnded = false;
  bool escaped = false;
  try {
    waitForRestartingParent();
    bindFilerEngine();
    auto application = std::make_unique<JOVExplorerApplication>(argc, argv);
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    SingleApplication::instance() = std::make_shared<SingleApplication>();

    const QLocale system = JOVExplorerApplication::getSystemLocal();
    QLocale::setDefault(system);
    DIVAR_LOG(DivarLog::kInfo, kSource, u"main", u"system.language()=%d, system.name()=%ls",
              static_cast<int>(system.language()), system.name().toStdU16String().c_str());
    const QLocale interface = JOVExplorerApplication::interfaceLocale(system);
    auto qtTranslator = std::make_unique<QTranslator>();
    if (!interface.name().startsWith(QLatin1String("en_"))) {
      (void)qtTranslator->load(QStringLiteral("qt_") + interface.name(), QCoreApplication::applicationDirPath());
    }
    QCoreApplication::installTranslator(qtTranslator.get());
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral("JOVExplorer_") + interface.name(), QStringLiteral(":/"))) {
      QCoreApplication::installTranslator(translator.get());
    }

    if (SingleApplication::instance()->isRunning(application.get())) {
      SingleApplication::instance().reset();
      return 1;
    }

    JOVUtil::LockObject exclusive;
    if (!exclusive.tryLock()) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"main",
                u"Unable to start Velarion Divar. Another program is using Velarion Drive Volume.");
      showExclusiveWarning();
      SingleApplication::instance().reset();
      return 1;
    }
    setExclusiveLock(&exclusive);

    auto wait = std::make_unique<JOVEngineTerminatorDialog>(false);
    wait->setMessage(QObject::tr("Please Wait ..."));
    wait->setWindowTitle(QObject::tr("Velarion Divar"));
    wait->show();
    if (engineCalls().initialize) engineCalls().initialize();
    DRULLogger::writeLog(0, kOperationInformation, 0, nullptr, nullptr, 0, u"Velarion Divar started. %ls %ls %ls",
                         processText().c_str(), userText().c_str(),
                         (u"JOV version:" + JOVUtil::getVersion().toStdU16String()).c_str());
    engineStarted = true;
    JOVEngineTerminatorDialog::installAsEjectWait();

    auto* window = new MainWindow;
    application->startExplorerWatcher(window);
    wait->closeDialog();
    if (engineCalls().isRestrictDiscSpanningNotice && engineCalls().isRestrictDiscSpanningNotice() &&
        !askToKeepRestrictDiscSpanning() && engineCalls().setRestrictDiscSpanning) {
      engineCalls().setRestrictDiscSpanning(false);
    }
    window->show();
    QCoreApplication::setAttribute(Qt::AA_DontShowShortcutsInContextMenus, false);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    application->installNativeEventFilter(application.get());
    result = application->exec();
    loopEnded = true;

    if (engineCalls().terminate) engineCalls().terminate();
    SingleApplication::instance().reset();
    wait.reset();
    setExclusiveLock(nullptr);
    exclusive.release();
    qDeleteAll(QApplication::topLevelWidgets());
    translator.reset();
    qtTranslator.reset();
    application.reset();
  } catch (const std::exception& e) {
    logException(e.what());
    escaped = true;
  } catch (...) {
    logException(nullptr);
    escaped = true;
  }
  if (escaped && !loopEnded) result = 1;
  // An exception in start-up, the loop or the shut-down: the engine's threads are stopped all the same.
  if (engineStarted && escaped) {
    guarded([] {
      if (engineCalls().threadEnd) engineCalls().threadEnd();
      if (engineCalls().terminate) engineCalls().terminate();
    });
  }
  finish();
  return result;
}
