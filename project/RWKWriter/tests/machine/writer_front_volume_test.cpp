// The front's volume operations and its threads: directory and file operations on the private
// user-data namespace, the volume's size and write policy, the open lock against a second open,
// another thread, the volume flush and the idle timer, and the per-thread last error.
#include <atomic>
#include <thread>

#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "BLXKKZE/BLXKKZEAPI/TimerFlushBuffer.h"
#include "front_fixture.h"

namespace {

using namespace writer_testing;
using BLXKKZE::ProxyWriter;
using BLXKKZE::TimerFlushBuffer;
using DRULWriterLastError::DRULLastErrorManager;

class FrontVolume : public FrontFixture {
 protected:
  static uint32_t StatusOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const DRULWriterException& e) {
      return e.writerStatus;
    }
    return 0;
  }
};

TEST_F(FrontVolume, DirectoryAndFileOperations) {
  DRULWriter::CreateUserDataDirectory(u"E:", u"dir", nullptr);
  WriteFile(u"a.bin", Pattern(100, 1));
  WriteFile(u"b.bin", Pattern(100, 2));
  DRULWriter::MoveUserDataFile(u"E:", u"a.bin", u"dir\\a.bin");
  EXPECT_TRUE(Exists(u"dir\\a.bin"));
  EXPECT_FALSE(Exists(u"a.bin"));
  DRULWriter::SetUserDataFileAttributes(u"E:", u"dir\\a.bin", FILE_ATTRIBUTE_READONLY);
  {
    Privileged privileged;
    EXPECT_NE(GetFileAttributesW(u"E:\\$\\dir\\a.bin") & FILE_ATTRIBUTE_READONLY, 0u);
  }
  DRULWriter::SetUserDataFileAttributes(u"E:", u"dir\\a.bin", FILE_ATTRIBUTE_NORMAL);

  const struct {
    std::function<void()> call;
    uint32_t status;
  } failures[] = {
      {[] { DRULWriter::MoveUserDataFile(u"E:", u"b.bin", u"dir\\a.bin"); }, KZE_RESULT_ERROR_MOVE_FILE},
      {[] { DRULWriter::DeleteUserDataFile(u"E:", u"missing.bin"); }, KZE_RESULT_ERROR_DELETE_FILE},
      {[] { DRULWriter::RemoveUserDataDirectory(u"E:", u"dir"); }, KZE_RESULT_ERROR_REMOVE_DIRECTORY},
      {[] { DRULWriter::CreateUserDataDirectory(u"E:", u"dir", nullptr); }, KZE_RESULT_ERROR_CREATE_DIRECTORY},
      {[] { DRULWriter::SetUserDataFileAttributes(u"E:", u"missing.bin", 0); }, KZE_RESULT_ERROR_SET_USER_ATTRIBUTES},
      {[] { DRULWriter::DeleteUserDataFile(u"Q:", u"a.bin"); }, KZE_RESULT_ERROR_VOLUME_OPEN},
  };
  for (const auto& f : failures) {
    DRULLastErrorManager::clear();
    EXPECT_EQ(StatusOf(f.call), f.status);
    EXPECT_NE(DRULLastErrorManager::get(), 0u) << "the Windows error of the failed call";
  }
  DRULWriter::MoveUserDataFileEx(u"E:", u"b.bin", u"dir\\a.bin", MOVEFILE_REPLACE_EXISTING);
  DRULWriter::DeleteUserDataFile(u"E:", u"dir\\a.bin");
  DRULWriter::RemoveUserDataDirectory(u"E:", u"dir");
  EXPECT_FALSE(Exists(u"dir"));
}

TEST_F(FrontVolume, SizeAndWritePolicy) {
  JOV_GetVolumeSizeInformation size;
  size.Reserved = 7;
  DRULWriter::GetVolumeSizeInformation(u"E:", size);
  EXPECT_GT(size.MediaCapacity, 0u);
  EXPECT_LE(size.FreeSpace, size.MediaCapacity);
  EXPECT_EQ(size.Reserved, 0u);
  // An open file's buffered bytes are not free any more.
  auto writer = Create(u"size.bin", kCreate);
  const auto data = Pattern(1 << 20, 3);
  uint32_t n = 0;
  writer->Write(data.data(), static_cast<uint32_t>(data.size()), n);
  JOV_GetVolumeSizeInformation during;
  DRULWriter::GetVolumeSizeInformation(u"E:", during);
  EXPECT_LE(during.FreeSpace + data.size(), size.FreeSpace);
  writer->Close(false);

  JOV_GetWritePolicyInformation policy;
  DRULWriter::GetWritePolicyInformation(u"E:", policy);
  EXPECT_EQ(policy.WriteClusterBlocks, YmfsCtrlVolume::settings().writeClusterBlocks);
  EXPECT_EQ(policy.ParityInClusterBlocks, YmfsCtrlVolume::settings().parityInClusterBlocks);
}

// A second open on the thread that holds a file open fails cleanly; the first file goes on.
TEST_F(FrontVolume, SecondOpenOnTheSameThread) {
  auto first = Create(u"one.bin", kCreate);
  const auto data = Pattern(5000, 4);
  uint32_t n = 0;
  first->Write(data.data(), 2500, n);
  DRULLastErrorManager::clear();
  EXPECT_EQ(StatusOf([] { Create(u"two.bin", kCreate); }), KZE_RESULT_ERROR_FILE_OPEN);
  EXPECT_EQ(DRULLastErrorManager::get(), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  first->Write(data.data() + 2500, 2500, n);
  first->Close(false);
  EXPECT_FALSE(Exists(u"two.bin"));
  EXPECT_EQ(Disc(u"one.bin"), data);
}

// An open on another thread waits until the open file is closed; the volume flush is refused
// meanwhile; the per-thread last error stays with its thread.
TEST_F(FrontVolume, OpensOnTwoThreads) {
  auto first = Create(u"t1.bin", kCreate);
  std::atomic<bool> opened{false};
  uint32_t otherError = 0;
  std::thread other([&] {
    auto second = Create(u"t2.bin", kCreate);
    opened = true;
    second->Close(false);
    DRULLastErrorManager::clear();
    try {
      Create(u"absent.bin", kOpen);
    } catch (const DRULWriterException&) {
    }
    otherError = DRULLastErrorManager::get();
  });
  while (TimerFlushBuffer::instance().openWaiters() == 0) std::this_thread::yield();
  EXPECT_FALSE(opened);
  uint32_t flushStatus = 0;
  std::thread flusher([&] {
    try {
      DRULWriter::FlushVolumeBuffers(u"E:");
    } catch (const DRULWriterException& e) {
      flushStatus = e.writerStatus;
    }
  });
  flusher.join();
  EXPECT_EQ(flushStatus, KZE_RESULT_ERROR_FLUSH_WHILE_OPEN);
  DRULLastErrorManager::clear();
  first->Close(false);
  other.join();
  EXPECT_TRUE(opened);
  EXPECT_EQ(otherError, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(DRULLastErrorManager::get(), 0u) << "another thread's failure is not this thread's";
}

// Packed files closed and opened in quick rounds against the idle timer (rounds of 1 ms): the
// container is closed once, by the timer, after the last round.
TEST_F(FrontVolume, TheTimerAgainstOpens) {
  auto p = Parameters();
  p.pckdWrtMaxFNum = 1000;
  DRULWriter::CreateVolume(u"E:", p);
  TimerFlushBuffer::instance().setRoundMilliseconds(1);
  for (int round = 0; round < 30; ++round) {
    auto writer = Create(u"race" + std::u16string(1, u'A' + round % 26) + std::u16string(1, u'a' + round / 26), kCreate);
    if (!ProxyWriter::current()) {
      _DRUL_FILE_INFORMATION_FOR_SET set{DRUL_VALID_FILE_ATTRIBUTES, DRUL_CONTROL_PACKED_WRITE_START, 0, 0, 0};
      writer->SetFileInformation(set);
    }
    const auto data = Pattern(3000 + round, static_cast<uint32_t>(round));
    uint32_t n = 0;
    writer->Write(data.data(), static_cast<uint32_t>(data.size()), n);
    try {
      writer->Close(false);
    } catch (const DRULWriterException&) {
      // A container the timer closed under the driver's refused rebuild reports at the next close.
    }
  }
  for (int i = 0; i < 500 && ProxyWriter::current(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ProxyWriter::current(), nullptr);
  TimerFlushBuffer::instance().stopTimer();
  EXPECT_FALSE(TimerFlushBuffer::instance().timerRunning());
}

}  // namespace
