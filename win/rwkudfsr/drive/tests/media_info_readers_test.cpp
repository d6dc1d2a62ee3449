// The disc, track and OPC readers against an emulated unit with a formatted write-once disc: answers
// from the drive, the Lw copies taken while the last written disc is loaded, the Mi copies of the
// management cache, the track checks, and the failures of the disc change and of the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "testing/drive_fixture.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins.h"

namespace {

constexpr ULONG kF2Sectors = 244'143'360;

class MediaInfoReadersTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    MakeLastWrittenDisc();
  }

  NTSTATUS DiscStatus(ULONG slot, PULONG status, BOOLEAN force = FALSE, BOOLEAN noLock = FALSE, PUCHAR raw = nullptr) {
    return YmfsrReadDiscInfomation(&irpContext_, target_, vcb_.get(), slot, status, nullptr, nullptr, nullptr, &iosb_,
                                   noLock, raw, nullptr, force);
  }
  NTSTATUS Track(ULONG track, ULONG slot, BOOLEAN noCheck = TRUE, PUCHAR damage = nullptr) {
    nwa_ = free_ = size_ = start_ = 0xEEEEEEEE;
    return YmfsrReadTrackInfomation(&irpContext_, target_, track, vcb_.get(), slot, &nwa_, &free_, &size_, damage,
                                    &iosb_, noCheck, &start_, FALSE);
  }
  // A track answer as the drive lays it out.
  static void TrackAnswer(UCHAR* answer, UCHAR byte5, UCHAR byte7, ULONG nwa, ULONG free, ULONG size) {
    std::memset(answer, 0, 48);
    answer[1] = 46;
    answer[2] = 1;
    answer[3] = 1;
    answer[5] = byte5;
    answer[7] = byte7;
    auto put = [&](int at, ULONG v) {
      for (int i = 0; i < 4; ++i) answer[at + i] = static_cast<UCHAR>(v >> (24 - 8 * i));
    };
    put(12, nwa);
    put(16, free);
    put(24, size);
  }

  IO_STATUS_BLOCK iosb_{};
  ULONG nwa_ = 0, free_ = 0, size_ = 0, start_ = 0;
};

TEST_F(MediaInfoReadersTest, LastWrittenDiscAnswersAreKeptUntilForced) {
  ULONG status = 9;
  ULONG lastTrack = 0;
  ASSERT_EQ(YmfsrReadDiscInfomation(&irpContext_, target_, vcb_.get(), LAST_WRITTEN_SLOT, &status, &lastTrack, nullptr,
                                    nullptr, &iosb_, FALSE, nullptr, nullptr, FALSE),
            STATUS_SUCCESS);
  EXPECT_EQ(status, 1u);  // incomplete
  EXPECT_EQ(lastTrack, 1u);
  EXPECT_TRUE(vcb_->IsStoredLwRdi0);
  EXPECT_FALSE(vcb_->IsStoredLwRdi2);  // the POW answer was not asked for
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].cdb[1], 0x00);

  EXPECT_EQ(DiscStatus(LAST_WRITTEN_SLOT, &status), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0x51), 1u);
  EXPECT_EQ(DiscStatus(LAST_WRITTEN_SLOT, &status, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0x51), 2u);

  ULONG mapEntries = 0, updates = 0;
  ASSERT_EQ(YmfsrReadDiscInfomation(&irpContext_, target_, vcb_.get(), LAST_WRITTEN_SLOT, nullptr, nullptr, &mapEntries,
                                    &updates, &iosb_, FALSE, nullptr, nullptr, FALSE),
            STATUS_SUCCESS);
  EXPECT_EQ(mapEntries, 8192u);
  EXPECT_EQ(updates, 4096u);
  EXPECT_TRUE(vcb_->IsStoredLwRdi2);
}

TEST_F(MediaInfoReadersTest, AnswersAboutOtherDiscsAreNotKept) {
  ULONG status = 9;
  // Another disc is asked for: the drive moves to it.
  ASSERT_EQ(DiscStatus(2, &status), STATUS_SUCCESS);
  EXPECT_EQ(status, 0u);  // empty
  EXPECT_EQ(vcb_->SlotNumber, 2u);
  EXPECT_EQ(Opcodes().front(), 0xA6);  // the disc change loads slot 2
  EXPECT_EQ(Journal().front().cdb[8], 2);
  EXPECT_FALSE(vcb_->IsStoredLwRdi0);

  // The disc in the drive is not the last written one: its answer is returned, not kept.
  vcb_->LastWrittenSlot = 0;
  ASSERT_EQ(DiscStatus(SLOT_NO_CHANGE, &status), STATUS_SUCCESS);
  EXPECT_EQ(status, 0u);
  EXPECT_FALSE(vcb_->IsStoredLwRdi0);

  // Back on the last written disc the answer is kept.
  ASSERT_EQ(DiscStatus(LAST_WRITTEN_SLOT, &status), STATUS_SUCCESS);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(vcb_->SlotNumber, 0u);
  EXPECT_TRUE(vcb_->IsStoredLwRdi0);
}

TEST_F(MediaInfoReadersTest, ManagementCacheCopiesAnswerFirstAndKeepLwEmpty) {
  vcb_->IsUseMediaInfo = 1;
  vcb_->IsStoredMiRdi0 = 1;
  vcb_->MiRdi0[2] = 0x02;  // complete
  ULONG status = 9;
  ASSERT_EQ(DiscStatus(LAST_WRITTEN_SLOT, &status), STATUS_SUCCESS);
  EXPECT_EQ(status, 2u);
  EXPECT_TRUE(Opcodes().empty());

  ASSERT_EQ(DiscStatus(LAST_WRITTEN_SLOT, &status, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(status, 1u);
  EXPECT_FALSE(vcb_->IsStoredLwRdi0);  // a valid Mi copy keeps the Lw copy empty
}

TEST_F(MediaInfoReadersTest, NoLockAsksTheDiscInTheDriveAndKeepsNothing) {
  vcb_->LastWrittenSlot = 3;
  UCHAR raw[36] = {};
  ULONG status = 9;
  ASSERT_EQ(DiscStatus(LAST_WRITTEN_SLOT, &status, FALSE, TRUE, raw), STATUS_SUCCESS);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(raw[2] & 0x03, 1);
  EXPECT_EQ(Opcodes(), std::vector<uint8_t>{0x51});  // no disc change
  EXPECT_FALSE(vcb_->IsStoredLwRdi0);

  // Without a volume, as during recognition.
  ASSERT_EQ(YmfsrReadDiscInfomation(&irpContext_, target_, nullptr, SLOT_NO_CHANGE, &status, nullptr, nullptr, nullptr,
                                    &iosb_, TRUE, nullptr, nullptr, FALSE),
            STATUS_SUCCESS);
  EXPECT_EQ(DiscStatus(LAST_WRITTEN_SLOT, &status, FALSE, FALSE, nullptr), STATUS_SUCCESS);
  RestartLog(1);
  EXPECT_EQ(YmfsrReadDiscInfomation(&irpContext_, target_, vcb_.get(), 0, &status, nullptr, nullptr, nullptr, nullptr,
                                    FALSE, nullptr, nullptr, FALSE),
            STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Has(Messages(StopLog()), "E Iosb is NULL."));
}

TEST_F(MediaInfoReadersTest, TrackOneFromTheDriveIsKeptWithItsSlot) {
  ASSERT_EQ(Track(1, LAST_WRITTEN_SLOT), STATUS_SUCCESS);
  EXPECT_EQ(nwa_, 0u);
  EXPECT_EQ(free_, kF2Sectors - 3072);
  EXPECT_EQ(size_, kF2Sectors);
  EXPECT_EQ(start_, 0u);
  EXPECT_EQ(vcb_->Track1Size, kF2Sectors);
  EXPECT_TRUE(vcb_->IsStoredLwTrackInfo);
  EXPECT_EQ(vcb_->LwTrackInfoSlot, 0u);
  ASSERT_EQ(Track(1, LAST_WRITTEN_SLOT), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0x52), 1u);
  const auto journal = Journal();
  EXPECT_EQ(journal[0].cdb[1], 0x01);
  EXPECT_EQ(journal[0].cdb[5], 1);
  EXPECT_EQ(journal[0].cdb[8], 48);

  // A copy taken while another disc was the last written one is not used.
  vcb_->LwTrackInfoSlot = 5;
  ASSERT_EQ(Track(1, LAST_WRITTEN_SLOT), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0x52), 2u);
}

TEST_F(MediaInfoReadersTest, TrackThreeIsNeverKept) {
  EXPECT_FALSE(NT_SUCCESS(Track(3, LAST_WRITTEN_SLOT)));
  EXPECT_FALSE(NT_SUCCESS(Track(3, LAST_WRITTEN_SLOT)));
  EXPECT_EQ(Sent(0x52), 2u);
  EXPECT_FALSE(vcb_->IsStoredLwTrackInfo || vcb_->IsStoredLwTrackInfo1);
  EXPECT_TRUE(Has(Messages(StopLog()), "E YmfsPerformScsiCmd failed."));
}

TEST_F(MediaInfoReadersTest, FreeBlocksKeepTheMediumsReserveAndNeverGoBelowZero) {
  struct Case {
    UCHAR medium;
    ULONG free;
    ULONG reported;
  };
  const Case cases[] = {{0xF2, 3000, 0}, {0xF2, 3073, 1}, {0xF1, 1536, 0}, {0xF1, 2000, 464}, {0xE3, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    vcb_->MountInfo.MediumType = c.medium;
    TrackAnswer(vcb_->LwTrackInfo, 0, 1, 4096, c.free, 50000);
    vcb_->IsStoredLwTrackInfo = 1;
    vcb_->LwTrackInfoSlot = 0;
    ASSERT_EQ(Track(1, LAST_WRITTEN_SLOT), STATUS_SUCCESS);
    EXPECT_EQ(free_, c.reported);
  }
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(MediaInfoReadersTest, TrackOneChecksMarkTheVolumeOnlyWhenAsked) {
  RestartLog(1);
  struct Case {
    const char* name;
    BOOLEAN noCheck;
    ULONG protect;
    UCHAR damage;
    ULONG mountStatus;
    ULONG protectAfter;
  };
  const Case cases[] = {
      {"no check", TRUE, 0, 0, 0, 0},
      {"checked", FALSE, 0, 1, 0x80000030, 0x100},
      {"finalized", FALSE, 0x1000, 0, 0, 0x1000},
  };
  std::vector<size_t> reports;
  std::vector<std::string> text;  // the log's lines of all cases
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->VolumeStatusReportEnabled = TRUE;
    vcb_->MountInfo.MountStatus = 0;
    vcb_->MountInfo.WriteProtectReasonFlags = c.protect;
    vcb_->LastReportedMountInfo = vcb_->MountInfo;
    TrackAnswer(vcb_->LwTrackInfo, 0x20 | 0x05, 0x00, 0, 1000, 50000);  // damaged, NWA not valid
    vcb_->IsStoredLwTrackInfo = 1;
    UCHAR damage = 0xEE;
    ASSERT_EQ(Track(1, LAST_WRITTEN_SLOT, c.noCheck, &damage), STATUS_SUCCESS);
    EXPECT_EQ(damage, c.damage);
    EXPECT_EQ(nwa_, 0xEEEEEEEEu);  // not valid: not reported
    EXPECT_EQ(vcb_->MountInfo.MountStatus, c.mountStatus);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, c.protectAfter);
    const auto lines = StopLogText();
    reports.push_back(StatusReports(lines));
    text.insert(text.end(), lines.begin(), lines.end());
    RestartLog(4);
  }
  EXPECT_EQ(reports, (std::vector<size_t>{0, 1, 0}));  // a line only where the mount state changed
  auto logged = [&](const std::string& message) {
    return std::any_of(text.begin(), text.end(), [&](const std::string& line) {
      return line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0;
    });
  };
  EXPECT_TRUE(logged(":Request Track[1] info flag[NWA_V] is invalid. Read Only."));
  EXPECT_TRUE(logged(":DataLength=11776, LogicalTrackNumberL=1, SessionNumberL=1, TrackMode=0x25, DataMode=0x0, LRA_NWA=0x0"));
  EXPECT_TRUE(logged(":from local cache read data, IsStoredLwTrackInfo=1, IsStoredMiTrackInfo=0, IsUseMediaInfo=0"));
  EXPECT_TRUE(logged(":Track info damage flag is invalid. value contain Damage flag is 00000025."));
}

TEST_F(MediaInfoReadersTest, OpcResourcesFromTheDriveOrTheUnrecordableAnswer) {
  ULONG count = 0;
  ASSERT_EQ(YmfsrGetOPCResourceData(&irpContext_, target_, vcb_.get(), LAST_WRITTEN_SLOT, &count, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(count, 1024u);
  EXPECT_TRUE(vcb_->IsStoredLwOrd);
  EXPECT_EQ(YmfsrGetOPCResourceData(&irpContext_, target_, vcb_.get(), LAST_WRITTEN_SLOT, &count, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0xD5), 1u);

  vcb_->VcbState |= VCB_STATE_UNRECORDABLE_MEDIA;
  StandInCalls::calls.clear();
  ASSERT_EQ(YmfsrGetOPCResourceData(&irpContext_, target_, vcb_.get(), 2, &count, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(count, 65535u);
  EXPECT_EQ(Sent(0xD5), 1u);
  EXPECT_TRUE(StandInCalls::calls.empty());
  EXPECT_EQ(YmfsrGetOPCResourceData(&irpContext_, target_, vcb_.get(), 2, nullptr, TRUE), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(YmfsrGetOPCResourceData(&irpContext_, target_, nullptr, 2, &count, TRUE), STATUS_INVALID_PARAMETER);
}

TEST_F(MediaInfoReadersTest, FailedDiscChangeSendsNothingAndReleasesTheLocks) {
  RestartLog(1);
  FailCommand(0xA6, 2, 0x3A, 0, 3);  // the loads of slot 4 find no medium
  ULONG status = 9;
  EXPECT_EQ(DiscStatus(4, &status), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Track(1, 4), STATUS_IO_DEVICE_ERROR);
  ULONG count = 0;
  EXPECT_EQ(YmfsrGetOPCResourceData(&irpContext_, target_, vcb_.get(), 4, &count, FALSE), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0xA6, 0xA6, 0xA6}));  // the failed loads only
  EXPECT_EQ(status, 9u);

  // Another thread can take both locks afterwards.
  bool taken = false;
  std::thread other([&] {
    LARGE_INTEGER noWait{};
    taken = KeWaitForSingleObject(&vcb_->DriveCommandMutex, Executive, KernelMode, FALSE, &noWait) == STATUS_SUCCESS &&
            KeWaitForSingleObject(&vcb_->CMCacheMutex, Executive, KernelMode, FALSE, &noWait) == STATUS_SUCCESS;
    KeReleaseMutex(&vcb_->CMCacheMutex, FALSE);
    KeReleaseMutex(&vcb_->DriveCommandMutex, FALSE);
  });
  other.join();
  EXPECT_TRUE(taken);
  const auto messages = Messages(StopLog());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "E disc change error. error Status=C0000185"), 3);
}

}  // namespace
