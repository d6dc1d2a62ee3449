// The file operations of the lists (create a folder, open a path in the file manager, rename a file or
// a folder) carried out on the job manager's thread, so that they are serialised with the job groups
// and refused while groups run. The caller waits for the answer; the file manager is started without
// waiting for it, so that neither the manager's thread nor the caller hang on a window left open.
#include <QString>

#include <filesystem>

#include "DivarLog.h"
#include "JOVShellOpener.h"
#include "JobManager.h"
#include "LibDriveImpl.h"
#include "base/dos_path.h"

namespace {

constexpr const char16_t* kSource = u"JobManager";
constexpr const char16_t* kFunction = u"JobManager::doFileOperation";
#define JM_LOG(level, function, ...) DIVAR_LOG(level, kSource, function, __VA_ARGS__)

std::u16string withBackslashes(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

// The shell's opener (the desktop's) started on the path; not waited for.
bool startFileManager(const std::u16string& path) {
  std::filesystem::path host;
  if (jov::DosPathToHost(path, &host) != jov::DosPathResult::Ok) return false;
  return JOVUtil::startShellOpener(QString::fromStdU16String(path), kFunction);
}

}  // namespace

JobManager::FileOperationResult JobManager::createFolder(const std::u16string& path, const std::u16string& name) {
  return requestFileOperation(MsgCreateFolder, path, {}, name);
}

JobManager::FileOperationResult JobManager::openWithExplorer(const std::u16string& path) {
  return requestFileOperation(MsgOpenWithExplorer, path, {}, {});
}

JobManager::FileOperationResult JobManager::renameFile(const std::u16string& path, const std::u16string& newPath,
                                                       const std::u16string& name) {
  return requestFileOperation(MsgRenameFile, path, newPath, name);
}

JobManager::FileOperationResult JobManager::renameFolder(const std::u16string& path, const std::u16string& newPath,
                                                         const std::u16string& name) {
  return requestFileOperation(MsgRenameFolder, path, newPath, name);
}

JobManager::FileOperationResult JobManager::requestFileOperation(int32_t kind, const std::u16string& path,
                                                                 const std::u16string& newPath, const std::u16string& name) {
  // Without the manager's thread nobody would answer.
  if (!pMainThread_ || exit_) return {FileOpRefused, 0};
  MsgReqFileOperation request(kind, path, newPath, name);
  post(&request);
  request.done.wait(ThreadUtil::kInfinite);
  return request.result;
}

int32_t JobManager::checkFileOperationName(const std::u16string& path, const std::u16string& name) {
  // Directly under the volume root when nothing after the drive part ("X:\") holds a backslash.
  const size_t root = path.find(u":\\");
  const std::u16string rest = root == std::u16string::npos ? path : path.substr(root + 2);
  const bool underRoot = rest.find(u'\\') == std::u16string::npos;
  std::vector<char16_t> chars;
  switch (checkFileName(name, underRoot, chars, false)) {
    case NameOK:
      return FileOpDone;
    case NameTooLong:
      return FileOpNameTooLong;
    case NameIllegalChar:
      return FileOpIllegalChar;
    default:
      return FileOpBadName;
  }
}

void JobManager::doFileOperation(MsgReqFileOperation& request) {
  FileOperationResult result{FileOpFailed, 0};
  try {
    int32_t status = NoExecutableJob;
    {
      std::lock_guard lock(managerMutex_);
      status = status_;
    }
    if (status != NoExecutableJob && status != Suspended) {
      request.setResult({FileOpRefused, 0});
      return;
    }
    const std::u16string path = withBackslashes(request.path);
    LibDriveImpl drive;
    DWORD error = 0;
    bool done = false;
    if (request.kind == MsgCreateFolder) {
      if (const int32_t check = checkFileOperationName(path, request.name); check != FileOpDone) {
        JM_LOG(DivarLog::kInfo, kFunction, u"create folder filename chekck error=%d (%ls)", check, path.c_str());
        request.setResult({check, 0});
        return;
      }
      done = drive.makeDir(path, error) == LibDriveIf::MakeDirSuccess;
    } else if (request.kind == MsgOpenWithExplorer) {
      bool failed = false;
      if (mediaBrowser_ && mediaBrowser_(path, failed)) {
        done = !failed;
      } else {
        done = startFileManager(path);
      }
    } else {
      const std::u16string newPath = withBackslashes(request.newPath);
      if (!request.name.empty()) {
        if (const int32_t check = checkFileOperationName(newPath, request.name); check != FileOpDone) {
          JM_LOG(DivarLog::kInfo, kFunction, u"rename to filename chekck error=%d (%ls)", check, newPath.c_str());
          request.setResult({check, 0});
          return;
        }
      }
      done = drive.moveFile(path, newPath, error);
    }
    result = done ? FileOperationResult{FileOpDone, 0} : FileOperationResult{FileOpFailed, static_cast<uint32_t>(error)};
  } catch (const std::exception& e) {
    JM_LOG(DivarLog::kInfo, kFunction, u"std::exception throwed %hs", e.what());
  }
  request.setResult(result);
}
