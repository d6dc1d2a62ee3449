// Packs of files on a cartridge destination: their marking before the job loop, their start and
// membership in it, the end of every job and of every pack (size check from the volume's node list,
// MD5 read-back and its registration with the file), the check of a file written to a local
// destination, and the MD5 log.
#include <QDate>
#include <QDir>

#include <cstring>
#include <future>
#include <map>
#include <vector>

#include "DivarLog.h"
#include "JOVUtil.h"
#include "JobExec.h"
#include "LibDriveImpl.h"

namespace {

constexpr const char16_t* kSource = u"JobExec";
// The verification results go to the manager in batches of at most this many jobs.
constexpr size_t kVerifyBatch = 256;
// A node-list entry: identifier, parent identifier, size, attributes, name (128 code units), padding.
constexpr uint32_t kNameOffset = 28;
constexpr uint32_t kNameUnits = 128;

template <typename T>
T readAt(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

std::vector<std::u16string> componentsOf(const std::u16string& path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t cut = path.find(u'\\', start);
    const size_t end = cut == std::u16string::npos ? path.size() : cut;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (cut == std::u16string::npos) break;
    start = cut + 1;
  }
  return parts;
}

QString hexOf(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }

}  // namespace

// ---- Marking and membership ------------------------------------------------------------------------

void JobExec::markPackedGroups(const JobList& jobs, uint64_t maxSize, uint32_t maxNum) {
  JobPtr first, last;
  uint64_t total = 0;
  uint32_t count = 0;
  auto close = [&] {
    if (!first) return;
    Job::PackingRecord end = last->getPacking();
    end.lastOfPack = true;
    last->setPacking(end);
    Job::PackingRecord head = first->getPacking();
    head.packTotal = total;
    head.packCount = count;
    head.averageLarge = total / count >= first->getSmartVerifyAvgSize();
    head.totalLarge = total >= first->getSmartVerifyTotalSize();
    first->setPacking(head);
    first.reset();
  };
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    const JobPtr& job = *it;
    const int32_t status = job->getStatus();
    // A Suspended job belongs to the pack a stop interrupted: the pack is marked again around it and
    // its written and verified marks stay.
    if ((status != JobCode::Registered && status != JobCode::Suspended) || job->isFolderJob() || job->hasSymLink()) {
      continue;
    }
    Job::PackingRecord packing = status == JobCode::Registered ? Job::PackingRecord{} : job->getPacking();
    packing.firstOfPack = packing.lastOfPack = false;
    packing.packTotal = 0;
    packing.packCount = 0;
    if (!first) {
      packing.firstOfPack = true;
      total = 0;
      count = 0;
    }
    job->setPacking(packing);
    if (!first) first = job;
    total += job->getFileSize();
    ++count;
    last = job;
    if (total >= maxSize || count >= maxNum) close();
  }
  close();
}

std::u16string JobExec::commonFolderOf(const std::u16string& a, const std::u16string& b) {
  const auto left = componentsOf(a), right = componentsOf(b);
  std::u16string common;
  for (size_t i = 0; i < left.size() && i < right.size() && left[i] == right[i]; ++i) common += u"\\" + left[i];
  return common.empty() ? u"\\" : common;
}

void JobExec::startPack(const JobPtr& job) {
  JobGroup::PackState& pack = jg_->packState();
  pack.discontinue = false;
  pack.jobs.clear();
  pack.paths.clear();
  pack.folders.clear();
  pack.commonFolder.clear();
  pack.writeMode = 0;
  if (!pack.useSpeedPriorityMode) return;
  pack.writeMode = 1;
  const Job::PackingRecord packing = job->getPacking();
  if ((destinationMediaType_ == 4 || destinationMediaType_ == 5) && packing.averageLarge && packing.totalLarge &&
      destinationDrive_) {
    LibDriveIf::RWKFS_DISC_USAGE_INFORMATION usage{};
    if (destinationDrive_->getDiscUsageInformation(usage) &&
        usage.RemainingSize > packing.packTotal + packing.packTotal / 10 + (1ull << 30)) {
      pack.writeMode = 2;
    }
  }
}

void JobExec::addToPack(const JobPtr& job) {
  JobGroup::PackState& pack = jg_->packState();
  // A resumed job is in its pack already.
  for (const JobPtr& member : pack.jobs) {
    if (member == job) return;
  }
  pack.jobs.push_back(job);
  Job::PackingRecord packing = job->getPacking();
  packing.nodeSizeKnown = false;
  job->setPacking(packing);
  std::u16string folder = jg_->getDestinationPathOfJobWithoutVolume(job.get());
  if (folder.empty() || folder[0] != u'\\') folder.insert(folder.begin(), u'\\');
  pack.paths.emplace_back(folder, job);
  if (!pack.folders.insert(folder).second) return;
  pack.commonFolder = pack.commonFolder.empty() ? folder : commonFolderOf(pack.commonFolder, folder);
}

// ---- The node list ---------------------------------------------------------------------------------

bool JobExec::getFileSize(const LibDriveIf::NodeListBuffer& list) {
  constexpr const char16_t* kFunction = u"JobExec::getFileSize";
  const JobGroup::PackState& pack = jg_->packState();
  const std::u16string& common = pack.commonFolder;
  const size_t cut = common.find_last_of(u'\\');
  const std::u16string rootName =
      common == u"\\" || cut == std::u16string::npos ? std::u16string(u"\\") : common.substr(cut + 1);

  // The entries the buffer really holds: the driver's count is not trusted beyond the buffer.
  if (!list.buffer || list.size < LibDriveIf::kNodeListHeaderSize) return false;
  const uint32_t fits = (list.size - LibDriveIf::kNodeListHeaderSize) / LibDriveIf::kFileNodeEntrySize;
  const uint32_t count = std::min(list.count, fits);
  if (count == 0) return false;
  auto entry = [&](uint32_t i) {
    return list.buffer.get() + LibDriveIf::kNodeListHeaderSize + static_cast<size_t>(i) * LibDriveIf::kFileNodeEntrySize;
  };
  auto nameOf = [](const uint8_t* e) {
    std::u16string name;
    for (uint32_t i = 0; i < kNameUnits; ++i) {
      const char16_t unit = readAt<char16_t>(e + kNameOffset + 2 * i);
      if (unit == 0) break;
      name.push_back(unit);
    }
    return name;
  };

  const uint8_t* root = entry(0);
  if (nameOf(root) != rootName) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction,
              u"RWKFSCTL_GET_FILE_NODE_LIST analize error root name(%s) not specified name(%s)", nameOf(root).c_str(),
              rootName.c_str());
    return false;
  }
  if (!(readAt<uint32_t>(root + 24) & FILE_ATTRIBUTE_DIRECTORY)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction,
              u"RWKFSCTL_GET_FILE_NODE_LIST analize error root not has FILE_ATTRIBUTE_DIRECTORY");
    return false;
  }
  struct Dir {
    std::u16string path;
    uint64_t id;
    int parent;  // index in folders, -1 for the root
  };
  std::vector<Dir> folders{{common, readAt<uint64_t>(root), -1}};
  int current = 0;
  std::map<std::u16string, JobPtr> byPath;
  for (const auto& [folder, job] : pack.paths) byPath.emplace(LibDriveImpl::joinPath(folder, job->getDestinationFileName()), job);

  for (uint32_t i = 1; i < count; ++i) {
    const uint8_t* e = entry(i);
    const uint64_t parentId = readAt<uint64_t>(e + 8);
    int parent = current;
    while (parent >= 0 && folders[static_cast<size_t>(parent)].id != parentId) parent = folders[static_cast<size_t>(parent)].parent;
    const std::u16string name = nameOf(e);
    if (parent < 0) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"RWKFSCTL_GET_FILE_NODE_LIST analize error name(%s) not found",
                name.c_str());
      return false;
    }
    const std::u16string path = LibDriveImpl::joinPath(folders[static_cast<size_t>(parent)].path, name);
    if (readAt<uint32_t>(e + 24) & FILE_ATTRIBUTE_DIRECTORY) {
      folders.push_back({path, readAt<uint64_t>(e), parent});
      current = static_cast<int>(folders.size()) - 1;
      continue;
    }
    current = parent;
    auto found = byPath.find(path);
    if (found == byPath.end()) continue;
    Job::PackingRecord packing = found->second->getPacking();
    packing.nodeSize = readAt<uint64_t>(e + 16);
    packing.nodeSizeKnown = true;
    found->second->setPacking(packing);
  }
  return true;
}

// ---- The end of a job and of a pack ----------------------------------------------------------------

bool JobExec::readBackApplies() const { return settings_.EnableMD5 || jg_->packState().writeMode == 2; }

void JobExec::endOfJob(const JobList& jobs, int64_t index, const JobList& failedInRow) {
  const JobPtr& job = jobs[static_cast<size_t>(index)];
  bCartridgeSpanningOccured_ = jg_->getCheckedCartridgeSpanning() && job->getAddedInformation() == AddedCode::NoFreeSpace;
  if (bCartridgeSpanningOccured_) jg_->setSpanningJob(job);
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JobExec::endOfJob", u"[#####]ctrl_->isStoped()=%d, bCartridgeSpanningOccured_=%d",
            static_cast<int>(ctrl_.isStoped()), static_cast<int>(bCartridgeSpanningOccured_));
  if (!destinationIsCartridge() || job->isFolderJob() || job->hasSymLink()) return;
  const Job::PackingRecord packing = job->getPacking();
  if (ctrl_.isStoped()) {
    if (!packing.lastOfPack && !bCartridgeSpanningOccured_) destinationDrive_->flushVolumeBuffers();
    // The pack's jobs under way, from this one back to the pack's first, wait for the next run.
    for (int64_t i = index; !bCartridgeSpanningOccured_; ++i) {
      if (i >= static_cast<int64_t>(jobs.size())) {
        DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::endOfJob", u"idx2+1=%d is over %d!!!!!", static_cast<int>(i),
                  static_cast<int>(jobs.size()));
        break;
      }
      const JobPtr& member = jobs[static_cast<size_t>(i)];
      if (member->getStatus() == JobCode::Processing) {
        member->setStatus(JobCode::Suspended);
        manager_->notifyJobStatusChange(*this, jg_, member);
      }
      if (member->getPacking().firstOfPack) break;
    }
  }
  if (!((packing.lastOfPack && job->getStatus() != JobCode::Suspended) || bCartridgeSpanningOccured_)) return;
  endOfPack(jobs, index, failedInRow);
}

void JobExec::failVerification(const JobPtr& job, const std::u16string& path) {
  failJob(job);
  lostCheck(job, DestinationSide, false);
  if (!job->hasError()) setJobAddedInfo(job, AddedCode::WriteError);
  Writer(path, destinationInterface_).deleteFile(true);
}

bool JobExec::readBackDigest(Reader& reader, QByteArray& digest) {
  const std::u16string& path = reader.getPath();
  if (reader.open(LibDriveIf::OpenReadUnbuffered) != LibDriveIf::OpenSuccess) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::readBackDigest", u"open for MD5 %s error", path.c_str());
    return false;
  }
  QCryptographicHash md5(QCryptographicHash::Md5);
  const uint32_t size = settings_.FileBufferSize;
  // Two pieces: the one just read is added to the digest on another thread while the next is read.
  std::future<void> adding;
  for (int current = 0;; current ^= 1) {
    std::vector<char>& buffer = readBackBuffers_[current];
    buffer.resize(size);
    uint32_t read = 0;
    const bool ok = reader.read(size, read, buffer.data(), 0);
    if (adding.valid()) adding.get();
    if (!ok) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::readBackDigest", u"read for MD5 %s error", path.c_str());
      reader.close();
      return false;
    }
    // A short read is the end: an unbuffered read past it at an unaligned offset is refused.
    if (read < size) {
      md5.addData(QByteArrayView(buffer.data(), read));
      break;
    }
    adding = std::async(std::launch::async, [&md5, &buffer, read] { md5.addData(QByteArrayView(buffer.data(), read)); });
  }
  digest = md5.result();
  return true;
}

std::u16string JobExec::md5MismatchText(const JobPtr& job, const std::u16string& path, const QByteArray& written,
                                        const QByteArray& readBack) const {
  return QStringLiteral("<FS>JGID=%1 JOBID=%2 %3 MD5 not equal%4 SRC=%5 DST=%6")
      .arg(jg_->getJobGroupID())
      .arg(job->getJobID())
      .arg(QString::fromStdU16String(path), QString::fromStdU16String(jg_->getCartridgeLogText()), hexOf(written),
           hexOf(readBack))
      .toStdU16String();
}

void JobExec::endOfPack(const JobList& jobs, int64_t index, const JobList& failedInRow) {
  constexpr const char16_t* kFunction = u"JobExec::endOfPack";
  const JobPtr& last = jobs[static_cast<size_t>(index)];
  JobGroup::PackState& pack = jg_->packState();
  if (failedInRow.empty()) manager_->notifyJobStatusChange(*this, jg_, last);
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"PG end.");
  if (failedInRow.empty() && (sourceLost_ || destinationLost_) && index > 0) {
    jobsFailedByLost(static_cast<uint32_t>(index - 1));
  }
  const bool readBack = readBackApplies();
  Job::PackingRecord lastPacking = last->getPacking();
  if (!lastPacking.flushed && (readBack || last->getStatus() == JobCode::Failed)) {
    destinationDrive_->flushVolumeBuffers();
    lastPacking.flushed = true;
    last->setPacking(lastPacking);
  }
  LibDriveIf::NodeListBuffer nodes;
  const bool analysed = destinationDrive_->getFileListNode(pack.commonFolder, nodes) && getFileSize(nodes);
  auto going = [&] { return !ctrl_.isStoped() || bCartridgeSpanningOccured_; };

  // Size check.
  JobList matched, checked;
  auto flush = [&](bool always) {
    if ((always && !(matched.empty() && checked.empty())) || matched.size() + checked.size() >= kVerifyBatch) {
      manager_->notifyJobExecVerify(*this, jg_, matched, checked);
      matched.clear();
      checked.clear();
    }
  };
  for (const JobPtr& job : pack.jobs) {
    if (!going()) break;
    Job::PackingRecord packing = job->getPacking();
    if (job->getStatus() != JobCode::Processing || !packing.written || packing.verified != 0) continue;
    const std::u16string path = destinationPathOf(*job);
    bool failed = false;
    if (destinationLost_) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"destination lost verfiy %s failed", path.c_str());
      failJob(job);
      setJobAddedInfo(job, AddedCode::WriteError);
      checked.push_back(job);
      flush(false);
      continue;
    }
    uint64_t found = packing.nodeSize;
    if (!analysed || !packing.nodeSizeKnown) {
      if (!Writer(path, destinationInterface_).getSize(found)) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"getFileSize %s error", path.c_str());
        failed = true;
      }
    }
    if (!failed && found != job->getFileSize()) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"size not equal %s:%llu %s:%llu", sourcePathOf(*job).c_str(),
                job->getFileSize(), path.c_str(), found);
      failed = true;
    }
    if (failed) {
      failVerification(job, path);
      checked.push_back(job);
    } else {
      packing.verified = readBack ? 2 : 3;
      job->setPacking(packing);
      jg_->addJobElapsedTime(*job, &JobGroupProgress::advanceToWriteSharePlus10);
      matched.push_back(job);
      if (!readBack) {
        job->setStatus(JobCode::Finished);
        checked.push_back(job);
      }
    }
    flush(false);
  }
  flush(true);
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"end verify.");

  if (readBack) readBackPack();
}

void JobExec::readBackPack() {
  constexpr const char16_t* kFunction = u"JobExec::endOfPack";
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"Read after write verify.");
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"Read after write verify set MD5 to File.");
  // Each file is read back and, when its digest matches, gets the digest registered on the same
  // handle. The finished jobs reach the job store in batches: a job is reported finished only after
  // the batch that holds its row is committed.
  JobList finished;
  auto report = [&] {
    if (finished.empty()) return;
    manager_->notifyJobExecVerify(*this, jg_, {}, finished);
    finished.clear();
  };
  for (const JobPtr& job : jg_->packState().jobs) {
    if (ctrl_.isStoped() && !bCartridgeSpanningOccured_) break;
    Job::PackingRecord packing = job->getPacking();
    if (job->getStatus() != JobCode::Processing || packing.verified != 2) continue;
    const std::u16string path = destinationPathOf(*job);
    Reader reader(path, destinationInterface_);
    QByteArray readDigest;
    bool ok = readBackDigest(reader, readDigest);
    if (ok) {
      const QByteArray written = job->md5Digest().result();
      writeMd5Line(job, written, readDigest);
      if (written == readDigest) {
        job->finishMd5();
      } else {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"%s", md5MismatchText(job, path, written, readDigest).c_str());
        setJobAddedInfo(job, AddedCode::WriteError);
        ok = false;
      }
    }
    if (!ok) {
      reader.close();
      failVerification(job, path);
      manager_->notifyJobStatusChange(*this, jg_, job);
      continue;
    }
    packing.verified = 3;
    job->setPacking(packing);
    jg_->addJobElapsedTime(*job, &JobGroupProgress::advanceToWriteSharePlus20);
    manager_->notifyJobProgress(*this, jg_, job);
    if (!reader.setMD5(job->md5Digest())) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"set MD5 to %s error", path.c_str());
    }
    reader.close();
    job->setStatus(JobCode::Finished);
    finished.push_back(job);
    if (finished.size() >= kVerifyBatch) report();
  }
  report();
}

// ---- A local destination ---------------------------------------------------------------------------

void JobExec::checkLocalDestination(const JobPtr& job) {
  constexpr const char16_t* kFunction = u"JobExec::checkLocalDestination";
  const std::u16string path = destinationPathOf(*job);
  uint64_t size = 0;
  bool failed = false;
  if (!Writer(path, destinationInterface_).getSize(size)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"getFileSize %s error", path.c_str());
    failed = true;
  } else if (size != job->getFileSize()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"size not equal %s:%llu %s:%llu", sourcePathOf(*job).c_str(),
              job->getFileSize(), path.c_str(), size);
    failed = true;
  } else {
    if (size == 0) {
      jg_->addJobElapsedTime(*job, &JobGroupProgress::advanceToWriteShare);
      manager_->notifyJobProgress(*this, jg_, job);
    }
    if (settings_.EnableMD5ForRetrieving) {
      QByteArray readDigest;
      Reader reader(path, destinationInterface_);
      if (!readBackDigest(reader, readDigest)) {
        failed = true;
      } else if (readDigest != job->md5Digest().result()) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"%s",
                  md5MismatchText(job, path, job->md5Digest().result(), readDigest).c_str());
        setJobAddedInfo(job, AddedCode::WriteError);
        failed = true;
      } else {
        Job::PackingRecord packing = job->getPacking();
        packing.verified = 3;
        job->setPacking(packing);
        jg_->addJobElapsedTime(*job, &JobGroupProgress::advanceToWriteSharePlus10);
        manager_->notifyJobProgress(*this, jg_, job);
        job->finishMd5();
      }
    }
  }
  if (failed) {
    failVerification(job, path);
    return;
  }
  jg_->addJobElapsedTime(*job, &JobGroupProgress::advanceToFull);
  job->setStatus(JobCode::Finished);
  manager_->notifyJobProgress(*this, jg_, job);
}

// ---- The MD5 log -----------------------------------------------------------------------------------

QString JobExec::md5LogPath() const {
  const QString folder = md5LogFolder_.isEmpty() ? JOVUtil::getMD5LogPath() : md5LogFolder_;
  return QDir(folder).filePath(QStringLiteral("JOVMD5_%1_%2.log")
                                   .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))
                                   .arg(jg_->getJobGroupID(), 4, 10, QLatin1Char('0')));
}

// Group identifiers come round again, so an existing log of the same name is never replaced: the new
// group's header and lines follow the earlier group's.
void JobExec::openMd5Log() {
  closeMd5Log();
  md5File_ = std::make_unique<QFile>(md5LogPath());
  if (!md5File_->open(QIODevice::WriteOnly | QIODevice::Append)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::openMd5Log", u"open file error. path=%ls, QFileError=%hs",
              md5File_->fileName().toStdU16String().c_str(), md5File_->errorString().toLocal8Bit().constData());
    md5File_.reset();
    return;
  }
  md5Stream_ = std::make_unique<QTextStream>(md5File_.get());
  md5Stream_->setEncoding(QStringConverter::Utf16LE);
  md5Stream_->setGenerateByteOrderMark(md5File_->size() == 0);
  *md5Stream_ << QStringLiteral("#DATE=%1, JobGroupID=%2, Version=%3\r\n")
                     .arg(QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")))
                     .arg(jg_->getJobGroupID(), 4, 10, QLatin1Char('0'))
                     .arg(JOVUtil::getVersion())
              << QStringLiteral("Job ID, File Name, SRC_MD5, DST_MD5\r\n");
  md5Stream_->flush();
}

void JobExec::closeMd5Log() {
  md5Stream_.reset();
  md5File_.reset();
}

void JobExec::writeMd5Line(const JobPtr& job, const QByteArray& written, const QByteArray& readBack) {
  if (!md5Stream_) return;
  *md5Stream_ << QStringLiteral("%1, %2, %3, %4\r\n")
                     .arg(job->getJobID(), 6)
                     .arg(QString::fromStdU16String(job->getDestinationFileName()), hexOf(written), hexOf(readBack));
  md5Stream_->flush();
}
