#include "CartridgeFileOperations.h"

#include <mutex>

namespace CartridgeFileOperations {
namespace {

struct Installed {
  std::mutex mutex;
  Handler handler;
};

Installed& installed() {
  static Installed* instance = new Installed;
  return *instance;
}

Result run(Operation operation, const std::u16string& path, const std::u16string& newPath, const std::u16string& name) {
  Handler handler;
  {
    std::lock_guard lock(installed().mutex);
    handler = installed().handler;
  }
  return handler ? handler(operation, path, newPath, name) : Result{};
}

}  // namespace

void setHandler(Handler handler) {
  std::lock_guard lock(installed().mutex);
  installed().handler = std::move(handler);
}

Result createFolder(const std::u16string& path, const std::u16string& name) {
  return run(Operation::CreateFolder, path, {}, name);
}
Result renameFile(const std::u16string& oldPath, const std::u16string& newPath, const std::u16string& name) {
  return run(Operation::RenameFile, oldPath, newPath, name);
}
Result renameFolder(const std::u16string& oldPath, const std::u16string& newPath, const std::u16string& name) {
  return run(Operation::RenameFolder, oldPath, newPath, name);
}
Result move(const std::u16string& source, const std::u16string& destination) {
  return run(Operation::Move, source, destination, {});
}

}  // namespace CartridgeFileOperations
