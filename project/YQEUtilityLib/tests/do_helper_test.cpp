// The do-helper pipe against a stand-in of the service on a thread of the test: the request items, every
// answer line in the log, the end command, the service missing, and a client of another account.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DoHelper.h"
#include "YQEMessagePipe.h"
#include "YQEUtilityLib.h"
#include "test_log.h"
#include "win32/synch.h"

namespace utillib_test {
namespace {

using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::VariableData>;

// The service's side: waits for the event, connects, records the items it receives, answers each
// command 1 or 2 with `lines` (or with `rawAnswer` items when given), until the command 0.
class ServiceStandIn {
 public:
  ServiceStandIn(bool divar, std::vector<std::string> lines) {
    event_ = CreateEventW(nullptr, FALSE, FALSE,
                          divar ? u"Global\\YqeDoHelperFromFilerEvent" : u"Global\\YqeDoHelperFromUtilityEvent");
    thread_ = std::thread([this, divar, lines = std::move(lines)] {
      WaitForSingleObject(event_, INFINITE);
      Pipe pipe(Pipe::Client, divar ? "\\\\.\\pipe\\JOV_Do_Helper_Filer_Pipe" : "\\\\.\\pipe\\JOV_Do_Helper_Utility_Pipe",
                256);
      try {
        pipe.createPipe(0x10000);
        for (;;) {
          std::vector<char> item = Receive(pipe);
          items_.push_back(item);
          uint32_t command = 0;
          std::memcpy(&command, item.data(), std::min<size_t>(4, item.size()));
          if (command == 0) break;
          if (command == 1) {
            items_.push_back(Receive(pipe));
            items_.push_back(Receive(pipe));
          }
          SendNumber(pipe, static_cast<uint32_t>(lines.size()));
          for (const std::string& line : lines) {
            SendNumber(pipe, static_cast<uint32_t>(line.size()));
            YQEUtilityIF::VariableData data{static_cast<uint32_t>(line.size()), const_cast<char*>(line.data())};
            bool stopped = false;
            pipe.send(data, stopped);
          }
        }
      } catch (const Pipe::QueueExceprion&) {
      }
    });
  }
  ~ServiceStandIn() {
    if (thread_.joinable()) thread_.join();
    CloseHandle(event_);
  }
  // The items received, in order, once the exchange ended.
  std::vector<std::vector<char>> items() {
    thread_.join();
    return items_;
  }

 private:
  static std::vector<char> Receive(Pipe& pipe) {
    std::vector<char> bytes(0x10000);
    YQEUtilityIF::VariableData data{static_cast<uint32_t>(bytes.size()), bytes.data()};
    bool stopped = false;
    pipe.receive(data, stopped);
    bytes.resize(data.size);
    return bytes;
  }
  static void SendNumber(Pipe& pipe, uint32_t value) {
    YQEUtilityIF::VariableData data{4, &value};
    bool stopped = false;
    pipe.send(data, stopped);
  }

  HANDLE event_;
  std::thread thread_;
  std::vector<std::vector<char>> items_;
};

std::vector<char> Number(uint32_t value) {
  std::vector<char> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

TEST(DoHelperPipe, ProcessCheckSendsThePathAndLogsEveryLine) {
  ServiceStandIn service(false, {"JOVUtility_Helper: 2 processes", "", "pid 42 holds it"});
  LogTail log;
  const std::u16string path = u"C:\\ProgramData\\a.nfo";  // 20 characters
  YqeUtilityLib::processCheck(path, false);
  const auto items = service.items();
  ASSERT_EQ(items.size(), 4u) << log.text();
  EXPECT_EQ(items[0], Number(1));
  EXPECT_EQ(items[1], Number(20));
  EXPECT_EQ(items[2], std::vector<char>(reinterpret_cast<const char*>(path.data()),
                                        reinterpret_cast<const char*>(path.data()) + 40));
  EXPECT_EQ(items[3], Number(0));
  const std::string text = log.text();
  EXPECT_NE(text.find("JOVUtility_Helper: 2 processes"), std::string::npos) << text;
  EXPECT_NE(text.find("pid 42 holds it"), std::string::npos) << text;
  EXPECT_NE(text.find("connected"), std::string::npos);
}

TEST(DoHelperPipe, TheDivarPipeAndAnEmptyAnswer) {
  ServiceStandIn service(true, {});
  LogTail log;
  YqeUtilityLib::YQEUtility::diskpartLogOutput(true);
  const auto items = service.items();
  EXPECT_EQ(items, (std::vector<std::vector<char>>{Number(2), Number(0)})) << log.text();
  EXPECT_NE(log.text().find("JOV_Do_Helper_Filer_Pipe"), std::string::npos);
}

TEST(DoHelperPipe, WithoutTheServiceOneLineAndReturn) {
  LogTail log;
  YqeUtilityLib::diskpartLogOutput(false);
  EXPECT_TRUE(log.contains("--- OpenEventW(Global\\YqeDoHelperFromUtilityEvent)  error[")) << log.text();
}

// The service's account made another one than the test's: the test's client is then a stranger.
TEST(DoHelperPipe, AClientOfAnotherAccountIsRefused) {
  ServiceStandIn service(false, {"secret line"});
  LogTail log;
  const uint32_t serviceUid = YqeUtilityLib::doHelperServiceUid();
  YqeUtilityLib::doHelperServiceUid() = getuid() + 1;
  YqeUtilityLib::diskpartLogOutput(false);
  YqeUtilityLib::doHelperServiceUid() = serviceUid;
  EXPECT_TRUE(service.items().empty());
  EXPECT_TRUE(log.contains("is not the service's account")) << log.text();
  EXPECT_FALSE(log.contains("secret line"));
}

}  // namespace
}  // namespace utillib_test
