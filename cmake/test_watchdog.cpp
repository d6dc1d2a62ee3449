// The watchdog of every test program (jov_test): a test that runs past its limit has the stacks of
// every thread of its process and of the processes it started written to the test's output, and the
// program ends, so that a hung test explains itself in the CI log within minutes instead of being killed
// silently at the end of its suite's time.
//
// Armed by the environment CTest gives each suite (cmake/JovSuites.cmake): JOV_TEST_LIMIT, the seconds
// one test may run; JOV_TEST_DEADLINE, the seconds the whole program may run (a little less than the
// suite's CTest time-out, so that the stacks are written before CTest kills the program). A program
// started by hand has neither and no watchdog.
//
// The processes a test started are its process's descendants, and every process that carries the
// program's mark in its environment (a daemon that left its parent). Each one's threads are shown with
// their kernel stacks (a program waiting in a file system shows where) and, unless a thread waits
// uninterruptibly (the debugger could not stop it), with gdb's backtrace of every thread.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMark[] = "JOV_TEST_WATCHED_BY";
// The longest gdb may take over one process (a process that will not stop is left to its kernel stacks),
// and over all of them: CTest ends the program four minutes after the watchdog's deadline.
constexpr int kDebuggerSeconds = 90;
constexpr auto kDumpTime = std::chrono::seconds(200);

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Say(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    at += static_cast<size_t>(n);
  }
}

// The fields of /proc/<pid>/stat after the command's name: [0] the state, [1] the parent.
std::vector<std::string> StatFields(const std::string& dir) {
  const std::string stat = ReadText(dir + "/stat");
  const size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field && fields.size() < 2;) fields.push_back(field);
  return fields;
}

std::vector<pid_t> Numbers(const std::string& dir) {
  std::vector<pid_t> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      const long n = std::strtol(e->d_name, &end, 10);
      if (end && *end == 0 && n > 0) out.push_back(static_cast<pid_t>(n));
    }
    closedir(d);
  }
  return out;
}

// The processes this program started: its descendants and the processes with its mark.
std::vector<pid_t> Started(pid_t self) {
  const std::string mark = std::string(kMark) + "=" + std::to_string(self);
  std::vector<std::pair<pid_t, pid_t>> parents;
  std::set<pid_t> found;
  for (pid_t pid : Numbers("/proc")) {
    if (pid == self) continue;
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::vector<std::string> fields = StatFields(dir);
    if (fields.size() == 2) parents.emplace_back(pid, static_cast<pid_t>(std::atoi(fields[1].c_str())));
    const std::string environment = ReadText(dir + "/environ");
    for (size_t at = 0; at < environment.size();) {
      const size_t end = environment.find('\0', at);
      if (environment.compare(at, (end == std::string::npos ? environment.size() : end) - at, mark) == 0) {
        found.insert(pid);
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  std::set<pid_t> tree{self};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (tree.count(parent) && tree.insert(pid).second) grew = true;
    }
  }
  tree.erase(self);
  found.insert(tree.begin(), tree.end());
  return {found.begin(), found.end()};
}

// The process's command line and each thread's state and kernel stack; false when a thread waits
// uninterruptibly.
bool ShowThreads(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string command = ReadText(dir + "/cmdline");
  for (char& c : command) {
    if (c == '\0') c = ' ';
  }
  Say("---- process " + std::to_string(pid) + ": " + command + "\n");
  bool stoppable = true;
  for (pid_t tid : Numbers(dir + "/task")) {
    const std::string task = dir + "/task/" + std::to_string(tid);
    const std::vector<std::string> fields = StatFields(task);
    const std::string state = fields.empty() ? "?" : fields[0];
    if (state == "D") stoppable = false;
    std::string name = ReadText(task + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    std::string stack = ReadText(task + "/stack");
    if (stack.empty()) stack = "  (kernel stack not readable; waits in " + ReadText(task + "/wchan") + ")\n";
    Say("thread " + std::to_string(tid) + " \"" + name + "\" state " + state + ", kernel stack:\n" + stack);
  }
  return stoppable;
}

// gdb's backtrace of every thread of the process, within kDebuggerSeconds.
void ShowBacktraces(pid_t pid) {
  const std::string target = std::to_string(pid);
  std::vector<std::string> words{"gdb", "-batch", "-nx", "-p", target,
                                 "-ex", "set pagination off",
                                 "-ex", "set print frame-arguments none",
                                 "-ex", "set print address off",
                                 "-ex", "thread apply all bt 40"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp("gdb", argv.data());
    _exit(127);
  }
  if (child < 0) return;
  const auto until = Clock::now() + std::chrono::seconds(kDebuggerSeconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      Say("(gdb did not finish within " + std::to_string(kDebuggerSeconds) + " s)\n");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) Say("(gdb could not be started)\n");
}

// Set once the watchdog bites: the test's own thread goes no further (its end or the program's exit
// would hide the hang and take the process from under the debugger).
std::atomic<bool> biting{false};
void HoldIfBiting() {
  while (biting) pause();
}

// The watch itself: it lives as long as the process (gtest deletes its listeners at the exit, which the
// watch also covers), and its thread with it.
class Watch {
 public:
  Watch(std::chrono::seconds limit, std::chrono::seconds deadline)
      : limit_(limit), programEnd_(deadline.count() > 0 ? Clock::now() + deadline : Clock::time_point::max()) {
    // gdb is this program's child: it may look at its parent where the system limits tracing to
    // descendants.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::thread([this] { Run(); }).detach();
  }
  // `what` runs from now on, for the limit.
  void Arm(const std::string& what) {
    HoldIfBiting();
    std::lock_guard lock(mutex_);
    what_ = what;
    since_ = Clock::now();
    until_ = std::min(since_ + limit_, programEnd_);
    changed_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (until_ == Clock::time_point::max()) {
        changed_.wait(lock);
        continue;
      }
      const auto until = until_;
      if (Clock::now() < until) {
        changed_.wait_until(lock, until);
        continue;
      }
      const std::string what = what_;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since_).count();
      lock.unlock();
      Bite(what, seconds);
    }
  }

  [[noreturn]] void Bite(const std::string& what, long long seconds) {
    biting = true;
    const pid_t self = getpid();
    Say("\n==== watchdog: " + what + " still runs after " + std::to_string(seconds) +
        " s, past its limit: the stacks of this program (" + std::to_string(self) +
        ") and of the processes it started follow, then the program ends\n");
    const auto until = Clock::now() + kDumpTime;
    const std::vector<pid_t> started = Started(self);
    // This program first: its threads say what the test waits for.
    if (ShowThreads(self) && Clock::now() < until) ShowBacktraces(self);
    for (pid_t pid : started) {
      if (ShowThreads(pid) && Clock::now() < until) ShowBacktraces(pid);
    }
    Say("==== watchdog: end of the stacks; " + what + " failed: it ran past its limit\n");
    for (pid_t pid : started) kill(pid, SIGKILL);
    _exit(124);
  }

  const std::chrono::seconds limit_;
  const Clock::time_point programEnd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string what_;
  Clock::time_point since_;
  Clock::time_point until_ = Clock::time_point::max();
};

// Tells the watch what runs now.
class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(Watch* watch) : watch_(watch) {}

 private:
  void OnTestProgramStart(const ::testing::UnitTest&) override { watch_->Arm("the program's start"); }
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
    watch_->Arm(std::string("the set-up of ") + suite.name());
  }
  void OnTestStart(const ::testing::TestInfo& test) override {
    watch_->Arm(std::string(test.test_suite_name()) + "." + test.name());
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    watch_->Arm(std::string("what follows ") + test.test_suite_name() + "." + test.name());
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { watch_->Arm("the program's end"); }

  Watch* const watch_;
};

long long Seconds(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::atoll(text) : 0;
}

Watch* watch = nullptr;  // never deleted

[[maybe_unused]] const bool installed = [] {
  const long long limit = Seconds("JOV_TEST_LIMIT");
  if (limit <= 0) return false;
  setenv(kMark, std::to_string(getpid()).c_str(), 1);
  std::atexit(HoldIfBiting);
  watch = new Watch(std::chrono::seconds(limit), std::chrono::seconds(Seconds("JOV_TEST_DEADLINE")));
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(watch));
  return true;
}();

}  // namespace
