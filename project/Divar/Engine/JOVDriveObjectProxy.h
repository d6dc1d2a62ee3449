// The user-interface thread's handle on one cartridge drive. The drive object itself belongs to the
// engine thread, which drops it when the drive goes; the proxy holds it weakly and answers with fixed
// values once it is gone. The proxy is also the drive object's event receiver: it turns each event of
// the drive's threads into a signal of its own and hands the format and finalize events on to the
// engine facade, which sends them for all drives. Eject and the file-list export run on threads of the
// proxy while the user waits.
//
// Proxies are made by find-or-create, one per drive object. The file lists' operations are virtual, so
// that a drive can be played in the lists' tests (a proxy made without a drive object is a gone one).
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "DirectoryRecords.h"
#include "IDriveObjectEvent.h"
#include "JOVDriveObject.h"
#include "JOVEngineTypes.h"
#include "JOVProxyBase.h"

class JOVFilerFileListModel;
class JOVTreeView;

namespace JOVExplorerLib {
using STRING = std::u16string;
using uint8_t = std::uint8_t;
using uint32_t = std::uint32_t;
}  // namespace JOVExplorerLib

class JOVDriveObjectProxy : public QObject,
                            public JOVProxyBase<JOVDriveObject, JOVDriveObjectProxy>,
                            public IDriveObjectEvent {
  Q_OBJECT
 public:
  JOVDriveObjectProxy() = default;
  ~JOVDriveObjectProxy() override;

  // Makes this proxy the drive object's event receiver; throws when the drive object is gone.
  void attach() override;

  // ---- Forwarders (the value after "gone:" when the drive object no longer exists) ----
  // Whether the drive started it: false while a format or finalize of the drive runs, and when gone.
  bool startFormat(bool restoreCapacity, int volumeType);
  bool startFinalize();
  void answerReconfirmFormat(bool answer);                 // gone: nothing
  bool prepareExclusiveAccess(bool& exclusiveFailed);      // gone: false
  bool releaseExclusiveAccess();                           // gone: false
  bool isFormattable();                                    // gone: false
  bool isFinalizable();                                    // gone: false
  virtual bool isWritable();                               // gone: false
  virtual bool isRestoreCapacityRequired();                // gone: false
  virtual bool isFibreChannelDrive();                              // gone: true
  virtual bool isFormatting();                                     // gone: false
  virtual bool isFinalizing();                                     // gone: false
  virtual MediaType getMediaType();                        // gone: 0
  virtual uint64_t getReservedJOVSize();                   // gone: 0
  bool setVolumeLabel(const std::u16string& label);        // gone: false
  virtual std::optional<JOVDriveObject::MediaCache> getMediaCache();  // gone: empty
  virtual void updateMediaCache();                         // gone: nothing
  virtual bool getChildListNodeTest(const std::u16string& folder);  // gone: true
  bool getFiles(const std::u16string& folder, std::shared_ptr<JOVInfo>& result, bool withHash);  // gone: false
  // The next entry of the enumeration that findFirst began; empty at its end, before findFirst and
  // when the drive is gone.
  std::optional<JOVPath> findNext(std::optional<JOVFileAttribute>& attribute);

  // ---- As the file lists use the drive ----
  virtual std::u16string getDriveRoot() const;      // gone: empty
  virtual std::u16string getVolumeLabel() const;    // as cached, empty until read; gone: empty
  virtual bool isUnavailable() const;               // gone: false
  virtual bool isAlarm() const;                     // gone: false
  virtual bool isMediaInjected() const;             // gone: false
  virtual QString getUnavailableReasonText() const;  // gone: empty
  // The entry at a full path of the drive; empty when not found or gone.
  virtual std::optional<JOVPath> findFile(const QString& path, std::optional<JOVFileAttribute>& attribute);
  // Begins an enumeration of a folder and gives its first entry; then the next ones; empty at the end.
  virtual std::optional<JOVEntry> findFirst(const std::u16string& folder);
  virtual std::optional<JOVEntry> findNext();
  // Lists a folder once for the file lists and the cartridge trees that asked; the listing comes back
  // as directoryUpdatedListSignal to each list and directoryUpdatedTreeSignal to each tree.
  virtual void requestDirectoryUpdate(const QString& folder, const std::vector<const JOVFilerFileListModel*>& lists,
                                      const std::vector<const JOVTreeView*>& trees);

  // The text of an unavailable drive's reason code; empty for any other code.
  static QString unavailableReasonText(int32_t reason);

  // ---- Eject and file-list export ----
  // Ejects the cartridge while a modal wait runs on the calling (user-interface) thread; the result.
  bool eject();
  // How eject waits: the application installs its modal wait dialog, shown until finishEject. Without
  // one, eject waits in a local event loop.
  using ModalWait = std::function<void(JOVDriveObjectProxy& proxy)>;
  static void setModalWait(ModalWait wait);
  void setFileListPath(const QString& path) { fileListPath = path; }
  // Whether the last file-list export wrote its file (false for a drive that is gone).
  bool fileListWritten() const { return fileListResult; }

  // ---- IDriveObjectEvent ----
  void doev_getJovAttribute(const JOVPath& path, const JOVFileAttribute& attribute) override;
  void doev_directoryChanged(const DirectoryChangedInfomation& information) override;
  void doev_directoryUpdated(const DirectoryInformation& information) override;
  void doev_directoryUpdatedList(const std::shared_ptr<DirectoryInformation>& information,
                                 const JOVFilerFileListModel* list) override;
  void doev_directoryUpdatedTree(const std::shared_ptr<DirectoryInformation>& information,
                                 const JOVTreeView* tree) override;
  void doev_fileWatchRestart(const std::u16string& driveName, JOVUtil::Lock* lock) override;
  void doev_formatStart(bool recoverCapacity, uint8_t minutes) override;
  void doev_formatProgress(uint8_t progress) override;
  void doev_formatEnd(uint32_t result) override;
  void doev_formatNotify(uint8_t minutes) override;
  void doev_formatElapsedTime(uint32_t seconds) override;
  void doev_reconfirmFormat() override;
  void doev_finalizeStart(JOVUtil::Lock* lock) override;
  void doev_finalizeProgress(uint8_t progress) override;
  void doev_finalizeEnd(uint32_t result) override;

 public slots:
  // Start the eject or the file-list export; an earlier one that still runs is waited for first.
  void startEject();
  void startFileList();

 signals:
  void on_getJovAttribute(JOVPath jovpath, JOVFileAttribute attr);
  void on_directoryChanged(DirectoryChangedInfomation info);
  void on_directoryUpdated(DirectoryInformation info);
  void directoryUpdatedListSignal(std::shared_ptr<DirectoryInformation> info, const JOVFilerFileListModel* pList);
  void directoryUpdatedTreeSignal(std::shared_ptr<DirectoryInformation> info, const JOVTreeView* pTree);
  void on_fileWatchRestart(JOVExplorerLib::STRING driveName, JOVUtil::Lock* waitObject);
  void fileListDone();
  void finishEject();
  void on_formatStart();
  void on_formatProgress(JOVExplorerLib::uint8_t progress);
  void on_formatEnd(JOVExplorerLib::uint32_t result);
  void on_formatNotify(JOVExplorerLib::uint8_t minutes);
  void on_formatElapsedTime(JOVExplorerLib::uint32_t elapsed);
  void on_finalizeStart();
  void on_finalizeProgress(JOVExplorerLib::uint8_t progress);
  void on_finalizeEnd(JOVExplorerLib::uint32_t result);

 private:
  void ejectThread();
  static void joinThread(std::unique_ptr<std::thread>& thread);

  std::shared_ptr<FindHandle> findHandle;
  std::unique_ptr<std::thread> fileListThread;
  QString fileListPath;
  std::atomic<bool> fileListResult{false};
  std::unique_ptr<std::thread> ejectThread_;
  std::atomic<bool> ejectResult{false};
};
