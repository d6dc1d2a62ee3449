#include "BLXKKZE/BLXKKZEAPI/PackedJournal.h"

#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "win32/file.h"

namespace BLXKKZE::PackedJournal {
namespace {

constexpr const WCHAR* kFunction = u"BLXKKZE::PackedJournal";

void Empty(const std::u16string& path) {
  if (path.empty()) return;
  CorlithFileIO::YMFSFile file;
  if (!file.createFile(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"packed file left by an unclosed container is gone: %ls", path.c_str());
    return;
  }
  const bool emptied = file.seek(0) && file.setEndOfFile();
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"packed file left by an unclosed container %hs: %ls",
          emptied ? "emptied" : "could not be emptied", path.c_str());
}

}  // namespace

std::u16string path(const std::u16string& userDataRoot) {
  const std::u16string folder = YmfsCtrlVolume::settings().cacheFolderPath;
  if (folder.empty() || userDataRoot.empty()) return {};
  return folder + u"\\JOVWriterPacked_" + userDataRoot.substr(0, 1) + u".lst";
}

bool add(const std::u16string& userDataRoot, const std::u16string& bodyPath, const std::u16string& parityPath) {
  const std::u16string journal = path(userDataRoot);
  if (journal.empty()) return false;
  HANDLE file = CreateFileW(journal.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"journal %ls cannot be opened: 0x%08X", journal.c_str(), GetLastError());
    return false;
  }
  const std::u16string line = bodyPath + u"\n" + parityPath + u"\n";
  LARGE_INTEGER end{};
  DWORD written = 0;
  const bool ok = SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END) &&
                  WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(char16_t)), &written, nullptr) &&
                  FlushFileBuffers(file);
  CloseHandle(file);
  return ok;
}

std::vector<std::u16string> read(const std::u16string& userDataRoot) {
  std::vector<std::u16string> lines;
  const std::u16string journal = path(userDataRoot);
  if (journal.empty()) return lines;
  HANDLE file = CreateFileW(journal.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  std::u16string text;
  char16_t chunk[4096];
  for (DWORD got = 0; ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0;) text.append(chunk, got / 2);
  CloseHandle(file);
  for (size_t at = 0, end; (end = text.find(u'\n', at)) != std::u16string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

void remove(const std::u16string& userDataRoot) {
  const std::u16string journal = path(userDataRoot);
  if (!journal.empty()) DeleteFileW(journal.c_str());
}

void keepOnly(const std::u16string& userDataRoot, const std::vector<std::u16string>& files) {
  remove(userDataRoot);
  for (size_t i = 0; i + 1 < files.size(); i += 2) add(userDataRoot, files[i], files[i + 1]);
}

void recoverLeftovers(const std::u16string& userDataRoot) {
  const auto files = read(userDataRoot);
  if (files.empty()) return;
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"a container of %d files was left open: its files are emptied",
          static_cast<int>(files.size() / 2));
  YmfsCtrlVolume volume(userDataRoot.substr(0, 2));
  if (volume.openVolumeHandleAndEnterPrivilegedMode() != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"privileged mode refused: the journal stays for the next set-up");
    return;
  }
  for (const auto& file : files) Empty(file);
  const std::u16string container = userDataRoot.substr(0, 2) + u"\\$$";
  if (DeleteFileW(container.c_str())) KZE_LOG(DRULLogger::LogInfo, kFunction, u"container %ls removed", container.c_str());
  remove(userDataRoot);
}

}  // namespace BLXKKZE::PackedJournal
