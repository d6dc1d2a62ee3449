// Programs a road test starts beside the writer handler and talks to while they run: their standard
// output read line by line, their standard input written, their end waited for or forced.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace writer_testing {

// A program started by the test; `in` is -1 when its standard input is not a pipe.
struct Child {
  pid_t pid = 0;
  FILE* out = nullptr;
  int in = -1;

  // Starts `program` with the machine's environment; with `input` its standard input is a pipe.
  static Child Spawn(const std::string& program, const std::vector<std::string>& args, bool input = false) {
    Child child;
    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return child;
    if (input && pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) child.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (input) close(in[0]);
    child.out = fdopen(out[0], "r");
    child.in = in[1];
    return child;
  }

  // The next line the program printed; empty once its output ended.
  std::string Line() const {
    char line[512] = {};
    return out && fgets(line, sizeof line, out) ? std::string(line) : std::string();
  }
  // Sends a line to its standard input.
  void Send(const std::string& line) const {
    if (in >= 0) (void)!write(in, (line + "\n").data(), line.size() + 1);
  }
  // Closes its input, reads what it still prints, and waits for its end: the exit status, -1 when a
  // signal ended it.
  int Wait(std::string* rest = nullptr) {
    if (in >= 0) close(in);
    in = -1;
    std::string text;
    for (std::string line; !(line = Line()).empty();) text += line;
    if (rest) *rest = text;
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    pid = 0;
    if (out) fclose(out);
    out = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// A python3 program (run with -c, then the source and target folders) that copies f0.bin .. f<files-1>.bin
// into a new target folder, each written, fsynced and closed, and prints "ok <name>" once all three
// succeeded or "failed <name> <errno name>".
inline std::string FsyncCopier(int files) {
  return "import errno, os, sys\n"
         "source, target = sys.argv[1], sys.argv[2]\n"
         "os.makedirs(target)\n"
         "for i in range(" + std::to_string(files) + "):\n"
         "    name = 'f%d.bin' % i\n"
         "    data = open(os.path.join(source, name), 'rb').read()\n"
         "    try:\n"
         "        fd = os.open(os.path.join(target, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
         "        try:\n"
         "            os.write(fd, data)\n"
         "            os.fsync(fd)\n"
         "        finally:\n"
         "            os.close(fd)\n"
         "        print('ok', name, flush=True)\n"
         "    except OSError as e:\n"
         "        print('failed', name, errno.errorcode.get(e.errno, e.errno), flush=True)\n";
}

// Starts road_writer (`writer`, its path) on E:\<name>: a 4 MiB file of the seed's pattern in 1 MiB
// requests, one at a time; returns once the first request was written, the file still open.
inline Child StartStepWriter(const std::string& writer, const std::string& name, uint32_t seed) {
  constexpr size_t kMiB = 1048576;
  Child child = Child::Spawn(writer, {"E:\\" + name, std::to_string(4 * kMiB), std::to_string(seed), std::to_string(kMiB), "step"},
                             true);
  EXPECT_EQ(child.Line(), "at 1048576\n");
  return child;
}

// What one program of a shell's pass said: its exit status and its error output on one line ('|' for
// its line ends).
struct Answer {
  int status = -1;
  std::string error;
};
using Answers = std::map<std::string, Answer>;

// The start of a shell script whose `run <what> <program> <args>...` lines each print one answer line:
// "<what> <status> <error output>".
inline constexpr const char* kAnswerLines =
    "run() { what=$1; shift; error=$(\"$@\" 2>&1 >/dev/null); status=$?; echo \"$what $status\" $(echo \"$error\" | tr '\\n' '|'); }\n";

// The answers of such a script's output, by what each line names.
inline Answers ReadAnswers(const std::string& out) {
  Answers answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what;
    Answer answer;
    words >> what >> answer.status;
    std::getline(words, answer.error);
    answers[what] = answer;
  }
  return answers;
}

}  // namespace writer_testing
