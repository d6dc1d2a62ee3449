// The parity recovery engine: reads a file of a cartridge RUB by RUB, rebuilds each unreadable RUB from
// the file's parity stream ("*ECC_Parity_V100_N=%d_K=%d": XOR chains over groups of K data RUBs, M = N-K
// parity RUBs per group, data RUB i of a group in chain i mod M) and writes a complete copy to an
// output file. The file on the cartridge is never changed.
//
// Two uses: the facade's recovery, which creates a new file in a folder of the user (OutputFileImpl,
// never overwriting), and media duplication, which hands over its own output and stops at the first
// RUB that cannot be rebuilt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Progress.h"
#include "YQEUtilityLib.h"
#include "win32/file.h"

namespace YqeUtilityLib {

class DriveCtrl;

// The path with every '/' made a '\\', as the recovery opens and names files.
inline std::u16string backslashed(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

// Result codes of the recovery.
constexpr uint32_t UTIL_RESULT_RECOVERY_OPEN = 0x04000001;          // the body or the stream did not open
constexpr uint32_t UTIL_RESULT_RECOVERY_SIZE = 0x04000002;          // its size could not be read
constexpr uint32_t UTIL_RESULT_RECOVERY_OUTPUT = 0x04000005;        // the output file was not created
constexpr uint32_t UTIL_RESULT_RECOVERY_WRITE = 0x04000006;         // a write or flush of the output failed
constexpr uint32_t UTIL_RESULT_RECOVERY_SET_EOF = 0x04000007;       // the output's end could not be set
constexpr uint32_t UTIL_RESULT_RECOVERY_STREAM_NAME = 0x04000022;   // the parity stream's name is not valid
constexpr uint32_t UTIL_RESULT_RECOVERY_NO_NAME = 0x04000025;       // no free output name
constexpr uint32_t UTIL_RESULT_RECOVERY_UNCORRECTABLE = 0x0400F001; // some RUBs were written as zeros
constexpr uint32_t UTIL_RESULT_RECOVERY_CANCELLED = 0x0400FFFF;

class ParityFile {
 public:
  // One 12-byte extent of the driver's allocation answer (offsets and counts in sectors).
  struct Extent {
    uint32_t zoneId;
    uint32_t blockOffset;
    uint32_t numberOfBlocks;
  };
  static constexpr uint32_t kUnallocatedZone = 0xFFFFFFFF;

  class FileReader {
   public:
    explicit FileReader(std::u16string name) : m_name(std::move(name)) {}
    virtual ~FileReader() = default;
    virtual uint32_t openFile() = 0;
    virtual uint32_t getAllocation(uint32_t& count, std::unique_ptr<Extent[]>& extents) = 0;
    // One RUB at `rubIndex` into `buffer` (zero-filled past the end of the file). False on a failure
    // or when the RUB lies past the end (`endOfFile`).
    virtual bool readFile(uint8_t* buffer, uint64_t rubIndex, uint32_t& bytesRead, bool& endOfFile) = 0;
    virtual uint64_t getSize() { return m_fileSize; }
    virtual void close() = 0;

   protected:
    std::u16string m_name;
    uint64_t m_fileSize = 0;
  };

  // A file or stream of the volume, read unbuffered in whole RUBs with `retry` more attempts per RUB.
  class FileReader_file : public FileReader {
   public:
    FileReader_file(std::u16string name, DriveCtrl* drive, uint32_t retry, bool isBody)
        : FileReader(std::move(name)), m_drive(drive), m_retry(retry), m_isBody(isBody) {}
    ~FileReader_file() override;
    uint32_t openFile() override;
    uint32_t getAllocation(uint32_t& count, std::unique_ptr<Extent[]>& extents) override;
    bool readFile(uint8_t* buffer, uint64_t rubIndex, uint32_t& bytesRead, bool& endOfFile) override;
    // Closes the parity stream; the body stays open until the reader goes.
    void close() override;
    virtual HANDLE getHandle() { return m_hFile; }

   private:
    DriveCtrl* m_drive;
    uint32_t m_retry;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    bool m_isBody;
  };

  // Where the recovered RUBs go: open (K with parity, else 1), RUB writes, flush after every group,
  // endGroups before RUBs written one by one, the end of the file, cancel (removes it).
  class OutputFile {
   public:
    virtual ~OutputFile() = default;
    virtual uint32_t open(uint32_t dataRubsPerGroup) = 0;
    virtual bool writeFile(const uint8_t* buffer, uint64_t rubIndex) = 0;
    virtual bool setEOF(uint64_t size) = 0;
    virtual void cancel() = 0;
    virtual bool flush(uint64_t group) = 0;
    virtual void endGroups() = 0;
    virtual bool setFileAttribute(uint32_t attributes) { (void)attributes; return false; }
  };

  // A new file in the output folder, through the file operations: the source's name, else
  // name(n).ext, else "recovered_file_" and the recovery count. Never overwrites a file.
  class OutputFileImpl : public OutputFile {
   public:
    OutputFileImpl(YQEUtility::FileOperationCallback* files, std::u16string sourcePath, std::u16string outputFolder,
                   uint32_t* counter, std::u16string* outputName, DriveCtrl* drive);
    ~OutputFileImpl() override;
    uint32_t open(uint32_t dataRubsPerGroup) override;
    bool writeFile(const uint8_t* buffer, uint64_t rubIndex) override;
    bool setEOF(uint64_t size) override;
    void cancel() override;
    bool flush(uint64_t) override { return true; }
    void endGroups() override {}
    bool setFileAttribute(uint32_t attributes) override;

    // The tries of a numbered or of a fallback name before the search gives up.
    static constexpr uint32_t kMaxNameTries = 10000;

   private:
    // Creates `path` (kept as the output path): the open's result.
    uint32_t tryCreate(const std::u16string& path);

    YQEUtility::FileOperationCallback* m_files;
    bool m_opened = false;
    std::u16string m_sourcePath;
    std::u16string m_outputFolder;
    std::u16string m_outputPath;
    uint32_t* m_counter;
    std::u16string* m_outputName;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    DriveCtrl* m_drive;
  };

  // The facade's recovery: a new OutputFileImpl in `outputFolder`.
  ParityFile(ProcessCallback* progress, YQEUtility::RecoveryFileCallback* callback, const std::u16string& path,
             YQEUtility::FileOperationCallback* files, const std::u16string& outputFolder, uint32_t* counter,
             std::u16string* outputName, DriveCtrl* drive);
  // Media duplication: the caller's output; the first RUB that cannot be rebuilt ends the run.
  ParityFile(YQEUtility::RecoveryFileCallback* callback, std::unique_ptr<OutputFile> output, const std::u16string& path,
             DriveCtrl* drive);
  virtual ~ParityFile();
  ParityFile(const ParityFile&) = delete;
  ParityFile& operator=(const ParityFile&) = delete;

  // The whole run: 0, 0x0400F001 when some RUB could not be read or rebuilt, the output's open error;
  // throws the library's exception (0x0400FFFF when cancelled).
  uint32_t doRecovery(bool copyAttributes);

  // N and K of a parity stream name; 0 or 0x04000022 (logged). Parity groups whose M RUB accumulators
  // would exceed kMaxAccumulatorBytes for RUBs of `rubBytes` are refused too.
  static uint32_t parseParityName(const std::u16string& name, uint32_t rubBytes, uint32_t& n, uint32_t& k);
  static constexpr uint64_t kMaxAccumulatorBytes = 64ull << 20;

 protected:
  // The reader of the body or of the parity stream named `name`, and the stream's name read beside the
  // body; a test puts files of its own in their place.
  virtual std::unique_ptr<FileReader> makeReader(const std::u16string& name, bool isBody);
  virtual uint32_t readParityName(std::u16string& name);

 private:
  uint32_t getParityInfo();
  void reset();
  void fileOpen();
  uint32_t isValidParity();
  uint32_t parityOpen();
  uint32_t isValidFileConstruction();
  bool recovery();
  bool recoveryWithParity(uint8_t* buffer, uint64_t& done, bool& success);
  bool copyRubs(uint8_t* buffer, uint64_t from, uint64_t& done, bool& success, const char16_t* readError);
  void closeParity();
  void checkCancel();
  void writeRub(const uint8_t* buffer, uint64_t rubIndex);
  void countProgress(uint64_t& done);
  void getFileAttribute();

  bool m_stopOnUncorrectable;
  YQEUtility::RecoveryFileCallback* m_callback;
  Progress m_progress;
  uint32_t m_readRetry = 10;
  std::u16string m_path;
  std::u16string m_bodyFileName;
  std::u16string m_parityName;
  bool m_useParity = false;
  uint32_t m_n = 0;
  uint32_t m_k = 0;
  uint32_t m_m = 0;
  uint64_t m_fileRUB = 0;
  uint64_t m_fileAllocRUB = 0;
  DriveCtrl* m_driveCtrl;
  std::unique_ptr<FileReader> m_bodyReader;
  std::unique_ptr<FileReader> m_parityReader;
  std::unique_ptr<OutputFile> m_outputFile;
};

}  // namespace YqeUtilityLib
