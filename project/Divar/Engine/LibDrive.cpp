// LibDrive: the forwarding to LibDriveImpl, and the service's pipe with the link requests on it.
#include "LibDrive.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "DivarLog.h"
#include "LibDriveGuard.h"
#include "YQEMessagePipe.h"

using LibDriveGuard::kSource;

namespace {

using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::VariableData>;

constexpr char kPipeName[] = "\\\\.\\pipe\\JOV_Filer_And_Service_Pipe";
constexpr uint32_t kQueueLength = 256;
constexpr uint32_t kBufferSize = 65536;
constexpr const char16_t* kServiceEvent = u"Global\\YqeFilerOperationEventEvent";
constexpr uint32_t kCreateLink = 1;
constexpr uint32_t kEnd = 0;

// The process's pipe, and the one request at a time on it. requestMutex is taken before stateMutex.
std::mutex requestMutex;
std::mutex stateMutex;
std::shared_ptr<Pipe> servicePipe;
std::chrono::milliseconds connectLimit{10000};

std::shared_ptr<Pipe> currentPipe() {
  std::lock_guard lock(stateMutex);
  return servicePipe;
}

void setPipe(std::shared_ptr<Pipe> pipe) {
  std::lock_guard lock(stateMutex);
  servicePipe = std::move(pipe);
}

void sendFrame(Pipe& pipe, const void* data, uint32_t size, bool& stopped) {
  pipe.send(YQEUtilityIF::VariableData{size, const_cast<void*>(data)}, stopped);
}

// Receives a reply frame of exactly `size` bytes; a frame of another size breaks the exchange.
void receiveFrame(Pipe& pipe, void* data, uint32_t size, bool& stopped) {
  YQEUtilityIF::VariableData frame{size, data};
  pipe.receive(frame, stopped);
  if (!stopped && frame.size != size) {
    pipe.throwError("receive assert", ("reply frame of " + std::to_string(frame.size) + " bytes where " +
                                       std::to_string(size) + " were expected").c_str());
  }
}

// Waits for the service's connection, at most `limit`; the wait ends by the pipe's stop request. The
// decision is taken once under the mutex, so a connection that comes with the stop is not kept.
bool waitConnectBounded(Pipe& pipe, std::chrono::milliseconds limit) {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool timedOut = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, limit, [&] { return finished; })) {
      timedOut = true;
      pipe.stop();
    }
  });
  bool connected = false;
  try {
    connected = pipe.waitConnect();
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    changed.notify_all();
    watchdog.join();
    throw;
  }
  {
    std::lock_guard lock(mutex);
    finished = true;
    connected = connected && !timedOut;
  }
  changed.notify_all();
  watchdog.join();
  if (timedOut) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDrive::initPipe",
              u"the service did not connect within %lld ms; links are made directly",
              static_cast<long long>(limit.count()));
  }
  return connected;
}

}  // namespace

LibDrive::LibDrive() : impl(std::make_unique<LibDriveImpl>()) {}
LibDrive::~LibDrive() = default;

bool LibDrive::openVolume(const std::u16string& volume, bool readOnly, HANDLE* handle, bool noAccess) {
  return impl->openVolume(volume, readOnly, handle, noAccess);
}
void LibDrive::closeVolume(HANDLE* handle) { impl->closeVolume(handle); }
bool LibDrive::execInquiry(HANDLE* handle, InquiryPage page, uint8_t& length,
                           std::shared_ptr<std::vector<uint8_t>>& reply) {
  return impl->execInquiry(handle, page, length, reply);
}
bool LibDrive::checkMediaExist(HANDLE* handle, bool& present) { return impl->checkMediaExist(handle, present); }
bool LibDrive::getAlarmCode(HANDLE* handle, AlarmCode& alarm) { return impl->getAlarmCode(handle, alarm); }
bool LibDrive::queryInquiry(HANDLE* handle, std::string& productId) { return impl->queryInquiry(handle, productId); }
bool LibDrive::getSerialNumber(HANDLE* handle, std::string& serial, bool longForm) {
  return impl->getSerialNumber(handle, serial, longForm);
}
bool LibDrive::getFileListNode(const std::u16string& volume, const std::u16string& path, NodeListBuffer& list) {
  return impl->getFileListNode(volume, path, list);
}
bool LibDrive::getChildListNodeTest(HANDLE* handle, const std::u16string& path) {
  return impl->getChildListNodeTest(handle, path);
}
bool LibDrive::getChildListNode(HANDLE* handle, const std::u16string& path, NodeListBuffer& list) {
  return impl->getChildListNode(handle, path, list);
}
bool LibDrive::getHashList(HANDLE* handle, const std::u16string& path, HashListData& hashes) {
  return impl->getHashList(handle, path, hashes);
}
bool LibDrive::getMountInformation(HANDLE* handle, RWKFS_MOUNT_INFORMATION& information) {
  return impl->getMountInformation(handle, information);
}
bool LibDrive::getWritePolicyInformation(HANDLE* handle, RWKFS_WRITE_POLICY_INFORMATION& information) {
  return impl->getWritePolicyInformation(handle, information);
}
bool LibDrive::getFileCount(HANDLE* handle, RWKFS_FILE_COUNT& count) { return impl->getFileCount(handle, count); }
bool LibDrive::flushVolumeBuffers(HANDLE* handle) { return impl->flushVolumeBuffers(handle); }
bool LibDrive::getDiscUsageInformation(HANDLE* handle, RWKFS_DISC_USAGE_INFORMATION& information) {
  return impl->getDiscUsageInformation(handle, information);
}
bool LibDrive::getVolumeIdentityInformation(HANDLE* handle, RWKFS_VOLUME_IDENTITY_INFORMATION& information) {
  return impl->getVolumeIdentityInformation(handle, information);
}
bool LibDrive::getFileTime(HANDLE* file, FileTimes& times) { return impl->getFileTime(file, times); }
bool LibDrive::setFileTime(HANDLE* file, const FileTimes& times) { return impl->setFileTime(file, times); }
bool LibDrive::getFileAttributes(const std::u16string& path, DWORD& attributes) {
  return impl->getFileAttributes(path, attributes);
}
bool LibDrive::setFileAttributes(const std::u16string& path, DWORD attributes) {
  return impl->setFileAttributes(path, attributes);
}
bool LibDrive::getVolumeLabel(const std::u16string& root, std::u16string& label) {
  return impl->getVolumeLabel(root, label);
}
bool LibDrive::commitNewTrack(HANDLE* handle) { return impl->commitNewTrack(handle); }
bool LibDrive::enterExclusiveMode(HANDLE* handle) { return impl->enterExclusiveMode(handle); }
bool LibDrive::exitExclusiveMode(HANDLE* handle) { return impl->exitExclusiveMode(handle); }
bool LibDrive::lockEject(HANDLE* handle, bool prevent) { return impl->lockEject(handle, prevent); }
LibDriveIf::OpenStatus LibDrive::openFile(const std::u16string& path, OpenType type,
                                          std::optional<FileControlOption> option, HANDLE* file) {
  return impl->openFile(path, type, option, file);
}
LibDriveIf::WriteStatus LibDrive::writeFile(HANDLE* file, uint32_t count, const void* buffer) {
  return impl->writeFile(file, count, buffer);
}
bool LibDrive::readFile(HANDLE* file, uint32_t count, uint32_t& read, void* buffer) {
  return impl->readFile(file, count, read, buffer);
}
bool LibDrive::seekFile(HANDLE* file, uint64_t position) { return impl->seekFile(file, position); }
bool LibDrive::closeFile(HANDLE* file) { return impl->closeFile(file); }
bool LibDrive::getFileSize(HANDLE* file, uint64_t& size) { return impl->getFileSize(file, size); }
bool LibDrive::deleteFile(const std::u16string& path, DWORD& error) { return impl->deleteFile(path, error); }
bool LibDrive::moveFile(const std::u16string& oldPath, const std::u16string& newPath, DWORD& error) {
  return impl->moveFile(oldPath, newPath, error);
}
LibDriveIf::MakeDirStatus LibDrive::makeDir(const std::u16string& path, DWORD& error) {
  return impl->makeDir(path, error);
}
bool LibDrive::deleteDir(const std::u16string& path, DWORD& error) { return impl->deleteDir(path, error); }
bool LibDrive::setVolumeLabel(const std::u16string& root, const std::u16string& label) {
  return impl->setVolumeLabel(root, label);
}
bool LibDrive::setMD5(HANDLE* file, QCryptographicHash& digest) { return impl->setMD5(file, digest); }
void LibDrive::getSymLinkTarget(const std::u16string& folder, std::u16string& rawTarget,
                                std::u16string& resolvedTarget, const uint8_t* entry) {
  impl->getSymLinkTarget(folder, rawTarget, resolvedTarget, entry);
}

LibDriveIf::SymLinkStatus LibDrive::createSymLink(const std::u16string& linkPath, const std::u16string& targetPath,
                                                  uint32_t flags) {
  constexpr const char16_t* kFunction = u"LibDrive::createSymLink";
  // The service reads no text frame of length 0, so such a request would shift every later frame.
  if (linkPath.empty() || targetPath.empty()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"empty link (%ls) or target (%ls)", linkPath.c_str(),
              targetPath.c_str());
    return SymLinkOtherError;
  }
  std::lock_guard request(requestMutex);
  if (auto pipe = currentPipe()) {
    try {
      bool stopped = false;
      const uint32_t command = kCreateLink;
      const uint32_t linkLength = static_cast<uint32_t>(linkPath.size());
      const uint32_t targetLength = static_cast<uint32_t>(targetPath.size());
      sendFrame(*pipe, &command, sizeof command, stopped);
      if (!stopped) sendFrame(*pipe, &linkLength, sizeof linkLength, stopped);
      if (!stopped) sendFrame(*pipe, linkPath.data(), linkLength * 2, stopped);
      if (!stopped) sendFrame(*pipe, &targetLength, sizeof targetLength, stopped);
      if (!stopped) sendFrame(*pipe, targetPath.data(), targetLength * 2, stopped);
      if (!stopped) sendFrame(*pipe, &flags, sizeof flags, stopped);
      uint8_t outcome = 0xFF;
      uint32_t error = 0;
      if (!stopped) receiveFrame(*pipe, &outcome, sizeof outcome, stopped);
      if (!stopped) receiveFrame(*pipe, &error, sizeof error, stopped);
      if (stopped) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"the pipe was stopped; links are made directly from now on");
        setPipe(nullptr);
      } else if (outcome == 0) {
        return SymLinkSuccess;
      } else if (outcome == 1) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"CreateSymbolicLinkW(%ls, %ls, %u) error GetLastError=%u",
                  linkPath.c_str(), targetPath.c_str(), flags, error);
        return LibDriveImpl::symLinkStatusOf(error);
      }
    } catch (const Pipe::QueueExceprion& e) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"exception ocurred from pipe. what()=%hs", e.what());
      setPipe(nullptr);
    }
  }
  return impl->createSymLink(linkPath, targetPath, flags);
}

void LibDrive::initPipe() {
  constexpr const char16_t* kFunction = u"LibDrive::initPipe";
  std::lock_guard request(requestMutex);
  setPipe(nullptr);
  auto pipe = std::make_shared<Pipe>(Pipe::Server, kPipeName, kQueueLength);
  try {
    pipe->createPipe(kBufferSize);
  } catch (const Pipe::QueueExceprion& e) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"exception ocurred from createPipe(). what()=%hs", e.what());
    return;
  }
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, TRUE, kServiceEvent);
  if (!event) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"--- OpenEventW(%ls)  error[%d]---", kServiceEvent,
              static_cast<int>(GetLastError()));
    return;
  }
  if (!SetEvent(event)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"--- SetEvent(%ls)  error[%d]---", kServiceEvent,
              static_cast<int>(GetLastError()));
  }
  CloseHandle(event);
  try {
    if (waitConnectBounded(*pipe, connectTimeout())) setPipe(std::move(pipe));
  } catch (const Pipe::QueueExceprion& e) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"exception ocurred from waitConnect(). what()=%hs", e.what());
  }
}

void LibDrive::terminalPipe() {
  std::lock_guard request(requestMutex);
  auto pipe = currentPipe();
  if (!pipe) return;
  try {
    bool stopped = false;
    const uint32_t command = kEnd;
    sendFrame(*pipe, &command, sizeof command, stopped);
  } catch (const Pipe::QueueExceprion& e) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDrive::terminalPipe", u"exception ocurred what()=%hs", e.what());
  }
}

bool LibDrive::pipeConnected() { return currentPipe() != nullptr; }

std::chrono::milliseconds LibDrive::connectTimeout() {
  std::lock_guard lock(stateMutex);
  return connectLimit;
}

void LibDrive::setConnectTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(stateMutex);
  connectLimit = timeout;
}
