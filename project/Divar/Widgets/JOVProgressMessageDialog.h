// The Divar's modal wait dialog in two forms. The waiting form: a message and a Cancel button under a
// title bar only; it emits start() when it is shown and emit_reject() when the user cancels, and the
// operation it waits for closes it through reject(). The deletion form (JOVProgressMessageDeletion.cpp)
// deletes the selected local and cartridge items itself on a worker thread, asks before it removes a
// read-only entry, reports the removed paths to the file list in batches and shows the count.
#pragma once

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

class JOVDriveObjectProxy;
namespace JOVUtil {
class Lock;
}

// One selected item of a deletion: its path ("/" separators) and kind, and the cartridge drive it lies
// on (empty for a local item).
struct DeleteItem {
  QString path;
  bool isDir = false;
  std::shared_ptr<JOVDriveObjectProxy> drive;
};

// The worker's question about one read-only entry; the user-interface thread sets the answer, then
// unlocks the lock.
struct DialogSharp {
  DialogSharp();
  ~DialogSharp();
  std::unique_ptr<JOVUtil::Lock> lock;
  QString path;  // native separators
  bool sameAll = false;
  bool doDelete = false;
};
using DialogSharpPtr = std::shared_ptr<DialogSharp>;

class JOVProgressMessageDialog : public QDialog {
  Q_OBJECT

 public:
  explicit JOVProgressMessageDialog(QWidget* parent = nullptr);
  // The deletion form over the items; `reportDeleted`: the removed paths go to deleteListSignal.
  JOVProgressMessageDialog(const QList<DeleteItem>& items, bool reportDeleted, QWidget* parent = nullptr);
  // Cancels the worker (answering its open requests) and waits for it.
  ~JOVProgressMessageDialog() override;

  void setMessageText(const QString& text);
  // The shared pointer that owns the dialog, kept while it is shown.
  void setLockObject(const std::shared_ptr<JOVProgressMessageDialog>& self) { self_ = self; }

 signals:
  void emit_reject();
  void emit_setFileCheckProgress(size_t progress, size_t total);
  void emit_error();
  void start();
  void emit_DialogSharp(DialogSharpPtr request);
  void emit_lockErrorDialogRequest();
  void deleteListSignal(QSet<QString> paths, std::shared_ptr<JOVUtil::Lock> lockObject);
  // A folder is about to be removed: the views leave it, then unlock the lock.
  void beginEditFolder(QString folder, JOVUtil::Lock* lock);

 public slots:
  void on_buttonBox_rejected();
  void on_error();
  void setFileCheckProgress(size_t progress, size_t total);
  void on_DialogSharp(DialogSharpPtr request);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct DeleteEntry {
    QString path;
    bool isFolder = false;
    bool isFolderLink = false;
    bool readOnlyChecked = false;
    bool readOnly = false;
    // A local file's read-only attribute as its listing gave it (no query needed before removal).
    bool listed = false;
  };
  class Worker;
  friend class Worker;

  // Sets the cancel flag and answers every request the worker waits for (nothing is deleted for it).
  void cancelWorker();
  void joinWorker();
  // Starts the deletion worker (defined with the worker).
  void startDeletion();
  // The worker's waits: the lock is registered so that a cancel releases it; false when cancelled.
  bool waitFor(JOVUtil::Lock& lock);

  QLabel* message_;
  QLabel* count_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_;
  bool started_ = false;
  std::shared_ptr<JOVProgressMessageDialog> self_;
  const bool waitingForm_ = true;
  const bool reportDeleted_ = false;
  std::vector<DeleteItem> items_;
  std::atomic<bool> cancelRequested_{false};
  std::mutex requestsMutex_;
  std::set<JOVUtil::Lock*> openRequests_;
  std::vector<std::shared_ptr<JOVUtil::Lock>> folderLocks_;
  std::thread worker_;
};

Q_DECLARE_METATYPE(DialogSharpPtr)

class JobListThreadManager;

// Installs the wait dialog as the way the user-interface thread waits for a job list: the loader starts
// when the dialog is shown, the dialog closes when the loader ends, and Cancel stops the loader.
void installJobListWaitDialog();
void runJobListWaitDialog(JobListThreadManager& loader);
