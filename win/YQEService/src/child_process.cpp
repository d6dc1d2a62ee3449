#include "child_process.h"

#include <sys/wait.h>

#include "base/text.h"
#include "service_log.h"

namespace YQEServiceGlobal {

std::shared_ptr<Child> StartServiceChild(const ChildOptions& options, int* error) {
  ChildOptions logged = options;
  const std::u16string name = jov::Utf8ToUtf16(options.what.empty() && !options.argv.empty() ? options.argv[0]
                                                                                            : options.what);
  logged.ended = [name, ended = options.ended](pid_t pid, int status) {
    if (WIFSIGNALED(status)) {
      Log(LogInfo, u"%ls(pid=%d) ended by signal %d", name.c_str(), static_cast<int>(pid), WTERMSIG(status));
    } else {
      Log(LogInfo, u"%ls(pid=%d) ended with exit code %d", name.c_str(), static_cast<int>(pid), WEXITSTATUS(status));
    }
    if (ended) ended(pid, status);
  };
  return jov::win32::StartChild(logged, error);
}

}  // namespace YQEServiceGlobal
