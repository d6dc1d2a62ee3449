// The driver's allocation that must not fail: what a refused allocation logs and raises.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "testing/driver_log.h"

namespace {

class PoolAllocationTest : public DriverLogTest {};

// A request for 0 bytes is a refused allocation: the pool error line with the flags, the size and the
// tag, the critical-failure line as well when the log setting's crash switch is on, and the raise;
// the system goes on.
TEST_F(PoolAllocationTest, ARefusedAllocationLogsAndRaises) {
  for (const bool crashSwitch : {false, true}) {
    SCOPED_TRACE(crashSwitch ? "crash switch on" : "crash switch off");
    StartLog(crashSwitch ? 1 | YMFS_CRASH_ON_CRITICAL_ERROR : 1);
    const NTSTATUS raised = jov::SehTry(
        [] {
          YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, 0, jov::PoolTag("MqT3"));
          return STATUS_SUCCESS;
        },
        [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
    EXPECT_EQ(raised, STATUS_INSUFFICIENT_RESOURCES);
    const std::vector<DriverLogLine> lines = StopLog();
    auto logged = [&](const std::string& message) {
      return std::any_of(lines.begin(), lines.end(), [&](const DriverLogLine& line) { return line.message == message; });
    };
    EXPECT_TRUE(logged("Pool Allocation error (00000100, 0, MqT3)"));
    EXPECT_EQ(logged("YmfsRtlAllocatePoolWithTag::YMFS_CRASH_ON_CRITICAL_ERROR"), crashSwitch);
  }
}

}  // namespace
