// The Divar's application object. Besides being the Qt application it turns the platform's device and
// shell notifications into engine messages (drive connected or removed, medium inserted or removed,
// volume label changed), keeps the shell notifications registered on a live main window while the
// session's desktop shell comes and goes, and chooses the interface language from the user's.
//
// The platform delivers its notifications on its own thread; the application hands each to the
// installed native event filters on the user-interface thread as a "windows_generic_MSG", so that the
// filter sees them only once the start-up has installed it.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLocale>
#include <QThread>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "win32/desktop.h"

class MainWindow;

class EventFilter : public QAbstractNativeEventFilter {};

// Follows the session's desktop shell on its own thread: registers the shell notifications (through
// the application, on the user-interface thread) once the shell runs, and again after it restarted.
class ExplorerWatcher : public QObject {
  Q_OBJECT

 public:
  explicit ExplorerWatcher(uint32_t sessionId);
  // Ends the thread's loop and waits for the thread.
  ~ExplorerWatcher() override;

  // Sets the stop flag and wakes every wait of the watcher; safe from any thread.
  void stop();
  // The user-interface thread has run the slot the watcher asked for.
  void acknowledge();

  QThread thread;

 signals:
  void setupSHChangeNotifyRegister();
  void terminateSHChangeNotifyRegister();

 public slots:
  void doWork();

 private:
  // The pid of the session's shell program, or 0.
  pid_t findExplorerProcess();
  // Emits `signal` and waits until the user-interface thread has run it, or the watcher stops.
  void callInterfaceThread(void (ExplorerWatcher::*signal)());

  const uint32_t sessionId_;
  std::atomic<bool> stop_{false};
  int stopEvent_ = -1;
  std::mutex mutex_;
  std::condition_variable acknowledged_;
  uint64_t requests_ = 0, acknowledgements_ = 0;
};

class JOVExplorerApplication : public QApplication, public EventFilter {
  Q_OBJECT

 public:
  static constexpr UINT kShellNotifyMessage = 0x800;
  static constexpr int32_t kShellNotifyEvents = 0x20060;

  JOVExplorerApplication(int& argc, char** argv);
  ~JOVExplorerApplication() override;

  void startExplorerWatcher(MainWindow* window);
  // Ends the notifications and the watcher (the destruction does it too).
  void stopExplorerWatcher();
  static QLocale getSystemLocal();
  // The locale of an interface language identifier, and the locale the interface is shown in.
  static QLocale localeOfLanguage(LANGID id);
  static QLocale interfaceLocale(const QLocale& system);
  static void showOpenWithDialog(const QString& path);
  // The interface catalogues compiled into the program ("JOVExplorer_<code>.qm" under ":/").
  static void initCatalogueResources();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
  bool winEventFilter(const jov::win32::NotifyMessage* message);

  ULONG registration() const { return registration_; }
  MainWindow* notifiedWindow() const { return window_; }
  ExplorerWatcher* explorerWatcher() const { return watcher_; }

 signals:
  void doDBPanicMessageBox();

 public slots:
  void setupSHChangeNotifyRegister();
  void terminateSHChangeNotifyRegister();
  void changeMainWindow(MainWindow* window);

 private:
  // Hands a platform message to the native event filters on this object's thread.
  void post(const jov::win32::NotifyMessage& message);

  ExplorerWatcher* watcher_ = nullptr;
  MainWindow* window_ = nullptr;
  ULONG registration_ = 0;
  bool firstSetup_ = false;
  uint64_t deviceSink_ = 0;
};
