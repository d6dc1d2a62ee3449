// The source readers and the destination writer of a job: `Reader` reads a file through a drive
// interface (a cartridge drive or a local disk), `FTPReader` a file of an FTP site, and `Writer`
// writes a destination file. They hide the kind of source from the transfer, and carry the small file
// operations the clean-up and the verification need: size, times and attributes, deletion, MD5.
#pragma once

#include <QCryptographicHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "JOVObject.h"
#include "LibDriveIf.h"

class FtpFileSource;

// Times (100 ns since 1601-01-01 UTC) and Windows attribute bits of a file.
struct FileInformation {
  uint64_t creationTime = 0;
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  uint32_t attributes = 0;
};

// A file reached through a drive interface: its full path, its handle (INVALID_HANDLE_VALUE while
// closed) and the interface.
class DriveFile : public JOVObject {
 public:
  DriveFile(const std::u16string& path, std::shared_ptr<LibDriveIf> drive);
  ~DriveFile() override;

  const std::u16string& getPath() const { return path_; }
  // Used when a destination is saved under another name.
  void setPath(const std::u16string& path) { path_ = path; }
  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE* handle() { return &handle_; }

  // Opens with the file's control option (last-of-pack mark, the pack's write mode) when one is given.
  LibDriveIf::OpenStatus openWithControlOption(LibDriveIf::OpenType mode,
                                               const std::optional<LibDriveIf::FileControlOption>& option);
  void closeHandle();
  // Opens the file for reading, asks its size and closes it again.
  bool getSize(uint64_t& size);
  // Sets the file's times through its open handle, closes it, then sets its attributes. A cartridge
  // file being written admits no other open that changes its attributes (its writer holds it), so they
  // are set once the handle is closed.
  bool closeWithFileInformation(const FileInformation& information);
  bool seekFile(uint64_t position) { return drive_->seekFile(&handle_, position); }
  // Deletes the file, clearing its read-only attribute first when asked.
  bool deleteFile(bool clearReadOnly, DWORD& error);
  bool deleteFile(bool clearReadOnly) {
    DWORD error = 0;
    return deleteFile(clearReadOnly, error);
  }
  LibDriveIf::WriteStatus write(uint32_t count, const void* buffer);

 protected:
  std::u16string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::shared_ptr<LibDriveIf> drive_;
};

class Reader : public DriveFile {
 public:
  Reader(const std::u16string& path, std::shared_ptr<LibDriveIf> drive);
  ~Reader() override;

  virtual LibDriveIf::OpenStatus open(LibDriveIf::OpenType mode);
  virtual bool seek(uint64_t position);
  // Reads up to `count` bytes; a failed read is retried up to `retries` times from the last good
  // position.
  virtual bool read(uint32_t count, uint32_t& read, void* buffer, uint32_t retries);
  virtual void close();
  virtual bool getFileInformation(FileInformation& information);
  virtual bool setMD5(QCryptographicHash& digest);

  uint64_t getReadPosition() const { return readPosition_; }

 protected:
  uint64_t readPosition_ = 0;
};

// A file of an FTP site, read through the site's proxy. Only the reading modes open; reads are not
// retried; times come from the site's listing.
class FTPReader : public Reader {
 public:
  FTPReader(const std::u16string& path, std::shared_ptr<FtpFileSource> proxy);
  ~FTPReader() override;

  LibDriveIf::OpenStatus open(LibDriveIf::OpenType mode) override;
  bool seek(uint64_t position) override;
  bool read(uint32_t count, uint32_t& read, void* buffer, uint32_t retries) override;
  void close() override;
  bool getFileInformation(FileInformation& information) override;

  bool isOpened() const { return opened_; }
  const QString& getServerPath() const { return serverPath_; }

 private:
  std::shared_ptr<FtpFileSource> proxy_;
  QString serverPath_;
  bool opened_ = false;
};

class Writer : public DriveFile {
 public:
  Writer(const std::u16string& path, std::shared_ptr<LibDriveIf> drive);
  ~Writer() override;

  // Opens the symbolic link itself (not its target), to set its times.
  bool openSymLink();
};

// Milliseconds since 1970 to 100 ns units since 1601.
uint64_t toFileTime(int64_t millisecondsSinceEpoch);
