// JOVService: the service as a daemon. Without a switch it runs in the foreground until SIGTERM
// (or SIGINT); "-RegServer", "-Service", "-UnregServer" (and the per-user forms) write or remove its
// registration in the machine's registry store and end.
//
// Power notices: SIGUSR1 makes the service read the power event number from the file
// "power-notice" in the machine's runtime folder (a test hook; logind's sleep notice can write it)
// and handle it as a power broadcast.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "base/machine.h"
#include "service_log.h"
#include "service_module.h"
#include "service_paths.h"
#include "stack_dump.h"

using namespace YQEServiceGlobal;

namespace {

bool Switch(const char* argument, const char* name) {
  return (argument[0] == '-' || argument[0] == '/') && strcasecmp(argument + 1, name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (Switch(a, "RegServer") || Switch(a, "RegServerPerUser")) {
      return SUCCEEDED(CYQEServiceModule::RegisterAppId(false, OwnExecutable())) ? 0 : 1;
    }
    if (Switch(a, "Service")) return SUCCEEDED(CYQEServiceModule::RegisterAppId(true, OwnExecutable())) ? 0 : 1;
    if (Switch(a, "UnregServer") || Switch(a, "UnregServerPerUser")) {
      return SUCCEEDED(CYQEServiceModule::UnregisterAppId()) ? 0 : 1;
    }
    if (Switch(a, "Dump") && i + 1 < argc) {
      const StackDumpOutcome outcome = WriteStackDump(static_cast<pid_t>(atoi(argv[i + 1])), STDOUT_FILENO);
      if (!outcome.ok) std::cerr << "JOVService: no dump of process " << argv[i + 1] << ": " << outcome.error << "\n";
      return outcome.ok ? 0 : 1;
    }
    std::cerr << "JOVService: unknown switch " << a << " (RegServer, UnregServer, Service, Dump)\n";
    return 2;
  }

  // What the service makes (its logs, the writer handlers' logs and caches) is the machine's: its owner
  // and group only. A program it starts as another user gets the usual mask back.
  umask(007);

  // The signals are taken by one thread; every other thread is started with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // A service the kernel host started stops with it (its stop request is SIGTERM, taken below); the
  // next host starts a service of its own.
  jov::EndWithKernelHost();

  CYQEServiceModule module;
  std::thread([&module, signals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      if (signal == SIGUSR1) {
        std::ifstream in(jov::RuntimeDir() / "power-notice");
        unsigned event = 0;
        if (in >> event) module.PostThreadMessage(WM_POWERBROADCAST, event, 0);
        continue;
      }
      Log(LogInfo, u"stop request (signal %d)", signal);
      module.PostThreadMessage(WM_QUIT);
      return;
    }
  }).detach();
  const int code = module.Run();
  return code == 0 ? 0 : 1;
}
