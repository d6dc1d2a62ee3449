// The exported writer objects: DRULWriter::GenericReaderWriter, whose base operations are not
// supported, and DRULWriter::UserDataWriter, one open user-data file. Every failure of the file
// interface is thrown as DRULWriterException with its result code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RWKWriter/DRULWriterTypes.h"
#include "win32/file.h"

namespace BLXKKZE {
class UserDataFileIO;
}

namespace DRULWriter {

class FileStructureManager;

class GenericReaderWriter {
 public:
  virtual ~GenericReaderWriter();
  virtual void Close(bool deleteOnClose);
  virtual const std::u16string& GetClipId() const;
  virtual int64_t GetFileSize();
  virtual _DRUL_FILE_TYPE GetFileType();
  virtual void Read(void* buffer, uint32_t size, uint32_t& bytesRead);
  virtual void Seek(int64_t distance, int64_t& newPosition, _DRUL_WHENCE whence);
  virtual void Write(const void* buffer, uint32_t size, uint32_t& bytesWritten);

  GenericReaderWriter(const GenericReaderWriter&) = default;
  GenericReaderWriter& operator=(const GenericReaderWriter&) = default;

 protected:
  GenericReaderWriter() = default;
  explicit GenericReaderWriter(const std::shared_ptr<FileStructureManager>& manager) : manager_(manager) {}

 private:
  std::weak_ptr<FileStructureManager> manager_;
};

class UserDataWriter : public GenericReaderWriter {
 public:
  ~UserDataWriter() override;

  static std::shared_ptr<UserDataWriter> createFile(const std::u16string& root, const std::u16string& path,
                                                    uint32_t desiredAccess, uint32_t shareMode,
                                                    LPSECURITY_ATTRIBUTES security, uint32_t creationDisposition,
                                                    uint32_t flagsAndAttributes, HANDLE templateFile);

  void Close(bool deleteOnClose) override;
  void Read(void* buffer, uint32_t size, uint32_t& bytesRead) override;
  void Seek(int64_t distance, int64_t& newPosition, _DRUL_WHENCE whence) override;
  void Write(const void* buffer, uint32_t size, uint32_t& bytesWritten) override;

  // Plain methods: through the base's table GetFileSize throws and GetFileType answers 1. They hide
  // the base's virtual ones on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  int64_t GetFileSize() const;
  _DRUL_FILE_TYPE GetFileType() const;
#pragma GCC diagnostic pop
  void GetFileInformation(_DRUL_FILE_INFORMATION& information);
  // The open file's unique ID on the volume when its open asked it (no request is made); -1 otherwise.
  int64_t GetFileIndex() const;
  void SetEndOfFile();
  void SetFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information);
  void SetFileTime(int64_t creationTime, int64_t lastAccessTime, int64_t lastWriteTime);

  int64_t closedFileSize = 0;
  bool flushedAtClose = false;

  UserDataWriter(const UserDataWriter&) = default;
  UserDataWriter& operator=(const UserDataWriter&) = default;

 private:
  explicit UserDataWriter(std::shared_ptr<BLXKKZE::UserDataFileIO> file);

  std::shared_ptr<BLXKKZE::UserDataFileIO> file_;
};

}  // namespace DRULWriter
