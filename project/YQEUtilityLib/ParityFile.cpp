// The parity recovery engine and its readers: the body and the parity stream read unbuffered in whole
// RUBs, the stream's name and allocation checked against the body, then group by group every RUB read
// or rebuilt from its chain's parity and written to the output file.
#include "ParityFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

#include "DriveCtrl.h"
#include "FileOperationCallbackImpl.h"
#include "Util.h"
#include "base/text.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"ParityFile";
constexpr char kSettingsKey[] = "SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings";
constexpr uint32_t kDefaultReadRetry = 10;
constexpr uint32_t kSectorSize = 2048;

uint32_t nameError() { return UTIL_RESULT_RECOVERY_STREAM_NAME; }

// One RUB's buffer aligned for unbuffered reads.
struct RubBuffer {
  explicit RubBuffer(size_t bytes)
      : data(static_cast<uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096))) {
    if (!data) throw std::bad_alloc();
  }
  ~RubBuffer() { std::free(data); }
  RubBuffer(const RubBuffer&) = delete;
  RubBuffer& operator=(const RubBuffer&) = delete;
  uint8_t* data;
};

void xorInto(uint64_t* accumulator, const uint8_t* buffer, size_t bytes) {
  for (size_t i = 0; i < bytes / 8; ++i) {
    uint64_t word;
    std::memcpy(&word, buffer + i * 8, 8);
    accumulator[i] ^= word;
  }
}

// The unsigned decimal number that fills `text` completely, as wcstoul reads it.
bool wholeNumber(const std::u16string& text, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

uint64_t roundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

// ---- FileReader_file ----

ParityFile::FileReader_file::~FileReader_file() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
}

uint32_t ParityFile::FileReader_file::openFile() {
  constexpr const char16_t* kFunction = u"ParityFile::FileReader_file::openFile";
  // A relative name is refused; "\\server\..." and "\\?\..." names keep their form.
  const std::u16string longName = FileOperationCallbackImpl::toLongPath(backslashed(m_name));
  UTIL_LOG(kLogDebug, kFunction, u"[####]CreateFile(%ls)", longName);
  if (longName.empty()) {
    UTIL_LOG(kLogInfo, kFunction, u"CreateFile(%ls) error GetLastError=%u", m_name, unsigned{ERROR_INVALID_NAME});
    return UTIL_RESULT_RECOVERY_OPEN;
  }
  m_hFile = CreateFileW(longName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_NO_BUFFERING, nullptr);
  if (m_hFile == INVALID_HANDLE_VALUE) {
    UTIL_LOG(kLogInfo, kFunction, u"CreateFile(%ls) error GetLastError=%u", longName, GetLastError());
    return UTIL_RESULT_RECOVERY_OPEN;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(m_hFile, &size)) {
    UTIL_LOG(kLogInfo, kFunction, u"GetFileSizeEx(%ls) error GetLastError=%u", longName, GetLastError());
    return UTIL_RESULT_RECOVERY_SIZE;
  }
  m_fileSize = static_cast<uint64_t>(size.QuadPart);
  UTIL_LOG(kLogDebug, kFunction, u"[####]m_hFile=%p, m_fileSize=%llu", static_cast<void*>(m_hFile), m_fileSize);
  return 0;
}

uint32_t ParityFile::FileReader_file::getAllocation(uint32_t& count, std::unique_ptr<Extent[]>& extents) {
  std::unique_ptr<uint8_t[]> answer;
  uint32_t asked = 0;
  if (const uint32_t result = getFileAlloc(m_isBody, asked, m_hFile, answer); result != 0) return result;
  // The answer's own count may have changed since the size query: only the entries asked for are read.
  uint32_t stored = 0;
  std::memcpy(&stored, answer.get(), 4);
  count = std::min(asked, stored);
  extents = std::make_unique<Extent[]>(count);
  std::memcpy(extents.get(), answer.get() + 4, size_t{count} * sizeof(Extent));
  return 0;
}

bool ParityFile::FileReader_file::readFile(uint8_t* buffer, uint64_t rubIndex, uint32_t& bytesRead, bool& endOfFile) {
  constexpr const char16_t* kFunction = u"ParityFile::FileReader_file::readFile";
  const char* what = m_isBody ? "file" : "parity";
  const uint32_t rubBytes = m_drive->getRUBSize();
  endOfFile = false;
  bytesRead = 0;
  const uint64_t position = rubIndex * rubBytes;
  if (position >= m_fileSize) {
    endOfFile = true;
    return false;
  }
  for (uint32_t attempt = 0;; ++attempt) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(m_hFile, to, nullptr, FILE_BEGIN)) {
      UTIL_LOG(kLogInfo, kFunction, u"SetFilePointerEx(%hs) pos=0x%llx error GetLastError=%u", what, position,
               GetLastError());
      return false;
    }
    DWORD read = 0;
    if (ReadFile(m_hFile, buffer, rubBytes, &read, nullptr)) {
      bytesRead = read;
      if (read < rubBytes) std::memset(buffer + read, 0, rubBytes - read);
      return true;
    }
    if (attempt >= m_retry) {
      UTIL_LOG(kLogInfo, kFunction, u"ReadFile(%hs) pos=0x%llx error GetLastError=%u", what, position, GetLastError());
      return false;
    }
  }
}

void ParityFile::FileReader_file::close() {
  if (m_isBody) return;
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  m_fileSize = 0;
}

// ---- ParityFile ----

ParityFile::ParityFile(ProcessCallback* progress, YQEUtility::RecoveryFileCallback* callback, const std::u16string& path,
                       YQEUtility::FileOperationCallback* files, const std::u16string& outputFolder, uint32_t* counter,
                       std::u16string* outputName, DriveCtrl* drive)
    : m_stopOnUncorrectable(false),
      m_callback(callback),
      m_progress(progress, 4),
      m_path(path),
      m_driveCtrl(drive),
      m_outputFile(std::make_unique<OutputFileImpl>(files, path, outputFolder, counter, outputName, drive)) {
  reset();
}

ParityFile::ParityFile(YQEUtility::RecoveryFileCallback* callback, std::unique_ptr<OutputFile> output,
                       const std::u16string& path, DriveCtrl* drive)
    : m_stopOnUncorrectable(true),
      m_callback(callback),
      m_progress(nullptr, 4),
      m_path(path),
      m_driveCtrl(drive),
      m_outputFile(std::move(output)) {
  reset();
}

ParityFile::~ParityFile() = default;

void ParityFile::reset() {
  m_progress.setProgress(0);
  m_bodyFileName = m_path;
  m_bodyReader = makeReader(m_bodyFileName, true);
  m_parityReader.reset();
}

uint32_t ParityFile::doRecovery(bool copyAttributes) {
  constexpr const char16_t* kFunction = u"ParityFile::doRecovery";
  uint32_t retry = kDefaultReadRetry;
  std::vector<RegistryValueEntry> entries{{"MaxRcvryRdRetry", REG_DWORD, &retry, sizeof retry}};
  if (!getRegistory(HKEY_LOCAL_MACHINE, kSettingsKey, entries, 0) || !entries[0].found) {
    UTIL_LOG(kLogInfo, kFunction, u"getRegistory error");
    retry = kDefaultReadRetry;
  }
  m_readRetry = retry;
  m_bodyReader = makeReader(m_bodyFileName, true);
  fileOpen();

  const std::pair<uint32_t (ParityFile::*)(), const char16_t*> steps[] = {
      {&ParityFile::getParityInfo, u"ParityFile::getParityInfo error 0x%08X"},
      {&ParityFile::isValidParity, u"ParityFile::isValidParity error 0x%08X"},
      {&ParityFile::parityOpen, u"ParityFile::parityOpen error 0x%08X"},
      {&ParityFile::isValidFileConstruction, u"ParityFile::isValidFileConstruction error 0x%08X"},
  };
  for (const auto& [step, message] : steps) {
    if (const uint32_t result = (this->*step)(); result != 0) {
      UTIL_LOG(kLogDebug, kFunction, message, result);
      closeParity();
      break;
    }
  }

  if (const uint32_t result = m_outputFile->open(m_useParity ? m_k : 1); result != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"output file open error 0x%08X", result);
    return result;
  }
  if (!recovery()) return UTIL_RESULT_RECOVERY_UNCORRECTABLE;
  if (copyAttributes) getFileAttribute();
  return 0;
}

void ParityFile::fileOpen() {
  constexpr const char16_t* kFunction = u"ParityFile::fileOpen";
  if (const uint32_t result = m_bodyReader->openFile(); result != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"ParityFile::fileOpen error");
    UTIL_THROW(result, kFunction);
  }
  const uint64_t rub = m_driveCtrl->getRUBSize();
  m_fileRUB = (m_bodyReader->getSize() + rub - 1) / rub;
  UTIL_LOG(kLogDebug, kFunction, u"[####]m_bodyReader->getSize()=%llu, m_fileRUB=%llu", m_bodyReader->getSize(),
           m_fileRUB);
}

std::unique_ptr<ParityFile::FileReader> ParityFile::makeReader(const std::u16string& name, bool isBody) {
  return std::make_unique<FileReader_file>(name, m_driveCtrl, m_readRetry, isBody);
}

uint32_t ParityFile::readParityName(std::u16string& name) {
  return getParityName(static_cast<FileReader_file&>(*m_bodyReader).getHandle(), name);
}

uint32_t ParityFile::getParityInfo() { return readParityName(m_parityName); }

uint32_t ParityFile::parseParityName(const std::u16string& name, uint32_t rubBytes, uint32_t& n, uint32_t& k) {
  constexpr const char16_t* kFunction = u"ParityFile::isValidParity";
  std::u16string upper = name;
  for (char16_t& c : upper) c = static_cast<char16_t>(std::towupper(c));
  auto fail = [&](const char16_t* message) {
    UTIL_LOG(kLogInfo, kFunction, message, name);
    return nameError();
  };
  if (upper.empty() || upper[0] != u'*') return fail(u"parity stream name=%ls not start '*'");
  const size_t first = upper.find(u'_', 1);
  if (first == std::u16string::npos) return fail(u"parity stream name=%ls not found 1st '_'");
  if (upper.substr(1, first - 1) != u"ECC") return fail(u"parity stream name=%ls parity type not \"ECC\"");
  const size_t second = upper.find(u'_', first + 1);
  if (second == std::u16string::npos) return fail(u"parity stream name=%ls not found 2nd '_'");
  const size_t third = upper.find(u'_', second + 1);
  if (third == std::u16string::npos) return fail(u"parity stream name=%ls not found 3rd '_'");
  if (upper.substr(second + 1, third - second - 1) != u"V100") return fail(u"parity stream name=%ls version not \"V100\"");
  const size_t fourth = upper.find(u'_', third + 1);
  if (fourth == std::u16string::npos) return fail(u"parity stream name=%ls not found 4th '_'");
  if (upper.compare(third + 1, 2, u"N=") != 0) return fail(u"parity stream name=%ls N not start \"N=\"");
  if (!wholeNumber(upper.substr(third + 3, fourth - third - 3), n)) {
    return fail(u"parity stream name=%ls N has illegal charctor");
  }
  if (upper.compare(fourth + 1, 2, u"K=") != 0) return fail(u"parity stream name=%ls K not start \"K=\"");
  if (!wholeNumber(upper.substr(fourth + 3), k)) return fail(u"parity stream name=%ls K has illegal charctor");
  if (n <= k) return fail(u"parity stream name=%ls N <= K");
  if (k % (n - k) != 0) return fail(u"parity stream name=%ls K mod N-K is not 0");
  // The M accumulators are held in one piece: a name from the medium must not ask for more than that.
  if (uint64_t{n - k} * rubBytes > kMaxAccumulatorBytes) return fail(u"parity stream name=%ls N-K too large");
  return 0;
}

uint32_t ParityFile::isValidParity() {
  if (const uint32_t result = parseParityName(m_parityName, m_driveCtrl->getRUBSize(), m_n, m_k); result != 0) {
    return result;
  }
  m_m = m_n - m_k;
  UTIL_LOG(kLogDebug, u"ParityFile::isValidParity", u"[####]m_n=%lu, m_k=%lu, m_m=%lu", m_n, m_k, m_m);
  return 0;
}

uint32_t ParityFile::parityOpen() {
  const std::u16string parityFileName = m_bodyFileName + u":" + m_parityName;
  UTIL_LOG(kLogDebug, u"ParityFile::parityOpen", u"[####]parityFileName=%ls", parityFileName);
  m_parityReader = makeReader(parityFileName, false);
  const uint32_t result = m_parityReader->openFile();
  m_useParity = result == 0;
  return result;
}

void ParityFile::closeParity() {
  if (m_parityReader) m_parityReader->close();
  m_useParity = false;
}

uint32_t ParityFile::isValidFileConstruction() {
  constexpr const char16_t* kFunction = u"ParityFile::isValidFileConstruction";
  uint32_t fileCount = 0, parityCount = 0;
  std::unique_ptr<Extent[]> fileExtents, parityExtents;
  if (const uint32_t result = m_bodyReader->getAllocation(fileCount, fileExtents); result != 0) return result;
  if (const uint32_t result = m_parityReader->getAllocation(parityCount, parityExtents); result != 0) return result;

  const uint64_t r = m_driveCtrl->getRUBSectorNum();
  const uint64_t groupData = r * m_k;
  const uint64_t groupParity = r * m_m;
  struct GroupRecord {
    uint32_t zoneId;
    uint64_t start;
    uint64_t sectors;
  };
  std::vector<GroupRecord> records;
  uint64_t sum = 0, remainder = 0, start = 0;
  uint32_t lastZone = 0;
  bool tail = false;
  for (uint32_t e = 0; e < fileCount; ++e) {
    const Extent& x = fileExtents[e];
    UTIL_LOG(kLogDebug, kFunction, u"file ZoneId=0x%X BlockOffset=0x%X NumberOfBlocks=0x%X", x.zoneId, x.blockOffset,
             x.numberOfBlocks);
    sum += x.numberOfBlocks;
    if (x.zoneId == kUnallocatedZone) {
      if (!tail) {
        if (sum % r != 0) {
          UTIL_LOG(kLogInfo, kFunction, u"not recorded and not allocated area start not RUB");
          return 0x04000081;
        }
        m_fileAllocRUB = sum / r;
        tail = true;
      }
      continue;
    }
    if (tail) {
      UTIL_LOG(kLogInfo, kFunction, u"not recorded and not allocated area not at the end");
      return 0x04000082;
    }
    uint64_t sectors = remainder + x.numberOfBlocks;
    start = uint64_t{x.blockOffset} - remainder;
    while (sectors >= groupData) {
      records.push_back({x.zoneId, start, groupData});
      start += groupData;
      sectors -= groupData;
    }
    remainder = sectors;
    lastZone = x.zoneId;
  }
  if (remainder != 0) records.push_back({lastZone, start, remainder});
  if (!tail) m_fileAllocRUB = m_fileRUB;
  UTIL_LOG(kLogDebug, kFunction, u"[####]m_fileAllocRUB=%llu", m_fileAllocRUB);
  const uint64_t setNum = records.size();

  uint64_t paritySum = 0, parityRemainder = 0, setNumP = 0;
  for (uint32_t e = 0; e < parityCount; ++e) {
    const Extent& x = parityExtents[e];
    UTIL_LOG(kLogDebug, kFunction, u"parity ZoneId=0x%X BlockOffset=0x%X NumberOfBlocks=0x%X", x.zoneId, x.blockOffset,
             x.numberOfBlocks);
    paritySum += x.numberOfBlocks;
    parityRemainder += x.numberOfBlocks;
    while (parityRemainder >= groupParity) {
      parityRemainder -= groupParity;
      ++setNumP;
    }
  }
  if (parityRemainder != 0) {
    if (setNum != setNumP + 1) {
      UTIL_LOG(kLogInfo, kFunction, u"patarn2 parity allocation error setBlocks:0x%llx setNum=%llu setBlocksP:0x%llx setNumP=%llu",
               groupData, setNum, groupParity, setNumP + 1);
      return 0x04000086;
    }
    if (roundUp(records.back().sectors, r) != roundUp(parityRemainder, r)) {
      UTIL_LOG(kLogInfo, kFunction, u"patarn2 last size error file %llu != parity %llu error", records.back().sectors,
               parityRemainder);
      return 0x04000086;
    }
  } else if (setNum != setNumP && setNum != setNumP + 1) {
    UTIL_LOG(kLogInfo, kFunction, u"parity allocation error setBlocks:0x%llx setNum=%llu setBlocksP:0x%llx setNumP=%llu",
             groupData, setNum, groupParity, setNumP);
    return 0x04000087;
  }
  if (paritySum * kSectorSize != m_parityReader->getSize()) {
    UTIL_LOG(kLogInfo, kFunction, u"parity allocation size(%llu) != file size(%llu)", paritySum * kSectorSize,
             m_parityReader->getSize());
    return 0x04000088;
  }
  return 0;
}

void ParityFile::checkCancel() {
  if (!m_callback || !m_callback->isCancel()) return;
  m_outputFile->cancel();
  UTIL_LOG(kLogInfo, u"ParityFile::checkCancel", u"doRecoveryFile canceled");
  UTIL_THROW(UTIL_RESULT_RECOVERY_CANCELLED, u"ParityFile::checkCancel");
}

void ParityFile::writeRub(const uint8_t* buffer, uint64_t rubIndex) {
  if (m_outputFile->writeFile(buffer, rubIndex)) return;
  UTIL_LOG(kLogInfo, u"ParityFile::recovery", u"ParityFile::writeFile error");
  UTIL_THROW(UTIL_RESULT_RECOVERY_WRITE, u"ParityFile::recovery");
}

void ParityFile::countProgress(uint64_t& done) {
  ++done;
  m_progress.setProgress(static_cast<uint8_t>(done * 100 / m_fileRUB));
}

bool ParityFile::recovery() {
  constexpr const char16_t* kFunction = u"ParityFile::recovery";
  UTIL_LOG(kLogDebug, kFunction, u"[####]m_useParity=%d", int{m_useParity});
  RubBuffer buffer(m_driveCtrl->getRUBSize());
  bool success = true;
  uint64_t done = 0;
  if (m_useParity) {
    if (!recoveryWithParity(buffer.data, done, success)) return false;
  } else {
    m_outputFile->endGroups();
    if (!copyRubs(buffer.data, 0, done, success, u"file read error 0x%llX")) return false;
  }
  if (!m_outputFile->setEOF(m_bodyReader->getSize())) {
    UTIL_LOG(kLogInfo, kFunction, u"ParityFile::setEOF error");
    UTIL_THROW(UTIL_RESULT_RECOVERY_SET_EOF, kFunction);
  }
  if (!success) UTIL_LOG(kLogInfo, kFunction, u"Uncorrectable %hs", jov::Utf16ToUtf8(m_path));
  return success;
}

bool ParityFile::copyRubs(uint8_t* buffer, uint64_t from, uint64_t& done, bool& success, const char16_t* readError) {
  const uint32_t rubBytes = m_driveCtrl->getRUBSize();
  for (uint64_t b = from; b < m_fileRUB; ++b) {
    checkCancel();
    uint32_t read = 0;
    bool endOfFile = false;
    const bool ok = m_bodyReader->readFile(buffer, b, read, endOfFile);
    if (!ok) {
      success = false;
      UTIL_LOG(kLogInfo, u"ParityFile::recovery", readError, b * rubBytes);
      if (m_stopOnUncorrectable) return false;
      std::memset(buffer, 0, rubBytes);
    }
    writeRub(buffer, b);
    if (ok) countProgress(done);
  }
  return true;
}

bool ParityFile::recoveryWithParity(uint8_t* buffer, uint64_t& done, bool& success) {
  constexpr const char16_t* kFunction = u"ParityFile::recovery";
  const uint32_t rubBytes = m_driveCtrl->getRUBSize();
  const size_t words = rubBytes / 8;
  std::vector<uint64_t> accumulators(size_t{m_m} * words);
  struct Chain {
    uint32_t status;  // 0 whole, 1 one RUB missing, 2 uncorrectable
    uint32_t index;   // the missing RUB's place in the group
  };
  std::vector<Chain> chains(m_m);
  auto uncorrectable = [&](uint64_t rub) { UTIL_LOG(kLogInfo, kFunction, u"Uncorrectable 0x%llX", rub * rubBytes); };

  bool inGroups = true;
  for (uint64_t g = 0;; ++g) {
    std::fill(accumulators.begin(), accumulators.end(), 0);
    std::fill(chains.begin(), chains.end(), Chain{0, 0});
    bool endOfBody = false;
    for (uint32_t i = 0; i < m_k; ++i) {
      checkCancel();
      const uint64_t b = g * m_k + i;
      if (b >= m_fileAllocRUB) {
        inGroups = false;
        break;
      }
      const uint32_t j = i % m_m;
      uint32_t read = 0;
      bool endOfFile = false;
      if (m_bodyReader->readFile(buffer, b, read, endOfFile)) {
        xorInto(&accumulators[j * words], buffer, rubBytes);
        writeRub(buffer, b);
        countProgress(done);
        continue;
      }
      if (endOfFile) {
        endOfBody = true;
        break;
      }
      std::memset(buffer, 0, rubBytes);
      writeRub(buffer, b);
      Chain& chain = chains[j];
      if (chain.status == 0) {
        chain = {1, i};
        continue;
      }
      success = false;
      if (chain.status == 1) uncorrectable(g * m_k + chain.index);
      chain.status = 2;
      uncorrectable(b);
      if (m_stopOnUncorrectable) return false;
    }
    for (uint32_t j = 0; j < m_m; ++j) {
      checkCancel();
      Chain& chain = chains[j];
      if (chain.status != 1) continue;
      uint32_t read = 0;
      bool endOfFile = false;
      if (!m_parityReader->readFile(buffer, g * m_m + j, read, endOfFile)) {
        success = false;
        chain.status = 2;
        uncorrectable(g * m_k + chain.index);
        if (m_stopOnUncorrectable) return false;
        continue;
      }
      uint64_t* accumulator = &accumulators[j * words];
      xorInto(accumulator, buffer, rubBytes);
      writeRub(reinterpret_cast<const uint8_t*>(accumulator), g * m_k + chain.index);
      countProgress(done);
    }
    if (!m_outputFile->flush(g)) {
      UTIL_LOG(kLogInfo, kFunction, u"flush error");
      UTIL_THROW(UTIL_RESULT_RECOVERY_WRITE, kFunction);
    }
    if (!inGroups) {
      m_outputFile->endGroups();
      return copyRubs(buffer, m_fileAllocRUB, done, success, u"not recorded and not allocated area read error 0x%llX");
    }
    if (endOfBody) return true;
  }
}

void ParityFile::getFileAttribute() {
  const std::u16string name = FileOperationCallbackImpl::toLongPath(backslashed(m_bodyFileName));
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    UTIL_LOG(kLogInfo, u"ParityFile::getFileAttribute", u"GetFileAttributesW(%ls) error GetLastError=%u", name,
             GetLastError());
    return;
  }
  m_outputFile->setFileAttribute(attributes);
}

}  // namespace YqeUtilityLib
