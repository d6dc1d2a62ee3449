// One open user-data file as the writer library's front sees it: maps the caller's create to a
// create of the body under the volume's private user-data path, checks the rules for reopening,
// creates or continues the parity stream, keeps the caller's file pointer and size, and writes
// through a real-file writer or the packed container, chosen when the writer is first needed.
// Opening takes the process-wide open lock, closing releases it: one file is open at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "BLXKKZE/BLXKKZEAPI/FileEngine.h"
#include "BLXKKZE/BLXKKZEAPI/FileWriterBase.h"
#include "BLXKKZE/Common/KZEResult.h"
#include "RWKWriter/DRULWriterTypes.h"
#include "win32/file.h"

class OBase;

namespace CorlithFileIO {
class YMFSFile;
}

namespace BLXKKZE {

// The size of one write buffer of a real file, at least 32 MiB.
int64_t calcCorlithBufferSizeBytes();
// root + "\$\" + name.
std::u16string makeUserDataPath(const std::u16string& root, const std::u16string& name);

class UserDataFileIO {
 public:
  virtual ~UserDataFileIO();
  UserDataFileIO(const UserDataFileIO&) = delete;
  UserDataFileIO& operator=(const UserDataFileIO&) = delete;

  // Opens the file for the NT create disposition `portDisposition`.
  static KZE_RESULT convertPort2Writer(const std::u16string& root, const std::u16string& name, DWORD desiredAccess,
                                       DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD portDisposition,
                                       DWORD flagsAndAttributes, HANDLE templateFile,
                                       std::shared_ptr<UserDataFileIO>* file);
  // Closes the packed container now; true when it was closed and its data handed to its files.
  static bool closeProxy(KZE_RESULT* result = nullptr);

  KZE_RESULT write(const uint8_t* data, uint32_t length, uint32_t* written);
  KZE_RESULT read(uint8_t* buffer, uint32_t length, uint32_t* bytesRead);
  KZE_RESULT seek(int64_t distance, int64_t* newPosition, int whence);
  KZE_RESULT setEndOfFile();
  KZE_RESULT getFileSize(int64_t* size);
  KZE_RESULT getFileType(uint32_t* type);
  KZE_RESULT getFileInformation(_DRUL_FILE_INFORMATION* information);
  // The open file's index (its unique ID on the volume) when the open asked it; -1 otherwise.
  int64_t fileIndex();
  KZE_RESULT setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information);
  KZE_RESULT setFileTime(int64_t creation, int64_t lastAccess, int64_t lastWrite);
  KZE_RESULT flush(bool isWhenClose);
  KZE_RESULT close(bool deleteOnClose);

  int64_t closedSize() const { return closedSize_; }
  bool fileSystemFlushed() const { return fileSystemFlushed_; }
  bool isOpen() const { return open_; }

  // The information record of an open body whose size the caller sees as `size`.
  static KZE_RESULT fileInformationOf(CorlithFileIO::YMFSFile* body, int64_t size, _DRUL_FILE_INFORMATION* information);
  // Cuts the parity stream of a body of `bodySize` bytes back to its last complete group.
  static KZE_RESULT truncateParityFileIfExist(const std::u16string& parityPath, int64_t bodySize);

 private:
  friend class FileWriterBase;
  friend class RealFileWriter;
  friend class GhostFileWriter;

  UserDataFileIO() = default;
  KZE_RESULT setup(DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
  KZE_RESULT checkFileExisting(const std::u16string& path, DWORD disposition, int64_t* preCreateSize, bool* existed);
  KZE_RESULT checkLastWriteFile(const std::u16string& path);
  // `exists`: whether the file exists, when the open has just asked the volume (not asked again).
  KZE_RESULT createOBase(std::optional<bool> exists = std::nullopt);
  KZE_RESULT openParityOfExistingFile(DWORD shareMode, LPSECURITY_ATTRIBUTES security, int64_t size);
  KZE_RESULT dropParityStream(const WCHAR* why);
  KZE_RESULT createWriterObject();
  KZE_RESULT ensureEngine();
  // Releases the open lock; `afterClose`: the close of a packed file may start the idle timer.
  void releaseOpen();

  std::shared_ptr<CorlithFileIO::YMFSFile> body_;
  std::shared_ptr<CorlithFileIO::YMFSFile> parity_;
  std::shared_ptr<OBase> volume_;
  std::shared_ptr<FileWriterBase> writer_;
  std::shared_ptr<FileEngine> engine_;
  std::u16string path_;
  std::u16string root_;
  std::u16string name_;
  DWORD portDisposition_ = 0;
  std::u16string parityPath_;
  int64_t existingSize_ = 0;
  std::u16string userDataRoot_;
  int64_t preCreateSize_ = 0;
  int64_t maxCorlithSizeBytes_ = 0;
  bool isRealFile_ = true;
  bool forceContainerClose_ = false;
  int64_t m_virtualFilePointer = 0;
  int64_t m_virtualFileSize = 0;
  int64_t closedSize_ = 0;
  bool fileSystemFlushed_ = false;
  bool open_ = false;
  bool createdBody_ = false;
  bool closed_ = false;
};

}  // namespace BLXKKZE
