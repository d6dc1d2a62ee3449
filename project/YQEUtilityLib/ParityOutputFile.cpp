// The recovery's output file: a new file in the folder the user chose, created through the file
// operations so that it never replaces a file already there.
#include <algorithm>

#include "DriveCtrl.h"
#include "ParityFile.h"
#include "Util.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"ParityFile";

std::u16string lastComponent(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string joined(const std::u16string& folder, const std::u16string& name) {
  if (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) return folder + name;
  return folder + u"\\" + name;
}

// A name that could leave the output folder or name a stream: the fallback name is used in its place.
bool unusableName(const std::u16string& name) {
  return name.empty() || name == u"." || name == u".." || name.find(u':') != std::u16string::npos;
}

std::u16string decimal(uint32_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

ParityFile::OutputFileImpl::OutputFileImpl(YQEUtility::FileOperationCallback* files, std::u16string sourcePath,
                                           std::u16string outputFolder, uint32_t* counter, std::u16string* outputName,
                                           DriveCtrl* drive)
    : m_files(files),
      m_sourcePath(std::move(sourcePath)),
      m_outputFolder(std::move(outputFolder)),
      m_counter(counter),
      m_outputName(outputName),
      m_drive(drive) {}

ParityFile::OutputFileImpl::~OutputFileImpl() {
  if (m_opened) m_files->close(m_handle);
}

uint32_t ParityFile::OutputFileImpl::tryCreate(const std::u16string& path) {
  m_outputPath = path;
  const uint32_t result = m_files->open(backslashed(path), YQEUtility::FileOperationCallback::kCreate, m_handle);
  if (result == YQEUtility::FileOperationCallback::kSuccess) m_opened = true;
  return result;
}

uint32_t ParityFile::OutputFileImpl::open(uint32_t) {
  constexpr const char16_t* kFunction = u"ParityFile::OutputFileImpl::open";
  using Files = YQEUtility::FileOperationCallback;
  const std::u16string fileName = lastComponent(m_sourcePath);
  const size_t dot = fileName.rfind(u'.');
  const bool hasExtension = dot != std::u16string::npos && dot != 0 && fileName != u"..";
  const std::u16string stem = hasExtension ? fileName.substr(0, dot) : fileName;
  const std::u16string extension = hasExtension ? fileName.substr(dot) : std::u16string();

  uint32_t result = Files::kInvalidName;
  if (!unusableName(fileName)) {
    result = tryCreate(joined(m_outputFolder, fileName));
    for (uint32_t n = 1; result == Files::kAlreadyExists; ++n) {
      if (n > kMaxNameTries) {
        UTIL_LOG(kLogInfo, kFunction, u"cannot make output file");
        return UTIL_RESULT_RECOVERY_NO_NAME;
      }
      result = tryCreate(joined(m_outputFolder, stem + u"(" + decimal(n) + u")" + extension));
    }
    if (result != Files::kSuccess) {
      UTIL_LOG(kLogInfo, kFunction, u"output file(%ls) open error", m_outputPath);
      if (result != Files::kInvalidName) return UTIL_RESULT_RECOVERY_OUTPUT;
    }
  }
  // Fallback names, numbered across the recoveries since the count was reset.
  for (uint32_t tries = 0; result != Files::kSuccess; ++tries) {
    if (tries >= kMaxNameTries) {
      UTIL_LOG(kLogInfo, kFunction, u"cannot make output file");
      return UTIL_RESULT_RECOVERY_NO_NAME;
    }
    result = tryCreate(joined(m_outputFolder, u"recovered_file_" + decimal((*m_counter)++)));
    if (result != Files::kSuccess && result != Files::kAlreadyExists) {
      UTIL_LOG(kLogInfo, kFunction, u"output file(%ls) open error", m_outputPath);
      return UTIL_RESULT_RECOVERY_OUTPUT;
    }
  }
  if (m_outputName) *m_outputName = lastComponent(m_outputPath);
  return 0;
}

bool ParityFile::OutputFileImpl::writeFile(const uint8_t* buffer, uint64_t rubIndex) {
  constexpr const char16_t* kFunction = u"ParityFile::OutputFileImpl::writeFile";
  const uint32_t rubBytes = m_drive->getRUBSize();
  const uint64_t position = rubIndex * rubBytes;
  if (!m_files->seek(m_handle, position)) {
    UTIL_LOG(kLogInfo, kFunction, u"seek pos=0x%llx error", position);
    return false;
  }
  if (!m_files->write(m_handle, rubBytes, buffer)) {
    UTIL_LOG(kLogInfo, kFunction, u"write pos=0x%llx error", position);
    return false;
  }
  return true;
}

bool ParityFile::OutputFileImpl::setEOF(uint64_t size) {
  if (m_files->setEOF(m_handle, size)) return true;
  UTIL_LOG(kLogInfo, u"ParityFile::OutputFileImpl::setEOF", u"setEOF pos=0x%llx error", size);
  return false;
}

void ParityFile::OutputFileImpl::cancel() {
  if (m_opened) {
    m_files->close(m_handle);
    m_opened = false;
  }
  if (!m_files->deleteFile(backslashed(m_outputPath))) {
    UTIL_LOG(kLogInfo, u"ParityFile::OutputFileImpl::cancel", u"deleteFile(%ls) error", m_outputPath);
  }
}

bool ParityFile::OutputFileImpl::setFileAttribute(uint32_t attributes) {
  if (m_files->setFileAttribute(backslashed(m_outputPath), attributes)) return true;
  UTIL_LOG(kLogInfo, u"ParityFile::OutputFileImpl::setFileAttribute", u"output file(%ls) setFileAttribute error",
           m_outputPath);
  return false;
}

}  // namespace YqeUtilityLib
