// The served-file road of the tests: the fixture's machine with a scripted writer handler connected to
// the volume's port and its session started; opens, reads, writes and queries as an ordinary program
// of the machine's owner. Include in exactly one source of a test program.
#pragma once

#include <optional>

#include "jovmf_road_fixture.h"
#include "port_protocol.h"
#include "scripted_port_client.h"

class ServedRoadFixture : public JovmfRoadFixture {
 protected:
  void TearDown() override {
    client_.Stop();
    transport_.reset();
    JovmfRoadFixture::TearDown();
  }
  // The scripted writer handler connects to the volume's port and starts the session.
  void StartSession() {
    MakeWritableTreeDrive();
    volume_ = OpenVolume(kHandler);
    ASSERT_NE(volume_, nullptr);
    const std::u16string name = PortName(kHandler, volume_);
    transport_.emplace(kHandler);
    ASSERT_TRUE(client_.Connect(name));
    client_.Start();
    ASSERT_EQ(Control(kHandler, volume_, DRULPORTCTL_START_SESSION), STATUS_SUCCESS);
    // CREATE_SESSION: protocol 0x0100, the drive letter, the medium's identity.
    auto starts = client_.PacketsOf(jov::drulport::Code::CREATE_SESSION);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].header.SessionHandle, 0u);
    jov::drulport::DRUL_PORT_CREATE_SESSION_DATA start;
    ASSERT_TRUE(jov::drulport::DRUL_PORT_CREATE_SESSION_DATA::Read(starts[0].Data(), start));
    EXPECT_EQ(start.ProtocolVersion, 0x0100);
    EXPECT_EQ(start.DriveLetter, u'E');
    EXPECT_GT(start.VolumeIdBytes, 1u);
    EXPECT_EQ(starts[0].header.DataSize, 8u + start.VolumeIdBytes);
    client_.ClearPackets();
  }
  // An open as another program of the machine's owner.
  NTSTATUS OpenAs(const std::u16string& path, HANDLE* handle, ACCESS_MASK access, ULONG disposition,
                  ULONG share = FILE_SHARE_READ, ULONG_PTR* information = nullptr, ULONG options = 0) {
    jov::kernel::CallerProcess caller(kProgram);
    return Open(path, handle, access, options, disposition, share, information);
  }
  NTSTATUS WriteAt(HANDLE handle, LONGLONG offset, const std::vector<uint8_t>& bytes, ULONG_PTR* written = nullptr) {
    jov::kernel::CallerProcess caller(kProgram);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS status = ZwWriteFile(handle, nullptr, nullptr, nullptr, &iosb, const_cast<uint8_t*>(bytes.data()),
                                  static_cast<ULONG>(bytes.size()), &at, nullptr);
    if (written) *written = iosb.Information;
    return status;
  }
  NTSTATUS ReadAt(HANDLE handle, LONGLONG offset, ULONG length, std::vector<uint8_t>* out) {
    jov::kernel::CallerProcess caller(kProgram);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    out->assign(length, 0xCC);
    NTSTATUS status = ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, out->data(), length, &at, nullptr);
    out->resize(NT_SUCCESS(status) ? iosb.Information : 0);
    return status;
  }
  NTSTATUS Query(HANDLE handle, FILE_INFORMATION_CLASS cls, void* buffer, ULONG length, ULONG_PTR* information = nullptr) {
    jov::kernel::CallerProcess caller(kProgram);
    IO_STATUS_BLOCK iosb{};
    NTSTATUS status = ZwQueryInformationFile(handle, &iosb, buffer, length, cls);
    if (information) *information = iosb.Information;
    return status;
  }
  NTSTATUS Set(HANDLE handle, FILE_INFORMATION_CLASS cls, void* buffer, ULONG length) {
    jov::kernel::CallerProcess caller(kProgram);
    IO_STATUS_BLOCK iosb{};
    return ZwSetInformationFile(handle, &iosb, buffer, length, cls);
  }
  // A number of the minifilter's settings, read at the instance's set-up.
  static void Setting(const char16_t* name, DWORD value) {
    jov::registry::Key key;
    ASSERT_EQ(jov::registry::CreateKey(
                  u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings", &key),
              STATUS_SUCCESS);
    key.SetValue(name, REG_DWORD, &value, sizeof(value));
  }
  // A send time-out of one second.
  static void ShortSendTimeOut() { Setting(u"RwkportTOSec", 1); }
  static std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
  }

  static inline const jov::kernel::ProcessIdentity kProgram{4200, u"C:\\apps\\editor.exe", true, true, 20};
  static inline const jov::kernel::ProcessIdentity kOtherProgram{4300, u"C:\\apps\\archiver.exe", true, true, 30};
  static constexpr ACCESS_MASK kWrite = FILE_READ_DATA | FILE_WRITE_DATA | DELETE;
  // The sharing of a reader that lets the file's writer (kWrite) go on.
  static constexpr ULONG kShareWithWriter = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

  scripted::Client client_;
  std::optional<jov::fltmgr::InProcessFilterTransportScope> transport_;
  HANDLE volume_ = nullptr;
};
