// The drive pane of a test's drive manager, in a parent window of its own, showing a drive of the
// manager's table; and the comparison of what the pane's user saw with what a test expects.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriveManager.h"
#include "YQEDriveInfoView.h"
#include "dialog_driver.h"
#include "pane_user.h"
#include "utility_machine.h"

namespace utility_test {

class PaneWindow {
 public:
  explicit PaneWindow(DriveManager& manager) : view(nullptr, &manager) {
    parent.CreateEx(0, AfxRegisterWndClass(0), u"parent", WS_POPUP, CRect(0, 0, 1000, 1000), nullptr, 0);
    view.Create(YQEDriveInfoView::IDD, &parent);
  }
  ~PaneWindow() {
    view.DestroyWindow();
    parent.DestroyWindow();
  }
  std::string text(UINT id) { return Text8(view.m_hWnd, int(id)); }
  // Shown within the pane (the pane's parent itself stays hidden).
  bool visible(UINT id) { return (GetWindowLongW(Control(view.m_hWnd, int(id)), GWL_STYLE) & WS_VISIBLE) != 0; }

  CWnd parent;
  YQEDriveInfoView view;
};

// The manager's entry of `letter` after an all-drives refresh that began now (the view's timer asks
// for the same).
inline DriveInfo Refreshed(DriveManager& manager, RecordingListener& listener, WCHAR letter) {
  const size_t before = listener.count();
  manager.postAllUpdate(false);
  EXPECT_TRUE(listener.waitFor(before + 1));
  const DriveInfoMap table = listener.last();
  const auto found = table.find(letter);
  return found == table.end() ? DriveInfo{} : found->second;
}

// Each line of `seen` begins with the line of `expected` in its place.
inline ::testing::AssertionResult SawInOrder(const std::vector<std::string>& seen,
                                             const std::vector<std::string>& expected) {
  bool same = seen.size() == expected.size();
  for (size_t i = 0; same && i < seen.size(); ++i) same = seen[i].rfind(expected[i], 0) == 0;
  if (same) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the user saw:";
  for (const std::string& line : seen) failure << "\n  " << line;
  return failure;
}

}  // namespace utility_test
