#include "BLXKKZE/BLXKKZEAPI/FileEngine.h"

#include <mutex>
#include <utility>

namespace BLXKKZE {
namespace {

std::mutex factoryLock;
FileEngineFactory& installed() {
  static FileEngineFactory factory = defaultFileEngineFactory();
  return factory;
}

}  // namespace

void setFileEngineFactory(FileEngineFactory factory) {
  std::lock_guard guard(factoryLock);
  installed() = std::move(factory);
}

std::shared_ptr<FileEngine> createFileEngine(const std::u16string& root, int openMode, std::shared_ptr<OBase> volume,
                                             bool userFile) {
  FileEngineFactory factory;
  {
    std::lock_guard guard(factoryLock);
    factory = installed();
  }
  if (!factory) return nullptr;
  return factory(root, openMode, std::move(volume), userFile);
}

}  // namespace BLXKKZE
