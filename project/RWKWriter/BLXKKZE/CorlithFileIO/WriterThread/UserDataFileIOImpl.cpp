// The engine object, its writer thread, the request messages and the parity thread of a request.
#include "BLXKKZE/CorlithFileIO/WriterThread/UserDataFileIOImpl.h"

#include <exception>

#include "BLXKKZE/Common/Util/ThreadPool.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/VolumeFreeSpace.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"

namespace CorlithFileIO {
namespace {

constexpr const WCHAR* kRun = u"CorlithFileIO::UserDataFileIOImpl::UserDataThreadMsgWrite::run";

// Symbol bytes of the calculator: one RUB; a geometry without parity still gets a usable calculator.
Util::CalcParity MakeCalculator() {
  const ParityConstant::Geometry g = ParityConstant::current();
  const uint32_t rub = USBManager::getBlockNumOfRub() * USBManager::kBlockBytes;
  if (!g.enabled || g.dataSymbols == 0 || g.paritySymbols == 0) return Util::CalcParity(2, 1, rub);
  return Util::CalcParity(g.totalSymbols, g.dataSymbols, rub);
}

}  // namespace

// ---- messages ----

UserDataFileIOImpl::UserDataThreadMsgWrite::UserDataThreadMsgWrite(std::shared_ptr<BufferUserData> buffer,
                                                                   Util::CalcParity* parity)
    : UserDataThreadMsg(UD_WRITE_REQ), data(std::move(buffer)), parityCalc(parity) {
  isWhenClose = data->isWhenClose;
  vecBodySize.push_back(data->getDataSize());
}

UserDataFileIOImpl::UserDataThreadMsgWrite::~UserDataThreadMsgWrite() {
  if (parityStarted) parityDone.lock(INFINITE);
}

// The parity runs on a thread of the writer's pool; with none to be had, on the caller's thread.
bool UserDataFileIOImpl::UserDataThreadMsgWrite::startParityThread() {
  parityDone.resetEvent();
  parityStarted = Util::ThreadPool::instance().run([this] {
    run();
    parityDone.setEvent();
  });
  if (!parityStarted) {
    run();
    parityDone.setEvent();
  }
  return true;
}

bool UserDataFileIOImpl::UserDataThreadMsgWrite::waitParity(std::vector<uint32_t>* bodySizes,
                                                            std::vector<std::shared_ptr<BufferUserData>>* parity) {
  parityDone.lock(INFINITE);
  *bodySizes = vecBodySize;
  *parity = vecParity;
  return !parityError;
}

void UserDataFileIOImpl::UserDataThreadMsgWrite::run() {
  try {
    const uint32_t total = data->getDataSize();
    uint32_t offset = 0;
    for (;;) {
      uint32_t divided = 0;
      KZE_LOG(DRULLogger::LogDebug, kRun, u"[####]parity_->addDataSymbol(dataSymbol_=0x%08x, dataSymbolSize_=%d)",
              offset, total - offset);
      const bool complete = parityCalc->addDataSymbol(data->getData() + offset, total - offset, &divided);
      KZE_LOG(DRULLogger::LogDebug, kRun,
              u"[####]parity_->addDataSymbol(result dividedPosition=%d), parity_complete=%d, isWhenClose_=%d", divided,
              complete, isWhenClose);
      if (!complete && !isWhenClose) return;
      const uint8_t* parity = nullptr;
      uint32_t size = 0;
      parityCalc->getParity(&parity, &size);
      KZE_LOG(DRULLogger::LogDebug, kRun, u"[####]parity_->getParity(result paritySymbolSize=%d)", size);
      if (size == 0) return;
      KZE_LOG(DRULLogger::LogDebug, kRun, u"parity data exist! : paritySymbolSize=0x%llX",
              static_cast<unsigned long long>(size));
      vecParity.push_back(std::make_shared<BufferUserData>(parity, size));
      KZE_LOG(DRULLogger::LogDebug, kRun, u"[####]parity_complete=%d, dividedPosition%d, data_->getDataSize()-offset=%d",
              complete, divided, total - offset);
      if (complete && divided < total - offset) {
        KZE_LOG(DRULLogger::LogDebug, kRun,
                u"sub body data exist! : dividedPosition=0x%llX < data_->getDataSize()=0x%llX-offset=0x%llX",
                static_cast<unsigned long long>(divided), static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(offset));
        vecBodySize.back() = divided;
        vecBodySize.push_back(total - offset - divided);
        offset += divided;
        parityCalc->clear();
        continue;
      }
      KZE_LOG(DRULLogger::LogDebug, kRun, u"[####] break");
      return;
    }
  } catch (const std::exception& e) {
    KZE_LOG(DRULLogger::LogInfo, kRun, u"exception what=%hs", e.what());
    parityError = true;
  } catch (...) {
    KZE_LOG(DRULLogger::LogInfo, kRun, u"exception");
    parityError = true;
  }
}

// ---- the engine ----

UserDataFileIOImpl::UserDataFileIOImpl(const std::u16string& rootPath, uint32_t openMode, std::shared_ptr<OBase> base,
                                       bool userFile)
    : m_workBuffer(std::make_shared<BufferUserData>()),
      m_parity(MakeCalculator()),
      m_userFile(userFile),
      m_OBase(std::move(base)),
      m_openMode(openMode) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::UserDataFileIOImpl";
  m_rootPath = rootPath;
  m_workBuffer->markScratch();
  m_reserve = openMode != kOpenModeNoThread;
  const ParityConstant::Geometry g = ParityConstant::current();
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####CONSTRUCTOR####]PARITY_TOTALSYMBOLS=%lu", g.totalSymbols);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####CONSTRUCTOR####]PARITY_PARITYSYMBOLS=%lu", g.paritySymbols);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####CONSTRUCTOR####]PARITY_DATASYMBOLS=%lu", g.dataSymbols);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####CONSTRUCTOR####]PARITY_PARITYSYMBOLS_BYTES=%lu",
          static_cast<unsigned long>(g.parityBytes));
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####CONSTRUCTOR####]PARITY_DATASYMBOLS_BYTES=%lu",
          static_cast<unsigned long>(g.dataBytes));
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####CONSTRUCTOR####]USBManager::getBlockNumOfRub()=%lu",
          static_cast<unsigned long>(USBManager::getBlockNumOfRub()));
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####CONSTRUCTOR####]USBManager::getBlockSizeBytes()=%lu",
          static_cast<unsigned long>(USBManager::kBlockBytes));
}

UserDataFileIOImpl::~UserDataFileIOImpl() { waitForWriterThreadExit(); }

void UserDataFileIOImpl::waitForWriterThreadExit() {
  if (m_threadStarted) {
    auto* message = new UserDataThreadMsgExitReq();
    KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::waitForWriterThreadExit",
            u"Post UserDataThreadMsgExitReq");
    if (postThreadMessage(message)) {
      waitForEndThread(INFINITE);
    } else {
      message->release();
    }
    m_threadStarted = false;
  }
  if (m_lastParityMessage) {
    m_lastParityMessage->release();
    m_lastParityMessage = nullptr;
  }
  m_writeControllerWait.clear();
  m_writeControllerEnd.clear();
  m_currentController.reset();
}

KZE_RESULT UserDataFileIOImpl::setup(uint32_t workBufferBytes) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::setup";
  m_workBufferSize = workBufferBytes;
  m_workBuffer->resize(workBufferBytes);
  // The file's volume object holds the volume open for writing for as long as this engine lives (the
  // engine keeps a reference to it): its handle serves the engine's requests, so the volume is not
  // opened a second time for each file. Without one the engine opens its own.
  const HANDLE held = m_OBase ? m_OBase->getVolumeHandle() : INVALID_HANDLE_VALUE;
  KZE_RESULT opened = KZE_RESULT_SUCCESS;
  if (held != INVALID_HANDLE_VALUE) {
    m_volume->borrowVolume(held, m_rootPath);
  } else {
    opened = m_volume->openVolume(m_rootPath);
  }
  if (opened != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR: CreateFile(%hs) error m_dwErrorCode = %08x\n", "volume",
            m_volume->lastError());
    return KZE_RESULT_ERROR_ENGINE_VOLUME_OPEN;
  }
  const auto settings = YmfsCtrlVolume::settings();
  m_trackManager = std::make_shared<USBManagerR>(*m_volume);
  DiscMargins margins;
  if (YmfsCtrlVolume::isRMedia()) {
    margins.notLastDisc = settings.discFullMarginBlocks;
    margins.lastDisc = settings.discFullMarginBlocksForLastDisc;
  }
  KZE_RESULT result = m_trackManager->init(margins);
  if (result != KZE_RESULT_SUCCESS) return result;
  if (settings.discSpanThld != 0) m_trackManager->setDiscMarginBlocksFromDiscSpanThld(settings.discSpanThld);
  if (YmfsCtrlVolume::isRMedia()) {
    YmfsCtrlVolume::initDiskFreeSpace();
    uint64_t capacity = 0;
    uint64_t freeSpace = 0;
    result = getDiskFreeSpaceOfVolume(m_rootPath, m_volume->handle(), &capacity, &freeSpace, true);
    if (result != KZE_RESULT_SUCCESS) return result;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"mediaCapacity=%llu freeSpace=%llu",
            static_cast<unsigned long long>(capacity), static_cast<unsigned long long>(freeSpace));
    if (freeSpace == 0) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : Disc Full");
      return KZE_RESULT_ERROR_VOLUME_FULL;
    }
  }
  // The defect report counter is read before each write (the check after it compares with that), not
  // here: a value read now would be replaced before anything compared with it.
  if (m_openMode != kOpenModeNoThread) {
    const uint32_t bound = settings.bufferNum + (settings.newWrite ? 1 : 0);
    setQueueMax(bound > 2 ? bound - 2 : 1);
    if (!beginThread(nullptr, 0, nullptr, 0)) return KZE_RESULT_ERROR_ENGINE_VOLUME_OPEN;
    m_threadStarted = true;
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::setFile(std::shared_ptr<YMFSFile> body, std::shared_ptr<YMFSFile> parity) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::setFile";
  m_pFile = std::move(body);
  m_pParityFile = std::move(parity);
  const KZE_RESULT result = filesizeSetup();
  if (result != KZE_RESULT_SUCCESS) return result;
  m_reserve = m_openMode != kOpenModeNoThread;
  m_fileUniqueID = m_pFile->getFileIndex();
  if (m_fileUniqueID < 0) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : ::GetFileInformationByHandle() GetLastError()=0x%08X\n",
            m_pFile->lastError());
    return KZE_RESULT_ERROR_GET_FILE_INFORMATION;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"m_fileUniqueID=%lld", static_cast<long long>(m_fileUniqueID));
  if (m_pFile->appendStatus != YMFSFile::FILE_APPEND_NONE || !m_userFile ||
      YmfsCtrlVolume::settings().disableLocalCache) {
    m_cacheWritten = true;
  }
  if (!m_userFile) m_volumeDirty = true;
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::setFile(bool userFile, std::shared_ptr<YMFSFile> body, std::shared_ptr<YMFSFile> parity) {
  m_userFile = userFile;
  m_currentFilePointer = 0;
  {
    Util::ScopedLock guard(errorLock_);
    m_lastErrorCode = KZE_RESULT_SUCCESS;
  }
  m_pFile = std::move(body);
  m_pParityFile = std::move(parity);
  // Each packed file gets its own cache decision.
  m_cacheWritten = (m_pFile && m_pFile->appendStatus != YMFSFile::FILE_APPEND_NONE) || !m_userFile ||
                   YmfsCtrlVolume::settings().disableLocalCache;
  if (!m_userFile) m_volumeDirty = true;
  return KZE_RESULT_SUCCESS;
}

void UserDataFileIOImpl::setLastError(KZE_RESULT code, const char16_t*, int) {
  if (code == KZE_RESULT_SUCCESS) return;
  Util::ScopedLock guard(errorLock_);
  // The first error of the file sticks: later failures are its consequences.
  if (m_lastErrorCode == KZE_RESULT_SUCCESS) m_lastErrorCode = code;
}

KZE_RESULT UserDataFileIOImpl::getLastError() {
  Util::ScopedLock guard(errorLock_);
  return m_lastErrorCode;
}

bool UserDataFileIOImpl::isVerifyOnWrite() { return YmfsCtrlVolume::settings().verifyOnWrite; }

void UserDataFileIOImpl::post(UserDataThreadMsg* message) {
  if (m_threadStarted && postThreadMessage(message)) return;
  execThreadRequest(message);
  message->release();
}

void UserDataFileIOImpl::write(std::shared_ptr<BufferUserData> data, uint32_t) {
  data->setInUse(true);
  auto* message = new UserDataThreadMsgWrite(data, &m_parity);
  if (m_pParityFile) {
    if (m_lastParityMessage) {
      m_lastParityMessage->parityDone.lock(INFINITE);
      m_lastParityMessage->release();
      m_lastParityMessage = nullptr;
    }
    message->startParityThread();
    message->addRef();
    m_lastParityMessage = message;
  }
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::write", u"Post UserDataThreadMsgWrite");
  post(message);
}

KZE_RESULT UserDataFileIOImpl::writeSynchronize() {
  auto* message = new UserDataThreadMsgSynchronize();
  message->addRef();
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::writeSynchronize",
          u"Post UserDataThreadMsgSynchronize");
  post(message);
  message->done.lock(INFINITE);
  const KZE_RESULT result = message->result;
  message->release();
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::writeSynchronize", u"writeSynchronize() result=0x%08X",
          result);
  return result;
}

unsigned UserDataFileIOImpl::threadFunction(void*) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::threadFunction";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"+---- UserDataThread start ----+");
  for (;;) {
    void* raw = nullptr;
    if (!waitPeekMessage(&raw, INFINITE)) continue;
    auto* message = static_cast<UserDataThreadMsg*>(raw);
    const bool exit = execThreadRequest(message);
    message->release();
    void* removed = nullptr;
    waitMessage(&removed, 0);
    if (exit) break;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"+---- UserDataThread end ----+");
  return 0;
}

bool UserDataFileIOImpl::execThreadRequest(UserDataThreadMsg* message) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::execThreadRequest";
  bool exit = false;
  switch (message->kind) {
    case UserDataThreadMsg::UD_WRITE_REQ: {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"UserDataThreadMsg::UD_WRITE_REQ");
      auto* write = static_cast<UserDataThreadMsgWrite*>(message);
      const KZE_RESULT pending = getLastError();
      if (pending != KZE_RESULT_SUCCESS) {
        KZE_LOG(DRULLogger::LogDebug, kFunction, u"UD_WRITE_REQ: already error exist 0x%08X", pending);
        // The data is dropped; its buffer goes back to the writer.
        std::vector<uint32_t> sizes;
        std::vector<std::shared_ptr<BufferUserData>> parity;
        write->waitParity(&sizes, &parity);
        write->data->reset();
        break;
      }
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"writeImpl start");
      KZE_RESULT result = KZE_RESULT_SUCCESS;
      try {
        result = writeImpl(*write);
      } catch (const std::exception& e) {
        KZE_LOG(DRULLogger::LogInfo, kFunction, u"exception what=%hs", e.what());
        result = 0xFFFFFFFD;
      }
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"writeImpl end");
      if (result != KZE_RESULT_SUCCESS) setLastError(result, u"" __FILE__, __LINE__);
      break;
    }
    case UserDataThreadMsg::UD_SYNCHRONIZE_REQ: {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"UserDataThreadMsg::UD_SYNCHRONIZE_REQ");
      auto* sync = static_cast<UserDataThreadMsgSynchronize*>(message);
      sync->result = getLastError();
      sync->done.setEvent();
      break;
    }
    case UserDataThreadMsg::UD_EXIT_REQ:
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"UserDataThreadMsg::UD_EXIT_REQ");
      exit = true;
      break;
    default:
      KZE_LOG(DRULLogger::LogError, kFunction, u"execThreadRequest() unknown message !");
      break;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"execThreadRequest() complete. is_exit=%d", exit);
  return exit;
}

void UserDataFileIOImpl::setupLastIncompleteParity(uint64_t fileSize, const uint8_t* parity, uint64_t parityDataSize) {
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::setupLastIncompleteParity",
          u"after_create_filesize=%llu, parityDataSize=%llu", static_cast<unsigned long long>(fileSize),
          static_cast<unsigned long long>(parityDataSize));
  m_parity.setupLastIncompleteParity(fileSize, parity, parityDataSize);
}

void UserDataFileIOImpl::setupLastIncompleteRUBParity(uint64_t fileSize, const uint8_t* rub) {
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::setupLastIncompleteRUBParity",
          u"after_create_filesize=%llu", static_cast<unsigned long long>(fileSize));
  m_parity.setupLastIncompleteRUBParity(fileSize, rub);
}

}  // namespace CorlithFileIO
