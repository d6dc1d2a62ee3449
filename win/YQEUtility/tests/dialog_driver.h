// Plays the user of the Utility's windows on the offscreen platform, on the test's own thread.
//
// Modal dialogs run their loop on the test's thread, so the driver acts from inside that loop: a test
// queues steps (`when`, `answer`), each waiting for a dialog that its match accepts, and a thread
// timer runs the first step as soon as such a dialog is up. Every wait is bounded: a step that finds
// no dialog in time fails the test and closes every dialog of the thread, so a modal run always
// returns. Modeless windows are read and clicked directly; `pumpUntil` runs the thread's messages
// until a condition holds.
//
//   utility_test::DialogDriver driver;
//   driver.answer(YQEMessageBoxImpl::kOkButton);   // the next dialog: press 1120
//   const INT_PTR result = box.DoModal();
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KxUIDialog.h"
#include "base/text.h"
#include "ui/mfc.h"

namespace utility_test {

// The windows of the tests draw on the offscreen platform.
inline const bool kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;

// The visible top-level dialogs of the calling thread, oldest first.
inline std::vector<HWND> ThreadDialogs() {
  std::vector<HWND> found;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM param) -> BOOL {
        WCHAR name[32] = {};
        GetClassNameW(hwnd, name, 32);
        if (IsWindowVisible(hwnd) && std::u16string(name) == u"#32770")
          reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      LPARAM(&found));
  return found;
}

// The dialog the user works in now: the active window when it is a dialog of this thread, else the
// last one that is enabled.
inline HWND TopDialog() {
  const std::vector<HWND> dialogs = ThreadDialogs();
  const HWND active = GetActiveWindow();
  for (HWND d : dialogs)
    if (d == active) return d;
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
    if (IsWindowEnabled(*it)) return *it;
  return nullptr;
}

inline HWND Control(HWND dialog, int id) { return GetDlgItem(dialog, id); }

inline std::u16string Text(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::u16string text(size_t(length) + 1, u'\0');
  text.resize(size_t(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}
inline std::u16string Text(HWND dialog, int id) { return Text(Control(dialog, id)); }
inline std::string Text8(HWND dialog, int id) { return jov::Utf16ToUtf8(Text(dialog, id)); }
// The title a skinned dialog shows (its window text stays the template's).
inline std::string Caption(HWND dialog) {
  auto* skinned = dynamic_cast<CKxUIDialog*>(CWnd::FromHandlePermanent(dialog));
  return skinned ? jov::Utf16ToUtf8(skinned->GetCaptionText().str()) : std::string();
}
inline bool Visible(HWND dialog, int id) { return IsWindowVisible(Control(dialog, id)) != FALSE; }
inline bool Enabled(HWND dialog, int id) { return IsWindowEnabled(Control(dialog, id)) != FALSE; }

// A control's rectangle in its dialog's client coordinates.
inline CRect ClientRectOf(HWND dialog, int id) {
  CRect r;
  GetWindowRect(Control(dialog, id), &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A click of a push button, as the control reports it to its dialog.
inline void Click(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(Control(dialog, id)));
}
// The close box of the title bar.
inline void CloseFromTitleBar(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

// Runs the thread's messages until `done` holds; false when `limit` passed first.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
// Runs the thread's messages for `period`.
inline void Pump(std::chrono::milliseconds period) {
  PumpUntil([] { return false; }, period);
}

// A visible top-level window that holds the panes of a test, as the main view's tab holds them.
class HostWindow : public CWnd {
 public:
  explicit HostWindow(int width = 1180, int height = 830) {
    CreateEx(0, u"#32770", u"Host", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr);
  }
  ~HostWindow() override { DestroyWindow(); }
};

class DialogDriver {
 public:
  using Match = std::function<bool(HWND)>;
  using Action = std::function<void(HWND)>;
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  DialogDriver() {
    current() = this;
    timer_ = SetTimer(nullptr, 0, 20, &DialogDriver::tick);
  }
  ~DialogDriver() {
    KillTimer(nullptr, timer_);
    current() = nullptr;
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " step(s) never ran, the first: " << steps_.front().what;
  }
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;

  // When a dialog that `match` accepts is the top dialog (within `wait`), runs `action` with it.
  void when(std::string what, Match match, Action action, std::chrono::milliseconds wait = kDefaultWait) {
    steps_.push_back({std::move(what), std::move(match), std::move(action), wait, {}});
  }
  // When the next dialog comes up, runs `action` with it.
  void whenUp(std::string what, Action action, std::chrono::milliseconds wait = kDefaultWait) {
    when(std::move(what), [](HWND) { return true; }, std::move(action), wait);
  }
  // When the next dialog comes up, presses its control `id`.
  void answer(int id, std::chrono::milliseconds wait = kDefaultWait) {
    whenUp("a dialog to press " + std::to_string(id) + " in", [id](HWND d) { Click(d, id); }, wait);
  }
  bool done() const { return steps_.empty(); }

 private:
  struct Step {
    std::string what;
    Match match;
    Action action;
    std::chrono::milliseconds wait;
    std::chrono::steady_clock::time_point deadline;
  };

  static DialogDriver*& current() {
    static thread_local DialogDriver* driver = nullptr;
    return driver;
  }

  static void tick(HWND, UINT, UINT_PTR, DWORD) {
    if (DialogDriver* d = current()) d->run();
  }

  void run() {
    if (steps_.empty() || running_) return;
    Step& step = steps_.front();
    const auto now = std::chrono::steady_clock::now();
    if (step.deadline == std::chrono::steady_clock::time_point{}) step.deadline = now + step.wait;
    const HWND top = TopDialog();
    if (top && step.match(top)) {
      Step taken = std::move(step);
      steps_.pop_front();
      running_ = true;
      taken.action(top);
      running_ = false;
      return;
    }
    if (now > step.deadline) {
      ADD_FAILURE() << "no dialog for: " << step.what;
      steps_.clear();
      // Unwinds every modal run of the thread, newest first.
      std::vector<HWND> dialogs = ThreadDialogs();
      for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) PostMessageW(*it, WM_CLOSE, 0, 0);
    }
  }

  std::deque<Step> steps_;
  UINT_PTR timer_ = 0;
  bool running_ = false;
};

}  // namespace utility_test
