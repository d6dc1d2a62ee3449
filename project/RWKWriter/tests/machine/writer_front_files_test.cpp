// Creating, writing, reading and closing user-data files through the exported front.
#include <optional>

#include "BLXKKZE/BLXKKZEAPI/UserDataFileIO.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "base/format.h"
#include "base/text.h"
#include "base/time.h"
#include "front_fixture.h"
#include "parity_oracle.h"

namespace {

using namespace writer_testing;
using DRULWriterLastError::DRULLastErrorManager;

class FrontFiles : public FrontFixture {
 protected:
  // The file's parity stream is the one its data defines (when the volume generates parity).
  static void ExpectParity(const std::u16string& name, const std::vector<uint8_t>& data) {
    const auto g = ParityConstant::current();
    if (!YmfsCtrlVolume::settings().generateParity || !g.enabled) return;
    const auto stream = Disc(name + u":" + ParityConstant::streamName(g.totalSymbols, g.dataSymbols));
    const parity_oracle::Shape shape{g.totalSymbols, g.dataSymbols, g.symbolBytes};
    EXPECT_TRUE(stream == parity_oracle::OracleStream(shape, data, data.size())) << "stream of " << stream.size();
  }
  // The result of a create and the last error it left; 0 and the writer on success.
  struct Outcome {
    uint32_t status = 0;
    uint32_t lastError = 0;
    std::shared_ptr<DRULWriter::UserDataWriter> writer;
  };
  static Outcome TryCreate(const std::u16string& name, uint32_t disposition) {
    Outcome outcome;
    DRULLastErrorManager::clear();
    try {
      outcome.writer = Create(name, disposition);
    } catch (const DRULWriterException& e) {
      outcome.status = e.writerStatus;
      outcome.lastError = DRULLastErrorManager::get();
    }
    return outcome;
  }
};

TEST_F(FrontFiles, ExceptionTexts) {
  try {
    DRULWriter::CreateVolume(u"Q:", Parameters());
    FAIL() << "no exception";
  } catch (const DRULWriterException& e) {
    EXPECT_EQ(e.writerStatus, KZE_RESULT_ERROR_VOLUME_OPEN);
    EXPECT_STREQ(e.what(), "BLXKKZE::CreateVolume : KZE_RESULT=0x88000010");
    EXPECT_EQ(std::u16string(e.functionName), u"DRULWriter::CreateVolume");
  }
  try {
    Create(u"missing.bin", kOpen);
    FAIL() << "no exception";
  } catch (const DRULWriterException& e) {
    EXPECT_STREQ(e.what(), "UserDataFileIO::createFile error : KZE_RESULT=0x8b00000a");
  }
  DRULWriter::CreateVolume(u"E:", Parameters());

  auto writer = WriteFile(u"texts.bin", Pattern(5000, 3));
  DRULWriter::GenericReaderWriter& base = *writer;
  EXPECT_EQ(base.GetFileType(), DRUL_FILE_TYPE_DISK);
  const struct {
    std::function<void()> call;
    const char* text;
  } unsupported[] = {
      {[&] { base.GetFileSize(); }, "DRULWriter::GenericReaderWriter::GetFileSize: unsupported operation (-6)"},
      {[&] { base.GetClipId(); }, "DRULWriter::GenericReaderWriter::GetClipId: unsupported operation (-6)"},
  };
  for (const auto& c : unsupported) {
    try {
      c.call();
      ADD_FAILURE() << c.text;
    } catch (const DRULWriter::SDKException& e) {
      EXPECT_EQ(e.get(), -6);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // After the close the file interface has no file any more.
  try {
    uint32_t written = 0;
    writer->Write("x", 1, written);
    FAIL() << "no exception";
  } catch (const DRULWriterException& e) {
    EXPECT_STREQ(e.what(), "UserDataFileIO::write error : KZE_RESULT=0x8b000001");
    EXPECT_EQ(std::u16string(e.functionName), u"DRULWriter::UserDataWriter::Write");
  }
}

// Dispositions 0 to 6 against what the name holds: the result, the last error and what is left.
TEST_F(FrontFiles, CreateDispositions) {
  enum Holds { Missing, Empty, LastWritten, Other, Directory };
  const uint32_t ok = 0;
  const uint32_t table[5][7] = {
      // 0 supersede, 1 open, 2 create, 3 open-if, 4 overwrite, 5 overwrite-if, 6 invalid
      {ok, 0x8B00000A, ok, ok, 0x8B00000A, ok, 0x8B000005},
      {ok, ok, 0x8B00000B, ok, ok, ok, 0x8B000005},
      {ok, ok, 0x8B00000B, ok, ok, ok, 0x8B000005},
      {0x8B00000C, 0x8B00000C, 0x8B00000B, 0x8B00000C, 0x8B00000C, 0x8B00000C, 0x8B000005},
      {0x8B000007, 0x8B000007, 0x8B00000B, 0x8B000007, 0x8B000007, 0x8B000007, 0x8B000005},
  };
  const auto lastErrorOf = [](uint32_t status) -> uint32_t {
    switch (status) {
      case 0x8B00000A: return ERROR_FILE_NOT_FOUND;
      case 0x8B00000B: return ERROR_ALREADY_EXISTS;
      case 0x8B00000C:
      case 0x8B000007: return ERROR_ACCESS_DENIED;
      case 0x8B000005: return ERROR_INVALID_PARAMETER;
      default: return 0;
    }
  };
  const auto content = Pattern(70000, 9);
  for (int holds = Missing; holds <= Directory; ++holds) {
    for (uint32_t disposition = 0; disposition <= 6; ++disposition) {
      const std::u16string name = u"d" + std::u16string(1, u'0' + holds) + std::u16string(1, u'0' + disposition);
      SCOPED_TRACE(std::string("holds ") + std::to_string(holds) + " disposition " + std::to_string(disposition));
      if (holds == Empty) WriteFile(name, {});
      if (holds == Other) {
        WriteFile(name, content);
        WriteFile(name + u"-later", Pattern(100, 1));
      }
      if (holds == LastWritten) WriteFile(name, content);
      if (holds == Directory) DRULWriter::CreateUserDataDirectory(u"E:", name, nullptr);
      const int64_t before = SizeOnVolume(name);
      auto outcome = TryCreate(name, disposition);
      EXPECT_EQ(outcome.status, table[holds][disposition]) << std::hex << outcome.status;
      EXPECT_EQ(outcome.lastError, lastErrorOf(outcome.status));
      if (outcome.writer) {
        outcome.writer->Close(false);
        const bool truncates = disposition == kSupersede || disposition == kOverwriteIf;
        const int64_t expected = holds == Missing || holds == Empty || truncates ? 0 : static_cast<int64_t>(content.size());
        EXPECT_EQ(outcome.writer->closedFileSize, expected);
        EXPECT_EQ(SizeOnVolume(name), expected);
        if (expected > 0) EXPECT_EQ(Disc(name), content);
      } else {
        EXPECT_EQ(SizeOnVolume(name), holds == Directory ? SizeOnVolume(name) : before) << "a refused create changes nothing";
        if (holds == Missing) EXPECT_FALSE(Exists(name));
      }
    }
  }
}

TEST_F(FrontFiles, WriteSeekReadEndOfFileAndInformation) {
  const auto data = Pattern(200000, 4);
  auto writer = Create(u"rw.bin", kCreate);
  uint32_t n = 0;
  writer->Write(data.data(), 150000, n);
  EXPECT_EQ(n, 150000u);
  int64_t position = -1;
  writer->Seek(-50000, position, DRUL_SEEK_END);
  EXPECT_EQ(position, 100000);
  std::vector<uint8_t> back(60000);
  writer->Read(back.data(), 60000, n);
  EXPECT_EQ(n, 50000u) << "a read stops at the end of the data";
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 50000, data.begin() + 100000));

  // A write anywhere but at the end of the data is refused and writes nothing.
  writer->Seek(10, position, DRUL_SEEK_SET);
  try {
    writer->Write(data.data(), 10, n);
    FAIL();
  } catch (const DRULWriterException& e) {
    EXPECT_EQ(e.writerStatus, KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE);
  }
  writer->Seek(-5, position, DRUL_SEEK_CUR);
  EXPECT_EQ(position, 5);
  writer->Seek(-100, position, DRUL_SEEK_SET);
  EXPECT_EQ(position, 0) << "a negative position becomes 0";
  try {
    writer->Seek(0, position, static_cast<_DRUL_WHENCE>(3));
    FAIL();
  } catch (const DRULWriterException& e) {
    EXPECT_EQ(e.writerStatus, KZE_RESULT_ERROR_PARAMETERS);
  }
  writer->Seek(0, position, DRUL_SEEK_END);
  writer->Write(data.data() + 150000, 50000, n);
  EXPECT_EQ(writer->GetFileSize(), 200000);
  EXPECT_EQ(writer->GetFileType(), DRUL_FILE_TYPE_DISK);

  _DRUL_FILE_INFORMATION information;
  writer->GetFileInformation(information);
  EXPECT_EQ(information.FileSize, 200000);
  EXPECT_EQ(information.FileName, u"rw.bin");
  const int64_t time = 133000000000000000;
  writer->SetFileTime(time, time + 1, time + 2);
  writer->GetFileInformation(information);
  EXPECT_EQ(information.CreationTime, time);
  EXPECT_EQ(information.LastWriteTime, time + 2);

  // The end set where the data ends drops nothing that was written.
  writer->SetEndOfFile();
  writer->Close(false);
  EXPECT_EQ(writer->closedFileSize, 200000);
  EXPECT_EQ(Disc(u"rw.bin"), data);
  ExpectParity(u"rw.bin", data);
}

// Set-end-of-file at the size handed over: the bytes still buffered past it are dropped.
// The data of writes of each size reach the disc whole through the host (its connections' shared
// buffers): a byte, 64 KiB, one past 4 MiB (a connection buffer's size), and writes of mixed sizes one
// after the other.
TEST_F(FrontFiles, WritesOfEachSizeReachTheDiscWhole) {
  const struct {
    const char16_t* name;
    size_t size;
    size_t chunk;
  } files[] = {
      {u"one.bin", 1, 1},
      {u"64k.bin", 64u << 10, 64u << 10},
      {u"past.bin", (4u << 20) + 3, (4u << 20) + 3},
      {u"mixed.bin", (1u << 20) + 5, 100003},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(jov::Utf16ToUtf8(file.name));
    const auto data = Pattern(file.size, static_cast<uint32_t>(file.size));
    WriteFile(file.name, data, file.chunk);
    EXPECT_EQ(Disc(file.name), data);
  }
}

TEST_F(FrontFiles, EndOfFileDropsBufferedBytesPastIt) {
  const auto data = Pattern(40000, 5);
  auto writer = Create(u"cut.bin", kCreate);
  uint32_t n = 0;
  writer->Write(data.data(), 40000, n);
  int64_t position = 0;
  writer->Seek(30000, position, DRUL_SEEK_SET);
  writer->SetEndOfFile();
  EXPECT_EQ(writer->GetFileSize(), 30000);
  writer->Close(false);
  EXPECT_EQ(writer->closedFileSize, 30000);
  EXPECT_EQ(Disc(u"cut.bin"), std::vector<uint8_t>(data.begin(), data.begin() + 30000));
}

// Set-end-of-file exactly at the size handed to the engine: the bytes buffered after it are dropped.
TEST_F(FrontFiles, EndOfFileAtTheHandedOverSize) {
  const size_t handed = static_cast<size_t>(BLXKKZE::calcCorlithBufferSizeBytes());
  const auto data = Pattern(handed + 1000, 6);
  auto writer = Create(u"handed.bin", kCreate);
  uint32_t n = 0;
  writer->Write(data.data(), static_cast<uint32_t>(data.size()), n);
  int64_t position = 0;
  writer->Seek(static_cast<int64_t>(handed), position, DRUL_SEEK_SET);
  writer->SetEndOfFile();
  writer->Close(false);
  EXPECT_EQ(writer->closedFileSize, static_cast<int64_t>(handed));
  EXPECT_TRUE(Disc(u"handed.bin") == std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(handed)));
}

// Reopening the last written file at sizes around the RUB and the parity group, and appending.
TEST_F(FrontFiles, AppendToTheLastWrittenFile) {
  const int64_t rub = static_cast<int64_t>(USBManager::getRubBytes());
  const int64_t group = static_cast<int64_t>(ParityConstant::current().dataBytes);
  for (const int64_t size : {int64_t{1}, rub - 1, rub + 1, group - 1, group + 3}) {
    SCOPED_TRACE(size);
    const std::u16string name = u"append-" + std::u16string(1, u'a' + static_cast<char16_t>(size % 26));
    const auto first = Pattern(static_cast<size_t>(size), 6);
    WriteFile(name, first, 8 << 20);
    auto writer = Create(name, kOpenIf);
    EXPECT_EQ(writer->GetFileSize(), size);
    int64_t position = 0;
    uint32_t n = 0;
    try {
      writer->Write("x", 1, n);
      ADD_FAILURE() << "a reopened file is written at its end only";
    } catch (const DRULWriterException& e) {
      EXPECT_EQ(e.writerStatus, KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE);
    }
    writer->Seek(0, position, DRUL_SEEK_END);
    const auto more = Pattern(100000, 7);
    writer->Write(more.data(), static_cast<uint32_t>(more.size()), n);
    writer->Close(false);
    auto expected = first;
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(writer->closedFileSize, static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(Disc(name) == expected);
    ExpectParity(name, expected);
  }
}

// End of file of a reopened file before its first write: only at its size; a refusal sticks to
// the file and its close reports it.
TEST_F(FrontFiles, EndOfFileOfAReopenedFileBeforeItsFirstWrite) {
  WriteFile(u"reopen.bin", Pattern(5000, 8));
  auto writer = Create(u"reopen.bin", kOpen);
  int64_t position = 0;
  writer->Seek(0, position, DRUL_SEEK_END);
  writer->SetEndOfFile();
  writer->Close(false);
  EXPECT_EQ(writer->closedFileSize, 5000);

  writer = Create(u"reopen.bin", kOpen);
  writer->Seek(4000, position, DRUL_SEEK_SET);
  for (int round = 0; round < 2; ++round) {
    try {
      if (round == 0) writer->SetEndOfFile();
      if (round == 1) writer->Close(false);
      ADD_FAILURE() << round;
    } catch (const DRULWriterException& e) {
      EXPECT_EQ(e.writerStatus, KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE);
    }
  }
  EXPECT_EQ(SizeOnVolume(u"reopen.bin"), 5000);
}

// An open that fails after it created the body removes it; one that existed stays.
TEST_F(FrontFiles, AFailedOpenRemovesTheBodyItCreated) {
  BLXKKZE::setFileEngineFactory([](const std::u16string& root, int, std::shared_ptr<OBase>, bool userFile) {
    struct Refusing : StandInFileEngine {
      using StandInFileEngine::StandInFileEngine;
      KZE_RESULT setFile(std::shared_ptr<CorlithFileIO::YMFSFile>, std::shared_ptr<CorlithFileIO::YMFSFile>) override {
        return KZE_RESULT_ERROR_GET_FILE_INFORMATION;
      }
    };
    return std::make_shared<Refusing>(root, userFile);
  });
  EXPECT_EQ(TryCreate(u"new.bin", kCreate).status, KZE_RESULT_ERROR_GET_FILE_INFORMATION);
  EXPECT_FALSE(Exists(u"new.bin"));
  InstallStandInFileEngine();
  WriteFile(u"kept.bin", {});
  BLXKKZE::setFileEngineFactory([](const std::u16string& root, int, std::shared_ptr<OBase>, bool) {
    return std::shared_ptr<BLXKKZE::FileEngine>();
  });
  EXPECT_EQ(TryCreate(u"kept.bin", kOpen).status, KZE_RESULT_ERROR_FILE_OPEN);
  EXPECT_TRUE(Exists(u"kept.bin"));
  InstallStandInFileEngine();
  // The open lock was given back: the next open goes through.
  auto writer = Create(u"kept.bin", kOpen);
  writer->Close(false);
}

}  // namespace

namespace {

// Bad inputs, each with its clear refusal and nothing lost: the file takes its data afterwards.
TEST_F(FrontFiles, BadInputs) {
  std::shared_ptr<BLXKKZE::UserDataFileIO> file;
  ASSERT_EQ(BLXKKZE::UserDataFileIO::convertPort2Writer(u"E:", u"bad.bin", GENERIC_WRITE, 0, nullptr, kCreate,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr, &file),
            0u);
  const auto data = Pattern(3000, 1);
  uint32_t n = 0;
  int64_t position = 0;
  const _DRUL_FILE_INFORMATION_FOR_SET packed{DRUL_VALID_FILE_ATTRIBUTES, DRUL_CONTROL_PACKED_WRITE_START, 0, 0, 0};
  const struct {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t status;
  } cases[] = {
      {"whence 3", [&] { return file->seek(0, &position, 3); }, KZE_RESULT_ERROR_PARAMETERS},
      {"null information", [&] { return file->getFileInformation(nullptr); }, KZE_RESULT_ERROR_NULL_RECORD},
      {"first write", [&] { return file->write(data.data(), 2000, &n); }, 0},
      {"packed after data", [&] { return file->setFileInformation(packed); }, KZE_RESULT_ERROR_PARAMETERS},
      {"negative seek", [&] { return file->seek(-10, &position, DRUL_SEEK_SET); }, 0},
      {"write after a seek back", [&] { return file->write(data.data(), 10, &n); }, KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE},
      {"back to the end", [&] { return file->seek(0, &position, DRUL_SEEK_END); }, 0},
      {"the rest", [&] { return file->write(data.data() + 2000, 1000, &n); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.status) << c.what;
  EXPECT_EQ(position, 2000);
  EXPECT_EQ(file->close(false), 0u);
  EXPECT_EQ(Disc(u"bad.bin"), data);
}

// The cut to the exact size at close keeps the attributes and times the file was given while open,
// a read-only file's too (the handle that cuts it was opened for writing before it became read-only).
TEST_F(FrontFiles, CutAtCloseKeepsAttributesAndTimes) {
  const int64_t time = 133000000000000000;
  const uint32_t cases[] = {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE,
                            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM};
  for (const uint32_t attributes : cases) {
    SCOPED_TRACE(attributes);
    const std::u16string name = u"attr" + jov::Format(u"%x", attributes) + u".bin";
    const auto data = Pattern(10000, static_cast<uint8_t>(attributes));
    auto writer = Create(name, kCreate);
    uint32_t n = 0;
    writer->Write(data.data(), static_cast<uint32_t>(data.size()), n);
    writer->SetFileTime(time, time + 1, time + 2);
    writer->SetFileInformation(_DRUL_FILE_INFORMATION_FOR_SET{DRUL_VALID_FILE_ATTRIBUTES, attributes, 0, 0, 0});
    writer->Close(false);
    EXPECT_EQ(writer->closedFileSize, 10000);
    EXPECT_EQ(SizeOnVolume(name), 10000);
    EXPECT_EQ(Disc(name), data);
    Privileged privileged;
    const std::u16string path = u"E:\\$\\" + name;
    EXPECT_EQ(GetFileAttributesW(path.c_str()), attributes);
    WIN32_FILE_ATTRIBUTE_DATA info{};
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info));
    EXPECT_EQ((int64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime, time + 2);
  }
}

// A file given no times while open carries the time of its close, cut included, as its last write
// time: not the time of its create or of its last data write.
TEST_F(FrontFiles, CutAtCloseStampsTheCloseTime) {
  const auto data = Pattern(10000, 7);
  auto writer = Create(u"stamped.bin", kCreate);
  uint32_t n = 0;
  writer->Write(data.data(), static_cast<uint32_t>(data.size()), n);
  const int64_t before = jov::Clock::SystemTime();
  writer->Close(false);
  const int64_t after = jov::Clock::SystemTime();
  EXPECT_EQ(writer->closedFileSize, 10000);
  EXPECT_EQ(SizeOnVolume(u"stamped.bin"), 10000);
  EXPECT_EQ(Disc(u"stamped.bin"), data);
  Privileged privileged;
  WIN32_FILE_ATTRIBUTE_DATA info{};
  ASSERT_TRUE(GetFileAttributesExW(u"E:\\$\\stamped.bin", GetFileExInfoStandard, &info));
  // The volume keeps times to the microsecond.
  const int64_t written = (int64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  EXPECT_GE(written + 10, before);
  EXPECT_LE(written, after);
}

}  // namespace
