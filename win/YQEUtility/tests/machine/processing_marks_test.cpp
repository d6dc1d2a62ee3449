// Device changes against busy drives: the processing marks defer a refresh or a removal to the end of
// the drive's last operation, carry out the one pending action once, and tell the listener once.
#include "utility_machine.h"

namespace utility_test {
namespace {

class ProcessingMarks : public UtilityMachine {};

enum class Step {
  Start,        // startProcessing(E, code)
  End,          // endProcessing(E, code)
  Remove,       // the drive went (removeDrive, not forced)
  Arrive,       // the drive came back (addDrive)
  RebootWait,   // a firmware update waits for the drive's restart
  ForceRemove,  // removeDrive, forced
};

struct Action {
  Step step;
  unsigned code = 0;
};

struct Expect {
  bool listed;           // E: in the table
  bool waitRestart;      // its record waits for the restart
  bool hasOperator;
  size_t tables;         // tables given to the listener by the steps
  size_t connections;    // connection lines written by the steps
  size_t refreshes;      // full checks of E: run by the refresh thread
};

TEST_F(ProcessingMarks, PendingActionsRunOnceAtTheLastEnd) {
  Boot();
  DriveManager& manager = ScannedManager();
  const struct Case {
    const char* name;
    std::vector<Action> actions;
    Expect expect;
  } cases[] = {
      // Two starts of one code and one end keep the drive busy: its removal waits.
      {"second end removes",
       {{Step::Start, 1}, {Step::Start, 1}, {Step::End, 1}, {Step::Remove}},
       {true, true, true, 0, 0, 0}},
      {"last end removes",
       {{Step::Start, 1}, {Step::Start, 1}, {Step::End, 1}, {Step::Remove}, {Step::End, 1}},
       {false, false, false, 1, 0, 0}},
      // A removal of an idle drive forgets it at once.
      {"idle removal", {{Step::Remove}}, {false, false, false, 1, 0, 0}},
      // The drive comes back while its removal is pending: connected again, and the end refreshes it.
      {"return while removal pending",
       {{Step::Start, 4}, {Step::Remove}, {Step::Arrive}, {Step::End, 4}},
       {true, false, true, 2, 1, 2}},
      // An end of another code changes nothing; a refresh asked while busy runs at the end.
      {"refresh at the end",
       {{Step::Start, 2}, {Step::End, 3}, {Step::Arrive}, {Step::End, 2}},
       {true, false, true, 2, 0, 2}},
      // A drive that waits for its firmware restart stays; a forced removal forgets it.
      {"reboot wait", {{Step::RebootWait}, {Step::Remove}}, {true, true, true, 0, 0, 0}},
      {"forced during reboot wait",
       {{Step::RebootWait}, {Step::Remove}, {Step::ForceRemove}},
       {false, false, false, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from E: listed and idle.
    manager.addDrive(u'E');
    SettleRefresh();
    ASSERT_TRUE(eventually([&] { return m_listener.last().count(u'E') && !m_listener.last().at(u'E').waitRestart; }));
    const size_t before = m_listener.count();
    utillib_test::LogTail log;
    for (const Action& action : c.actions) {
      switch (action.step) {
        case Step::Start: manager.startProcessing(u'E', action.code); break;
        case Step::End: manager.endProcessing(u'E', action.code); break;
        case Step::Remove: manager.removeDrive(u'E', false); break;
        case Step::Arrive: manager.addDrive(u'E'); break;
        case Step::RebootWait: manager.m_driveOperators.find(u'E')->waitingReboot = true; break;
        case Step::ForceRemove: manager.removeDrive(u'E', true); break;
      }
      SettleRefresh();
    }
    const std::vector<DriveInfo> list = manager.getDriveInfoList();
    const auto listed = std::find_if(list.begin(), list.end(), [](const DriveInfo& d) { return d.driveLetter == u'E'; });
    EXPECT_EQ(listed != list.end(), c.expect.listed);
    if (listed != list.end()) EXPECT_EQ(listed->waitRestart, c.expect.waitRestart);
    EXPECT_EQ(manager.getDriveStatus(u'E', nullptr) == 0, !c.expect.listed || c.expect.waitRestart);
    const std::shared_ptr<driveOperator> op = manager.m_driveOperators.find(u'E');
    EXPECT_EQ(op != nullptr, c.expect.hasOperator);
    EXPECT_EQ(m_listener.count() - before, c.expect.tables);
    const std::string text = log.text();
    auto occurrences = [&](const std::string& part) {
      size_t n = 0;
      for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(occurrences("] E: Connecting the drive finished."), c.expect.connections) << text;
    EXPECT_EQ(occurrences("OnUpdate [wParam=69 lParam=0]"), c.expect.refreshes) << text;
    // Whatever the case left: idle, and a drive not waiting for a reboot.
    if (op) op->waitingReboot = false;
    for (const Action& action : c.actions) {
      if (action.step == Step::Start) manager.endProcessing(u'E', action.code);
    }
    SettleRefresh();
  }
}

}  // namespace
}  // namespace utility_test
