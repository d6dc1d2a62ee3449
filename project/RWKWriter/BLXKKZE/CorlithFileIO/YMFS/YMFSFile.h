// One open file on the cartridge: the Windows file calls and the per-file requests of the file
// engine. Every failure keeps its Windows error in the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "BLXKKZE/Common/Util/SyncBase.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSRecords.h"
#include "win32/file.h"

namespace CorlithFileIO {

// Serialises file creation with the reservation and writing of all files.
Util::CriticalSection& writeLock();

class YMFSFile {
 public:
  enum AppendStatus { FILE_APPEND_NONE = 0, FILE_APPEND_INITIAL = 1, FILE_APPEND_WROTE = 2 };
  // The most allocation entries one answer is read with.
  static constexpr uint32_t kMaxAllocationEntries = 1u << 20;
  // Entries asked for at once before the list's length is known.
  static constexpr uint32_t kFirstAllocationEntries = 16;

  explicit YMFSFile(int32_t kind = 0);
  virtual ~YMFSFile();
  YMFSFile(const YMFSFile&) = delete;
  YMFSFile& operator=(const YMFSFile&) = delete;

  // Opens `path` with the long-path prefix (unless the path holds one already); one reference.
  bool createFile(const std::u16string& path, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
  bool doCloseFile();
  void addRef();
  void release();

  bool customizeFileSetting();
  bool addFileAllocation(const RWKFS_FILE_ALLOCATION_ENTRY& entry);
  bool addFileAllocationAll(const std::vector<RWKFS_FILE_ALLOCATION_ENTRY>& entries);
  bool deleteFileAllocation(uint32_t offsetBlock);
  // Appends the file's extents to `list`; a file without allocation leaves it as it is.
  bool getFileAllocationAll(std::vector<RWKFS_FILE_ALLOCATION_ENTRY>* list);
  bool reallocateFileRange(uint32_t blockOffsetInFile, const RWKFS_FILE_ALLOCATION_ENTRY& entry);

  // Writes `*size` bytes in as many calls as needed; `*size` becomes the bytes written. A
  // cyclic-redundancy error is reported as success with nothing written (the caller rewrites).
  bool writeFile(const uint8_t* buffer, uint64_t* size);
  bool readFile(uint8_t* buffer, uint64_t size, uint64_t* bytesRead);
  bool seek(int64_t position);
  // The handle's position, kept here from the reads, writes and seeks made through this object (a
  // synchronous handle moves by what each call moved); asked of the volume only when not known.
  int64_t getFilePointer();
  // Ends the file at the handle's position.
  bool setEndOfFile();
  // Sets the end at `at` bytes in one request, the handle's position left where it is (negative:
  // where the handle is).
  bool setEndOfFileAt(int64_t at);
  bool rollbackFilePointer(int64_t position);
  // The file's size: the one the last end of file set through this object left, while nothing else
  // went through it since (a write or a control request may change it), else asked of the volume.
  int64_t getFileSize();
  // The file's index (its unique id on the volume), asked once per open: it does not change while the
  // handle is open.
  int64_t getFileIndex();
  // The index if it was asked since the open, else -1 (nothing is asked).
  int64_t knownFileIndex() const { return fileIndex_; }

  HANDLE handle() const { return handle_; }
  uint32_t lastError() const { return error_; }
  const std::u16string& path() const { return path_; }
  const std::u16string& name() const { return name_; }
  int32_t referenceCount();
  bool deleteOnClose() const { return deleteOnClose_; }

  bool inhibitSpanning = false;
  bool refrainFlushAtClose = false;
  bool forceFlushAtClose = false;
  bool controlApplied = false;
  int32_t appendStatus = FILE_APPEND_NONE;
  // Created by the open, or holding data before it: a close that leaves it empty reaches the disc too.
  bool changedByOpen = false;
  bool parity = true;

 private:
  bool fail(bool record = true);
  bool send(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
  // A read or write through the handle moved its position by `bytes`.
  void moved(DWORD bytes);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  int64_t fileIndex_ = -1;
  std::atomic<int64_t> position_{-1};  // -1: not known
  std::atomic<int64_t> size_{-1};      // kept from a create that empties the file, its writes and setEndOfFile; -1: not known
  bool synchronous_ = true;
  uint32_t error_ = 0;
  Util::CriticalSection lock_;
  int32_t references_ = 0;
  std::u16string name_;
  bool deleteOnClose_ = false;
  std::u16string path_;
  int32_t kind_;
};

}  // namespace CorlithFileIO
