// Power cuts on the real road: a small copy job (road_copy: a folder, files small and of a few RUBs,
// each closed, one flushed first) runs through the minifilter and the writer handler while the unit
// loses its power after its Nth write. The machine then stops as a crash does (the writer handler is
// killed, nothing more reaches the disc), and a new machine boots on the same root with the unit
// powered again. Each point must hold: the volume mounts as this system's file system, every file
// whose close the writer handler confirmed (its data and metadata on the disc) reads back exact, no
// other file holds bytes it was not given (absent, or a clean prefix of its bytes), the files that
// were on the cartridge before are intact, and the cartridge takes a new file through the road.
//
// The writing program's own CloseHandle always succeeds, as a Win32 close does, so the confirmation
// is read from the writer handler's operation log; the sweep counts the closes the program was told
// succeeded that the writer handler did not confirm.
//
// A clean run of the job counts the unit's writes W first. The short sweep tries every point when W
// is small and a spread otherwise; JOV_POWER_CUT_FULL=1 tries every point of the small job and a
// spread over a larger one (scripts/power-cut.sh), and prints "power-cut: <job> W <w> tried <n> held
// <m> ..."; JOV_POWER_CUT_POINT=<n> tries that point alone.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "road_fixture.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"

namespace {

using namespace writer_testing;

struct JobFile {
  std::string name;
  size_t size;
  uint32_t seed;
  bool flush = false;
};

// What the cartridge holds before the job, in its root.
const std::vector<std::pair<std::u16string, std::string>> kKept = {{u"kept.txt", "kept before the job\n"},
                                                                   {u"kept.bin", std::string(70000, 'k')}};

constexpr size_t kRub = 65536;

class PowerCut : public RoadFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(PrepareRoadSettings());
  }
  void TearDown() override {
    KillHandler();
    HaltRoad();
    if (HasFailure() && !logsPrinted_) PrintLogs();
    HostFixture::TearDown();
  }

  // A new cartridge in unit0 for the next point, and none of the machine's local state of the last.
  void FreshCartridge() {
    std::error_code error;
    if (!cartridge_.empty()) std::filesystem::remove_all(jov::emu::CartridgePath(cartridge_), error);
    cartridge_ = "cut" + std::to_string(++cartridges_);
    if (smallDiscs_) {
      MakeSmallDiscCartridge(cartridge_);
    } else {
      MakeFilesCartridge(cartridge_, kKept);
    }
    MakeUnit("unit0", "ZV000042", cartridge_);
    for (const char* folder : {"fscache", "cache/LocalCache", "cache/writer", "logs"}) {
      const auto path = machine_.root() / "c" / folder;
      std::filesystem::remove_all(path, error);
      std::filesystem::create_directories(path);
    }
  }
  jov::emu::EmulatedDrive& Drive() {
    auto* unit = dynamic_cast<jov::storage::EmulatedUnit*>(&jov::storage::UnitOf(machineKernel_->units().at(0).device));
    return unit->drive();
  }
  // Write commands the unit carried out, in order, as the journal holds them.
  std::vector<jov::emu::JournalEntry> Writes() {
    std::vector<jov::emu::JournalEntry> writes;
    const jov::emu::Journal journal = Drive().journal();
    for (const auto& e : journal.entries()) {
      const bool write = e.opcode() == 0x2A || e.opcode() == 0xAA || e.opcode() == 0x2E;
      if (write && e.transportError == 0 && e.status == 0) writes.push_back(e);
    }
    return writes;
  }

  // The writes the unit carried out before it first loaded another disc; all of them when it did not.
  uint32_t WritesBeforeADiscLoad() {
    uint32_t writes = 0;
    const jov::emu::Journal journal = Drive().journal();
    for (const auto& e : journal.entries()) {
      if (e.status != 0 || e.transportError != 0) continue;
      if (e.opcode() == 0xA6 && (e.cdb[4] & 0x03) == 0x03) break;
      if (e.opcode() == 0x2A || e.opcode() == 0xAA || e.opcode() == 0x2E) ++writes;
    }
    return writes;
  }

  struct Outcome {
    bool served = false;  // the writer handler served a session
    bool cut = false;     // the power went
    std::set<std::string> reported;   // closes the program was told succeeded
    std::set<std::string> confirmed;  // closes the writer handler confirmed (data and metadata on the disc)
    std::vector<jov::emu::JournalEntry> writes;  // the unit's writes from the handler's start (a clean run)
    uint32_t writesBeforeMove = 0;  // of those, the writes before the unit loaded another disc (a clean run)
    std::string text;     // what the job printed
  };
  // The files whose close the writer handler confirmed, from its operation log: "Creating the file
  // started. File: <name> ... Handle: <h>" names a handle, "Closing the file finished. Handle: <h>
  // Size: <n> FsSync: Yes" confirms it.
  std::set<std::string> ConfirmedCloses() {
    std::map<std::string, std::string> names;
    std::set<std::string> confirmed;
    auto field = [](const std::string& line, const std::string& key) {
      const size_t at = line.find(key);
      if (at == std::string::npos) return std::string();
      const size_t start = at + key.size();
      return line.substr(start, line.find(' ', start) - start);
    };
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.root() / "c" / "logs", error)) {
      if (!entry.path().filename().string().starts_with("JOVSVC")) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("Creating the file started.") != std::string::npos) {
          names[field(line, "Handle: ")] = field(line, "File: ");
        } else if (line.find("Closing the file finished.") != std::string::npos && line.find("FsSync: Yes") != std::string::npos) {
          const auto name = names.find(field(line, "Handle: "));
          if (name != names.end()) confirmed.insert(name->second);
        }
      }
    }
    return confirmed;
  }

  // Runs the job on a fresh cartridge; the unit loses its power after `cutAfter` writes (0: never).
  // A clean run ends the session as the filter's unload does; a cut one ends as a crash.
  Outcome RunJob(const std::vector<JobFile>& job, uint32_t cutAfter) {
    Outcome outcome;
    FreshCartridge();
    BootRoad();
    Drive().ClearJournal();
    if (cutAfter) {
      jov::emu::Fault fault;
      fault.kind = jov::emu::FaultKind::kPowerLoss;
      fault.after = cutAfter;
      Drive().AddFault(fault);
    }
    outcome.served = LaunchHandler().empty();
    if (outcome.served) {
      std::vector<std::string> args{"E:\\job", std::to_string(kRub / 2)};
      for (const auto& f : job)
        args.push_back(f.name + ":" + std::to_string(f.size) + ":" + std::to_string(f.seed) + (f.flush ? ":flush" : ""));
      const WatchedRun run = Watched(Bin("road_copy"), args, jobSeconds_);
      for (const auto& line : run.lines) {
        outcome.text += line + "\n";
        if (line.starts_with("closed ")) outcome.reported.insert(line.substr(7));
      }
      if (run.timedOut) outcome.text += "(the job did not end)\n";
    }
    outcome.cut = !Drive().poweredOn();
    UnloadFilter();
    if (!outcome.cut) {
      if (handler_ > 0) EXPECT_EQ(WaitHandler(), 0);
      outcome.writes = Writes();
      outcome.writesBeforeMove = WritesBeforeADiscLoad();
    }
    KillHandler();
    HaltRoad();
    outcome.confirmed = ConfirmedCloses();
    return outcome;
  }
  // Boots a new machine on the root and checks the volume, the job's files and the kept files.
  void CheckAfterCut(const std::vector<JobFile>& job, const Outcome& outcome) {
    Boot();
    WCHAR fileSystem[16] = {};
    ASSERT_TRUE(GetVolumeInformationW(u"E:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 16))
        << "the volume does not mount";
    EXPECT_EQ(std::u16string(fileSystem), u"JOVUDF") << "the volume mounts raw";
    for (const auto& [name, content] : smallDiscs_ ? decltype(kKept){} : kKept) {
      const auto back = Disc(name);
      EXPECT_TRUE(std::string(back.begin(), back.end()) == content) << "kept file damaged, size " << back.size();
    }
    for (const auto& f : job) {
      SCOPED_TRACE(f.name);
      const auto data = Pattern(f.size, f.seed);
      const auto back = Disc(u"job\\" + jov::Utf8ToUtf16(f.name));
      if (outcome.confirmed.contains(f.name)) {
        EXPECT_TRUE(back == data) << "a confirmed file reads back " << back.size() << " bytes of " << data.size();
      } else {
        EXPECT_TRUE(back.size() <= data.size() && std::equal(back.begin(), back.end(), data.begin()))
            << "an unconfirmed file holds bytes it was not given, size " << back.size();
      }
    }
    Halt();
  }
  // The cartridge takes a new file through the road, and it reads back after a remount.
  void CheckTakesNewFile() {
    ASSERT_NO_FATAL_FAILURE(BootRoad());
    const std::string why = LaunchHandler();
    ASSERT_TRUE(why.empty()) << "no session on the cartridge after the cut: " << why;
    const WatchedRun run = Watched(Bin("road_copy"), {"-", std::to_string(kRub), "after.bin:100000:77"}, 60);
    std::string printed;
    for (const auto& line : run.lines) printed += line + "\n";
    EXPECT_EQ(run.status, 0) << "the new file's job printed:\n" << printed;
    UnloadFilter();
    EXPECT_EQ(WaitHandler(), 0);
    HaltRoad();
    Boot();
    EXPECT_TRUE(Disc(u"after.bin") == Pattern(100000, 77)) << "the new file does not read back";
    Halt();
  }

  // Whether the current test has failed since `parts` of its results.
  static bool FailedSince(int parts) {
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = parts; i < result->total_part_count(); ++i)
      if (result->GetTestPartResult(i).failed()) return true;
    return false;
  }
  static int Parts() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

  struct SweepResult {
    int tried = 0;
    int held = 0;
    int untold = 0;  // closes the program was told succeeded that the writer handler did not confirm
    int unreached = 0;
  };
  // The power cut after each of the points, each on a fresh cartridge.
  SweepResult Sweep(const std::string& label, const std::vector<JobFile>& job, const std::vector<uint32_t>& points) {
    SweepResult result;
    for (const uint32_t n : points) {
      SCOPED_TRACE(label + ": power cut after write " + std::to_string(n));
      const int parts = Parts();
      const Outcome outcome = RunJob(job, n);
      SCOPED_TRACE("the job printed:\n" + outcome.text);
      EXPECT_TRUE(outcome.served) << "no writer handler session for the job";
      // How many writes the job takes varies a little with timing (the volume's timed metadata
      // flush): a run that ended before its Nth write was not cut, and counts as not reached.
      if (outcome.served && !outcome.cut) ++result.unreached;
      CheckAfterCut(job, outcome);
      if (!FailedSince(parts)) CheckTakesNewFile();
      // A check that stopped half-way leaves its machine up: the next point starts from none.
      KillHandler();
      HaltRoad();
      if (outcome.served && !outcome.cut && !FailedSince(parts)) continue;
      ++result.tried;
      if (FailedSince(parts)) {
        PrintLogs();  // this point's: the next one starts without logs
        logsPrinted_ = true;
      } else {
        ++result.held;
      }
      for (const auto& name : outcome.reported) result.untold += outcome.confirmed.contains(name) ? 0 : 1;
    }
    return result;
  }
  // The clean run of the job, then the sweep over a sample of its writes; prints the figures.
  void CleanRunAndSweep(const std::string& label, const std::vector<JobFile>& job, size_t limit) {
    const Outcome clean = RunJob(job, 0);
    ASSERT_TRUE(clean.served);
    ASSERT_EQ(clean.confirmed.size(), job.size()) << clean.text;
    ASSERT_FALSE(clean.writes.empty());
    CheckAfterCut(job, clean);
    std::vector<uint32_t> points = Sample(clean.writes, limit);
    if (const char* only = std::getenv("JOV_POWER_CUT_POINT")) points = {static_cast<uint32_t>(std::strtoul(only, nullptr, 10))};
    const SweepResult result = Sweep(label, job, points);
    std::cout << "power-cut: " << label << " W " << clean.writes.size() << " tried " << result.tried << " held "
              << result.held << " not reached " << result.unreached << " closes told but not confirmed " << result.untold
              << std::endl;
  }

  // Every point up to `limit` of them; beyond, the first and last, the writes that do not follow the
  // one before them on the disc (where a file's data ends and the metadata flush begins), and an even
  // spread.
  static std::vector<uint32_t> Sample(const std::vector<jov::emu::JournalEntry>& writes, size_t limit) {
    const uint32_t w = static_cast<uint32_t>(writes.size());
    std::set<uint32_t> points;
    if (w <= limit) {
      for (uint32_t n = 1; n <= w; ++n) points.insert(n);
      return {points.begin(), points.end()};
    }
    auto lba = [](const jov::emu::JournalEntry& e) {
      return uint32_t{e.cdb[2]} << 24 | uint32_t{e.cdb[3]} << 16 | uint32_t{e.cdb[4]} << 8 | e.cdb[5];
    };
    points = {1, w};
    for (uint32_t i = 1; i < w && points.size() < limit * 2 / 3; ++i) {
      if (lba(writes[i - 1]) + writes[i - 1].dataLength / 2048 != lba(writes[i])) points.insert(i + 1);
    }
    for (uint32_t k = 1; points.size() < limit && k < limit; ++k) points.insert(1 + (w - 1) * k / limit);
    return {points.begin(), points.end()};
  }

  std::string cartridge_;
  int cartridges_ = 0;
  bool logsPrinted_ = false;
  bool smallDiscs_ = false;  // each point on a blank cartridge of small discs (formatted at mount)
  int jobSeconds_ = 60;
};

// A small copy job: small files and one of a few RUBs, one flushed before its close.
const std::vector<JobFile> kSmallJob = {
    {"a.txt", 1000, 1}, {"b.bin", 2 * kRub + 5000, 2}, {"c.txt", 3000, 3, true}, {"d.bin", kRub, 4}};

TEST_F(PowerCut, ConfirmedFilesSurviveACutAtAnyWrite) {
  const bool full = std::getenv("JOV_POWER_CUT_FULL") != nullptr;
  CleanRunAndSweep("small job", kSmallJob, full ? SIZE_MAX : 12);
  if (!full) return;
  // A larger job, sampled.
  std::vector<JobFile> larger;
  for (uint32_t i = 0; i < 12; ++i)
    larger.push_back({"f" + std::to_string(i) + ".bin", i % 3 == 0 ? 9 * kRub + 77 * i : 500 + 4000 * i, 10 + i, i % 4 == 1});
  larger.push_back({"big.bin", (1 << 20) + 4321, 99});
  CleanRunAndSweep("larger job", larger, 40);
}

}  // namespace

namespace {

// The cut comes while the volume moves to the cartridge's next disc: before the move, as the old disc
// is closed, and as the new one is formatted. Every confirmed file reads back, the volume mounts as
// this system's and takes a new file.
TEST_F(PowerCut, ACutAtTheDiscChangeKeepsEveryConfirmedFile) {
  smallDiscs_ = true;
  jobSeconds_ = 600;
  // Disc 0 takes 96 MiB: the second file is written across the change.
  const std::vector<JobFile> job = {{"big0.bin", 60u << 20, 30}, {"big1.bin", (45u << 20) + 1000, 31},
                                    {"last.txt", 5000, 40}};
  const Outcome clean = RunJob(job, 0);
  ASSERT_TRUE(clean.served);
  ASSERT_EQ(clean.confirmed.size(), job.size()) << clean.text;
  const uint32_t move = clean.writesBeforeMove;
  ASSERT_LT(move, clean.writes.size()) << "the job did not reach the next disc";
  CheckAfterCut(job, clean);
  // Before the move, as the old disc closes, as the new one is formatted; a second cut before the move
  // with JOV_POWER_CUT_FULL (each point is a whole job of some 100 MiB).
  std::vector<uint32_t> points = {move - 1, move + 1, move + 4};
  if (std::getenv("JOV_POWER_CUT_FULL") != nullptr) points.insert(points.begin(), move - 8);
  const SweepResult result = Sweep("disc change", job, points);
  std::cout << "power-cut: disc change W " << clean.writes.size() << " move after " << move << " tried "
            << result.tried << " held " << result.held << " not reached " << result.unreached << std::endl;
  EXPECT_GE(result.tried, 3) << "the cuts reach the disc change";
  EXPECT_EQ(result.held, result.tried);
}

}  // namespace
