// The rollback and volume check dialogs against a stand-in of the library's engine on a thread of its own,
// no drive needed: the engine's questions wait until the user-interface thread answers, and every wait
// ends. The user is played by the dialog driver on the offscreen platform; another process holds the
// drive's named lock where a step must wait for it.
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

#include "JOVLock.h"
#include "UtilityMessage.h"
#include "YQEMessageBoxImpl.h"
#include "YQEProcessingDlg.h"
#include "YQERollbackDlg.h"
#include "YQESalvageDlg.h"
#include "dialog_driver.h"
#include "testsupport/temp_machine.h"
#include "utility_machine.h"

namespace utility_test {
namespace {

using YqeUtilityLib::YQEUtility;
constexpr int kYes = YQEMessageBoxImpl::kOkButton, kRestart = YQEMessageBoxImpl::kNoButton;

// What the engine was answered.
struct Answer {
  uint32_t command;
  uint32_t point;
  bool full;
};

// Plays the engine of a rollback or a volume check: waits for the dialog's start, then runs the
// script on its thread.
template <class Dialog>
class FakeEngine {
 public:
  static constexpr bool kRollback = std::is_same_v<Dialog, YQERollbackBDlg>;
  explicit FakeEngine(Dialog& dialog) : m_dialog(dialog) {}
  ~FakeEngine() {
    if (m_thread.joinable()) m_thread.join();
  }
  void start(std::function<void(FakeEngine&)> script) {
    m_dialog.m_wakeEvent.ResetEvent();
    m_thread = std::thread([this, script] {
      m_dialog.m_wakeEvent.Lock(INFINITE);
      script(*this);
    });
  }
  void point(int32_t number, const std::u16string& date, uint32_t index = 0) {
    YQEUtility::RollbackPointInfo info;
    info.index = number;
    info.dateTime = date;
    info.number = index;
    m_dialog.notifyRollbackPoint(info);
  }
  Answer ask(uint32_t status, const std::vector<uint32_t>* order = nullptr, bool full = false) {
    uint32_t index = 99;
    uint32_t command = 0;
    if constexpr (kRollback) {
      command = m_dialog.notifyStatus(status, order, &index, &full);
    } else {
      command = m_dialog.notifyStatus(status, order, &index);
    }
    Answer a{command, index, full};
    if (status != YQEVolumeSearchDlg::StatusStopCheck) answers.push_back(a);
    return a;
  }
  // Stop checks until the test lets the search finish; false when a check was answered otherwise.
  bool search(std::atomic<bool>& finish) {
    while (!finish) {
      if (ask(YQEVolumeSearchDlg::StatusStopCheck).command != YQEVolumeSearchDlg::CommandGoOn) return false;
      ++stopChecks;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void end(uint32_t result) {
    if constexpr (kRollback) {
      m_dialog.notifyEndRollback(result);
    } else {
      m_dialog.notifyEndSalvage(result);
    }
    ended = true;
  }

  std::vector<Answer> answers;  // of every question but the stop checks
  std::atomic<int> stopChecks{0};
  std::atomic<bool> ended{false};
  Dialog& m_dialog;

 private:
  std::thread m_thread;
};
using FakeRollback = FakeEngine<YQERollbackBDlg>;
using FakeSalvage = FakeEngine<YQESalvageBDlg>;

bool IsSearch(HWND d) { return Control(d, YQERollbackBDlg::kInterrupt) && Control(d, YQERollbackBDlg::kList); }
bool IsChoice(HWND d) { return Control(d, YQERollbackCDlg::kSelectAnother) != nullptr; }
DialogDriver::Match IsMessage(std::string text) {
  return [text](HWND d) {
    return Control(d, YQEMessageBoxImpl::kMessage) && Text8(d, YQEMessageBoxImpl::kMessage).rfind(text, 0) == 0;
  };
}
std::string Cell(HWND d, int row, int column) {
  auto* list = static_cast<CListCtrl*>(CWnd::FromHandle(Control(d, YQERollbackBDlg::kList)));
  return jov::Utf16ToUtf8(list->GetItemText(row, column).str());
}
int Rows(HWND d) { return static_cast<CListCtrl*>(CWnd::FromHandle(Control(d, YQERollbackBDlg::kList)))->GetItemCount(); }
void Select(HWND d, int row) {
  auto* list = static_cast<CListCtrl*>(CWnd::FromHandle(Control(d, YQERollbackBDlg::kList)));
  list->SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}
void ClickColumn(HWND d, int column) {
  NMLISTVIEW nm{};
  nm.hdr.hwndFrom = Control(d, YQERollbackBDlg::kList);
  nm.hdr.idFrom = YQERollbackBDlg::kList;
  nm.hdr.code = LVN_COLUMNCLICK;
  nm.iItem = -1;
  nm.iSubItem = column;
  SendMessageW(d, WM_NOTIFY, YQERollbackBDlg::kList, LPARAM(&nm));
}
void CheckRadio(HWND d, int id) {
  SendMessageW(Control(d, id), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(Control(d, id)));
}
bool Checked(HWND d, int id) {
  auto* box = dynamic_cast<CKxUICheckBox*>(CWnd::FromHandlePermanent(Control(d, id)));
  return box && box->GetCheck();
}

class RollbackHandshake : public ::testing::Test {
 protected:
  void TearDown() override { JOVLock::getInstance()->unlock(u'E'); }
  jov::testing::TempMachine machine_;
};

// Stop, a restart that waits for the drive lock, the search's end with fewer indexes than points,
// sorting, a mount that the engine reports writable with a forced capacity restore, the writable
// apply, a step the engine cannot name, and the end.
TEST_F(RollbackHandshake, StopRestartMountAndApply) {
  YQERollbackBDlg dialog(u'E', false, nullptr);
  dialog.m_lockSettleMs = 0;
  std::atomic<bool> finish{false};
  FakeRollback engine(dialog);
  engine.start([&](FakeRollback& e) {
    e.point(0, u"2026/12/01 10:00:00");
    e.point(1, u"2026/12/02 10:00:00");
    e.point(2, u"2026/11/30 10:00:00");
    e.m_dialog.notifyProgressRollback(150);
    if (!e.search(finish)) return e.end(1);
    const std::vector<uint32_t> order = {2, 1};  // one short of the points
    const Answer mount = e.ask(YQERollbackBDlg::StatusSearchFinish, &order);
    if (mount.command != YQERollbackBDlg::CommandMount) return e.end(2);
    const Answer apply = e.ask(YQERollbackBDlg::StatusMountWritable, nullptr, true);
    if (apply.command != YQERollbackBDlg::CommandApply) return e.end(3);
    e.m_dialog.notifyCloseOther(9);
    e.end(0);
  });

  jov::win32::testing::Child holder;
  DialogDriver driver;
  std::vector<std::string> seen;
  driver.when("the search with its points", [](HWND d) { return IsSearch(d) && Rows(d) == 3; }, [&](HWND d) {
    EXPECT_EQ(Caption(d), "Rollback");
    EXPECT_EQ(Text8(d, YQERollbackBDlg::kTitle), "Search roll-back points");
    EXPECT_EQ(Text8(d, YQERollbackBDlg::kInterrupt), "Stop");
    EXPECT_FALSE(Enabled(d, IDOK));
    EXPECT_FALSE(Enabled(d, IDCANCEL));
    EXPECT_EQ(Cell(d, 0, 1), "-") << "no index before the search's end";
    ASSERT_TRUE(PumpUntil([&] { return engine.stopChecks > 3; }));
    Click(d, YQERollbackBDlg::kInterrupt);
  });
  driver.when("stopped at a stop check", [](HWND d) { return IsSearch(d) && Text8(d, YQERollbackBDlg::kNowAction) == "Stop"; },
              [&](HWND d) {
                EXPECT_EQ(Text8(d, YQERollbackBDlg::kInterrupt), "Restart");
                EXPECT_TRUE(Enabled(d, YQERollbackBDlg::kInterrupt));
                EXPECT_TRUE(Enabled(d, IDCANCEL));
                EXPECT_FALSE(Enabled(d, IDOK)) << "nothing selected";
                EXPECT_EQ(Text8(d, YQERollbackBDlg::kMessage), "Select a roll-back point from the list.");
                const int checks = engine.stopChecks;
                Pump(std::chrono::milliseconds(50));
                EXPECT_EQ(engine.stopChecks, checks) << "the engine waits";
                // The restart needs the drive lock (taken by the stop), which another program holds now.
                JOVLock::getInstance()->unlock(u'E');
                StartLockHolder(&holder, 'E');
                Click(d, YQERollbackBDlg::kInterrupt);
              });
  driver.when("the restart waits for the lock", IsMessage("Unable to perform roll-back point search."), [&](HWND d) {
    seen.push_back(Caption(d));
    TerminateProcess(holder.pi.hProcess, 0);
    WaitForSingleObject(holder.pi.hProcess, INFINITE);
    finish = true;
    Click(d, kRestart);
  });
  driver.when("the search completed", [](HWND d) { return IsSearch(d) && Text8(d, YQERollbackBDlg::kNowAction) == "Search completed"; },
              [&](HWND d) {
                EXPECT_EQ(Text8(d, YQERollbackBDlg::kInterrupt), "Stop");
                EXPECT_FALSE(Enabled(d, YQERollbackBDlg::kInterrupt));
                EXPECT_EQ(Cell(d, 0, 1), "2");
                EXPECT_EQ(Cell(d, 1, 1), "1");
                EXPECT_EQ(Cell(d, 2, 1), "-") << "only as many indexes as came";
                // The index column: the first click keeps the direction (descending), the second turns it.
                ClickColumn(d, 1);
                EXPECT_EQ(Cell(d, 0, 1) + Cell(d, 1, 1) + Cell(d, 2, 1), "21-");
                ClickColumn(d, 1);
                EXPECT_EQ(Cell(d, 0, 1) + Cell(d, 1, 1) + Cell(d, 2, 1), "-12");
                ClickColumn(d, 0);
                EXPECT_EQ(Cell(d, 0, 0), "2026/11/30 10:00:00") << "ascending kept";
                EXPECT_EQ(Cell(d, 2, 0), "2026/12/02 10:00:00");
                Select(d, 2);
                EXPECT_TRUE(Enabled(d, IDOK));
                EXPECT_EQ(Text8(d, YQERollbackBDlg::kMessage).rfind("If you press the mount button", 0), 0u);
                Click(d, IDOK);
              });
  driver.when("the choice", IsChoice, [&](HWND d) {
    EXPECT_TRUE(Enabled(d, YQERollbackCDlg::kApplyWritable));
    EXPECT_TRUE(Visible(d, YQERollbackCDlg::kRestore));
    EXPECT_TRUE(Checked(d, YQERollbackCDlg::kRestore)) << "forced by the engine";
    EXPECT_FALSE(Enabled(d, YQERollbackCDlg::kRestore));
    CheckRadio(d, YQERollbackCDlg::kApplyWritable);
    EXPECT_FALSE(Enabled(d, YQERollbackCDlg::kRestore)) << "stays locked";
    Click(d, IDOK);
  });
  driver.when("the restore question", IsMessage("If you restore the capacity"), [](HWND d) { Click(d, kYes); });
  driver.when("the unknown step's text", IsMessage("Another program is using a file on the volume."), [&](HWND d) {
    seen.push_back(Text8(d, YQEMessageBoxImpl::kMessage));
    Click(d, kRestart);
  });
  utillib_test::LogTail log;
  dialog.DoModal();
  EXPECT_TRUE(driver.done());
  ASSERT_TRUE(engine.ended);
  EXPECT_EQ(dialog.m_result, 0u);
  ASSERT_EQ(engine.answers.size(), 2u);
  EXPECT_EQ(engine.answers[0].command, YQERollbackBDlg::CommandMount);
  EXPECT_EQ(engine.answers[0].point, 1u) << "the point of the row chosen after sorting";
  EXPECT_EQ(engine.answers[1].command, YQERollbackBDlg::CommandApply);
  EXPECT_EQ(engine.answers[1].point, 1u);
  EXPECT_TRUE(engine.answers[1].full);
  EXPECT_TRUE(dialog.m_restoreCapacity);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Rollback");
  EXPECT_EQ(seen[1], "Another program is using a file on the volume.\nTerminate that program, and then try again.");
  EXPECT_TRUE(log.contains("index count 2 differs from point count 3"));
  EXPECT_TRUE(log.contains("JOVLock locked (E) by Divar"));
  EXPECT_EQ(OperationLines(log.text()),
            (std::vector<std::string>{"1 Completed searching roll-back points.", "1 Started performing read-only mount.",
                                      "1 Completed applying read-only mount.",
                                      "1 E: Rollback started.  " + UtilityText()}));
}

// A mount that fails (329, the dialog stays), a read-only mount (no writable apply), the cancel after
// it, and an engine error before the end.
TEST_F(RollbackHandshake, FailedMountReadOnlyMountAndCancel) {
  YQERollbackBDlg dialog(u'E', true, nullptr);
  dialog.m_lockSettleMs = 0;
  FakeRollback engine(dialog);
  engine.start([&](FakeRollback& e) {
    e.point(0, u"2026/12/02 10:00:00", 1);
    e.point(1, u"2026/12/01 10:00:00", 2);
    const Answer first = e.ask(YQERollbackBDlg::StatusSearchFinish);
    if (first.command != YQERollbackBDlg::CommandMount) return e.end(1);
    const Answer second = e.ask(YQERollbackBDlg::StatusMountError);
    if (second.command != YQERollbackBDlg::CommandMount) return e.end(2);
    const Answer third = e.ask(YQERollbackBDlg::StatusMountReadOnly);
    if (third.command != YQERollbackBDlg::CommandCancelMounted) return e.end(3);
    e.m_dialog.notifyError(0x00210008);
    e.end(YQERollbackBDlg::kQuitResult);
  });
  DialogDriver driver;
  auto mountRow = [](int row) {
    return [row](HWND d) {
      Select(d, row);
      Click(d, IDOK);
    };
  };
  driver.when("the search completed", [](HWND d) { return IsSearch(d) && Enabled(d, IDCANCEL); }, [&](HWND d) {
    EXPECT_EQ(Cell(d, 0, 1), "1") << "indexes from the points";
    mountRow(1)(d);
  });
  driver.when("the failed mount", IsMessage("Read-only mount incompleted."), [](HWND d) { Click(d, kYes); });
  driver.when("the list again", [](HWND d) { return IsSearch(d) && Enabled(d, IDOK); }, mountRow(0));
  driver.when("the choice", IsChoice, [](HWND d) {
    EXPECT_FALSE(Enabled(d, YQERollbackCDlg::kApplyWritable)) << "read-only";
    EXPECT_FALSE(Visible(d, YQERollbackCDlg::kRestore)) << "write-once";
    Click(d, IDCANCEL);
  });
  driver.when("the cancel question", IsMessage("Are you sure you want to discontinue"), [](HWND d) { Click(d, kYes); });
  std::string error;
  driver.when("the engine's error", IsMessage("Inaccessible to the media."), [&](HWND d) {
    error = Text8(d, YQEMessageBoxImpl::kMessage);
    Click(d, kYes);
  });
  utillib_test::LogTail log;
  dialog.DoModal();
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(dialog.m_result, YQERollbackBDlg::kQuitResult);
  ASSERT_EQ(engine.answers.size(), 3u);
  EXPECT_EQ(engine.answers[0].point, 1u);
  EXPECT_EQ(engine.answers[1].point, 0u);
  EXPECT_EQ(engine.answers[2].command, YQERollbackBDlg::CommandCancelMounted);
  EXPECT_NE(error.find("(Error Code : 0x00210008)"), std::string::npos) << error;
  EXPECT_TRUE(log.contains("Read-only Mount Failed"));
  EXPECT_TRUE(log.contains("postscript Mount canceled"));
}

// A search that finds nothing, closed: the question, then the quit.
TEST_F(RollbackHandshake, EmptySearchClosed) {
  YQERollbackBDlg dialog(u'E', false, nullptr);
  dialog.m_lockSettleMs = 0;
  FakeRollback engine(dialog);
  engine.start([&](FakeRollback& e) {
    const Answer quit = e.ask(YQERollbackBDlg::StatusSearchFinish);
    e.end(quit.command == YQERollbackBDlg::CommandQuit ? YQERollbackBDlg::kQuitResult : 1);
  });
  DialogDriver driver;
  driver.when("the empty search", [](HWND d) { return IsSearch(d) && Enabled(d, IDCANCEL); }, [](HWND d) {
    EXPECT_FALSE(Enabled(d, IDOK));
    CloseFromTitleBar(d);
  });
  driver.when("the question", IsMessage("Are you sure you want to discontinue the roll-back?"),
              [](HWND d) { Click(d, kYes); });
  dialog.DoModal();
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(dialog.m_result, YQERollbackBDlg::kQuitResult);
  EXPECT_EQ(dialog.m_command, uint32_t(YQERollbackBDlg::CommandQuit));
}

// ---- the volume check's dialogs ----

bool IsCheck(HWND d) { return Control(d, YQESalvageBDlg::kInterrupt) && Control(d, YQESalvageBDlg::kList); }
bool IsCheckChoice(HWND d) { return Control(d, YQESalvageCDlg::kRecoverHere) != nullptr; }
int CheckRows(HWND d) {
  return static_cast<CListCtrl*>(CWnd::FromHandle(Control(d, YQESalvageBDlg::kList)))->GetItemCount();
}
bool RadioChecked(HWND d, int id) { return SendMessageW(Control(d, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

class VolumeCheckHandshake : public RollbackHandshake {};

// Nothing unreferenced: "No problem is found.", Recovery disabled, Close without a question.
TEST_F(VolumeCheckHandshake, NothingFoundClosesWithoutAQuestion) {
  YQESalvageBDlg dialog(u'E', true, nullptr);
  dialog.m_lockSettleMs = 0;
  FakeSalvage engine(dialog);
  engine.start([](FakeSalvage& e) {
    const Answer quit = e.ask(YQEVolumeSearchDlg::StatusSearchFinish);
    e.end(quit.command == YQEVolumeSearchDlg::CommandQuit ? YQESalvageBDlg::kQuitResult : 1);
  });
  DialogDriver driver;
  driver.when("the completed check", [](HWND d) { return IsCheck(d) && Enabled(d, IDCANCEL); }, [](HWND d) {
    EXPECT_EQ(Caption(d), "Volume Check");
    EXPECT_EQ(Text8(d, YQESalvageBDlg::kMessage), "No problem is found.");
    EXPECT_EQ(Text8(d, YQESalvageBDlg::kNowAction), "Search completed");
    EXPECT_FALSE(Enabled(d, IDOK));
    EXPECT_EQ(Text8(d, IDOK), "Recovery");
    Click(d, IDCANCEL);
  });
  utillib_test::LogTail log;
  dialog.DoModal();
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(dialog.m_result, YQESalvageBDlg::kQuitResult);
  EXPECT_EQ(OperationLines(log.text()), (std::vector<std::string>{"1 [Volume Check]Completed searching roll-back points."}));
}

// A search that failed ends with its result: the message says the volume could not be checked, not
// that it has no problem; Recovery stays disabled even beside files of an earlier search; Close
// without a question.
TEST_F(VolumeCheckHandshake, AFailedSearchSaysTheVolumeWasNotChecked) {
  YQESalvageBDlg dialog(u'E', true, nullptr);
  dialog.m_lockSettleMs = 0;
  FakeSalvage engine(dialog);
  engine.start([](FakeSalvage& e) {
    const std::vector<uint32_t> failure{0x0F000008};
    const Answer quit = e.ask(YQEVolumeSearchDlg::StatusSearchFinish, &failure);
    e.end(quit.command == YQEVolumeSearchDlg::CommandQuit ? YQESalvageBDlg::kQuitResult : 1);
  });
  DialogDriver driver;
  driver.when("the failed check", [](HWND d) { return IsCheck(d) && Enabled(d, IDCANCEL); }, [](HWND d) {
    EXPECT_EQ(Text8(d, YQESalvageBDlg::kMessage),
              "The search failed, and the volume could not be checked.\nClose the dialog, and then try again the "
              "volume check.");
    EXPECT_FALSE(Enabled(d, IDOK));
    Click(d, IDCANCEL);
  });
  dialog.DoModal();
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(dialog.m_result, YQESalvageBDlg::kQuitResult);
}

// Interrupt, "No" to the question (the search goes on), the files found and a read-only mount: only
// the recovery to another medium or the copy is offered; the cancel returns the volume, once.
TEST_F(VolumeCheckHandshake, StopResumeFoundAndCancelled) {
  YQESalvageBDlg dialog(u'E', true, nullptr);
  dialog.m_lockSettleMs = 0;
  std::atomic<bool> finish{false};
  FakeSalvage engine(dialog);
  engine.start([&](FakeSalvage& e) {
    if (!e.search(finish)) return e.end(1);
    e.m_dialog.notifySalvageInfo(u"\\dir", u"lost.bin");
    e.m_dialog.notifySalvageInfo(u"\\", u"alone.txt");
    const Answer cancel = e.ask(YQEVolumeSearchDlg::StatusMountReadOnly);
    e.m_dialog.notifySalvageCloseOther(0);
    e.end(cancel.command == YQEVolumeSearchDlg::CommandCancelMounted ? YQESalvageBDlg::kQuitResult : 2);
  });
  DialogDriver driver;
  driver.when("the search", [](HWND d) { return IsCheck(d) && Enabled(d, YQESalvageBDlg::kInterrupt); }, [&](HWND d) {
    ASSERT_TRUE(PumpUntil([&] { return engine.stopChecks > 2; }));
    Click(d, YQESalvageBDlg::kInterrupt);
  });
  driver.when("the question", IsMessage("Are you sure you want to discontinue the volume check?"), [&](HWND d) {
    EXPECT_EQ(Caption(d), "Volume Check");
    finish = true;
    Click(d, YQEMessageBoxImpl::kNoButton);
  });
  driver.when("the files found", [](HWND d) { return IsCheck(d) && Enabled(d, IDOK); }, [](HWND d) {
    EXPECT_EQ(CheckRows(d), 2);
    EXPECT_EQ(Text8(d, YQESalvageBDlg::kMessage), "2 unreferenced files are found.");
    EXPECT_EQ(Text8(d, YQESalvageBDlg::kInterrupt), "Stop");
    EXPECT_FALSE(Enabled(d, YQESalvageBDlg::kInterrupt));
    Click(d, IDOK);
  });
  driver.when("the choice", IsCheckChoice, [](HWND d) {
    EXPECT_FALSE(Enabled(d, YQESalvageCDlg::kRecoverHere)) << "read-only";
    EXPECT_TRUE(RadioChecked(d, YQESalvageCDlg::kRecoverElsewhere));
    Click(d, IDCANCEL);
  });
  driver.when("the cancel question", IsMessage("Are you sure you want to discontinue the volume check?"),
              [](HWND d) { Click(d, kYes); });
  std::string closeOther;
  driver.when("the engine's close-other text", IsMessage("Unable to cancel."), [&](HWND d) {
    closeOther = Text8(d, YQEMessageBoxImpl::kMessage);
    Click(d, kRestart);
  });
  dialog.DoModal();
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(dialog.m_result, YQESalvageBDlg::kQuitResult);
  EXPECT_EQ(dialog.m_cancelSent, 1u);
  EXPECT_FALSE(closeOther.empty());
  const uint32_t sent = dialog.m_command;
  dialog.m_command = 77;
  dialog.cancelVolumeCheck();
  EXPECT_EQ(dialog.m_command, 77u) << "a second cancel sends nothing";
  EXPECT_EQ(sent, uint32_t(YQEVolumeSearchDlg::CommandCancelMounted));
}

// A writable mount: the volume is recovered in place (command 4, point 0).
TEST_F(VolumeCheckHandshake, RecoveredInPlace) {
  YQESalvageBDlg dialog(u'E', false, nullptr);
  dialog.m_lockSettleMs = 0;
  FakeSalvage engine(dialog);
  engine.start([](FakeSalvage& e) {
    e.m_dialog.notifySalvageInfo(u"\\", u"lost.bin");
    e.m_dialog.notifyProgressSalvage(100);
    const Answer apply = e.ask(YQEVolumeSearchDlg::StatusMountWritable);
    e.end(apply.command == YQEVolumeSearchDlg::CommandApply && apply.point == 0 ? 0 : 1);
  });
  DialogDriver driver;
  driver.when("the files found", [](HWND d) { return IsCheck(d) && Enabled(d, IDOK); }, [](HWND d) { Click(d, IDOK); });
  driver.when("the choice", IsCheckChoice, [](HWND d) {
    EXPECT_TRUE(Enabled(d, YQESalvageCDlg::kRecoverHere));
    EXPECT_TRUE(RadioChecked(d, YQESalvageCDlg::kRecoverHere));
    Click(d, IDOK);
  });
  utillib_test::LogTail log;
  dialog.DoModal();
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(dialog.m_result, 0u);
  EXPECT_EQ(dialog.m_command, uint32_t(YQEVolumeSearchDlg::CommandApply));
  EXPECT_TRUE(log.contains("E: Rollback started.  " + UtilityText()));
}

// A read-only mount that fails: the engine waits for a command no button gave; the user is told and
// leaves through Close, which quits.
TEST_F(VolumeCheckHandshake, FailedMountLeavesThroughClose) {
  YQESalvageBDlg dialog(u'E', false, nullptr);
  dialog.m_lockSettleMs = 0;
  FakeSalvage engine(dialog);
  engine.start([](FakeSalvage& e) {
    e.m_dialog.notifySalvageInfo(u"\\", u"lost.bin");
    const Answer quit = e.ask(YQEVolumeSearchDlg::StatusMountError);
    e.end(quit.command == YQEVolumeSearchDlg::CommandQuit ? YQESalvageBDlg::kQuitResult : 1);
  });
  DialogDriver driver;
  driver.when("the failure", IsMessage("Read-only mount of the volume incompleted."), [](HWND d) { Click(d, kYes); });
  driver.when("the dialog", [](HWND d) { return IsCheck(d) && Enabled(d, IDCANCEL); }, [](HWND d) {
    EXPECT_FALSE(Enabled(d, IDOK));
    Click(d, IDCANCEL);
  });
  driver.when("the question", IsMessage("Are you sure you want to discontinue the volume check?"),
              [](HWND d) { Click(d, kYes); });
  dialog.DoModal();
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(dialog.m_result, YQESalvageBDlg::kQuitResult);
}

}  // namespace
}  // namespace utility_test
