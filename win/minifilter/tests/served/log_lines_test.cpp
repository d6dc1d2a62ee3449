// The minifilter's log as a user sends it: the daily file's header, each line's routine and source line,
// the query answers' class lines, the short volume lines, the pool and process-name helpers' lines.
#include <fstream>
#include <regex>

#include "kernel/ex.h"
#include "rwkfsctl.h"
#include "served_road_fixture.h"

using namespace jov::jovmf;

namespace {

struct MfLine {
  char level;
  std::string routine;
  int line;
  std::string message;
};

// The source of the minifilter, line by line (the first line is [0]).
std::vector<std::string> SourceLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Logs(const std::string& line) {
  return line.find("LOG(") != std::string::npos || line.find("MfLog(") != std::string::npos;
}
bool EndsStatement(const std::string& line) { return !line.empty() && line.back() == ';'; }

// Whether line `number` (from 1) is a line of a statement that logs. A statement over several lines
// is numbered by the compiler's rule: its first line (gcc) or its last (clang).
bool InLogStatement(const std::vector<std::string>& lines, int number) {
  if (number < 1 || static_cast<size_t>(number) > lines.size()) return false;
  for (int k = number; k >= 1 && k > number - 8; --k) {
    if (k < number && EndsStatement(lines[k - 1])) return false;
    if (Logs(lines[k - 1])) return true;
  }
  return false;
}

// The lines of the only statement of the filter's source file that holds the text: its first and its
// last; {0, 0} when none or several do.
std::pair<int, int> StatementOf(const char* file, const std::string& text) {
  const auto lines = SourceLines(std::filesystem::path(JOVMF_SOURCE_DIR) / file);
  std::pair<int, int> found{0, 0};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) == std::string::npos) continue;
    if (found.first) return {0, 0};
    size_t end = i;
    while (end + 1 < lines.size() && !EndsStatement(lines[end])) ++end;
    found = {static_cast<int>(i + 1), static_cast<int>(end + 1)};
  }
  return found;
}

class LogLinesTest : public ServedRoadFixture {
 protected:
  // Unloads the filter, which writes out its log, and reads the daily file: its header, its lines
  // ("[L] [time] [E:context][Routine](line):message") and every line whole after its time stamp.
  std::vector<MfLine> StopAndReadLog(std::string* header, std::vector<std::string>* whole = nullptr) {
    UnloadFilter(true);
    std::vector<MfLine> lines;
    const std::regex prefixed(R"(^\[(.)\] \[[^\]]*\] \[[^\]]*\]\[([^\]]*)\]\((-?\d+)\):(.*)$)");
    const std::regex stamped(R"(^\[(.)\] \[[^\]]*\] (.*)$)");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
      if (entry.path().filename().string().rfind("JOVMF_", 0) != 0) continue;
      ++files;
      std::istringstream in(ReadText(entry.path()));
      bool first = true;
      for (std::string text; std::getline(in, text);) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (first) {
          *header = text;
          first = false;
          continue;
        }
        std::smatch m;
        if (whole && std::regex_match(text, m, stamped)) whole->push_back(m[1].str() + " " + m[2].str());
        if (std::regex_match(text, m, prefixed)) lines.push_back({m[1].str()[0], m[2], std::stoi(m[3]), m[4]});
      }
    }
    EXPECT_EQ(files, 1);
    return lines;
  }
  static const MfLine* Find(const std::vector<MfLine>& lines, const std::string& message) {
    for (const MfLine& line : lines) {
      if (line.message == message) return &line;
    }
    return nullptr;
  }
  // The line is there, of its level and routine, numbered by the statement that holds `source`.
  static void ExpectLine(const std::vector<MfLine>& lines, const std::string& message, char level,
                         const std::string& routine, const char* file, const std::string& source) {
    const MfLine* line = Find(lines, message);
    ASSERT_NE(line, nullptr) << message;
    EXPECT_EQ(line->level, level) << message;
    EXPECT_EQ(line->routine, routine) << message;
    const auto [first, last] = StatementOf(file, source);
    EXPECT_GT(first, 0) << source;
    EXPECT_TRUE(line->line == first || line->line == last) << message << " at " << line->line;
  }
};

TEST_F(LogLinesTest, TheHeaderNamesTheFilterAndEveryLineTheSourceLineThatWroteIt) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\asked.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  ASSERT_EQ(WriteAt(file, 0, Pattern(5000, 1)), STATUS_SUCCESS);
  alignas(8) UCHAR buffer[512] = {};
  const std::pair<FILE_INFORMATION_CLASS, const char*> answered[] = {
      {FileBasicInformation, "FileBasicInformation Start"},
      {FileStandardInformation, "FileStandardInformation Start"},
      {FileInternalInformation, "FileInternalInformation Start"},
      {FileEaInformation, "FileEaInformation Start"},
      {FileNameInformation, "FileNameInformation Start"},
      {FilePositionInformation, "FilePositionInformation Start"},
      {FileAllInformation, "FileAllInformation Start"},
      {FileNetworkOpenInformation, "FileNetworkOpenInformation Start"},
      {FileAttributeTagInformation, "FileAttributeTagInformation Start"},
  };
  for (const auto& [cls, line] : answered) EXPECT_EQ(Query(file, cls, buffer, sizeof(buffer)), STATUS_SUCCESS) << line;
  EXPECT_EQ(Query(file, FileStreamInformation, buffer, sizeof(buffer)), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Query(file, static_cast<FILE_INFORMATION_CLASS>(28), buffer, sizeof(buffer)), STATUS_INVALID_PARAMETER);
  {
    jov::kernel::CallerProcess caller(kProgram);
    ZwClose(file);
  }

  std::string header;
  const std::vector<MfLine> lines = StopAndReadLog(&header);
  EXPECT_TRUE(std::regex_match(header, std::regex(R"(#Date=\d{4}/\d{2}/\d{2}, Source=jovmf, Version=5,5,3,10)"))) << header;
  for (const auto& [cls, text] : answered) {
    ExpectLine(lines, text, 'D', "DrulmfQueryFileInformation", "served_callbacks.cpp", "u\"%ws\", start");
  }
  for (const char* unsupported : {"FileStreamInformation", "FileCompressionInformation"}) {
    const std::string text = std::string(unsupported) + " set status=STATUS_INVALID_PARAMETER";
    ExpectLine(lines, text, 'E', "DrulmfQueryFileInformation", "served_callbacks.cpp", "u\"" + text);
  }
  ExpectLine(lines, "Function End status = C000000D", 'D', "DrulmfQueryFileInformation", "served_callbacks.cpp",
             "u\"Function End status = %08X\", status);");

  // Whatever the routine, its line number is that of a statement of the filter that logs.
  std::map<std::string, std::vector<std::string>> sources;
  for (const auto& entry : std::filesystem::directory_iterator(JOVMF_SOURCE_DIR)) {
    sources[entry.path().filename().string()] = SourceLines(entry.path());
  }
  ASSERT_GT(lines.size(), 20u);
  for (const MfLine& line : lines) {
    bool logs = false;
    for (const auto& [name, text] : sources) logs = logs || InLogStatement(text, line.line);
    EXPECT_TRUE(logs) << "[" << line.routine << "](" << line.line << "):" << line.message;
  }
}

// An allocation that records the flags it was asked for.
ULONG64 g_flagsAsked = 0;
PVOID RecordingAllocatePool2(POOL_FLAGS flags, SIZE_T size, ULONG tag) {
  g_flagsAsked = flags;
  return ExAllocatePool2(flags, size, tag);
}

TEST_F(LogLinesTest, VolumeLinesPoolAndProcessNamesWriteTheirLines) {
  StartSession();
  // A short line of the volume: its first 127 characters; no memory for it, a line that says so.
  DRULMF_INSTANCE_CONTEXT context{};
  context.DriveLetter = u'E';
  RwkmfrUtilLog(&context, 'I', u"%ws", std::u16string(200, u'x').c_str());
  jov::PoolFailAllocation(jov::PoolTag("JltU"), 1);
  RwkmfrUtilLog(&context, 'I', u"never written");
  jov::PoolClearFailures();

  // Pool: the classic allocation without the newer routine, the newer routine's flags with it.
  const ULONG tag = jov::PoolTag("JtsT");
  jov::MmRegisterSystemRoutine(u"ExAllocatePool2", nullptr);
  DrulmfResolvePoolRoutines();
  PVOID block = jov::jovmf::MyAllocatePool(POOL_FLAG_NON_PAGED | POOL_FLAG_CACHE_ALIGNED, 16, tag);
  ASSERT_NE(block, nullptr);
  jov::jovmf::MyFreePoolWithTag(block, tag);
  jov::MmRegisterSystemRoutine(u"ExAllocatePool2", reinterpret_cast<PVOID>(&RecordingAllocatePool2));
  DrulmfResolvePoolRoutines();
  const struct {
    ULONG type;
    ULONG64 flags;
  } types[] = {{0, 64}, {0x10, 96}, {1, 256}, {0x11, 288}, {5, 0}, {0x15, 32}};
  for (const auto& [type, flags] : types) {
    g_flagsAsked = ~0ull;
    block = MyAllocatePoolEx(static_cast<POOL_TYPE>(type), 16, tag);
    EXPECT_EQ(g_flagsAsked, flags) << type;
    // Flags without a pool kind are refused by the newer routine.
    EXPECT_EQ(block != nullptr, flags != 0 && flags != 32) << type;
    if (block) jov::jovmf::MyFreePoolWithTag(block, tag);
  }
  block = jov::jovmf::MyAllocatePool(POOL_FLAG_PAGED | POOL_FLAG_CACHE_ALIGNED, 16, tag);
  EXPECT_EQ(g_flagsAsked, POOL_FLAG_PAGED | POOL_FLAG_CACHE_ALIGNED);
  jov::jovmf::MyFreePoolWithTag(block, tag);
  jov::MmRegisterSystemRoutine(u"ExAllocatePool2", reinterpret_cast<PVOID>(&ExAllocatePool2));
  DrulmfResolvePoolRoutines();

  // Process names: the system process and a process without an image get a name all the same; a
  // program its last component or its whole path, cut at the room given.
  const auto name = [](bool whole, ULONG room = 200) {
    char16_t text[100] = {};
    ULONG size = room;
    EXPECT_EQ(RwkfsrGetProcessName(nullptr, reinterpret_cast<PUCHAR>(text), &size, whole), STATUS_SUCCESS);
    return std::u16string(text, size / 2);
  };
  EXPECT_EQ(name(false), u"System process");
  {
    jov::kernel::CallerProcess caller(jov::kernel::ProcessIdentity{4400, u"", false, true, 40});
    EXPECT_EQ(name(true), u"fail to get");
  }
  {
    jov::kernel::CallerProcess caller(kProgram);
    EXPECT_EQ(name(false), u"editor.exe");
    EXPECT_EQ(name(true), u"\\Device\\HarddiskVolume1\\apps\\editor.exe");
    EXPECT_EQ(name(false, 9), u"edit");
    // The image path into a string too short for it: the bytes it needs.
    WCHAR room[8];
    UNICODE_STRING path{0, sizeof(room), room};
    EXPECT_EQ(GetProcessImageName(&path), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(path.Length, 80);  // 39 characters and the terminating zero
    WCHAR enough[40];
    path = {0, sizeof(enough), enough};
    ASSERT_EQ(GetProcessImageName(&path), STATUS_SUCCESS);
    EXPECT_EQ(jov::View(path), u"\\Device\\HarddiskVolume1\\apps\\editor.exe");
  }
  // A program that never entered exclusive access asks to leave it: refused, with its name.
  EXPECT_EQ(Control(kProgram, volume_, RWKFSCTL_EXIT_EXCLUSIVE_ACCESS_MODE), STATUS_UNSUCCESSFUL);

  std::string header;
  std::vector<std::string> whole;
  const std::vector<MfLine> lines = StopAndReadLog(&header, &whole);
  EXPECT_NE(std::find(whole.begin(), whole.end(), "I E: " + std::string(127, 'x')), whole.end());
  for (const std::string& line : whole) EXPECT_EQ(line.find("never written"), std::string::npos);
  ExpectLine(lines, "RwkmfrUtilLog tmpBuffer Allocate Failed.", 'E', "RwkmfrUtilLog", "util.cpp",
             "u\"RwkmfrUtilLog tmpBuffer");
  ExpectLine(lines, "Unknown PoolFlags =72", 'I', "MyAllocatePool", "pool.cpp", "u\"Unknown PoolFlags");
  ExpectLine(lines, "Unknown PoolType =5", 'I', "MyAllocatePoolEx", "pool.cpp", "u\"Unknown PoolType");
  EXPECT_NE(Find(lines, "Unknown PoolType =21"), nullptr);
  ExpectLine(lines, "return STATUS_BUFFER_OVERFLOW MaximumLength=16 , bufferLength=80", 'E', "GetProcessImageName",
             "process_name.cpp", "u\"return STATUS_BUFFER_OVERFLOW");
  ExpectLine(lines, "<FS>EXIT_EXCLUSIVE_ACCESS_MODE by Process=editor.exe PID=1068 (Status=C0000001)", 'E',
             "DrulmfPreFileSystemControl", "fsctl.cpp", "u\"<FS>EXIT_EXCLUSIVE_ACCESS_MODE by Process=");
}

}  // namespace
