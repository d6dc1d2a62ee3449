// A program that logs like a deliverable, for the multi-process tests. Arguments are name=value:
//   mode=write (default) or hold   hold: take the profile's log lock, print "held", wait to be killed
//   kind=<program kind>            tz=<POSIX time zone>
//   start=YYYY-MM-DDThh:mm:ss.mmm  local time of the first line (the clock is a test clock)
//   step=<100 ns ticks>            clock advance after each line
//   lines=<count>  tag=<text>  pad=<characters of padding>  levels=<level,level,...> (cycled)
//   levelword= maxnum= maxsize=    limits handed in with setLogConfig (the Divar's way)
//   prefix=<drive letter>          the process prefix of the lines
//   deleteafter=<n>                delete the log files after line n
//   threads=<count>                write from that many threads, thread t with the tag <tag><t>
//   bootid=<file>                  where the log lock reads the boot's identity from
// The program also checks that the kind cannot change once lines are written (exit code 3), and logs
// one more line after the logger has shut down, which must not be written.
// Line i reads "<tag> <i, six digits> <pad x's>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "logger/log_file_manager.h"

namespace {

int64_t parseLocalTime(const std::string& text) {
  TIME_FIELDS f{};
  int year, month, day, hour, minute, second, millis;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second, &millis) != 7) {
    std::fprintf(stderr, "bad start time %s\n", text.c_str());
    std::exit(2);
  }
  f.Year = static_cast<SHORT>(year);
  f.Month = static_cast<SHORT>(month);
  f.Day = static_cast<SHORT>(day);
  f.Hour = static_cast<SHORT>(hour);
  f.Minute = static_cast<SHORT>(minute);
  f.Second = static_cast<SHORT>(second);
  f.Milliseconds = static_cast<SHORT>(millis);
  int64_t local = 0;
  jov::FieldsToTime(f, &local);
  return jov::LocalTimeToSystemTime(local);
}

void logAfterShutDown() { DRULLogger::writeLog(1, 2, 1, nullptr, nullptr, 0, u"AFTER SHUT-DOWN"); }

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    args[arg.substr(0, eq)] = eq == std::string::npos ? "" : arg.substr(eq + 1);
  }
  auto number = [&](const char* name, long long fallback) {
    return args.count(name) ? std::stoll(args[name]) : fallback;
  };

  // Registered before the logger's own exit hook, so it runs after it.
  std::atexit(logAfterShutDown);
  if (args.count("tz")) jov::SetTimeZoneForTests(args["tz"].c_str());
  if (args.count("bootid")) DRULLogger::CrossProcessLock::setBootIdFile(args["bootid"]);
  DRULLogger::setProgramKind(static_cast<int>(number("kind", 0)));
  DRULLogger::LogConfig config;
  config.levelWord = static_cast<uint32_t>(number("levelword", config.levelWord));
  config.MaxLogFileNum = static_cast<uint32_t>(number("maxnum", config.MaxLogFileNum));
  config.MaxLogFileSize = static_cast<uint32_t>(number("maxsize", config.MaxLogFileSize));
  DRULLogger::setLogConfig(config);

  if (args.count("prefix")) DRULLogger::setProcessPrefix(static_cast<WCHAR>(args["prefix"][0]));

  if (args["mode"] == "hold") {
    DRULLogger::LogFileManager::getInstance()->crossProcessLock().lock();
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) pause();
  }

  std::unique_ptr<jov::ManualClock> clock;
  if (args.count("start")) clock = std::make_unique<jov::ManualClock>(parseLocalTime(args["start"]));
  std::vector<int> levels;
  std::stringstream levelList(args.count("levels") ? args["levels"] : "2");
  for (std::string level; std::getline(levelList, level, ',');) levels.push_back(std::stoi(level));
  const std::string tag = args["tag"];
  const std::string pad(static_cast<size_t>(number("pad", 0)), 'x');
  const long long lines = number("lines", 1);
  const long long step = number("step", 0);
  const long long deleteAfter = number("deleteafter", -1);
  auto writeLines = [&](const std::string& lineTag) {
    for (long long i = 0; i < lines; ++i) {
      DRULLogger::writeLog(1, levels[i % levels.size()], 1, u"C:\\work\\src\\writer.cpp", u"run", 10,
                           u"%hs %06d %hs", lineTag, static_cast<int>(i), pad);
      if (clock) clock->Advance(step);
      if (i == deleteAfter) {
        const auto folder = DRULLogger::hostPath(DRULLogger::LogFileManager::getInstance()->folder());
        for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path());
      }
    }
  };
  const long long threads = number("threads", 1);
  if (threads == 1) {
    writeLines(tag);
  } else {
    std::vector<std::thread> writers;
    for (long long t = 0; t < threads; ++t) writers.emplace_back(writeLines, tag + std::to_string(t));
    for (std::thread& writer : writers) writer.join();
  }
  return DRULLogger::setProgramKind(static_cast<int>(number("kind", 0))) ? 3 : 0;
}
