// The Divar's test program (JOVFiler) run as a child of the test: one command line in, one answer
// line out.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testsupport/build_paths.h"

namespace divar_testing {

class FilerProcess {
 public:
  FilerProcess() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string path = (std::filesystem::path(JOV_STAND_IN_DIR) / "JOVFiler").string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = fdopen(in[1], "w");
    output_ = fdopen(out[0], "r");
  }
  ~FilerProcess() {
    if (input_) fclose(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (output_) fclose(output_);
  }
  FilerProcess(const FilerProcess&) = delete;
  FilerProcess& operator=(const FilerProcess&) = delete;

  // Sends one command and returns its answer line (empty when the program has ended).
  std::string Ask(const std::string& command) {
    if (!input_ || !output_) return {};
    fprintf(input_, "%s\n", command.c_str());
    fflush(input_);
    char line[4096];
    if (!fgets(line, sizeof line, output_)) return {};
    std::string answer(line);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

 private:
  pid_t pid_ = -1;
  FILE* input_ = nullptr;
  FILE* output_ = nullptr;
};

}  // namespace divar_testing
