// Media duplication's copy: every file of the map copied in order to a folder on another volume (checked
// right after it is written) or on a cartridge (flushed and verified in a pass of its own, failed files
// written again), unreadable source data rebuilt from the file's parity stream, and the statuses,
// counters and results of the run.
#include <algorithm>
#include <cstring>

#include "DriveCtrl.h"
#include "Duplicate.h"
#include "FileOperationCallbackImpl.h"
#include "ParityFile.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"Duplicate";
constexpr const char16_t* kRun = u"Duplicate::doDuplicateMediaImpl";
constexpr uint32_t kChunk = 0x2000000;
constexpr uint64_t kPhaseShift = 60;
using Files = YQEUtility::FileOperationCallback;

// Closes a handle through the file operation unless it was closed already.
struct Closer {
  Files* files;
  HANDLE handle = INVALID_HANDLE_VALUE;
  void close() {
    if (handle != INVALID_HANDLE_VALUE) files->close(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  ~Closer() { close(); }
};

// The parity engine's cancellation asked of the run's callback.
class RecoveryCancel : public YQEUtility::RecoveryFileCallback {
 public:
  explicit RecoveryCancel(YQEUtility::DuplicateMediaCallback* callback) : m_callback(callback) {}
  bool isCancel() override { return m_callback && m_callback->isCancel(); }

 private:
  YQEUtility::DuplicateMediaCallback* m_callback;
};

std::u16string decimal6(uint32_t value) {
  std::string text = std::to_string(value);
  if (text.size() < 6) text.insert(0, 6 - text.size(), '0');
  return std::u16string(text.begin(), text.end());
}

}  // namespace

// The rebuilt data of a file, straight into its open destination after the bytes already copied.
class Duplicate::RecoverOutputFile : public ParityFile::OutputFile {
 public:
  RecoverOutputFile(Duplicate& run, HANDLE destination, uint64_t resume)
      : m_run(run), m_destination(destination), m_resume(resume) {}
  uint32_t open(uint32_t dataRubsPerGroup) override {
    m_buffer.assign(size_t{dataRubsPerGroup} * m_run.m_sourceDrive->getRUBSize(), 0);
    return 0;
  }
  bool writeFile(const uint8_t* data, uint64_t rubIndex) override {
    const uint32_t rub = m_run.m_sourceDrive->getRUBSize();
    const uint64_t offset = uint64_t{rub} * rubIndex;
    if (!m_grouped) return write(data, offset, rub);
    uint8_t* at = m_buffer.data() + offset % m_buffer.size();
    if (data) {
      std::memcpy(at, data, rub);
    } else {
      std::memset(at, 0, rub);
    }
    return true;
  }
  bool setEOF(uint64_t size) override {
    if (m_run.m_files->setEOF(m_destination, size)) return true;
    UTIL_LOG(kLogInfo, u"Duplicate::RecoverOutputFile::setEOF", u"setEOF pos=0x%llx error", size);
    return false;
  }
  void cancel() override {}
  bool flush(uint64_t group) override {
    return !m_grouped || write(m_buffer.data(), m_buffer.size() * group, static_cast<uint32_t>(m_buffer.size()));
  }
  void endGroups() override { m_grouped = false; }

 private:
  bool write(const uint8_t* data, uint64_t offset, uint32_t size) {
    constexpr const char16_t* kFunction = u"Duplicate::RecoverOutputFile::write";
    if (offset + size <= m_resume) return true;
    if (offset < m_resume) {
      data += m_resume - offset;
      size -= static_cast<uint32_t>(m_resume - offset);
      offset = m_resume;
    }
    if (!m_run.m_files->seek(m_destination, offset)) {
      UTIL_LOG(kLogInfo, kFunction, u"seek pos=0x%llx error", offset);
      return false;
    }
    if (!m_run.m_files->write(m_destination, size, data)) {
      UTIL_LOG(kLogInfo, kFunction, u"write pos=0x%llx error", offset);
      return false;
    }
    m_run.reportPosition(offset + size);
    return true;
  }

  Duplicate& m_run;
  HANDLE m_destination;
  uint64_t m_resume;
  std::vector<uint8_t> m_buffer;
  bool m_grouped = true;
};

void Duplicate::report() {
  if (!m_run.callback) return;
  YQEUtility::DuplicateMediaProgress progress{m_run.filesDone,
                                              (m_run.bytesDone + m_run.position) | (uint64_t{m_run.phase} << kPhaseShift)};
  if (m_run.phase != 3) m_run.callback->notifyProgress(&progress);
}

void Duplicate::reportPosition(uint64_t position) {
  position = std::min(position, m_run.fileSize);
  if (position <= m_run.position) return;
  m_run.position = position;
  report();
}

bool Duplicate::cancelled() {
  if (m_run.cancelled || !m_run.callback || !m_run.callback->isCancel()) return m_run.cancelled;
  UTIL_LOG(kLogDebug, kRun, u"Duplicate media canceled");
  m_run.cancelled = true;
  return true;
}

uint8_t& Duplicate::statusOf(DuplicateFileInfo& info) const {
  return m_run.mode == 1 ? info.backupStatus : info.finalStatus;
}

uint32_t Duplicate::createDir(bool backup, const std::u16string& path, Dir& dir, bool skipSelf) {
  if (!skipSelf) {
    if (const uint32_t r = m_files->createDirectory(path); r != 0) {
      UTIL_LOG(kLogInfo, u"Duplicate::createDir", u"createDir(%ls) error %d", path, int(r));
      return r;
    }
    if (backup) {
      auto made = std::make_shared<DirTemp>();
      made->path = path;
      auto parent = dir.parent.lock();
      auto parentTemp = parent ? parent->temp.lock() : m_backupRoot;
      if (parentTemp) parentTemp->dirs.push_back(made);
      dir.temp = made;
    }
  }
  for (const auto& sub : dir.dirs) {
    if (const uint32_t r = createDir(backup, path + u"\\" + sub->name, *sub, false); r != 0) return r;
  }
  return 0;
}

void Duplicate::setAttributeDir(const std::u16string& path, const Dir& dir, bool skipSelf) {
  for (const auto& sub : dir.dirs) setAttributeDir(path + u"\\" + sub->name, *sub, false);
  if (!skipSelf && !m_files->setFileAttribute(path, dir.attributes)) {
    UTIL_LOG(kLogInfo, u"Duplicate::setAttributeDir", u"setFileAttribute (%ls) error 0x%08X", path, dir.attributes);
  }
}

uint32_t Duplicate::writeFileOpen(const std::u16string& root, const DuplicateFileInfo& info, uint32_t openType,
                                  std::u16string& generated, HANDLE& handle) {
  constexpr const char16_t* kFunction = u"Duplicate::writeFileOpen";
  uint32_t result = m_files->open(root + info.relativePath, openType, handle);
  if (result == Files::kSuccess || result == Files::kAlreadyExists) return result;
  UTIL_LOG(kLogInfo, kFunction, u"output file(%ls) open error %d", root + info.relativePath, int(result));
  if (openType != Files::kCreate || result != Files::kInvalidName) return result;
  return generatedName(root, info, generated, [&](const std::u16string& path) { return m_files->open(path, openType, handle); });
}

uint32_t Duplicate::generatedName(const std::u16string& root, const DuplicateFileInfo& info, std::u16string& generated,
                                  const std::function<uint32_t(const std::u16string&)>& create) {
  std::u16string directory = info.relativePath.substr(0, info.relativePath.find_last_of(u"\\/") == std::u16string::npos
                                                             ? 0
                                                             : info.relativePath.find_last_of(u"\\/"));
  std::replace(directory.begin(), directory.end(), u'/', u'\\');
  const std::u16string identity(m_mediaUniqueId.begin(), m_mediaUniqueId.end());
  // Bounded: a destination that takes no generated name either does not hold the loop.
  for (uint32_t tries = 0; tries < kMaxGeneratedNames; ++tries) {
    const std::u16string name = (directory.empty() ? u"" : directory + u"\\") + identity + u"_" + decimal6(m_renameCounter);
    const uint32_t result = create(root + name);
    ++m_renameCounter;
    if (result == Files::kAlreadyExists) continue;
    if (result == Files::kSuccess) {
      generated = name;
    } else {
      UTIL_LOG(kLogInfo, u"Duplicate::writeFileOpen", u"output file(%ls) open error %d", root + name, int(result));
    }
    return result;
  }
  return Files::kAlreadyExists;
}

uint32_t Duplicate::doRecover(const std::u16string& sourcePath, HANDLE destination, uint64_t position) {
  return caughtCode(u"Duplicate::doRecover", [&] {
    RecoveryCancel cancel(m_run.callback);
    ParityFile engine(&cancel, std::make_unique<RecoverOutputFile>(*this, destination, position), sourcePath,
                      m_sourceDrive.get());
    return engine.doRecovery(false);
  });
}

void Duplicate::flushDestination(const std::u16string& destination) {
  DriveCtrl drive(destination.substr(0, 2), false);
  if (drive.open() != 0) {
    UTIL_LOG(kLogInfo, u"Duplicate::flush", u"open error");
    return;
  }
  drive.flushVolumeBuffers();
}

bool Duplicate::isCommitNewTrackRequired(DriveCtrl& drive, uint64_t writeSize, bool testSize) {
  constexpr const char16_t* kFunction = u"Duplicate::isCommitNewTrackRequired";
  // The source line of the test that answered no, named by the closing line as the answer leaves.
  int answeredNo = 0;
  try {
    std::array<uint8_t, 24> usage{};
    if (drive.openReadOnly() != 0 || drive.getDiscUsageInformation(&usage) != 0) return false;
    uint64_t total = 0, remaining = 0;
    std::memcpy(&total, &usage[8], 8);
    std::memcpy(&remaining, &usage[16], 8);
    UTIL_LOG(kLogDebug, kFunction, u"[####]writeSize=%llu", writeSize);
    UTIL_LOG(kLogDebug, kFunction, u"[####]tInfo.TotalNumberOfDiscs=%u", unsigned{usage[0]});
    UTIL_LOG(kLogDebug, kFunction, u"[####]tInfo.CurrentDiscIndex=%u", unsigned{usage[1]});
    UTIL_LOG(kLogDebug, kFunction, u"[####]tInfo.Condition=%u", unsigned{usage[2]});
    UTIL_LOG(kLogDebug, kFunction, u"[####]tInfo.LastWrittenDiscIndex=%u", unsigned{usage[3]});
    UTIL_LOG(kLogDebug, kFunction, u"[####]tInfo.TotalSize=%llu", total);
    UTIL_LOG(kLogDebug, kFunction, u"[####]tInfo.RemainingSize=%llu", remaining);
    if (usage[0] <= usage[3] + 1) {
      UTIL_LOG(kLogDebug, kFunction, u"[####]Final Disc");
      answeredNo = __LINE__;
    } else if (remaining >= total / 10) {
      UTIL_LOG(kLogDebug, kFunction, u"[####]tInfo.TotalSize / 10 <= tInfo.RemainingSize");
      answeredNo = __LINE__;
    } else if (testSize && writeSize < remaining) {
      UTIL_LOG(kLogDebug, kFunction, u"[####]writeSize < tInfo.RemainingSize");
      answeredNo = __LINE__;
    } else {
      UTIL_LOG(kLogDebug, kFunction, u"disc=%d, writeSize=%llu, remainSize=%llu", int{usage[3]}, writeSize, remaining);
      return true;
    }
  } catch (...) {
    UTIL_LOG(kLogDebug, kFunction, u"[####]catch(...)");
    return false;
  }
  UTIL_LOG(kLogDebug, kFunction, u"[####]catch : isCommitNewTrackRequired : line=%d", answeredNo);
  return false;
}

void Duplicate::commitNewTrackIfRequired(const std::u16string& destination, uint64_t size) {
  constexpr const char16_t* kFunction = u"Duplicate::commitNewTrackIfRequired_Execute";
  UTIL_LOG(kLogDebug, kFunction, u"[####]kind=%d(YQEUtility::JOV_DRIVE=%d) ", int(m_run.kind), int{JOV_DRIVE});
  DriveCtrl drive(destination.substr(0, 2), false);
  if (!isCommitNewTrackRequired(drive, size, true)) return;
  UTIL_LOG(kLogDebug, kFunction, u"RWKFSCTL_FLUSH_VOLUME_BUFFERS");
  drive.flushVolumeBuffers();
  if (isCommitNewTrackRequired(drive, size, false)) {
    UTIL_LOG(kLogDebug, kFunction, u"RWKFSCTL_COMMIT_NEW_TRACK");
    drive.commitNewTrack();
  } else {
    UTIL_LOG(kLogDebug, kFunction, u"Already CREATE_NEW_TRACK-ed, NOP on here.");
  }
}

// One file: 0 to go on, or the code that ends the run.
uint32_t Duplicate::copyFile(DuplicateFileInfo& info, bool cartridge) {
  const bool finalRun = m_run.mode != 1;
  const bool fromCartridge = m_run.mode != 2;
  uint8_t& status = statusOf(info);
  auto* local = dynamic_cast<FileOperationCallbackImpl*>(m_files);
  for (uint32_t round = 0;; ++round) {
    m_run.fileSize = info.source->size;
    m_run.position = 0;
    if (cartridge) info.written = false;
    if (cancelled()) return UTIL_RESULT_DUPLICATE_CANCELLED;
    std::u16string sourcePath;
    if (m_run.mode == 2) {
      if (!(info.backupStatus & 0x01)) {
        info.finalStatus = info.backupStatus;
        return 0;
      }
      sourcePath = info.backupPath;
    } else {
      sourcePath = m_sourceDrivePath + m_sourceFolder + info.relativePath;
    }
    Closer source{m_files}, destination{m_files};
    const bool linkFromBackup = info.isSymbolicLink && m_run.mode == 2;
    if (!linkFromBackup) {
      const uint32_t type = m_run.mode == 2 ? Files::kRead : info.isSymbolicLink ? Files::kReadReparse : Files::kReadUnbuffered;
      if (const uint32_t r = m_files->open(sourcePath, type, source.handle); r != 0) {
        UTIL_LOG(kLogInfo, kRun, u"src open(%ls) error %d", sourcePath, int(r));
        if (const uint32_t gone = checkSrcDrive(m_run.mode); gone != 0) return gone;
        if (r == Files::kNotFound) return 0x06000103;
        status = 0x80;
        return 0;
      }
    }
    if (fromCartridge) {
      Files::FileTimes times{};
      if (m_files->getFileTime(source.handle, times)) {
        info.sourceTimes = times;
      } else {
        UTIL_LOG(kLogInfo, kRun, u"src getFileTime(%ls) error", sourcePath);
        if (const uint32_t gone = checkSrcDrive(m_run.mode); gone != 0) return gone;
      }
      if (info.isSymbolicLink) {
        if (!local || !local->getSymLinkTarget(source.handle, info.linkTarget)) {
          status = 0x80;
          return 0;
        }
        UTIL_LOG(kLogDebug, kRun, u"target=%ls", info.linkTarget);
      }
    }
    if (cartridge && m_run.restrictDiscSpanning) commitNewTrackIfRequired(m_run.destination, info.source->size);

    bool complete = false, created = false, repeatable = false, writeFailure = false;
    std::u16string generated;
    const std::u16string& root = m_run.root;
    if (info.isSymbolicLink) {
      if (!finalRun) {
        status |= 0x01;
        return 0;
      }
      const uint8_t flags = (info.source->attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
      uint32_t r = local ? local->createSymLink(root + info.relativePath, info.linkTarget, flags) : Files::kError;
      if (r == Files::kInvalidName && local) {
        r = generatedName(root, info, generated,
                          [&](const std::u16string& path) { return local->createSymLink(path, info.linkTarget, flags); });
      }
      if (r == Files::kAlreadyExists) return finalRun ? 0x06000102 : 0x06000105;
      if (r == 0) {
        created = complete = true;
        UTIL_LOG(kLogDebug, kRun, u"createSymLink success");
        if (cartridge && local) local->openSymLink(root + (generated.empty() ? info.relativePath : generated), destination.handle);
      } else {
        if (const uint32_t gone = checkDestDrive(m_run.kind, m_run.destination); gone != 0) return gone;
        writeFailure = true;
      }
    } else {
      const uint32_t r = writeFileOpen(root, info, cartridge ? Files::kCreateControlled : Files::kCreate, generated,
                                       destination.handle);
      if (r == Files::kAlreadyExists) return finalRun ? 0x06000102 : 0x06000105;
      if (r != 0) {
        if (const uint32_t gone = checkDestDrive(m_run.kind, m_run.destination); gone != 0) return gone;
        writeFailure = true;
      } else {
        created = true;
      }
    }
    const std::u16string destinationPath = root + (generated.empty() ? info.relativePath : generated);
    if (!info.isSymbolicLink && created) {
      for (;;) {
        if (cancelled()) break;
        uint32_t got = 0;
        if (!m_files->read(source.handle, kChunk, got, m_buffer.data())) {
          source.close();
          if (m_run.mode == 2) {  // a backup copy has no parity stream to rebuild from
            status = 0x20;
            break;
          }
          if (const uint32_t gone = checkSrcDrive(m_run.mode); gone != 0) return gone;
          const uint32_t r = doRecover(sourcePath, destination.handle, m_run.position);
          if (r == 0) {
            status |= 0x04;
            complete = true;
          } else if (r == UTIL_RESULT_RECOVERY_CANCELLED) {
            m_run.cancelled = true;
          } else if (const uint32_t gone = checkSrcDrive(m_run.mode); gone != 0) {
            return gone;
          } else if (r == UTIL_RESULT_RECOVERY_WRITE) {
            writeFailure = repeatable = true;
          } else {
            status = 0x20;
          }
          break;
        }
        if (got > 0 && !m_files->write(destination.handle, got, m_buffer.data())) {
          if (const uint32_t gone = checkDestDrive(m_run.kind, m_run.destination); gone != 0) return gone;
          writeFailure = repeatable = true;
          break;
        }
        reportPosition(m_run.position + got);
        if (got < kChunk) {
          complete = true;
          break;
        }
      }
    }
    const bool finish = complete && finalRun && (!info.isSymbolicLink || cartridge);
    if (finish) {
      Files::FileTimes times{};
      if (info.sourceTimes) {
        times = *info.sourceTimes;
      } else {
        std::memset(&times, 0xFF, sizeof times);
      }
      if (destination.handle != INVALID_HANDLE_VALUE && !m_files->setFileTime(destination.handle, times)) {
        UTIL_LOG(kLogInfo, kRun, u"src setFileTime(%ls) error", destinationPath);
        if (const uint32_t gone = checkDestDrive(m_run.kind, m_run.destination); gone != 0) return gone;
      }
    }
    source.close();
    destination.close();
    // The attributes once the file is closed: a cartridge's writer gives a file it still holds open the
    // attributes it knows at its close, and a read-only file takes no more writes.
    if (finish && !m_files->setFileAttribute(destinationPath, info.source->attributes)) {
      UTIL_LOG(kLogInfo, kRun, u"setFileAttribute(%ls) error 0x%08X", destinationPath, info.source->attributes);
    }
    if (complete && cartridge) {
      info.written = true;
    } else if (complete && !info.isSymbolicLink) {
      if (verifySize(destinationPath, info.source->size)) {
        status |= 0x01;
      } else {
        writeFailure = repeatable = true;
      }
    } else if (complete) {
      status |= 0x01;
    }
    const bool done = cartridge ? info.written : (status & 0x01) != 0;
    if (done) {
      if (!generated.empty()) status |= 0x02;
      if (finalRun) {
        info.finalPath = destinationPath;
      } else {
        info.backupPath = destinationPath;
        auto parent = info.parent.lock();
        auto temp = parent ? parent->temp.lock() : nullptr;
        (temp ? temp : m_backupRoot)->files.push_back(destinationPath);
      }
      return 0;
    }
    status &= static_cast<uint8_t>(~0x06);
    if (created && !(cartridge && info.isSymbolicLink)) removeDestination(destinationPath);
    if (m_run.cancelled) return UTIL_RESULT_DUPLICATE_CANCELLED;
    if (!writeFailure) return 0;  // 0x20 or 0x80: the file is left out, the run goes on
    if (m_run.policy == 1 && repeatable && round + 1 < kMaxRewrites) {
      bool rewritable = false;
      uint32_t check = 0;
      const uint64_t size = info.source->size;
      if (checkDuplicateMediaImpl(m_run.kind, m_run.destination, false, rewritable, check, &size) != 0 || check != 0) {
        status = 0x40;
        return finalRun ? 0x06000002 : 0x06000004;
      }
      continue;
    }
    status = 0x40;
    return finalRun ? 0x06000001 : 0x06000003;
  }
}

bool Duplicate::verifySize(const std::u16string& path, uint64_t expected) {
  constexpr const char16_t* kFunction = u"Duplicate::doDuplicateMediaVerifyImpl";
  Closer file{m_files};
  if (const uint32_t r = m_files->open(path, Files::kRead, file.handle); r != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"Verify: open (%ls) error %d", path, int(r));
    return false;
  }
  uint64_t size = 0;
  if (!m_files->getFileSize(file.handle, size)) {
    UTIL_LOG(kLogInfo, kFunction, u"Verify: getFileSize (%ls) error", path);
    return false;
  }
  if (size != expected) {
    UTIL_LOG(kLogInfo, kFunction, u"Verify: (%ls) file size %llu not equal %llu", path, size, expected);
    return false;
  }
  return true;
}

void Duplicate::removeDestination(const std::u16string& path) {
  uint32_t attributes = 0;
  if (m_files->getFileAttribute(path, attributes) && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !m_files->setFileAttribute(path, attributes & ~FILE_ATTRIBUTE_READONLY)) {
    UTIL_LOG(kLogInfo, kRun, u"setFileAttribute(%ls) error 0x%08X for Delete", path, attributes);
  }
  if (m_files->deleteFile(path)) {
    UTIL_LOG(kLogDebug, kRun, u"deleteFile (%ls)", path);
  } else {
    UTIL_LOG(kLogInfo, kRun, u"deleteFile (%ls) error", path);
  }
}

uint32_t Duplicate::verifyFile(DuplicateFileInfo& info, std::vector<DuplicateFileInfo*>& again) {
  if (!info.written) return 0;
  uint8_t& status = statusOf(info);
  const std::u16string& path = m_run.mode == 1 ? info.backupPath : info.finalPath;
  uint32_t result = 0;
  bool passed = info.isSymbolicLink || verifySize(path, info.source->size);
  if (!passed) result = checkDestDrive(m_run.kind, m_run.destination);
  if (passed) {
    m_run.bytesDone += info.source->size / 10;
    report();
    status |= 0x01;
    return 0;
  }
  status &= static_cast<uint8_t>(~0x06);
  removeDestination(path);
  if (result == 0) {
    if (m_run.policy == 1 && ++m_rewrites[&info] < kMaxRewrites) {
      again.push_back(&info);
    } else {
      status = 0x40;
      // A file that keeps failing its check ends the rounds of writing again.
      if (m_run.policy == 1) return m_run.mode == 1 ? 0x06000003 : 0x06000001;
    }
  }
  return result;
}

uint32_t Duplicate::doDuplicateMedia(uint32_t policy, uint32_t mode, uint32_t kind, const std::u16string& destination,
                                     std::array<uint32_t, 8>& counters, std::vector<YQEUtility::DuplicateFileResult>& results,
                                     bool restrictDiscSpanning, YQEUtility::DuplicateMediaCallback* callback,
                                     YQEUtility::FileOperationCallback* files) {
  results.clear();
  counters.fill(0);
  m_run = Run{};
  m_run.policy = policy;
  m_run.mode = mode;
  m_run.kind = kind;
  m_run.destination = destination;
  m_run.restrictDiscSpanning = restrictDiscSpanning;
  m_run.callback = callback;
  m_rewrites.clear();
  useFiles(files);
  UTIL_LOG(kLogDebug, kRun, u"[####]bRstrctDiscSpanning=%d", int{restrictDiscSpanning});
  const uint32_t result = caughtCode(kRun, [&] { return doDuplicateMediaImpl(); });
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  for (auto& [key, info] : m_fileMap) {
    const uint8_t status = mode == 1 ? info.backupStatus : info.finalStatus;
    results.push_back({m_sourceDrivePath + m_sourceFolder + info.relativePath, mode == 1 ? info.backupPath : info.finalPath,
                       static_cast<uint8_t>(status ? status : 0x08)});
    ++counters[0];
    if (status & 0x01) ++counters[1];
    if (status & 0x02) ++counters[2];
    if (status & 0x04) ++counters[3];
    if (status == 0x20) ++counters[4];
    if (status == 0x40) ++counters[5];
    if (status == 0x80) ++counters[6];
    if (status == 0) ++counters[7];
  }
  // The source is given back at the end of every run.
  m_sourceDrive.reset();
  return result;
}

uint32_t Duplicate::doDuplicateMediaImpl() {
  const bool finalRun = m_run.mode != 1;
  const bool cartridge = m_run.kind == JOV_DRIVE;
  if (const uint32_t r = createDir(!finalRun, m_run.destination, *m_root, true); r != 0) {
    UTIL_LOG(kLogInfo, kRun, u"createDir error %d", int(r));
    if (r == Files::kAlreadyExists) return finalRun ? 0x06000101 : 0x06000104;
    return finalRun ? 0x06000201 : 0x06000202;
  }
  m_buffer.assign(kChunk, 0);
  m_run.root = m_run.destination;
  if (m_run.root.empty() || m_run.root.back() != u'\\') m_run.root += u"\\";
  UTIL_LOG(kLogDebug, kRun, u"[####]args.bResrictDiscSpan=%d", int{m_run.restrictDiscSpanning});
  uint32_t result = 0;
  for (auto& [key, info] : m_fileMap) {
    m_run.phase = cartridge ? 1 : 0;
    if ((result = copyFile(info, cartridge)) != 0) break;
    ++m_run.filesDone;
    m_run.bytesDone += info.source->size;
    m_run.position = 0;
    report();
  }
  if (cartridge) {
    flushDestination(m_run.destination);
    m_run.phase = 2;
    m_run.position = 0;
    m_run.bytesDone = m_run.bytesDone * 90 / 100;
    std::vector<DuplicateFileInfo*> again;
    for (auto& [key, info] : m_fileMap) {
      if (const uint32_t r = verifyFile(info, again); r != 0) {
        result = r;
        break;
      }
    }
    // Rounds of writing again, each file at most kMaxRewrites times.
    while (result == 0 && !again.empty()) {
      m_run.phase = 3;
      for (DuplicateFileInfo* info : again) {
        UTIL_LOG(kLogDebug, kRun, u"[####]args.bResrictDiscSpan=%d", int{m_run.restrictDiscSpanning});
        if ((result = copyFile(*info, true)) != 0) break;
      }
      flushDestination(m_run.destination);
      m_run.phase = 2;
      std::vector<DuplicateFileInfo*> next;
      for (DuplicateFileInfo* info : again) {
        if (result != 0) break;
        result = verifyFile(*info, next);
      }
      again.swap(next);
    }
  }
  if (finalRun) {
    setAttributeDir(m_run.destination, *m_root, true);
    if (m_copyCM && cartridge && !m_run.cancelled) writeCartridgeMemory();
  }
  return result;
}

void Duplicate::writeCartridgeMemory() {
  const std::u16string drivePath = m_run.destination.substr(0, 2);
  if (m_volumeLabel && !SetVolumeLabelW((drivePath + u"\\").c_str(), m_volumeLabel->c_str())) {
    UTIL_LOG(kLogInfo, kRun, u"setVolumeLabel(%ls) error", drivePath);
  }
  DriveCtrl drive(drivePath, false);
  if (drive.open() != 0) {
    UTIL_LOG(kLogInfo, kRun, u"open error");
    return;
  }
  for (const CMAttribute& a : m_cmAttributes) {
    if (drive.writeCMAttribute(a.id, a.format, static_cast<uint32_t>(a.value.size()), a.value.data()) != 0) {
      UTIL_LOG(kLogInfo, kRun, u"RWKFSCTL_WRITE_ATTRIBUTE 0x%04X error", unsigned{a.id});
    }
  }
}

}  // namespace YqeUtilityLib
