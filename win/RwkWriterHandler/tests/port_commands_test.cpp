// The writer handler's command side over the core API and the writer library, on the machine booted
// in this process: good sessions, the table of bad packets, the status translation.
#include "port_commands.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "base/dos_path.h"
#include "base/status.h"
#include "core_api_fixture.h"
#include "port_packets.h"

namespace {

using namespace writer_testing;
using namespace jov::writerhandler;
using dp::Code;
using namespace port_packets;

constexpr int32_t kInvalidParameter = dp::kStatusInvalidParameter;

struct Reply {
  dp::DRUL_PORT_REPLY_HEADER header;
  std::vector<uint8_t> data;
};

class WriterHandlerCommands : public CoreApiFixture {
 protected:
  Reply Serve(const std::vector<uint8_t>& packet) {
    last_ = session_.Serve(packet);
    Reply reply;
    EXPECT_TRUE(dp::DRUL_PORT_REPLY_HEADER::Read(last_.reply, reply.header));
    EXPECT_EQ(last_.reply.size(), dp::kHeaderSize + reply.header.DataSize);
    reply.data.assign(last_.reply.begin() + dp::kHeaderSize, last_.reply.end());
    return reply;
  }
  uint32_t StartSession() {
    const Reply reply = Serve(Packet(Code::CREATE_SESSION, 0, 0, StartPayload(u"ZV000042-slot0")));
    EXPECT_EQ(reply.header.ReplyStatus, 0);
    dp::DRUL_PORT_CREATE_SESSION_REPLY answer;
    EXPECT_TRUE(dp::DRUL_PORT_CREATE_SESSION_REPLY::Read(reply.data, answer));
    EXPECT_EQ(answer.MountStatus, 0u);
    return reply.header.SessionHandle;
  }
  uint32_t CreateFile(uint32_t sh, const std::u16string& path) {
    const Reply reply = Serve(Packet(Code::CREATE_FILE, sh, 0, CreatePayload(path)));
    EXPECT_EQ(reply.header.ReplyStatus, 0);
    return reply.header.FileHandle;
  }
  PortSession session_{u'E', CacheSettings{}};
  Outcome last_;
};

TEST_F(WriterHandlerCommands, ASessionWritesReadsAndCloses) {
  const uint32_t sh = StartSession();
  EXPECT_EQ(sh, 0u);
  EXPECT_EQ(Serve(Packet(Code::CREATE_SESSION, 0, 0, StartPayload(u"again"))).header.ReplyStatus,
            dp::kStatusLogonSessionExists);
  const uint32_t fh = CreateFile(sh, u"\\served.bin");
  EXPECT_EQ(fh, 1u);
  EXPECT_EQ(last_.createdHandle, 1u);
  const auto data = Pattern(100000, 5);
  for (uint64_t at = 0; at < data.size(); at += dp::kMaxChunk) {
    const size_t n = std::min<size_t>(dp::kMaxChunk, data.size() - at);
    const Reply reply = Serve(Packet(Code::WRITE_FILE, sh, fh, WritePayload(at, {data.begin() + at, data.begin() + at + n})));
    ASSERT_EQ(reply.header.ReplyStatus, 0);
    uint32_t written = 0;
    ASSERT_TRUE(dp::GetU32(reply.data, 0, written));
    EXPECT_EQ(written, n);
  }
  Reply read = Serve(Packet(Code::READ_FILE, sh, fh, With(dp::DRUL_PORT_READ_FILE_DATA{99000, 4096})));
  EXPECT_EQ(read.header.ReplyStatus, 0);
  EXPECT_EQ(read.header.DataSize, 1000u);
  EXPECT_TRUE(std::equal(read.data.begin(), read.data.end(), data.begin() + 99000));
  read = Serve(Packet(Code::READ_FILE, sh, fh, With(dp::DRUL_PORT_READ_FILE_DATA{100000, 10})));
  EXPECT_EQ(read.header.ReplyStatus, dp::kStatusEndOfFile);

  const Reply info = Serve(Packet(Code::GET_FILE_INFORMATION_WITH_HANDLE, sh, fh, {}));
  EXPECT_EQ(info.header.ReplyStatus, 0);
  dp::DRUL_PORT_FILE_INFORMATION_REPLY record;
  ASSERT_TRUE(dp::DRUL_PORT_FILE_INFORMATION_REPLY::Read(info.data, record));
  EXPECT_EQ(record.FileSize, 100000u);
  EXPECT_EQ(info.data.size(), record.kSize + record.NameBytes);
  EXPECT_LE(dp::kHeaderSize + info.data.size(), dp::kFileInformationReplyBuffer);

  const Reply size = Serve(Packet(Code::GET_VOLUME_SIZE_INFORMATION, sh, 0, {}));
  EXPECT_EQ(size.header.ReplyStatus, 0);
  EXPECT_EQ(size.data.size(), 16u);
  // The cache is off: reads go to the medium, writes and deletes are accepted and keep nothing.
  EXPECT_EQ(Serve(Packet(Code::READ_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{7, 0, 100}))).header.ReplyStatus,
            dp::kStatusAccessDenied);
  EXPECT_EQ(Serve(Packet(Code::DELETE_CACHE, sh, 0, std::vector<uint8_t>(8, 0xFF))).header.ReplyStatus, 0);

  EXPECT_EQ(Serve(Packet(Code::CLOSE_FILE, sh, fh, {})).header.ReplyStatus, 0);
  EXPECT_EQ(Serve(Packet(Code::CLOSE_FILE, sh, fh, {})).header.ReplyStatus, static_cast<int32_t>(0x8000000A))
      << "a close of a closed handle";

  // A refused CLOSE_SESSION keeps the session served.
  EXPECT_EQ(Serve(Packet(Code::CLOSE_SESSION, 5, 0, {})).header.ReplyStatus, dp::kStatusNoSuchLogonSession);
  EXPECT_FALSE(last_.sessionClosed);
  EXPECT_EQ(session_.sessionHandle(), sh);
  EXPECT_EQ(Serve(Packet(Code::CLOSE_SESSION, sh, 0, {})).header.ReplyStatus, 0);
  EXPECT_TRUE(last_.sessionClosed);
  EXPECT_EQ(Disc(u"served.bin"), data);
}

// Every bad packet gets its status, writes nothing and leaves the session served.
TEST_F(WriterHandlerCommands, BadPackets) {
  const uint32_t sh = StartSession();
  const uint32_t fh = CreateFile(sh, u"\\kept.bin");
  const auto good = Pattern(1000, 8);
  ASSERT_EQ(Serve(Packet(Code::WRITE_FILE, sh, fh, WritePayload(0, good))).header.ReplyStatus, 0);

  const std::vector<uint8_t> some(100, 0xAB);
  const uint64_t kMax64 = ~uint64_t{0};
  const struct {
    const char* what;
    std::vector<uint8_t> packet;
    int32_t status;
  } cases[] = {
      {"fewer bytes than a header", std::vector<uint8_t>(10, 0), kInvalidParameter},
      {"fewer bytes than DataSize + 16", Packet(Code::WRITE_FILE, sh, fh, WritePayload(1000, some), 12 + 200), kInvalidParameter},
      {"DataSize 0xFFFFFFF0", Packet(Code::WRITE_FILE, sh, fh, WritePayload(1000, some), 0xFFFFFFF0), kInvalidParameter},
      {"WRITE_FILE Length above its data", Packet(Code::WRITE_FILE, sh, fh, WritePayload(1000, some, 101)), kInvalidParameter},
      {"WRITE_FILE Length above a chunk", Packet(Code::WRITE_FILE, sh, fh, WritePayload(1000, std::vector<uint8_t>(65537))), kInvalidParameter},
      {"READ_FILE Length 0xFFFFFFFF", Packet(Code::READ_FILE, sh, fh, With(dp::DRUL_PORT_READ_FILE_DATA{0, 0xFFFFFFFF})), kInvalidParameter},
      {"READ_CACHE Offset 2^64-1", Packet(Code::READ_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{1, kMax64, 2})), kInvalidParameter},
      {"WRITE_CACHE Offset 2^64-1", Packet(Code::WRITE_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{1, kMax64, 2}, {1, 2})), kInvalidParameter},
      {"READ_CACHE past 64 KiB", Packet(Code::READ_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{1, 0xFFFF, 2})), kInvalidParameter},
      {"CREATE_FILE PathBytes odd", [&] { auto p = CreatePayload(u"\\x.bin"); dp::PutU32(p, 20, 11); return Packet(Code::CREATE_FILE, sh, 0, p); }(), kInvalidParameter},
      {"CREATE_FILE PathBytes past the payload", [&] { auto p = CreatePayload(u"\\x.bin"); dp::PutU32(p, 20, 400); return Packet(Code::CREATE_FILE, sh, 0, p); }(), kInvalidParameter},
      {"CREATE_FILE with a NUL in the path", Packet(Code::CREATE_FILE, sh, 0, CreatePayload(std::u16string(u"\\a\0b", 4))), kInvalidParameter},
      {"CREATE_FILE disposition 6", Packet(Code::CREATE_FILE, sh, 0, CreatePayload(u"\\x.bin", 6)), kInvalidParameter},
      {"CREATE_FILE with a FileHandle", Packet(Code::CREATE_FILE, sh, 5, CreatePayload(u"\\x.bin")), kInvalidParameter},
      {"a wrong session", Packet(Code::WRITE_FILE, sh + 7, fh, WritePayload(1000, some)), dp::kStatusNoSuchLogonSession},
      {"GET_FILE_INFORMATION of a wrong session", Packet(Code::GET_FILE_INFORMATION_WITH_HANDLE, sh + 7, fh, {}), dp::kStatusNoSuchLogonSession},
      {"SessionHandle 0xFFFFFFFF", Packet(Code::WRITE_FILE, dp::kNoHandle, fh, WritePayload(1000, some)), dp::kStatusInvalidHandle},
      {"FileHandle 0xFFFFFFFF", Packet(Code::CLOSE_FILE, sh, dp::kNoHandle, {}), dp::kStatusInvalidHandle},
      {"an unknown code", Packet(static_cast<Code>(0x10005), sh, fh, {}), kInvalidParameter},
      {"a maximum of 2^31", Packet(Code::DEFINE_MAX_COMMAND_PACKET_SIZE, sh, 0, {0, 0, 0, 0x80}), 0},
      {"a packet above the maximum", Packet(Code::WRITE_FILE, sh, fh, WritePayload(1000, std::vector<uint8_t>(65536 + 8))), kInvalidParameter},
      {"CREATE_SESSION version 0x0101", [&] { auto p = StartPayload(u"id"); dp::PutU16(p, 0, 0x0101); return Packet(Code::CREATE_SESSION, 0, 0, p); }(), kInvalidParameter},
      {"CREATE_SESSION without a volume id", Packet(Code::CREATE_SESSION, 0, 0, StartPayload(u"")), kInvalidParameter},
      {"REQUEST_NEW_CONNECTION", Packet(Code::REQUEST_NEW_CONNECTION, sh, 0, {0, 0, 0, 0}), kInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Serve(c.packet);
    EXPECT_EQ(static_cast<uint32_t>(reply.header.ReplyStatus), static_cast<uint32_t>(c.status));
    EXPECT_EQ(reply.header.DataSize, 0u);
    EXPECT_FALSE(last_.sessionClosed);
  }
  // The session still serves; the file holds only the bytes of the good write.
  const Reply info = Serve(Packet(Code::GET_FILE_INFORMATION_WITH_HANDLE, sh, fh, {}));
  dp::DRUL_PORT_FILE_INFORMATION_REPLY record;
  ASSERT_TRUE(dp::DRUL_PORT_FILE_INFORMATION_REPLY::Read(info.data, record));
  EXPECT_EQ(record.FileSize, 1000u);
  EXPECT_EQ(Serve(Packet(Code::CLOSE_FILE, sh, fh, {})).header.ReplyStatus, 0);
  EXPECT_EQ(Disc(u"kept.bin"), good);
}

// Volume ids from the medium name no folder: the session starts and nothing appears on drive C:.
TEST_F(WriterHandlerCommands, VolumeIdsNameNoFolder) {
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(machine_.root() / "c")) names.insert(e.path().string());
    return names;
  };
  const auto before = listing();
  for (const std::u16string& id : std::vector<std::u16string>{u"..\\..", u"a/b", std::u16string(u"a\0b", 3), u"x"}) {
    const Reply reply = Serve(Packet(Code::CREATE_SESSION, 0, 0, StartPayload(id)));
    EXPECT_EQ(reply.header.ReplyStatus, 0);
    EXPECT_EQ(Serve(Packet(Code::DELETE_CACHE, reply.header.SessionHandle, 0, std::vector<uint8_t>(8, 0xFF))).header.ReplyStatus, 0);
    EXPECT_EQ(Serve(Packet(Code::CLOSE_SESSION, reply.header.SessionHandle, 0, {})).header.ReplyStatus, 0);
  }
  for (const auto& name : listing()) EXPECT_TRUE(before.count(name) || name.find("log") != std::string::npos || name.find("fscache") != std::string::npos) << name;
}

TEST_F(WriterHandlerCommands, CreateSessionForAnotherDriveOrAVolumeThatCannotOpen) {
  EXPECT_EQ(Serve(Packet(Code::CREATE_SESSION, 0, 0, StartPayload(u"id", u'Q'))).header.ReplyStatus, kInvalidParameter);
  PortSession q(u'Q', CacheSettings{});
  const Outcome outcome = q.Serve(Packet(Code::CREATE_SESSION, 0, 0, StartPayload(u"id", u'Q')));
  dp::DRUL_PORT_REPLY_HEADER header;
  ASSERT_TRUE(dp::DRUL_PORT_REPLY_HEADER::Read(outcome.reply, header));
  EXPECT_LT(header.ReplyStatus, 0);
  EXPECT_EQ(header.SessionHandle, dp::kNoHandle);
}

// The cache keeps a folder for each cartridge drive, known by the unit's product identification.
TEST_F(WriterHandlerCommands, CartridgeDrivesAreKnownByTheirProduct) {
  EXPECT_TRUE(IsTargetDrive(u"E:\\"));
  EXPECT_FALSE(IsTargetDrive(u"C:\\"));
  EXPECT_FALSE(IsTargetDrive(u"Q:\\"));
  EXPECT_EQ(CountCartridgeDrives(u'E'), 1);
}

TEST(WriterHandlerStatus, Translation) {
  const struct {
    int32_t core;
    uint32_t win32;
    uint32_t status;
  } cases[] = {
      {-3003, 0, 0xC000007F}, {-8, 0, 0xC0000022},   {-3010, 0, 0xC0000043}, {-1299, 0, 0x8000000A},
      {0, 5, 0xC0000022},     {0, 32, 0xC0000043},   {0, 112, 0xC000007F},   {0, 39, 0xC0000022},
      {0, 0, 0xC0000001},     {-7, 0, 0xC0000001},   {42, 0, 0xC0000022},
  };
  for (const auto& c : cases) {
    RWKAPI_SetLastError(c.core);
    SetLastError(c.win32);
    EXPECT_EQ(static_cast<uint32_t>(LogErrorEvent(0x10003, u"test")), c.status) << c.core << " " << c.win32;
  }
  EXPECT_EQ(SdkErrorToNtStatus(0), 0);
  EXPECT_EQ(SdkErrorToNtStatus(-7), 0x103) << "the table itself; a failure never answers it";
  // Every Win32 code with a status of its own gets one the system's translation turns back into it.
  int translated = 0;
  for (uint32_t error = 1; error <= 8578; ++error) {
    const int32_t status = Win32ErrorToNtStatus(error);
    if (static_cast<uint32_t>(status) == 0xC0000022u && error != ERROR_ACCESS_DENIED) continue;
    ++translated;
    EXPECT_EQ(RtlNtStatusToDosError(status), error) << error;
  }
  EXPECT_GT(translated, 60);
  EXPECT_EQ(static_cast<uint32_t>(Win32ErrorToNtStatus(145)), 0xC0000101u) << "ERROR_DIR_NOT_EMPTY";
  EXPECT_EQ(static_cast<uint32_t>(Win32ErrorToNtStatus(80)), 0xC0000022u) << "ERROR_FILE_EXISTS";
}

}  // namespace

namespace {

// The cache commands of a session whose cache is on.
TEST_F(WriterHandlerCommands, CacheCommands) {
  const auto root = machine_.root() / "c" / "LocalCache";
  PortSession cached(u'E', CacheSettings{root, false}, 1);
  auto serve = [&](const std::vector<uint8_t>& packet) {
    const Outcome outcome = cached.Serve(packet);
    Reply reply;
    EXPECT_TRUE(dp::DRUL_PORT_REPLY_HEADER::Read(outcome.reply, reply.header));
    reply.data.assign(outcome.reply.begin() + dp::kHeaderSize, outcome.reply.end());
    return reply;
  };
  const Reply start = serve(Packet(Code::CREATE_SESSION, 0, 0, StartPayload(u"..\\ZV42")));
  ASSERT_EQ(start.header.ReplyStatus, 0);
  const uint32_t sh = start.header.SessionHandle;
  ASSERT_TRUE(cached.cache().on());
  EXPECT_EQ(cached.cache().folder(), root / "~002e~002e~005cZV42");
  EXPECT_EQ(serve(Packet(Code::READ_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{0x1A2B, 0, 100}))).header.ReplyStatus,
            dp::kStatusNoSuchFile);
  const std::vector<uint8_t> head(100, 0x33);
  Reply written = serve(Packet(Code::WRITE_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{0x1A2B, 0, 100}, head)));
  EXPECT_EQ(written.header.ReplyStatus, 0);
  EXPECT_TRUE(std::filesystem::exists(cached.cache().folder() / "1a2b"));
  const Reply read = serve(Packet(Code::READ_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{0x1A2B, 0, 4096})));
  EXPECT_EQ(read.header.ReplyStatus, dp::kStatusEndOfFile);
  EXPECT_EQ(read.data, head);
  EXPECT_EQ(serve(Packet(Code::DELETE_CACHE, sh, 0, std::vector<uint8_t>(8, 0xFF))).header.ReplyStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(cached.cache().folder() / "1a2b"));
  // A session folder removed under the session is made again, with its marker, by the next write.
  std::filesystem::remove_all(cached.cache().folder());
  written = serve(Packet(Code::WRITE_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{0x1A2B, 0, 100}, head)));
  EXPECT_EQ(written.header.ReplyStatus, 0);
  EXPECT_TRUE(std::filesystem::exists(cached.cache().folder() / "referenced"));
  EXPECT_EQ(serve(Packet(Code::READ_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{0x1A2B, 0, 100}))).data, head);
  EXPECT_EQ(serve(Packet(Code::CLOSE_SESSION, sh, 0, {})).header.ReplyStatus, 0);
  EXPECT_FALSE(cached.cache().on());
}

// The session's cache folder reaches the writer, which leaves its copy of a file it wrote there; without
// a cache (off in the settings, or a root that cannot be made) the writer is told to keep none and the
// session is served all the same.
TEST_F(WriterHandlerCommands, TheCacheFolderReachesTheWriter) {
  const auto root = machine_.root() / "c" / "LocalCache";
  {
    PortSession cached(u'E', CacheSettings{root, false}, 1);
    const Outcome start = cached.Serve(Packet(Code::CREATE_SESSION, 0, 0, StartPayload(u"ZV42/1")));
    dp::DRUL_PORT_REPLY_HEADER header;
    ASSERT_TRUE(dp::DRUL_PORT_REPLY_HEADER::Read(start.reply, header));
    ASSERT_EQ(header.ReplyStatus, 0);
    const auto folder = root / "ZV42~002f1";
    EXPECT_EQ(cached.cache().folder(), folder);
    EXPECT_EQ(YmfsCtrlVolume::settings().cacheFolderPath, jov::HostToDosPath(folder) + u"\\");
    EXPECT_FALSE(YmfsCtrlVolume::settings().disableLocalCache);
    const uint32_t sh = header.SessionHandle;
    const Outcome created = cached.Serve(Packet(Code::CREATE_FILE, sh, 0, CreatePayload(u"\\copied.bin")));
    ASSERT_TRUE(dp::DRUL_PORT_REPLY_HEADER::Read(created.reply, header));
    ASSERT_EQ(header.ReplyStatus, 0);
    const uint32_t fh = header.FileHandle;
    const auto data = Pattern(100000, 3);
    for (uint64_t at = 0; at < data.size(); at += dp::kMaxChunk) {
      const size_t n = std::min<size_t>(dp::kMaxChunk, data.size() - at);
      const Outcome wrote = cached.Serve(Packet(Code::WRITE_FILE, sh, fh, WritePayload(at, {data.begin() + at, data.begin() + at + n})));
      ASSERT_TRUE(dp::DRUL_PORT_REPLY_HEADER::Read(wrote.reply, header));
      ASSERT_EQ(header.ReplyStatus, 0);
    }
    ASSERT_TRUE(dp::DRUL_PORT_REPLY_HEADER::Read(cached.Serve(Packet(Code::CLOSE_FILE, sh, fh, {})).reply, header));
    ASSERT_EQ(header.ReplyStatus, 0);
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename() != "referenced") copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u) << "the writer's copy of the file's head";
    EXPECT_EQ(std::filesystem::file_size(copies[0]), 65536u);
    EXPECT_EQ(cached.Serve(Packet(Code::CLOSE_SESSION, sh, 0, {})).reply.size(), dp::kHeaderSize);
  }
  // A root below a file cannot be made: no cache, no copies, the session still starts.
  std::ofstream(machine_.root() / "c" / "plain") << "x";
  for (const CacheSettings& settings : {CacheSettings{}, CacheSettings{machine_.root() / "c" / "plain" / "cache", false}}) {
    SCOPED_TRACE(settings.root.string());
    PortSession uncached(u'E', settings, 1);
    const Outcome start = uncached.Serve(Packet(Code::CREATE_SESSION, 0, 0, StartPayload(u"ZV43")));
    dp::DRUL_PORT_REPLY_HEADER header;
    ASSERT_TRUE(dp::DRUL_PORT_REPLY_HEADER::Read(start.reply, header));
    EXPECT_EQ(header.ReplyStatus, 0);
    EXPECT_FALSE(uncached.cache().on());
    EXPECT_TRUE(YmfsCtrlVolume::settings().cacheFolderPath.empty());
    EXPECT_TRUE(YmfsCtrlVolume::settings().disableLocalCache);
    uncached.Serve(Packet(Code::CLOSE_SESSION, header.SessionHandle, 0, {}));
  }
}

}  // namespace

namespace {

// The unit refuses every write in the middle of a file: a reply fails, and the file closed before
// is whole after a remount.
TEST_F(WriterHandlerCommands, AWriteErrorFailsAReplyAndKeepsEarlierFiles) {
  const uint32_t sh = StartSession();
  const auto first = Pattern(200000, 12);
  uint32_t fh = CreateFile(sh, u"\\first.bin");
  for (uint64_t at = 0; at < first.size(); at += dp::kMaxChunk) {
    const size_t n = std::min<size_t>(dp::kMaxChunk, first.size() - at);
    ASSERT_EQ(Serve(Packet(Code::WRITE_FILE, sh, fh, WritePayload(at, {first.begin() + at, first.begin() + at + n}))).header.ReplyStatus, 0);
  }
  ASSERT_EQ(Serve(Packet(Code::CLOSE_FILE, sh, fh, {})).header.ReplyStatus, 0);

  fh = CreateFile(sh, u"\\second.bin");
  std::ofstream(machine_.root() / "units" / "unit0" / "faults.conf", std::ios::trunc) << "write-error lba=0 count=100000000 times=-1\n";
  const auto second = Pattern(8 * dp::kMaxChunk, 13);
  bool failed = false;
  for (uint64_t at = 0; at < second.size() && !failed; at += dp::kMaxChunk) {
    const Reply reply = Serve(Packet(Code::WRITE_FILE, sh, fh, WritePayload(at, {second.begin() + at, second.begin() + at + dp::kMaxChunk})));
    failed = reply.header.ReplyStatus < 0;
  }
  const Reply close = Serve(Packet(Code::CLOSE_FILE, sh, fh, {}));
  failed = failed || close.header.ReplyStatus < 0;
  EXPECT_TRUE(failed) << "a refused write is reported";
  std::ofstream(machine_.root() / "units" / "unit0" / "faults.conf", std::ios::trunc);
  EXPECT_EQ(Serve(Packet(Code::CLOSE_SESSION, sh, 0, {})).header.ReplyStatus, 0);
  Halt();
  Boot();
  EXPECT_EQ(Disc(u"first.bin"), first);
  // What the second file holds is a start of what was sent, never other bytes.
  const auto held = Disc(u"second.bin");
  EXPECT_LE(held.size(), second.size());
  EXPECT_TRUE(std::equal(held.begin(), held.end(), second.begin())) << held.size();
}

}  // namespace
