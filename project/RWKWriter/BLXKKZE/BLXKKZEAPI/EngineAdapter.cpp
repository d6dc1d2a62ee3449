// The file engine behind the front: CorlithFileIO::UserDataFileIOImpl with its writer thread, and
// the free-space accounting hooks through which its writer thread tells the current real-file
// writer and the packed container how many of their bytes are not yet confirmed.
#include <mutex>

#include "BLXKKZE/BLXKKZEAPI/FileEngine.h"
#include "BLXKKZE/BLXKKZEAPI/FileWriterBase.h"
#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "BLXKKZE/CorlithFileIO/WriterThread/UserDataFileIOImpl.h"

namespace BLXKKZE {
namespace {

using CorlithFileIO::UserDataFileIOImpl;

class ImplFileEngine : public FileEngine {
 public:
  explicit ImplFileEngine(std::shared_ptr<UserDataFileIOImpl> impl) : impl_(std::move(impl)) {}

  KZE_RESULT setup(uint64_t workBufferBytes) override { return impl_->setup(static_cast<uint32_t>(workBufferBytes)); }
  KZE_RESULT setFile(std::shared_ptr<CorlithFileIO::YMFSFile> body,
                     std::shared_ptr<CorlithFileIO::YMFSFile> parity) override {
    return impl_->setFile(std::move(body), std::move(parity));
  }
  KZE_RESULT bindFile(bool userFile, std::shared_ptr<CorlithFileIO::YMFSFile> body,
                      std::shared_ptr<CorlithFileIO::YMFSFile> parity) override {
    return impl_->setFile(userFile, std::move(body), std::move(parity));
  }
  void write(std::shared_ptr<CorlithFileIO::BufferUserData> buffer) override { impl_->write(std::move(buffer)); }
  void setRingBuffers(uint32_t count) override { impl_->setRingBuffers(count); }
  KZE_RESULT flush(std::shared_ptr<CorlithFileIO::BufferUserData> buffer) override { return impl_->flush(std::move(buffer)); }
  KZE_RESULT read(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) override {
    return impl_->read(buffer, length, bytesRead);
  }
  KZE_RESULT seek(int64_t position) override { return impl_->seek(position); }
  int64_t getFilePointer() override { return impl_->getFilePointer(); }
  KZE_RESULT setEndOfFile(int64_t baseSize, bool fromAllocation) override {
    return impl_->setEndOfFile(fromAllocation, baseSize);
  }
  KZE_RESULT setFileTime(int64_t creation, int64_t lastAccess, int64_t lastWrite) override {
    const auto time = [](int64_t value) {
      return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(static_cast<uint64_t>(value) >> 32)};
    };
    const FILETIME c = time(creation), a = time(lastAccess), w = time(lastWrite);
    return impl_->setFileTime(&c, &a, &w);
  }
  KZE_RESULT setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information) override {
    return impl_->setFileInformation(&information);
  }
  KZE_RESULT synchronizeAndWait() override { return impl_->synchronizeAndWait(); }
  KZE_RESULT truncateOnWriteError() override { return impl_->truncateOnWriteError(); }
  KZE_RESULT writeSyncMarkVolumeDirty(uint8_t policy) override { return impl_->writeSyncMarkVolumeDirty(policy); }
  bool markVolumeDirty(uint8_t policy) override { return impl_->m_volume && impl_->m_volume->markVolumeDirty(policy); }
  KZE_RESULT getLastError() override { return impl_->getLastError(); }
  void setLastError(KZE_RESULT error) override { impl_->setLastError(error); }
  int64_t getWrittenSize() override { return impl_->m_virtualFileSize; }
  bool flushedPartial() override { return impl_->closeMarkPartial(); }
  void setupLastIncompleteParity(uint64_t fileSize, const uint8_t* parity, uint64_t length) override {
    impl_->setupLastIncompleteParity(fileSize, parity, length);
  }
  void setupLastIncompleteRUBParity(uint64_t fileSize, const uint8_t* rub) override {
    impl_->setupLastIncompleteRUBParity(fileSize, rub);
  }

 private:
  std::shared_ptr<UserDataFileIOImpl> impl_;
};

void InstallAccountingHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    CorlithFileIO::WriterBase::setPackedContainerHook([](uint64_t notSynced) {
      auto proxy = ProxyWriter::current();
      if (!proxy) return false;
      proxy->setNotSyncBufferSize(static_cast<int64_t>(notSynced));
      return true;
    });
    CorlithFileIO::WriterBase::setRealFileWriterHook([](uint64_t notSynced) {
      if (auto writer = FileWriterBase::currentRealFileWriter()) writer->setNotSyncBufferSize(static_cast<int64_t>(notSynced));
    });
  });
}

}  // namespace

FileEngineFactory defaultFileEngineFactory() {
  return [](const std::u16string& root, int openMode, std::shared_ptr<OBase> volume, bool userFile) {
    InstallAccountingHooks();
    return std::make_shared<ImplFileEngine>(
        std::make_shared<UserDataFileIOImpl>(root, static_cast<uint32_t>(openMode), std::move(volume), userFile));
  };
}

}  // namespace BLXKKZE
