// The drive lock check of the media pane's operations: the drive's named lock taken without waiting,
// refused while another process or another thread of this one holds it.
#include <future>

#include "OperationFrame.h"
#include "testsupport/temp_machine.h"
#include "utility_machine.h"

namespace utility_test {
namespace {

constexpr const WCHAR* kFunction = u"DriveLockCheckTest";

class DriveLockCheck : public ::testing::Test {
 protected:
  jov::testing::TempMachine machine_;
};

TEST_F(DriveLockCheck, FreeHeldByAnotherProcessHeldByAnotherThread) {
  {
    SCOPED_TRACE("free");
    utillib_test::LogTail log;
    ASSERT_TRUE(takeDriveLock(u'E', kFunction));
    releaseDriveLock(u'E', kFunction);
    EXPECT_FALSE(log.contains("JOVLock"));
  }
  {
    SCOPED_TRACE("held by another process");
    jov::win32::testing::Child holder;
    ASSERT_NO_FATAL_FAILURE(StartLockHolder(&holder, 'E'));
    utillib_test::LogTail log;
    EXPECT_FALSE(takeDriveLock(u'E', kFunction));
    EXPECT_TRUE(log.contains("JOVLock locked (E) by Divar"));
    EXPECT_TRUE(takeDriveLock(u'F', kFunction)) << "another drive is free";
    releaseDriveLock(u'F', kFunction);
  }
  {
    SCOPED_TRACE("held by a run of this process");
    std::promise<void> held, done;
    std::thread run([&] {
      NamedDriveLock lock(u'E', kFunction);
      EXPECT_TRUE(lock.taken()) << "free again once the holder ended";
      held.set_value();
      done.get_future().wait();
    });
    held.get_future().wait();
    utillib_test::LogTail log;
    EXPECT_FALSE(takeDriveLock(u'E', kFunction));
    EXPECT_TRUE(log.contains("JOVLock locked (E) by Divar"));
    done.set_value();
    run.join();
    EXPECT_TRUE(takeDriveLock(u'E', kFunction)) << "released at the end of the run's scope";
    releaseDriveLock(u'E', kFunction);
  }
  utillib_test::LogTail log;
  releaseDriveLock(u'E', kFunction);
  EXPECT_TRUE(log.contains("JOVLock unlock error (E)")) << "not held";
}

}  // namespace
}  // namespace utility_test
