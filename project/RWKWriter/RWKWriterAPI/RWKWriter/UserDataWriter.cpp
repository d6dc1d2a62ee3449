#include "RWKWriter/UserDataWriter.h"

#include "BLXKKZE/BLXKKZEAPI/UserDataFileIO.h"

namespace DRULWriter {
namespace {

constexpr int kUnsupported = -6;
const WCHAR kSource[] = u"" __FILE__;

[[noreturn]] void Unsupported(const char* operation) {
  throw SDKException(std::string("DRULWriter::GenericReaderWriter::") + operation + ": unsupported operation",
                     kUnsupported);
}

// Throws the file interface's failure of `operation` in the method `function`.
void Check(KZE_RESULT result, const char* operation, const WCHAR* function, int line) {
  if (result != KZE_RESULT_SUCCESS)
    throw DRULWriterException(FileFailureMessage(operation, result), result, kSource, function, line);
}

}  // namespace

GenericReaderWriter::~GenericReaderWriter() = default;
void GenericReaderWriter::Close(bool) {}
const std::u16string& GenericReaderWriter::GetClipId() const { Unsupported("GetClipId"); }
int64_t GenericReaderWriter::GetFileSize() { Unsupported("GetFileSize"); }
_DRUL_FILE_TYPE GenericReaderWriter::GetFileType() { return DRUL_FILE_TYPE_DISK; }
void GenericReaderWriter::Read(void*, uint32_t, uint32_t&) { Unsupported("Read"); }
void GenericReaderWriter::Seek(int64_t, int64_t&, _DRUL_WHENCE) { Unsupported("Seek"); }
void GenericReaderWriter::Write(const void*, uint32_t, uint32_t&) { Unsupported("Write"); }

UserDataWriter::UserDataWriter(std::shared_ptr<BLXKKZE::UserDataFileIO> file) : file_(std::move(file)) {}

UserDataWriter::~UserDataWriter() = default;

std::shared_ptr<UserDataWriter> UserDataWriter::createFile(const std::u16string& root, const std::u16string& path,
                                                           uint32_t desiredAccess, uint32_t shareMode,
                                                           LPSECURITY_ATTRIBUTES security, uint32_t creationDisposition,
                                                           uint32_t flagsAndAttributes, HANDLE templateFile) {
  std::shared_ptr<BLXKKZE::UserDataFileIO> file;
  Check(BLXKKZE::UserDataFileIO::convertPort2Writer(root, path, desiredAccess, shareMode, security, creationDisposition,
                                                    flagsAndAttributes, templateFile, &file),
        "UserDataFileIO::createFile", u"DRULWriter::UserDataWriter::createFile", __LINE__);
  return std::shared_ptr<UserDataWriter>(new UserDataWriter(std::move(file)));
}

void UserDataWriter::Close(bool deleteOnClose) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::UserDataWriter::Close";
  const KZE_RESULT flushed = file_->flush(true);
  const KZE_RESULT closed = file_->close(deleteOnClose);
  Check(flushed, "UserDataFileIO::flush", kFunction, __LINE__);
  Check(closed, "UserDataFileIO::close", kFunction, __LINE__);
  closedFileSize = file_->closedSize();
  flushedAtClose = file_->fileSystemFlushed();
}

void UserDataWriter::Read(void* buffer, uint32_t size, uint32_t& bytesRead) {
  Check(file_->read(static_cast<uint8_t*>(buffer), size, &bytesRead), "UserDataFileIO::read",
        u"DRULWriter::UserDataWriter::Read", __LINE__);
}

void UserDataWriter::Seek(int64_t distance, int64_t& newPosition, _DRUL_WHENCE whence) {
  Check(file_->seek(distance, &newPosition, whence), "UserDataFileIO::seek", u"DRULWriter::UserDataWriter::Seek",
        __LINE__);
}

void UserDataWriter::Write(const void* buffer, uint32_t size, uint32_t& bytesWritten) {
  Check(file_->write(static_cast<const uint8_t*>(buffer), size, &bytesWritten), "UserDataFileIO::write",
        u"DRULWriter::UserDataWriter::Write", __LINE__);
}

int64_t UserDataWriter::GetFileSize() const {
  int64_t size = 0;
  Check(file_->getFileSize(&size), "UserDataFileIO::getFileSize", u"DRULWriter::UserDataWriter::GetFileSize", __LINE__);
  return size;
}

_DRUL_FILE_TYPE UserDataWriter::GetFileType() const {
  uint32_t type = 0;
  Check(file_->getFileType(&type), "UserDataFileIO::getFileType", u"DRULWriter::UserDataWriter::GetFileType", __LINE__);
  return DrulFileTypeOf(type);
}

void UserDataWriter::GetFileInformation(_DRUL_FILE_INFORMATION& information) {
  Check(file_->getFileInformation(&information), "UserDataFileIO::getFileInformation",
        u"DRULWriter::UserDataWriter::GetFileInformation", __LINE__);
}

int64_t UserDataWriter::GetFileIndex() const { return file_->fileIndex(); }

void UserDataWriter::SetEndOfFile() {
  Check(file_->setEndOfFile(), "UserDataFileIO::setEndOfFile", u"DRULWriter::UserDataWriter::SetEndOfFile", __LINE__);
}

void UserDataWriter::SetFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information) {
  Check(file_->setFileInformation(information), "UserDataFileIO::setFileInformation",
        u"DRULWriter::UserDataWriter::SetFileInformation", __LINE__);
}

void UserDataWriter::SetFileTime(int64_t creationTime, int64_t lastAccessTime, int64_t lastWriteTime) {
  Check(file_->setFileTime(creationTime, lastAccessTime, lastWriteTime), "UserDataFileIO::setFileTime",
        u"DRULWriter::UserDataWriter::SetFileTime", __LINE__);
}

}  // namespace DRULWriter
