#include "BLXKKZE/CorlithFileIO/BinaryBuffer/AdjestBinaryBuffer.h"

#include <new>

#include "BLXKKZE/Common/WriterLog.h"
#include "win32/runtime.h"

namespace CorlithFileIO {

AdjestBinaryBuffer::~AdjestBinaryBuffer() { release(); }

void AdjestBinaryBuffer::setSize(uint64_t size) {
  if (size <= capacity_) return;
  release();
  KZE_LOG(DRULLogger::LogInfo, u"AdjestBinaryBuffer::setSize", u"alloc %llu 0x%08llX", size, size);
  void* block = VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!block) {
    KZE_LOG(DRULLogger::LogWarning, u"AdjestBinaryBuffer::setSize",
            u"::VirtualAlloc error GetLastError=0x%08X size=%llu(0x%08llX)", GetLastError(), size, size);
    throw std::bad_alloc();
  }
  block_ = static_cast<uint8_t*>(block);
  capacity_ = size;
}

void AdjestBinaryBuffer::release() {
  if (!block_) return;
  KZE_LOG(DRULLogger::LogInfo, u"AdjestBinaryBuffer::release", u"release %llu 0x%08llX", capacity_, capacity_);
  if (!VirtualFree(block_, 0, MEM_RELEASE)) {
    KZE_LOG(DRULLogger::LogWarning, u"AdjestBinaryBuffer::release", u"::VirtualFree error GetLastError=0x%08X",
            GetLastError());
  }
  block_ = nullptr;
  capacity_ = 0;
}

}  // namespace CorlithFileIO
