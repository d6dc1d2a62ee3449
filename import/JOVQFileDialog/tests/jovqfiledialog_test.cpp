// The cache folder choice: the dialog opens at the initial folder, OK gives the folder shown, Cancel
// gives nothing; answered by messages on the offscreen platform.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "JOVQFileDialog.h"
#include "base/dos_path.h"
#include "testsupport/temp_machine.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/user.h"

// fontconfig keeps caches for the process's life, which LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

const bool kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;
std::function<bool()> g_step;

// Runs the step from the dialog's own loop until it reports done.
void tick(HWND, UINT, UINT_PTR timer, DWORD) {
  if (g_step && g_step()) {
    g_step = nullptr;
    KillTimer(nullptr, timer);
  }
}

class FolderChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kOffscreen;
    jov::SetDriveRoot(u'T', dir_.path());
    std::filesystem::create_directories(dir_.path() / "cache" / "new place");
  }
  void TearDown() override { jov::SetDriveRoot(u'T', {}); }
  // Presses `button` of the folder dialog once it is up; the dialog's title is kept.
  void answer(int button, std::u16string* title) {
    g_step = [button, title] {
      HWND dialog = FindWindowW(nullptr, u"Browse For Folder");
      if (!dialog) return false;
      if (title) {
        WCHAR text[256] = {};
        GetWindowTextW(GetDlgItem(dialog, kFolderDialogTitle), text, 256);
        *title = text;
      }
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), LPARAM(GetDlgItem(dialog, button)));
      return true;
    };
    SetTimer(nullptr, 0, 20, tick);
  }
  jov::testing::TempDir dir_;
};

TEST_F(FolderChoice, OkGivesTheFolderShownCancelNothing) {
  std::u16string title;
  answer(IDOK, &title);
  std::u16string chosen = u"unchanged";
  EXPECT_TRUE(JOVQFileDialogFunc(0x409, u"File Cache Change", u"T:\\cache\\new place", chosen));
  EXPECT_EQ(chosen, u"T:\\cache\\new place");
  EXPECT_EQ(title, u"File Cache Change");

  answer(IDCANCEL, nullptr);
  chosen = u"unchanged";
  EXPECT_FALSE(JOVQFileDialogFunc(0x411, u"File Cache Change", u"T:\\cache", chosen));
  EXPECT_EQ(chosen, u"unchanged");
}

}  // namespace
