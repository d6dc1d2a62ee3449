// The air filter parameter reset dialog with the dialog driver playing the user, against a drive
// manager that knows no drive: Yes waits for "I Agree", and a reset that cannot start ends with the
// failure message and closes the dialog.
#include <gtest/gtest.h>

#include "DriveManager.h"
#include "YQEAFPReset.h"
#include "YQEMessageBoxImpl.h"
#include "dialog_driver.h"

namespace utility_test {
namespace {

TEST(AFPResetDialog, YesFollowsTheAgreementAndAFailedStartReports) {
  DriveManager manager;
  YQEAFPReset reset(u'E', nullptr, &manager);
  DialogDriver driver;
  std::vector<bool> yesEnabled;
  std::string failure;
  driver.whenUp("the reset dialog", [&](HWND d) {
    yesEnabled.push_back(Enabled(d, IDYES));
    Click(d, YQEAFPReset::kAgree);
    Pump(std::chrono::milliseconds(50));
    yesEnabled.push_back(Enabled(d, IDYES));
    Click(d, YQEAFPReset::kDisagree);
    Pump(std::chrono::milliseconds(50));
    yesEnabled.push_back(Enabled(d, IDYES));
    Click(d, YQEAFPReset::kAgree);
    Pump(std::chrono::milliseconds(50));
    Click(d, IDYES);
  });
  driver.when(
      "the failure message", [](HWND d) { return Control(d, YQEMessageBoxImpl::kMessage) != nullptr; },
      [&](HWND d) {
        failure = Text8(d, YQEMessageBoxImpl::kMessage);
        Click(d, YQEMessageBoxImpl::kOkButton);
      });
  EXPECT_EQ(reset.DoModal(), IDOK);
  EXPECT_EQ(yesEnabled, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(failure.substr(0, 39), "Air Filter Parameter Reset incompleted.");
  EXPECT_FALSE(manager.checkProcessing(u'E', DriveManager::RequestRefresh)) << "the running mark is cleared";
}

}  // namespace
}  // namespace utility_test
