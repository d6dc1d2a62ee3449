// Test stand-in for the file engine (CorlithFileIO::UserDataFileIOImpl), for the tests that must see
// the bytes the front hands over or must make the engine refuse: every request runs on the caller's
// thread, and the bytes of the files it writes are kept in StandInDisc, by path, in place of the
// disc blocks the engine writes (so the container's bytes can be read after the container is gone);
// the file on the volume gets a placeholder allocation of its size at the finish, so that its size,
// index and reopening are the driver's. The parity of a user file is computed with the library's
// calculator and kept beside it, group by group, as the stream would hold it.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "BLXKKZE/BLXKKZEAPI/FileEngine.h"
#include "BLXKKZE/Common/Util/CalcParity.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/Buffer/BufferUserData.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSVolume.h"

namespace writer_testing {

// The bytes written, by the file's path as the engine opened it (with "\\?\").
class StandInDisc {
 public:
  static StandInDisc& instance() {
    static StandInDisc disc;
    return disc;
  }
  std::vector<uint8_t> get(const std::u16string& path) {
    std::lock_guard guard(lock_);
    auto it = files_.find(path);
    return it == files_.end() ? std::vector<uint8_t>() : it->second;
  }
  bool has(const std::u16string& path) {
    std::lock_guard guard(lock_);
    return files_.count(path) != 0;
  }
  template <typename F>
  void change(const std::u16string& path, F f) {
    std::lock_guard guard(lock_);
    f(files_[path]);
  }
  void clear() {
    std::lock_guard guard(lock_);
    files_.clear();
  }
  // Fails every write after `count` more writes (0: never).
  void failWritesAfter(int count) { failAfter_ = count; }
  bool writeAllowed() {
    if (failAfter_ <= 0) return true;
    return --failAfter_ > 0;
  }

 private:
  std::mutex lock_;
  std::map<std::u16string, std::vector<uint8_t>> files_;
  int failAfter_ = 0;
};

inline std::u16string ParityKey(const std::u16string& bodyPath) { return bodyPath + u"|parity"; }

class StandInFileEngine : public BLXKKZE::FileEngine {
 public:
  StandInFileEngine(std::u16string root, bool userFile) : root_(std::move(root)), userFile_(userFile) {}

  KZE_RESULT setup(uint64_t) override { return volume_.openVolume(root_); }
  KZE_RESULT setFile(std::shared_ptr<CorlithFileIO::YMFSFile> body,
                     std::shared_ptr<CorlithFileIO::YMFSFile> parity) override {
    return bind(userFile_, std::move(body), std::move(parity));
  }
  KZE_RESULT bindFile(bool userFile, std::shared_ptr<CorlithFileIO::YMFSFile> body,
                      std::shared_ptr<CorlithFileIO::YMFSFile> parity) override {
    return bind(userFile, std::move(body), std::move(parity));
  }

  void write(std::shared_ptr<CorlithFileIO::BufferUserData> buffer) override {
    if (error_ == KZE_RESULT_SUCCESS) writeBuffer(*buffer);
    buffer->reset();
  }
  KZE_RESULT flush(std::shared_ptr<CorlithFileIO::BufferUserData> buffer) override {
    write(std::move(buffer));
    return error_;
  }
  KZE_RESULT read(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) override {
    const auto bytes = StandInDisc::instance().get(path_);
    const int64_t size = std::min<int64_t>(static_cast<int64_t>(bytes.size()), written_);
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(length, size - pointer_));
    if (n > 0) std::memcpy(buffer, bytes.data() + pointer_, static_cast<size_t>(n));
    *bytesRead = static_cast<uint32_t>(n);
    pointer_ += n;
    return KZE_RESULT_SUCCESS;
  }
  KZE_RESULT seek(int64_t position) override {
    pointer_ = position;
    return KZE_RESULT_SUCCESS;
  }
  int64_t getFilePointer() override { return pointer_; }
  KZE_RESULT setEndOfFile(int64_t, bool) override {
    StandInDisc::instance().change(path_, [&](std::vector<uint8_t>& bytes) { bytes.resize(static_cast<size_t>(pointer_)); });
    written_ = pointer_;
    return KZE_RESULT_SUCCESS;
  }
  KZE_RESULT setFileTime(int64_t creation, int64_t access, int64_t write) override {
    FILE_BASIC_INFO times{};
    if (!GetFileInformationByHandleEx(body_->handle(), FileBasicInfo, &times, sizeof times)) return 0x8200002B;
    times.CreationTime.QuadPart = creation;
    times.LastAccessTime.QuadPart = access;
    times.LastWriteTime.QuadPart = write;
    return SetFileInformationByHandle(body_->handle(), FileBasicInfo, &times, sizeof times) ? 0 : 0x82000022;
  }
  KZE_RESULT setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information) override {
    FILE_BASIC_INFO times{};
    if (!GetFileInformationByHandleEx(body_->handle(), FileBasicInfo, &times, sizeof times)) return 0x8200002B;
    if (information.ValidFields & DRUL_VALID_CREATION_TIME) times.CreationTime.QuadPart = information.CreationTime;
    if (information.ValidFields & DRUL_VALID_LAST_ACCESS_TIME) times.LastAccessTime.QuadPart = information.LastAccessTime;
    if (information.ValidFields & DRUL_VALID_LAST_WRITE_TIME) times.LastWriteTime.QuadPart = information.LastWriteTime;
    times.FileAttributes = 0;
    return SetFileInformationByHandle(body_->handle(), FileBasicInfo, &times, sizeof times) ? 0 : 0x82000022;
  }
  KZE_RESULT synchronizeAndWait() override { return error_; }
  KZE_RESULT truncateOnWriteError() override {
    StandInDisc::instance().change(path_, [&](std::vector<uint8_t>& bytes) { bytes.resize(static_cast<size_t>(written_)); });
    if (parity_ && parityEnd_ >= 0)
      StandInDisc::instance().change(ParityKey(path_), [&](std::vector<uint8_t>& bytes) {
        bytes.resize(static_cast<size_t>(parityEnd_));
      });
    if (!placeSize(body_, written_)) return error_ ? error_ : 0x8200001E;
    if (parity_ && parityEnd_ >= 0 && !placeSize(parity_, parityEnd_)) return 0x8200001E;
    if (error_ != KZE_RESULT_SUCCESS) return error_;
    if (userFile_) {
      const uint8_t policy = YmfsCtrlVolume::settings().dfltFsFlshPlcy;
      if (!volume_.markVolumeDirty(policy)) return 0x82000026;
      partial_ = policy == 1;
    }
    return KZE_RESULT_SUCCESS;
  }
  KZE_RESULT writeSyncMarkVolumeDirty(uint8_t policy) override {
    if (error_ != KZE_RESULT_SUCCESS) return error_;
    return volume_.markVolumeDirty(policy) ? KZE_RESULT_SUCCESS : 0x82000026;
  }
  bool markVolumeDirty(uint8_t policy) override { return volume_.markVolumeDirty(policy); }
  KZE_RESULT getLastError() override { return error_; }
  void setLastError(KZE_RESULT error) override { error_ = error; }
  int64_t getWrittenSize() override { return written_; }
  bool flushedPartial() override { return partial_; }
  void setupLastIncompleteParity(uint64_t fileSize, const uint8_t* parity, uint64_t length) override {
    if (calculator_) calculator_->setupLastIncompleteParity(fileSize, parity, length);
  }
  void setupLastIncompleteRUBParity(uint64_t fileSize, const uint8_t* rub) override {
    if (calculator_) calculator_->setupLastIncompleteRUBParity(fileSize, rub);
  }

 private:
  static constexpr int64_t kBlock = 2048;

  KZE_RESULT bind(bool userFile, std::shared_ptr<CorlithFileIO::YMFSFile> body,
                  std::shared_ptr<CorlithFileIO::YMFSFile> parity) {
    userFile_ = userFile;
    body_ = std::move(body);
    parity_ = std::move(parity);
    path_ = body_->path();
    pointer_ = 0;
    error_ = KZE_RESULT_SUCCESS;
    written_ = std::max<int64_t>(0, body_->getFileSize());
    calculator_.reset();
    parityEnd_ = -1;
    const auto geometry = ParityConstant::current();
    if (parity_ && geometry.enabled) {
      calculator_ = std::make_unique<Util::CalcParity>(geometry.totalSymbols, geometry.dataSymbols, geometry.symbolBytes);
      parityAt_ = parity_->getFilePointer();
    }
    return KZE_RESULT_SUCCESS;
  }

  // The file's size on the volume, over a placeholder allocation of the blocks it lacks.
  static bool placeSize(const std::shared_ptr<CorlithFileIO::YMFSFile>& file, int64_t size) {
    if (!file || file->handle() == INVALID_HANDLE_VALUE) return true;
    std::vector<CorlithFileIO::RWKFS_FILE_ALLOCATION_ENTRY> areas;
    int64_t allocated = 0;
    if (file->getFileAllocationAll(&areas))
      for (const auto& area : areas) allocated += int64_t{area.NumberOfBlocks} * kBlock;
    if (size > allocated) {
      const uint32_t blocks = static_cast<uint32_t>((size - allocated + kBlock - 1) / kBlock);
      if (!file->addFileAllocation({0xFFFFFFFF, 0, blocks})) return false;
    }
    return file->seek(size) && file->setEndOfFile();
  }

  void writeBuffer(CorlithFileIO::BufferUserData& buffer) {
    const uint32_t used = buffer.getDataSize();
    if (used == 0) return;
    if (!StandInDisc::instance().writeAllowed()) {
      error_ = 0x8200000D;
      return;
    }
    const int64_t at = pointer_ - buffer.headCount;
    StandInDisc::instance().change(path_, [&](std::vector<uint8_t>& bytes) {
      if (bytes.size() < static_cast<size_t>(at + used)) bytes.resize(static_cast<size_t>(at + used));
      std::memcpy(bytes.data() + at, buffer.getData(), used);
    });
    pointer_ = at + used;
    written_ = std::max(written_, pointer_);
    if (calculator_ && body_->parity) writeParity(buffer, used);
  }

  void writeParity(CorlithFileIO::BufferUserData& buffer, uint32_t used) {
    uint32_t divided = 0;
    const bool complete = calculator_->addDataSymbol(buffer.getData(), used, &divided);
    const auto put = [&](bool last) {
      const uint8_t* parity = nullptr;
      uint32_t size = 0;
      calculator_->getParity(&parity, &size);
      if (size == 0) return;
      StandInDisc::instance().change(ParityKey(path_), [&](std::vector<uint8_t>& bytes) {
        if (bytes.size() < static_cast<size_t>(parityAt_ + size)) bytes.resize(static_cast<size_t>(parityAt_ + size));
        std::memcpy(bytes.data() + parityAt_, parity, size);
      });
      if (last) {
        parityEnd_ = parityAt_ + size;
      } else {
        parityAt_ += size;
        parityEnd_ = parityAt_;
      }
    };
    if (complete) put(false);
    if (buffer.isWhenClose) put(true);
  }

  std::u16string root_;
  bool userFile_;
  CorlithFileIO::YMFSVolume volume_;
  std::shared_ptr<CorlithFileIO::YMFSFile> body_;
  std::shared_ptr<CorlithFileIO::YMFSFile> parity_;
  std::u16string path_;
  std::unique_ptr<Util::CalcParity> calculator_;
  int64_t pointer_ = 0;
  int64_t written_ = 0;
  int64_t parityAt_ = 0;
  int64_t parityEnd_ = -1;
  KZE_RESULT error_ = KZE_RESULT_SUCCESS;
  bool partial_ = false;
};

inline void InstallStandInFileEngine() {
  BLXKKZE::setFileEngineFactory([](const std::u16string& root, int, std::shared_ptr<OBase>, bool userFile) {
    return std::make_shared<StandInFileEngine>(root, userFile);
  });
}

}  // namespace writer_testing
