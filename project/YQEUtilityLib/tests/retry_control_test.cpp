// The retried control request: ERROR_RETRY is tried again at once, ten attempts in all.
#include <gtest/gtest.h>

#include "Util.h"
#include "base/status.h"
#include "rwkfsctl.h"
#include "test_log.h"

namespace YqeUtilityLib {
namespace {

TEST(RetryControl, RetriesOnlyTheRetryAnswerTenAttemptsInAll) {
  struct Case {
    const char* name;
    int failures;  // attempts that fail before one succeeds
    DWORD error;
    bool result;
    int attempts;
    const char* line;
  };
  const Case cases[] = {
      {"at once", 0, ERROR_RETRY, true, 1, "DeviceIoControl(0xD0D) Success:nRetryCnt=0"},
      {"nine retries", 9, ERROR_RETRY, true, 10, "DeviceIoControl(0xD0D) Success:nRetryCnt=9"},
      {"ten retry answers", 10, ERROR_RETRY, false, 10,
       "DeviceIoControl(0xD0D) Error(nRetryCnt=9) or Retry Over: GetLastError()=0x000004D5"},
      {"another error", 1, ERROR_ACCESS_DENIED, false, 1,
       "DeviceIoControl(0xD0D) Error(nRetryCnt=0) or Retry Over: GetLastError()=0x00000005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    utillib_test::LogTail log;
    int attempts = 0;
    const bool ok = retryDeviceIoControl(RWKFSCTL_MARK_VOLUME_DIRTY, [&]() -> BOOL {
      if (attempts++ < c.failures) {
        SetLastError(c.error);
        return FALSE;
      }
      return TRUE;
    });
    EXPECT_EQ(ok, c.result);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    if (!ok) {
      EXPECT_EQ(GetLastError(), c.error) << "the caller sees the request's error";
    }
  }
}

}  // namespace
}  // namespace YqeUtilityLib
