// Served files on the real road: a program's writing open on the cartridge volume is served through
// the port by a scripted writer handler (kernel in-process, filter stack, driver, emulated unit).

#include <chrono>
#include <future>
#include <numeric>
#include <thread>

#include "base/time.h"
#include "kernel/ke.h"
#include "kernel/zw_attributes.h"

#include "served_road_fixture.h"
#include "port_protocol.h"
#include "rwkfsctl.h"
#include "port_process.h"
#include "scripted_port_client.h"
#include "served_callbacks.h"
#include "storage/control_codes.h"

using namespace jov::jovmf;
namespace dp = jov::drulport;

namespace {

class ServedRoadTest : public ServedRoadFixture {};

// The requests of a served file that the file system must never see: byte-range locks succeed
// unrecorded, device requests fail, the security requests and every other gated request are refused,
// and volume queries are answered by the volume below the filter (the file system's figures, not the
// writer handler's sizes that other handles get).
TEST_F(ServedRoadTest, RequestsOnAServedFileNeverReachTheFileSystem) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\req.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  client_.ClearPackets();
  {
    jov::kernel::CallerProcess caller(kProgram);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER offset{}, length;
    length.QuadPart = 100;
    EXPECT_EQ(ZwLockFile(file, nullptr, nullptr, nullptr, &iosb, &offset, &length, 0, TRUE, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(ZwUnlockFile(file, &iosb, &offset, &length, 0), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeviceIoControlFile(file, nullptr, nullptr, nullptr, &iosb, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0,
                                    nullptr, 0),
              STATUS_UNSUCCESSFUL);
  }
  EXPECT_TRUE(client_.Packets().empty());

  auto query = [&](const jov::kernel::ProcessIdentity& who, HANDLE handle, FS_INFORMATION_CLASS cls, void* buffer,
                   ULONG length) {
    jov::kernel::CallerProcess caller(who);
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = ZwQueryVolumeInformationFile(handle, &iosb, buffer, length, cls);
    return std::pair{status, iosb.Information};
  };
  FILE_FS_FULL_SIZE_INFORMATION below{}, handler{}, other{};
  EXPECT_EQ(query(kProgram, file, FileFsFullSizeInformation, &below, sizeof(below)),
            std::pair(STATUS_SUCCESS, ULONG_PTR{32}));
  EXPECT_EQ(query(kHandler, volume_, FileFsFullSizeInformation, &handler, sizeof(handler)).first, STATUS_SUCCESS);
  EXPECT_EQ(below.TotalAllocationUnits.QuadPart, handler.TotalAllocationUnits.QuadPart);
  EXPECT_EQ(below.BytesPerSector, 2048u);
  HANDLE root = nullptr;
  ASSERT_EQ(OpenAs(u"\\", &root, FILE_READ_DATA, FILE_OPEN, FILE_SHARE_READ, nullptr, FILE_DIRECTORY_FILE),
            STATUS_SUCCESS);
  EXPECT_EQ(query(kProgram, root, FileFsFullSizeInformation, &other, sizeof(other)).first, STATUS_SUCCESS);
  EXPECT_EQ(other.TotalAllocationUnits.QuadPart, 488'281'250) << "a handle of the file system gets the writer's sizes";
  FILE_FS_SIZE_INFORMATION size{};
  EXPECT_EQ(query(kProgram, file, FileFsSizeInformation, &size, sizeof(size)), std::pair(STATUS_SUCCESS, ULONG_PTR{24}));
  EXPECT_EQ(size.TotalAllocationUnits.QuadPart, handler.TotalAllocationUnits.QuadPart);
  alignas(8) UCHAR volumeInformation[128] = {};
  EXPECT_EQ(query(kProgram, file, FileFsVolumeInformation, volumeInformation, sizeof(volumeInformation)).first,
            STATUS_SUCCESS);
  // A query too small for its answer fails as the volume's own does.
  EXPECT_EQ(query(kProgram, file, FileFsFullSizeInformation, &below, 8).first, STATUS_INFO_LENGTH_MISMATCH);

  // The gated requests, as the Filter Manager hands them to the filter.
  PDRULMF_INSTANCE_CONTEXT c = ConnectedInstanceContext(u"\\Device\\CdRom0");
  ASSERT_NE(c, nullptr);
  PFILE_OBJECT object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(file, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&object), nullptr),
            STATUS_SUCCESS);
  for (auto [major, expected] : {std::pair<UCHAR, NTSTATUS>{IRP_MJ_QUERY_EA, STATUS_UNSUCCESSFUL},
                                 {IRP_MJ_SET_EA, STATUS_UNSUCCESSFUL},
                                 {IRP_MJ_QUERY_SECURITY, STATUS_INVALID_DEVICE_REQUEST},
                                 {IRP_MJ_SET_SECURITY, STATUS_INVALID_DEVICE_REQUEST},
                                 {IRP_MJ_SYSTEM_CONTROL, STATUS_UNSUCCESSFUL}}) {
    SCOPED_TRACE(static_cast<int>(major));
    FLT_IO_PARAMETER_BLOCK iopb{};
    iopb.MajorFunction = major;
    iopb.TargetFileObject = object;
    iopb.TargetInstance = c->Instance;
    FLT_CALLBACK_DATA data{};
    data.Iopb = &iopb;
    data.RequestorMode = UserMode;
    FLT_RELATED_OBJECTS objects{};
    objects.Size = sizeof(objects);
    objects.Instance = c->Instance;
    objects.FileObject = object;
    PVOID completion = nullptr;
    EXPECT_EQ(DrulmfPreGate(&data, &objects, &completion), FLT_PREOP_COMPLETE);
    EXPECT_EQ(data.IoStatus.Status, expected);
    iopb.TargetFileObject = nullptr;
    EXPECT_EQ(DrulmfPreGate(&data, &objects, &completion), FLT_PREOP_SUCCESS_NO_CALLBACK) << "no file: passed on";
  }
  ObDereferenceObject(object);
  Close(root);
  Close(file);
}

// A query of a file's attributes by its name: the filter has the query made through an open of its own,
// so that the file being written answers through the writer handler (the disc knows nothing of it yet)
// and a file of the disc answers from the file system.
TEST_F(ServedRoadTest, AQueryByNameIsDecidedAsAnOpen) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\named.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  ASSERT_EQ(WriteAt(file, 0, Pattern(5000, 3)), STATUS_SUCCESS);
  auto byName = [&](const std::u16string& path, FILE_NETWORK_OPEN_INFORMATION* information) {
    jov::kernel::CallerProcess caller(kProgram);
    std::u16string full = u"\\??\\E:" + path;
    UNICODE_STRING name = jov::MakeUnicodeString(full);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    return ZwQueryFullAttributesFile(&attributes, information);
  };
  client_.ClearPackets();
  FILE_NETWORK_OPEN_INFORMATION served{};
  ASSERT_EQ(byName(u"\\named.bin", &served), STATUS_SUCCESS);
  EXPECT_EQ(served.EndOfFile.QuadPart, 5000);
  EXPECT_EQ(served.AllocationSize.QuadPart, 6144);
  EXPECT_FALSE(client_.Packets().empty()) << "answered through the writer handler";

  FILE_NETWORK_OPEN_INFORMATION onDisc{};
  const auto content = tree::Content().at(u"\\data.bin");
  ASSERT_EQ(byName(u"\\data.bin", &onDisc), STATUS_SUCCESS);
  EXPECT_EQ(onDisc.EndOfFile.QuadPart, static_cast<LONGLONG>(content.size()));
  EXPECT_EQ(byName(u"\\missing.bin", &onDisc), STATUS_OBJECT_NAME_NOT_FOUND);
  Close(file);
}

// The owner's scanner service, recorded by its open before the session, is not answered volume queries
// through a served file.
TEST_F(ServedRoadTest, TheRecordedScannerServiceIsRefusedVolumeQueriesThroughAServedFile) {
  MakeWritableTreeDrive();
  volume_ = OpenVolume(kHandler);
  ASSERT_NE(volume_, nullptr);
  const jov::kernel::ProcessIdentity scanner{4600, u"C:\\Sophos\\SavService.exe", true, true, 60};
  HANDLE seen = nullptr;
  {
    jov::kernel::CallerProcess caller(scanner);
    ASSERT_EQ(Open(u"\\note.txt", &seen), STATUS_SUCCESS) << "never held at the gate";
  }
  Close(seen);
  const std::u16string name = PortName(kHandler, volume_);
  transport_.emplace(kHandler);
  ASSERT_TRUE(client_.Connect(name));
  client_.Start();
  ASSERT_EQ(Control(kHandler, volume_, DRULPORTCTL_START_SESSION), STATUS_SUCCESS);
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\scanned.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  FILE_FS_SIZE_INFORMATION size{};
  IO_STATUS_BLOCK iosb{};
  {
    jov::kernel::CallerProcess caller(scanner);
    EXPECT_EQ(ZwQueryVolumeInformationFile(file, &iosb, &size, sizeof(size), FileFsSizeInformation), STATUS_ACCESS_DENIED);
  }
  {
    jov::kernel::CallerProcess caller(kProgram);
    EXPECT_EQ(ZwQueryVolumeInformationFile(file, &iosb, &size, sizeof(size), FileFsSizeInformation), STATUS_SUCCESS);
  }
  Close(file);
}

// The scanner that reads everything reads nothing on the volume, even through a handle it did not
// open itself; its deletion by the writer handler takes an ordinary file's read-cache entry with it.
TEST_F(ServedRoadTest, AScannersReadIsRefusedAndADeletedFileLosesItsCacheEntry) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\data.bin", &file, FILE_READ_DATA, FILE_OPEN, FILE_SHARE_READ | FILE_SHARE_DELETE), STATUS_SUCCESS);
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadAt(file, 0, 100, &got), STATUS_SUCCESS);
  EXPECT_EQ(client_.model.CacheEntries(), 1u);
  {
    const jov::kernel::ProcessIdentity scanner{4500, u"C:\\av\\MSMPENG.EXE", true, true, 50};
    jov::kernel::CallerProcess caller(scanner);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at{};
    std::vector<uint8_t> buffer(100);
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &iosb, buffer.data(), 100, &at, nullptr), STATUS_ACCESS_DENIED);
  }
  Close(file);
  HANDLE deleter = nullptr;
  {
    jov::kernel::CallerProcess caller(kHandler);
    ASSERT_EQ(Open(u"\\data.bin", &deleter, DELETE | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT, FILE_OPEN,
                   FILE_SHARE_READ | FILE_SHARE_DELETE),
              STATUS_SUCCESS);
    IO_STATUS_BLOCK iosb{};
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    EXPECT_EQ(ZwSetInformationFile(deleter, &iosb, &disposition, sizeof(disposition), FileDispositionInformation),
              STATUS_SUCCESS);
  }
  // The drop goes from a work item, a moment after the deletion.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (client_.model.CacheEntries() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(client_.model.CacheEntries(), 0u);
  Close(deleter);
}

TEST_F(ServedRoadTest, WritingOpenIsServedAndItsPacketsAreTheProtocols) {
  StartSession();
  HANDLE file = nullptr;
  ULONG_PTR information = 0;
  // A path of 20 bytes.
  ASSERT_EQ(OpenAs(u"\\seven.bin", &file, kWrite, FILE_OPEN_IF, FILE_SHARE_READ, &information), STATUS_SUCCESS);
  EXPECT_EQ(information, static_cast<ULONG_PTR>(FILE_OPENED));
  auto creates = client_.PacketsOf(dp::Code::CREATE_FILE);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].bytes.size(), 60u);
  EXPECT_EQ(creates[0].header.DataSize, 44u);
  EXPECT_EQ(creates[0].header.SessionHandle, scripted::WriterModel::kSession);
  dp::DRUL_PORT_CREATE_FILE_DATA create;
  ASSERT_TRUE(dp::DRUL_PORT_CREATE_FILE_DATA::Read(creates[0].Data(), create));
  EXPECT_EQ(create.CreateDisposition, static_cast<uint32_t>(FILE_OPEN_IF));
  EXPECT_EQ(create.DesiredAccess, kWrite);
  EXPECT_EQ(create.ShareAccess, static_cast<uint32_t>(FILE_SHARE_READ) << 16);
  EXPECT_EQ(create.PathBytes, 20u);
  EXPECT_TRUE(client_.model.HasFile(u"\\seven.bin"));

  // 72 data bytes: a 100-byte WRITE_FILE whose DataSize is the bytes that follow.
  const std::vector<uint8_t> small = Pattern(72, 1);
  ULONG_PTR written = 0;
  ASSERT_EQ(WriteAt(file, 0, small, &written), STATUS_SUCCESS);
  EXPECT_EQ(written, 72u);
  auto writes = client_.PacketsOf(dp::Code::WRITE_FILE);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes.size(), 100u);
  EXPECT_EQ(writes[0].header.DataSize, 84u);
  EXPECT_EQ(std::vector<uint8_t>(writes[0].bytes.begin() + 28, writes[0].bytes.end()), small);
  EXPECT_EQ(client_.model.File(u"\\seven.bin"), small);
  Close(file);
  // Cleanup closed the writer handler's file.
  EXPECT_EQ(client_.PacketsOf(dp::Code::CLOSE_FILE).size(), 1u);
  EXPECT_EQ(client_.model.OpenHandles(), 0u);
}

TEST_F(ServedRoadTest, LargeWriteInReverseOrderQueriesReadsEndOfFileAndDelete) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\big.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  // 200,000 bytes in four writes that arrive last first: the later ones wait for their gap.
  const std::vector<uint8_t> all = Pattern(200'000, 3);
  std::vector<std::future<NTSTATUS>> writes;
  for (int part = 3; part >= 0; --part) {
    const size_t from = part * 50'000;
    writes.push_back(std::async(std::launch::async, [&, from] {
      return WriteAt(file, from, std::vector<uint8_t>(all.begin() + from, all.begin() + from + 50'000));
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // arrival order only, not correctness
  }
  for (auto& write : writes) EXPECT_EQ(write.get(), STATUS_SUCCESS);
  EXPECT_EQ(client_.model.File(u"\\big.bin"), all);
  // Every WRITE_FILE went out in offset order and carried at most 64 KiB.
  uint64_t next = 0;
  for (const auto& p : client_.PacketsOf(dp::Code::WRITE_FILE)) {
    dp::DRUL_PORT_WRITE_FILE_DATA w;
    ASSERT_TRUE(dp::DRUL_PORT_WRITE_FILE_DATA::Read(p.Data(), w));
    EXPECT_EQ(w.Offset, next);
    EXPECT_LE(w.Length, dp::kMaxChunk);
    EXPECT_EQ(p.header.DataSize, 12u + w.Length);
    next = w.Offset + w.Length;
  }

  // Every query class the filter answers.
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(Query(file, FileStandardInformation, &standard, sizeof(standard)), STATUS_SUCCESS);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 200'000);
  EXPECT_EQ(standard.AllocationSize.QuadPart, 200'704);  // 98 sectors of 2048
  EXPECT_EQ(standard.NumberOfLinks, 1u);
  EXPECT_FALSE(standard.Directory);
  FILE_BASIC_INFORMATION basic{};
  ASSERT_EQ(Query(file, FileBasicInformation, &basic, sizeof(basic)), STATUS_SUCCESS);
  EXPECT_EQ(basic.FileAttributes, static_cast<ULONG>(FILE_ATTRIBUTE_ARCHIVE));
  FILE_INTERNAL_INFORMATION internal{};
  ASSERT_EQ(Query(file, FileInternalInformation, &internal, sizeof(internal)), STATUS_SUCCESS);
  EXPECT_EQ(internal.IndexNumber.QuadPart, 0x10001);
  FILE_POSITION_INFORMATION position{};
  ASSERT_EQ(Query(file, FilePositionInformation, &position, sizeof(position)), STATUS_SUCCESS);
  FILE_NETWORK_OPEN_INFORMATION network{};
  ASSERT_EQ(Query(file, FileNetworkOpenInformation, &network, sizeof(network)), STATUS_SUCCESS);
  EXPECT_EQ(network.EndOfFile.QuadPart, 200'000);
  alignas(8) UCHAR buffer[256] = {};
  ULONG_PTR information = 0;
  ASSERT_EQ(Query(file, FileNameInformation, buffer, 12, &information), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(information, 12u);
  EXPECT_EQ(reinterpret_cast<FILE_NAME_INFORMATION*>(buffer)->FileNameLength, 8u);
  ASSERT_EQ(Query(file, FileAllInformation, buffer, sizeof(buffer), &information), STATUS_SUCCESS);
  EXPECT_EQ(information, 100u + 16);  // the fixed part and "\\big.bin"
  EXPECT_EQ(Query(file, FileStreamInformation, buffer, sizeof(buffer)), STATUS_INVALID_PARAMETER);

  // Reads inside and beyond 64 KiB, each held to what the writer handler holds.
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadAt(file, 1000, 4096, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, std::vector<uint8_t>(all.begin() + 1000, all.begin() + 5096));
  ASSERT_EQ(ReadAt(file, 60'000, 100'000, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, std::vector<uint8_t>(all.begin() + 60'000, all.begin() + 160'000));
  for (const auto& p : client_.PacketsOf(dp::Code::READ_FILE)) {
    dp::DRUL_PORT_READ_FILE_DATA r;
    ASSERT_TRUE(dp::DRUL_PORT_READ_FILE_DATA::Read(p.Data(), r));
    EXPECT_LE(r.Length, dp::kMaxChunk);
  }
  ASSERT_EQ(ReadAt(file, 190'000, 20'000, &got), STATUS_SUCCESS);
  EXPECT_EQ(got.size(), 10'000u);
  EXPECT_EQ(ReadAt(file, 200'000, 10, &got), STATUS_END_OF_FILE);

  // End of file, then delete.
  FILE_END_OF_FILE_INFORMATION eof{};
  eof.EndOfFile.QuadPart = 5000;
  ASSERT_EQ(Set(file, FileEndOfFileInformation, &eof, sizeof(eof)), STATUS_SUCCESS);
  EXPECT_EQ(client_.model.File(u"\\big.bin").size(), 5000u);
  ASSERT_EQ(Query(file, FileStandardInformation, &standard, sizeof(standard)), STATUS_SUCCESS);
  EXPECT_EQ(standard.AllocationSize.QuadPart, 6144);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 5000);
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  ASSERT_EQ(Set(file, FileDispositionInformation, &disposition, sizeof(disposition)), STATUS_SUCCESS);
  EXPECT_FALSE(client_.model.HasFile(u"\\big.bin"));
  Close(file);
}

TEST_F(ServedRoadTest, ReadCacheFillsOnAMissAndAnswersTheNextRead) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\head.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  const std::vector<uint8_t> all = Pattern(100'000, 9);
  ASSERT_EQ(WriteAt(file, 0, all), STATUS_SUCCESS);
  // A file written in this open is never read from the cache: its head may not be on the disc yet.
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadAt(file, 0, 4096, &got), STATUS_SUCCESS);
  EXPECT_TRUE(client_.PacketsOf(dp::Code::READ_CACHE).empty());
  Close(file);

  // A new open: miss, fill from the file's first 64 KiB, then hit.
  ASSERT_EQ(OpenAs(u"\\head.bin", &file, kWrite, FILE_OPEN), STATUS_SUCCESS);
  client_.ClearPackets();
  ASSERT_EQ(ReadAt(file, 4096, 4096, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, std::vector<uint8_t>(all.begin() + 4096, all.begin() + 8192));
  ASSERT_EQ(client_.PacketsOf(dp::Code::READ_CACHE).size(), 2u);
  auto fills = client_.PacketsOf(dp::Code::WRITE_CACHE);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].bytes.size(), 65'572u);
  EXPECT_EQ(client_.model.CacheEntries(), 1u);
  client_.ClearPackets();
  ASSERT_EQ(ReadAt(file, 61'440, 4096, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, std::vector<uint8_t>(all.begin() + 61'440, all.begin() + 65'536));
  EXPECT_EQ(client_.PacketsOf(dp::Code::READ_CACHE).size(), 1u);
  EXPECT_TRUE(client_.PacketsOf(dp::Code::READ_FILE).empty());
  // A read past 64 KiB goes to the file.
  ASSERT_EQ(ReadAt(file, 61'441, 4096, &got), STATUS_SUCCESS);
  EXPECT_EQ(client_.PacketsOf(dp::Code::READ_FILE).size(), 1u);

  // A failed write drops the file's cache entry.
  client_.SetScript([](const scripted::Packet& p) {
    if (p.Code() != dp::Code::WRITE_FILE) return scripted::Action{};
    return scripted::Action{scripted::Action::Replace,
                            dp::BuildReply(static_cast<int32_t>(STATUS_DISK_FULL), p.header.SessionHandle, p.header.FileHandle)};
  });
  EXPECT_EQ(WriteAt(file, 0, Pattern(10, 1)), STATUS_DISK_FULL);
  EXPECT_EQ(client_.model.CacheEntries(), 0u);
  Close(file);

  // So does a failed close.
  client_.SetScript(nullptr);
  ASSERT_EQ(OpenAs(u"\\head.bin", &file, kWrite, FILE_OPEN), STATUS_SUCCESS);
  ASSERT_EQ(ReadAt(file, 0, 100, &got), STATUS_SUCCESS);
  EXPECT_EQ(client_.model.CacheEntries(), 1u);
  client_.SetScript([](const scripted::Packet& p) {
    if (p.Code() != dp::Code::CLOSE_FILE) return scripted::Action{};
    return scripted::Action{scripted::Action::Replace, dp::BuildReply(static_cast<int32_t>(STATUS_UNEXPECTED_IO_ERROR),
                                                                      p.header.SessionHandle, p.header.FileHandle)};
  });
  Close(file);
  EXPECT_EQ(client_.model.CacheEntries(), 0u);
}

// The writer copies the head of a file it finds empty into the read cache: a head written in order
// keeps that copy past the close and the next open reads from it; an open that rewrites the head drops
// it, and the next read gets the new bytes.
TEST_F(ServedRoadTest, AHeadWrittenInOrderKeepsTheWritersCopy) {
  StartSession();
  constexpr uint64_t kId = 0x7A01;
  client_.model.SetId(u"\\kept.bin", kId);
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\kept.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  std::vector<uint8_t> all = Pattern(100'000, 5);
  ASSERT_EQ(WriteAt(file, 0, std::vector<uint8_t>(all.begin(), all.begin() + 70'000)), STATUS_SUCCESS);
  ASSERT_EQ(WriteAt(file, 70'000, std::vector<uint8_t>(all.begin() + 70'000, all.end())), STATUS_SUCCESS);
  client_.model.SetCache(kId, std::vector<uint8_t>(all.begin(), all.begin() + 65'536));  // the writer's copy
  Close(file);
  EXPECT_EQ(client_.model.CacheEntries(), 1u);

  ASSERT_EQ(OpenAs(u"\\kept.bin", &file, kWrite, FILE_OPEN), STATUS_SUCCESS);
  client_.ClearPackets();
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadAt(file, 4096, 4096, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, std::vector<uint8_t>(all.begin() + 4096, all.begin() + 8192));
  EXPECT_EQ(client_.PacketsOf(dp::Code::READ_CACHE).size(), 1u);
  EXPECT_TRUE(client_.PacketsOf(dp::Code::WRITE_CACHE).empty());
  EXPECT_TRUE(client_.PacketsOf(dp::Code::READ_FILE).empty());
  // This open rewrites the head: the copy no longer matches the file.
  const std::vector<uint8_t> rewrite = Pattern(10, 7);
  ASSERT_EQ(WriteAt(file, 0, rewrite), STATUS_SUCCESS);
  std::copy(rewrite.begin(), rewrite.end(), all.begin());
  Close(file);
  EXPECT_EQ(client_.model.CacheEntries(), 0u);

  ASSERT_EQ(OpenAs(u"\\kept.bin", &file, kWrite, FILE_OPEN), STATUS_SUCCESS);
  ASSERT_EQ(ReadAt(file, 0, 4096, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, std::vector<uint8_t>(all.begin(), all.begin() + 4096));
  Close(file);
}

// One command in flight per volume: a cache read does not wait behind it, it takes the normal road.
TEST_F(ServedRoadTest, CacheReadGivesWayToACommandInFlight) {
  StartSession();
  HANDLE writer = nullptr, reader = nullptr;
  ASSERT_EQ(OpenAs(u"\\w.bin", &writer, kWrite, FILE_CREATE), STATUS_SUCCESS);
  ASSERT_EQ(OpenAs(u"\\data.bin", &reader, FILE_READ_DATA, FILE_OPEN), STATUS_SUCCESS);
  std::promise<void> arrived, release;
  std::shared_future<void> released = release.get_future().share();
  client_.SetScript([&](const scripted::Packet& p) {
    if (p.Code() == dp::Code::WRITE_FILE) {
      arrived.set_value();
      released.wait();
    }
    return scripted::Action{};
  });
  auto write = std::async(std::launch::async, [&] { return WriteAt(writer, 0, Pattern(10, 1)); });
  arrived.get_future().wait();
  client_.ClearPackets();
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadAt(reader, 0, 100, &got), STATUS_SUCCESS);
  const auto content = tree::Content().at(u"\\data.bin");
  EXPECT_EQ(got, std::vector<uint8_t>(content.begin(), content.begin() + 100));
  release.set_value();
  EXPECT_EQ(write.get(), STATUS_SUCCESS);
  EXPECT_TRUE(client_.PacketsOf(dp::Code::READ_CACHE).empty());
  Close(writer);
  Close(reader);
}

TEST_F(ServedRoadTest, ReadOnlyOpenOfTheFileBeingWrittenSharesItsHandleByWholeName) {
  StartSession();
  HANDLE writer = nullptr, reader = nullptr, other = nullptr;
  ASSERT_EQ(OpenAs(u"\\ab", &writer, kWrite, FILE_CREATE, FILE_SHARE_READ), STATUS_SUCCESS);
  ASSERT_EQ(WriteAt(writer, 0, Pattern(300, 5)), STATUS_SUCCESS);
  client_.ClearPackets();
  ASSERT_EQ(OpenAs(u"\\AB", &reader, FILE_READ_DATA, FILE_OPEN, kShareWithWriter), STATUS_SUCCESS);
  EXPECT_TRUE(client_.PacketsOf(dp::Code::CREATE_FILE).empty());  // attached, not opened again
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadAt(reader, 0, 300, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, Pattern(300, 5));
  // A second writer of the same file is refused; a prefix of the written name is another file,
  // which the file system does not have.
  EXPECT_EQ(OpenAs(u"\\ab", &other, kWrite, FILE_OPEN), STATUS_ACCESS_DENIED);
  EXPECT_EQ(OpenAs(u"\\a", &other, FILE_READ_DATA, FILE_OPEN), STATUS_OBJECT_NAME_NOT_FOUND);
  // The writer closes first: the reader reads on with a handle of its own.
  Close(writer);
  client_.ClearPackets();
  ASSERT_EQ(ReadAt(reader, 100, 50, &got), STATUS_SUCCESS);
  const std::vector<uint8_t> written = Pattern(300, 5);
  EXPECT_EQ(got, std::vector<uint8_t>(written.begin() + 100, written.begin() + 150));
  EXPECT_EQ(client_.PacketsOf(dp::Code::CREATE_FILE).size(), 1u);
  EXPECT_EQ(client_.PacketsOf(dp::Code::CLOSE_FILE).size(), 1u);
  Close(reader);
  EXPECT_EQ(client_.model.OpenHandles(), 0u);
}

// The writer handler's replies that break the protocol: each fails its request cleanly.
TEST_F(ServedRoadTest, BadRepliesFailTheirRequests) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\bad.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  ASSERT_EQ(WriteAt(file, 0, Pattern(1000, 2)), STATUS_SUCCESS);
  struct Case {
    const char* what;
    dp::Code code;
    std::function<std::vector<uint8_t>(const scripted::Packet&)> reply;
    std::function<NTSTATUS()> request;
  };
  std::vector<uint8_t> got;
  auto header = [](const scripted::Packet& p, uint32_t dataSize) {
    std::vector<uint8_t> r = dp::BuildReply(0, p.header.SessionHandle, p.header.FileHandle);
    dp::PutU32(r, dp::DRUL_PORT_REPLY_HEADER::kDataSize, dataSize);
    return r;
  };
  auto count = [](const scripted::Packet& p, uint32_t n) {
    std::vector<uint8_t> c(4);
    dp::PutU32(c, 0, n);
    return dp::BuildReply(0, p.header.SessionHandle, p.header.FileHandle, c);
  };
  const Case cases[] = {
      {"DataSize beyond the bytes sent", dp::Code::READ_FILE, [&](const scripted::Packet& p) { return header(p, 500); },
       [&] { return ReadAt(file, 0, 100, &got); }},
      {"READ_FILE data above Length", dp::Code::READ_FILE,
       [&](const scripted::Packet& p) { return dp::BuildReply(0, p.header.SessionHandle, p.header.FileHandle, Pattern(200, 1)); },
       [&] { return ReadAt(file, 0, 100, &got); }},
      {"BytesWritten above the chunk", dp::Code::WRITE_FILE, [&](const scripted::Packet& p) { return count(p, 5000); },
       [&] { return WriteAt(file, 1000, Pattern(100, 1)); }},
      {"BytesWritten 0", dp::Code::WRITE_FILE, [&](const scripted::Packet& p) { return count(p, 0); },
       [&] { return WriteAt(file, 1000, Pattern(100, 1)); }},
      {"no BytesWritten", dp::Code::WRITE_FILE, [&](const scripted::Packet& p) { return header(p, 0); },
       [&] { return WriteAt(file, 1000, Pattern(100, 1)); }},
      {"oversize information", dp::Code::GET_FILE_INFORMATION_WITH_HANDLE,
       [&](const scripted::Packet& p) { return header(p, 48 + 4000); },
       [&] {
         FILE_BASIC_INFORMATION basic;
         return Query(file, FileBasicInformation, &basic, sizeof(basic));
       }},
  };
  for (const Case& c : cases) {
    client_.SetScript([&](const scripted::Packet& p) {
      if (p.Code() != c.code) return scripted::Action{};
      return scripted::Action{scripted::Action::Replace, c.reply(p)};
    });
    EXPECT_EQ(c.request(), kStatusBadReply) << c.what;
  }
  client_.SetScript(nullptr);
  // The good bytes are still there.
  ASSERT_EQ(ReadAt(file, 0, 1000, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, Pattern(1000, 2));
  Close(file);
}

TEST_F(ServedRoadTest, SuccessWithoutASessionHandleOpensNoSession) {
  MakeWritableTreeDrive();
  volume_ = OpenVolume(kHandler);
  const std::u16string name = PortName(kHandler, volume_);
  transport_.emplace(kHandler);
  ASSERT_TRUE(client_.Connect(name));
  client_.SetScript([](const scripted::Packet&) {
    return scripted::Action{scripted::Action::Replace,
                            dp::BuildReply(0, dp::kNoHandle, 0, dp::RecordBytes(dp::DRUL_PORT_CREATE_SESSION_REPLY{}))};
  });
  client_.Start();
  EXPECT_EQ(Control(kHandler, volume_, DRULPORTCTL_START_SESSION), kStatusBadReply);
  // No session: a writing open never reaches the writer handler.
  client_.ClearPackets();
  HANDLE file = nullptr;
  OpenAs(u"\\note.txt", &file, kWrite, FILE_OPEN);
  EXPECT_TRUE(client_.Packets().empty());
}

TEST_F(ServedRoadTest, NoReplyWithinTheTimeOutFailsAndClosesTheSession) {
  ShortSendTimeOut();
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\slow.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  client_.SetScript([](const scripted::Packet& p) {
    return scripted::Action{p.Code() == dp::Code::WRITE_FILE ? scripted::Action::Hold : scripted::Action::Model, {}};
  });
  EXPECT_EQ(WriteAt(file, 0, Pattern(10, 1)), STATUS_INVALID_PARAMETER);
  // The late reply finds no waiter and changes nothing.
  client_.ReleaseHeld();
  ASSERT_EQ(client_.LateReplyResults().size(), 1u);
  EXPECT_EQ(client_.LateReplyResults()[0], HRESULT_FROM_WIN32(ERROR_FLT_NO_WAITER_FOR_REPLY));
  Close(file);
}

TEST_F(ServedRoadTest, AfterTheSessionClosedNothingIsServedAndNothingSucceeds) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\gone.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  // The writer handler goes away: the open served file fails everything, new writers are not served.
  client_.Stop();
  std::vector<uint8_t> got;
  EXPECT_FALSE(NT_SUCCESS(WriteAt(file, 0, Pattern(10, 1))));
  EXPECT_FALSE(NT_SUCCESS(ReadAt(file, 0, 10, &got)));
  FILE_STANDARD_INFORMATION standard{};
  EXPECT_FALSE(NT_SUCCESS(Query(file, FileStandardInformation, &standard, sizeof(standard))));
  FILE_END_OF_FILE_INFORMATION eof{};
  EXPECT_FALSE(NT_SUCCESS(Set(file, FileEndOfFileInformation, &eof, sizeof(eof))));
  FILE_BASIC_INFORMATION basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
  EXPECT_FALSE(NT_SUCCESS(Set(file, FileBasicInformation, &basic, sizeof(basic))));
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  EXPECT_FALSE(NT_SUCCESS(Set(file, FileDispositionInformation, &disposition, sizeof(disposition))));
  {
    jov::kernel::CallerProcess caller(kProgram);
    IO_STATUS_BLOCK iosb{};
    EXPECT_FALSE(NT_SUCCESS(ZwFlushBuffersFile(file, &iosb)));
  }
  EXPECT_TRUE(client_.model.HasFile(u"\\gone.bin"));
  Close(file);
  // A new writing open waits for no new session (this machine lets creates wait for none).
  SetHoldWindow(0);
  HANDLE again = nullptr;
  EXPECT_NE(OpenAs(u"\\gone2.bin", &again, kWrite, FILE_CREATE), STATUS_SUCCESS);
  EXPECT_EQ(client_.PacketsOf(dp::Code::CREATE_FILE).size(), 1u);
}

// Ordered writes with the machine's clock in the test's hand.
TEST_F(ServedRoadTest, OrderedWritesWaitForTheirGapAndFailOnlyTheOpenWhoseGapStayed) {
  StartSession();
  HANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(OpenAs(u"\\a.bin", &a, kWrite, FILE_CREATE), STATUS_SUCCESS);
  ASSERT_EQ(OpenAs(u"\\b.bin", &b, kWrite, FILE_CREATE), STATUS_SUCCESS);
  jov::ManualClock clock(jov::Clock::SystemTime());
  auto gap = std::async(std::launch::async, [&] { return WriteAt(a, 65'536, Pattern(100, 1)); });
  // The other open's writes, an append among them, pass while the gap waits.
  EXPECT_EQ(WriteAt(b, 0, Pattern(1000, 2)), STATUS_SUCCESS);
  EXPECT_EQ(WriteAt(b, -1, Pattern(500, 3)), STATUS_SUCCESS);  // at the end of file
  std::vector<uint8_t> expected = Pattern(1000, 2);
  const std::vector<uint8_t> appended = Pattern(500, 3);
  expected.insert(expected.end(), appended.begin(), appended.end());
  EXPECT_EQ(client_.model.File(u"\\b.bin"), expected);
  // Three seconds without the write that fills the gap: that write fails, nothing of it was sent.
  while (gap.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    clock.Advance(jov::kTicksPerSecond / 2);
    jov::KernelClockChanged();
  }
  EXPECT_EQ(gap.get(), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(client_.model.File(u"\\a.bin").empty());
  // The open goes on from where it is.
  EXPECT_EQ(WriteAt(a, 0, Pattern(100, 4)), STATUS_SUCCESS);
  Close(a);
  // A new open starts its gap test at the size it found: writing on at the end passes at once.
  ASSERT_EQ(OpenAs(u"\\a.bin", &a, kWrite, FILE_OPEN), STATUS_SUCCESS);
  auto on = std::async(std::launch::async, [&] { return WriteAt(a, 100, Pattern(20, 5)); });
  ASSERT_EQ(on.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(on.get(), STATUS_SUCCESS);
  EXPECT_EQ(client_.model.File(u"\\a.bin").size(), 120u);
  Close(a);
  Close(b);
}

TEST_F(ServedRoadTest, WriterHandlerGoneDuringALargeWriteFailsItAndEndsServing) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\huge.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  std::promise<void> tenth;
  std::atomic<int> chunks{0};
  client_.SetScript([&](const scripted::Packet& p) {
    if (p.Code() == dp::Code::WRITE_FILE && ++chunks == 10) tenth.set_value();
    return scripted::Action{};
  });
  const std::vector<uint8_t> huge(64u << 20, 0x5A);
  auto write = std::async(std::launch::async, [&] { return WriteAt(file, 0, huge); });
  tenth.get_future().wait();
  client_.Stop();
  ASSERT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(NT_SUCCESS(write.get()));
  EXPECT_LT(chunks.load(), 1024);
  // Later writing opens are not served (the writer handler is gone; the volume mounted afresh has no
  // session yet, and this machine lets creates wait for none): they end at once.
  SetHoldWindow(0);
  HANDLE later = nullptr;
  auto open = std::async(std::launch::async, [&] { return OpenAs(u"\\later.bin", &later, kWrite, FILE_CREATE); });
  ASSERT_EQ(open.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Close(file);
}

TEST_F(ServedRoadTest, FileControlOptionAndVolumeFlushReachTheWriterHandler) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\opt.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  client_.ClearPackets();
  ULONG option = 0x10;
  EXPECT_EQ(Control(kProgram, file, RWKFSCTL_SET_FILE_CONTROL_OPTION, nullptr, 0, nullptr, &option, 3),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_TRUE(client_.Packets().empty());
  ASSERT_EQ(Control(kProgram, file, RWKFSCTL_SET_FILE_CONTROL_OPTION, nullptr, 0, nullptr, &option, 4), STATUS_SUCCESS);
  auto sets = client_.PacketsOf(dp::Code::SET_FILE_INFORMATION_WITH_HANDLE);
  ASSERT_EQ(sets.size(), 1u);
  dp::DRUL_PORT_SET_FILE_INFORMATION_DATA set;
  ASSERT_TRUE(dp::DRUL_PORT_SET_FILE_INFORMATION_DATA::Read(sets[0].Data(), set));
  EXPECT_EQ(set.ValidFields, dp::kValidFileAttributes);
  EXPECT_EQ(set.FileAttributes, 0x01000000u | FILE_ATTRIBUTE_ARCHIVE);
  // The volume's requests through a served file are answered by the filter and never reach the file
  // system; a lock asked for that way marks nothing, so other programs' opens go on.
  for (auto [code, expected] : {std::pair<ULONG, NTSTATUS>{FSCTL_LOCK_VOLUME, STATUS_ACCESS_DENIED},
                                {FSCTL_UNLOCK_VOLUME, STATUS_INVALID_PARAMETER},
                                {FSCTL_DISMOUNT_VOLUME, STATUS_INVALID_PARAMETER},
                                {FSCTL_IS_VOLUME_MOUNTED, STATUS_SUCCESS},
                                {RWKFSCTL_GET_FILE_COUNT, STATUS_NOT_IMPLEMENTED},
                                {RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, STATUS_INVALID_DEVICE_REQUEST}}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Control(kProgram, file, code), expected);
  }
  HANDLE other = nullptr;
  EXPECT_EQ(OpenAs(u"\\absent.txt", &other, FILE_READ_DATA, FILE_OPEN), STATUS_OBJECT_NAME_NOT_FOUND)
      << "no lock was marked";
  ULONG count = 0;
  EXPECT_NE(Control(kProgram, volume_, RWKFSCTL_GET_FILE_COUNT, &count, sizeof(count)), STATUS_NOT_IMPLEMENTED)
      << "the volume's own handle reaches the file system";
  Close(file);
  client_.ClearPackets();
  Control(kHandler, volume_, RWKFSCTL_FLUSH_VOLUME_BUFFERS);
  EXPECT_EQ(client_.PacketsOf(dp::Code::FLUSH_VOLUME_BUFFERS).size(), 1u);
}

// A volume flush the writer handler cannot confirm fails for the caller (an fsync must not succeed).
TEST_F(ServedRoadTest, AVolumeFlushTheWriterHandlerFailsIsAFailure) {
  StartSession();
  client_.SetScript([](const scripted::Packet& p) {
    if (p.Code() != dp::Code::FLUSH_VOLUME_BUFFERS) return scripted::Action{};
    return scripted::Action{scripted::Action::Replace,
                            dp::BuildReply(static_cast<int32_t>(STATUS_UNEXPECTED_IO_ERROR), p.header.SessionHandle, 0)};
  });
  EXPECT_EQ(Control(kProgram, volume_, RWKFSCTL_FLUSH_VOLUME_BUFFERS), STATUS_UNEXPECTED_IO_ERROR);
  client_.SetScript(nullptr);
  EXPECT_NE(Control(kProgram, volume_, RWKFSCTL_FLUSH_VOLUME_BUFFERS), STATUS_UNEXPECTED_IO_ERROR);
  EXPECT_EQ(client_.PacketsOf(dp::Code::FLUSH_VOLUME_BUFFERS).size(), 2u);
}

// A program's volume flush while a served file is open for writing (opened after the writer handler
// answered the flush, as the spool's hand-over of its next file may be) is a sharing violation, which the
// caller may ask again, never a failure of the flush; the writer handler is asked as before, and once
// the file is closed the flush goes through.
TEST_F(ServedRoadTest, AVolumeFlushWhileAServedFileIsWrittenIsASharingViolation) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\written.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  client_.ClearPackets();
  EXPECT_EQ(Control(kProgram, volume_, RWKFSCTL_FLUSH_VOLUME_BUFFERS), STATUS_SHARING_VIOLATION);
  EXPECT_EQ(client_.PacketsOf(dp::Code::FLUSH_VOLUME_BUFFERS).size(), 1u);
  Close(file);
  EXPECT_EQ(Control(kProgram, volume_, RWKFSCTL_FLUSH_VOLUME_BUFFERS), STATUS_SUCCESS);
  EXPECT_EQ(client_.PacketsOf(dp::Code::FLUSH_VOLUME_BUFFERS).size(), 2u);
}

TEST_F(ServedRoadTest, ReadOnlyOpensOfTheFileSystemsFilesReadTheirHeadFromTheCache) {
  StartSession();
  const auto content = tree::Content().at(u"\\data.bin");  // 5000 bytes
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\data.bin", &file, FILE_READ_DATA, FILE_OPEN), STATUS_SUCCESS);
  EXPECT_TRUE(client_.PacketsOf(dp::Code::CREATE_FILE).empty());  // the file system's file
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadAt(file, 1000, 2000, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, std::vector<uint8_t>(content.begin() + 1000, content.begin() + 3000));
  EXPECT_EQ(client_.PacketsOf(dp::Code::READ_CACHE).size(), 2u);  // miss, then the answer
  auto fills = client_.PacketsOf(dp::Code::WRITE_CACHE);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].header.DataSize, 20u + 5000);
  EXPECT_EQ(std::vector<uint8_t>(fills[0].bytes.begin() + 36, fills[0].bytes.end()), content);
  client_.ClearPackets();
  // Clipped at the end of the file, answered by the cache alone.
  ASSERT_EQ(ReadAt(file, 4000, 2000, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, std::vector<uint8_t>(content.begin() + 4000, content.end()));
  EXPECT_EQ(client_.Packets().size(), 1u);
  // With the local cache disabled every read takes the normal road.
  client_.model.cacheEnabled = false;
  client_.ClearPackets();
  ASSERT_EQ(ReadAt(file, 0, 100, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, std::vector<uint8_t>(content.begin(), content.begin() + 100));
  EXPECT_EQ(client_.Packets().size(), 1u);
  Close(file);
}

// A file whose head the cache holds is written through the writer handler: its entry goes at the
// close, and an entry left shorter than the file is never answered from.
TEST_F(ServedRoadTest, AWrittenFileLosesItsCacheEntryAndAStaleEntryIsNotAnswered) {
  StartSession();
  const auto content = tree::Content().at(u"\\data.bin");
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\data.bin", &file, FILE_READ_DATA, FILE_OPEN), STATUS_SUCCESS);
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadAt(file, 0, 100, &got), STATUS_SUCCESS);
  auto fills = client_.PacketsOf(dp::Code::WRITE_CACHE);
  ASSERT_EQ(fills.size(), 1u);
  dp::DRUL_PORT_CACHE_DATA fill;
  ASSERT_TRUE(dp::DRUL_PORT_CACHE_DATA::Read(fills[0].Data(), fill));
  const uint64_t id = fill.FileId;

  // An entry shorter than the file: dropped, and the read is answered by the file system.
  client_.model.SetCache(id, std::vector<uint8_t>(content.begin(), content.begin() + 10));
  ASSERT_EQ(ReadAt(file, 0, 2000, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, std::vector<uint8_t>(content.begin(), content.begin() + 2000));
  EXPECT_EQ(client_.model.CacheEntries(), 0u);
  ASSERT_EQ(ReadAt(file, 0, 100, &got), STATUS_SUCCESS);  // fills the entry again
  EXPECT_EQ(client_.model.CacheEntries(), 1u);
  Close(file);

  // An append through the writer handler: the close drops the file's entry.
  client_.model.Put(u"\\data.bin", content);
  client_.model.SetId(u"\\data.bin", id);
  ASSERT_EQ(OpenAs(u"\\data.bin", &file, kWrite, FILE_OPEN), STATUS_SUCCESS);
  ASSERT_EQ(WriteAt(file, content.size(), Pattern(10, 3)), STATUS_SUCCESS);
  EXPECT_EQ(client_.model.CacheEntries(), 1u);
  Close(file);
  EXPECT_EQ(client_.model.CacheEntries(), 0u);
}

TEST_F(ServedRoadTest, UnansweredSessionStartAndCreateFailAndServingStops) {
  ShortSendTimeOut();
  MakeWritableTreeDrive();
  volume_ = OpenVolume(kHandler);
  const std::u16string name = PortName(kHandler, volume_);
  transport_.emplace(kHandler);
  ASSERT_TRUE(client_.Connect(name));
  // The first CREATE_SESSION is never answered: the start fails as timed out, nothing is served.
  std::atomic<int> starts{0};
  client_.SetScript([&](const scripted::Packet& p) {
    if (p.Code() == dp::Code::CREATE_SESSION && starts++ == 0) return scripted::Action{scripted::Action::Drop, {}};
    if (p.Code() == dp::Code::CREATE_FILE) return scripted::Action{scripted::Action::Drop, {}};
    return scripted::Action{};
  });
  client_.Start();
  EXPECT_EQ(Control(kHandler, volume_, DRULPORTCTL_START_SESSION), STATUS_DRIVER_CANCEL_TIMEOUT);
  // The volume is left to the file system alone.
  HANDLE file = nullptr;
  OpenAs(u"\\x.bin", &file, kWrite, FILE_CREATE);
  EXPECT_TRUE(client_.PacketsOf(dp::Code::CREATE_FILE).empty());
}

TEST_F(ServedRoadTest, UnansweredCreateFailsAndTurnsTheServiceOff) {
  ShortSendTimeOut();
  StartSession();
  client_.SetScript([](const scripted::Packet& p) {
    return scripted::Action{p.Code() == dp::Code::CREATE_FILE ? scripted::Action::Drop : scripted::Action::Model, {}};
  });
  HANDLE file = nullptr;
  EXPECT_EQ(OpenAs(u"\\late.bin", &file, kWrite, FILE_CREATE), STATUS_INVALID_PARAMETER);
  // The writer handler's connection is ended: later writing opens never reach it (they fail, or go
  // to the file system once the session's close has run).
  client_.ClearPackets();
  SetHoldWindow(0);
  OpenAs(u"\\later.bin", &file, kWrite, FILE_CREATE);
  EXPECT_TRUE(client_.Packets().empty());
}

// The writer handler as a process of its own, killed in the middle of a 64 MiB write.
TEST_F(ServedRoadTest, WriterHandlerKilledDuringALargeWriteEndsServingAndBlocksNoThread) {
  MakeWritableTreeDrive();
  volume_ = OpenVolume(kHandler);
  const std::u16string name = PortName(kHandler, volume_);
  const std::filesystem::path socketPath = jov::MachineRoot() / "ports.sock";
  port_process::PortSocket ports(socketPath);
  port_process::Child writer({jov::testing::SiblingBinary("jovmf_scripted_writer").string(), socketPath.string(), jov::Utf16ToUtf8(name)});
  ASSERT_GT(writer.pid(), 0);
  ASSERT_EQ(writer.Line(), "connected\n");
  // The port's client, as the system knows it, starts the session.
  jov::kernel::ProcessIdentity identity;
  ASSERT_EQ(jov::kernel::LinuxProcessIdentity(static_cast<ULONG>(writer.pid()), true, &identity), STATUS_SUCCESS);
  ASSERT_EQ(Control(identity, volume_, DRULPORTCTL_START_SESSION), STATUS_SUCCESS);

  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\huge.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  const std::vector<uint8_t> huge(64u << 20, 0x5A);
  auto write = std::async(std::launch::async, [&] { return WriteAt(file, 0, huge); });
  ASSERT_EQ(writer.Line(), "writing\n");
  writer.Kill();
  ASSERT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(NT_SUCCESS(write.get()));
  // Everything on the open file fails; a later writing open ends at once (this machine lets creates
  // wait for no new session).
  SetHoldWindow(0);
  std::vector<uint8_t> got;
  EXPECT_FALSE(NT_SUCCESS(ReadAt(file, 0, 10, &got)));
  HANDLE later = nullptr;
  auto open = std::async(std::launch::async, [&] { return OpenAs(u"\\later.bin", &later, kWrite, FILE_CREATE); });
  ASSERT_EQ(open.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Close(file);
}

}  // namespace

// A writer handler that keeps one file open refuses a writing open while another is open: another
// program's open waits for that file's close and asks again. A refusal with no writing open to wait for
// stands at once, and so does one whose writer handler goes while it waits.
TEST_F(ServedRoadTest, AWritingOpenRefusedWhileAnotherIsOpenAsksAgainAfterItsClose) {
  StartSession();
  std::atomic<int> open{0}, refused{0};
  std::atomic<bool> refuseAll{true};
  client_.SetScript([&](const scripted::Packet& p) {
    if (p.Code() == dp::Code::CLOSE_FILE) --open;
    if (p.Code() != dp::Code::CREATE_FILE) return scripted::Action{};
    if (refuseAll || open > 0) {
      ++refused;
      return scripted::Action{scripted::Action::Replace,
                              dp::BuildReply(dp::kStatusAccessDenied, p.header.SessionHandle, dp::kNoHandle)};
    }
    ++open;
    return scripted::Action{};
  });
  HANDLE first = nullptr, second = nullptr, third = nullptr;
  const auto otherOpen = [&](const std::u16string& name, HANDLE* handle) {
    jov::kernel::CallerProcess caller(kOtherProgram);
    return Open(name, handle, kWrite, 0, FILE_CREATE, FILE_SHARE_READ);
  };
  EXPECT_EQ(OpenAs(u"\\denied.bin", &first, kWrite, FILE_CREATE), STATUS_ACCESS_DENIED);
  refuseAll = false;
  ASSERT_EQ(OpenAs(u"\\one.bin", &first, kWrite, FILE_CREATE), STATUS_SUCCESS);
  ASSERT_EQ(WriteAt(first, 0, Pattern(100, 1)), STATUS_SUCCESS);
  auto waiting = std::async(std::launch::async, [&] { return otherOpen(u"\\two.bin", &second); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  Close(first);
  ASSERT_EQ(waiting.get(), STATUS_SUCCESS);
  EXPECT_EQ(refused.load(), 2);
  const auto creates = client_.PacketsOf(dp::Code::CREATE_FILE);
  ASSERT_EQ(creates.size(), 4u);  // denied, one, two refused, two again
  ASSERT_EQ(WriteAt(second, 0, Pattern(100, 2)), STATUS_SUCCESS);
  EXPECT_EQ(client_.model.File(u"\\two.bin"), Pattern(100, 2));

  auto given_up = std::async(std::launch::async, [&] { return OpenAs(u"\\three.bin", &third, kWrite, FILE_CREATE); });
  EXPECT_EQ(given_up.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  client_.Stop();
  ASSERT_EQ(given_up.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(given_up.get(), STATUS_ACCESS_DENIED);
  Close(second);
}
