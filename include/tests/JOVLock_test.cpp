#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "JOVLock.h"
#include "base/dos_path.h"
#include "registry/winreg.h"
#include "win32_test_support.h"

namespace {

using jov::win32::testing::Child;
using jov::win32::testing::Handle;

class JOVLockTest : public ::testing::Test {
 protected:
  // The log lines of this process and its peers go to L:\, one folder for the whole test program
  // (the log keeps the folder it found first).
  JOVLockTest() {
    jov::SetDriveRoot(u'L', LogRoot());
    HKEY key = nullptr;
    const std::u16string folder = u"L:\\";
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  static const std::filesystem::path& LogRoot() {
    static jov::testing::TempDir dir;
    return dir.path();
  }
  static std::string LogText() {
    std::string text;
    for (const auto& file : std::filesystem::directory_iterator(LogRoot())) {
      std::ifstream in(file.path());
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  // Starts the peer holding a lock and waits until it holds it.
  void StartHolder(Child* holder, const std::u16string& arguments) {
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"Global\\PeerReady"));
    ASSERT_TRUE(jov::win32::testing::Start(holder, "shared_include_peer", arguments + u" Global\\PeerReady"));
    const HANDLE readyOrEnded[] = {ready, holder->pi.hProcess};
    ASSERT_EQ(WaitForMultipleObjects(2, readyOrEnded, FALSE, INFINITE), WAIT_OBJECT_0);
  }
  // Whether the named mutex is free for a thread that holds nothing (it is released again).
  static bool FreeForOtherThread(const char16_t* name) {
    bool free = false;
    std::thread([&] {
      Handle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name));
      const DWORD r = WaitForSingleObject(mutex, 0);
      free = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
      if (free) ReleaseMutex(mutex);
    }).join();
    return free;
  }

  jov::testing::TempMachine machine;
  std::shared_ptr<JOVLock> locks = JOVLock::getInstance();
};

TEST_F(JOVLockTest, DriveLockOfAnotherProcessFailsAtOnceAndIsTakenOverWhenItsHolderIsKilled) {
  Child holder;
  ASSERT_NO_FATAL_FAILURE(StartHolder(&holder, u"lock E"));
  auto e = locks->getLockObject(u'E');
  EXPECT_FALSE(e->lock());
  bool ownedHere = true;
  EXPECT_TRUE(locks->isLocked(u'E', ownedHere));
  EXPECT_FALSE(ownedHere);

  ASSERT_TRUE(TerminateProcess(holder.pi.hProcess, 1));
  holder.Wait();
  EXPECT_TRUE(e->lock());  // abandoned by the killed holder
  EXPECT_TRUE(locks->isLocked(u'E', ownedHere));
  EXPECT_TRUE(ownedHere);
  EXPECT_TRUE(e->unlock());
  EXPECT_TRUE(FreeForOtherThread(u"Global\\JOVDriveLockMutex_E"));
}

TEST_F(JOVLockTest, GuardWaitsAndIsAcquiredAfterItsHolderIsKilled) {
  Child holder;
  ASSERT_NO_FATAL_FAILURE(StartHolder(&holder, u"lock @"));
  bool acquired = false;
  std::thread waiter([&] {
    JOVScopedLock guard(locks->getLockObject(u'@').get(), locks->getLockObject(u'@'));
    acquired = true;
  });
  ASSERT_TRUE(TerminateProcess(holder.pi.hProcess, 1));
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_TRUE(FreeForOtherThread(u"Global\\JOVDriveLockMutex_@"));
}

// Exit code of the peer run with the arguments.
DWORD RunPeer(const std::u16string& arguments) {
  Child peer;
  return jov::win32::testing::Start(&peer, "shared_include_peer", arguments) ? peer.Wait() : 1000;
}

TEST_F(JOVLockTest, FailuresAreLoggedWithTheWaitResult) {
  auto g = locks->getLockObject(u'G');
  ASSERT_TRUE(g->lock());
  EXPECT_EQ(RunPeer(u"try G"), 2u);
  EXPECT_NE(LogText().find("JOVLockObject::lock() WaitForSingleObject lockID=G error=0x00000102"), std::string::npos);
  EXPECT_EQ(RunPeer(u"unlock G"), 2u);
  EXPECT_NE(LogText().find("JOVLockObject::unlock() unlock NG not locked G"), std::string::npos);
  EXPECT_TRUE(g->unlock());

  // A holder that ended without unlocking, while this process keeps the mutex in being with a handle
  // of its own: the next lock takes it and logs the abandoned result.
  HANDLE kept = CreateMutexW(nullptr, FALSE, u"Global\\JOVDriveLockMutex_H");
  ASSERT_NE(kept, nullptr);
  Child holder;
  ASSERT_NO_FATAL_FAILURE(StartHolder(&holder, u"lock H"));
  ASSERT_TRUE(TerminateProcess(holder.pi.hProcess, 1));
  holder.Wait();
  EXPECT_EQ(RunPeer(u"try H"), 0u);
  EXPECT_NE(LogText().find("lockID=H error=0x00000080"), std::string::npos);
  CloseHandle(kept);
}

TEST_F(JOVLockTest, StatesWithinOneProcess) {
  bool ownedHere = true;
  // Nobody holds it: false, and the mutex is left free.
  EXPECT_FALSE(locks->isLocked(u'F', ownedHere));
  EXPECT_FALSE(ownedHere);
  EXPECT_TRUE(FreeForOtherThread(u"Global\\JOVDriveLockMutex_F"));

  EXPECT_TRUE(locks->unlock(u'Q'));  // never used
  EXPECT_EQ(locks->findLockObject(u'Q'), nullptr);  // and a look-up enters nothing
  EXPECT_EQ(locks->findLockObject(u'Q'), nullptr);
  auto f = locks->getLockObject(u'F');
  EXPECT_EQ(f, locks->getLockObject(u'F'));
  EXPECT_EQ(f, locks->findLockObject(u'F'));
  EXPECT_FALSE(f->unlock());  // not locked

  EXPECT_TRUE(f->lock());
  EXPECT_TRUE(locks->isLocked(u'F', ownedHere));
  EXPECT_TRUE(ownedHere);
  // Another thread of this process fails like another process.
  bool otherThread = true;
  std::thread([&] { otherThread = f->lock(); }).join();
  EXPECT_FALSE(otherThread);

  // Taken twice by this thread and unlocked once: the flag is clear, the thread still holds it.
  EXPECT_TRUE(f->lock());
  EXPECT_TRUE(locks->unlock(u'F'));
  EXPECT_FALSE(f->unlock());
  EXPECT_FALSE(FreeForOtherThread(u"Global\\JOVDriveLockMutex_F"));
  EXPECT_TRUE(f->lock());
  EXPECT_TRUE(f->unlock());
}

TEST_F(JOVLockTest, ExclusiveMutexCountsHoldsAndSurvivesACrashedHolder) {
  {
    JOVUtil::LockObject first;
    EXPECT_TRUE(first.tryLock());
    EXPECT_TRUE(first.tryLock());
  }
  Child holder;
  ASSERT_NO_FATAL_FAILURE(StartHolder(&holder, u"exclusive"));
  JOVUtil::LockObject second;
  EXPECT_FALSE(second.tryLock());
  ASSERT_TRUE(TerminateProcess(holder.pi.hProcess, 1));
  holder.Wait();
  EXPECT_TRUE(second.tryLock());
}

}  // namespace
