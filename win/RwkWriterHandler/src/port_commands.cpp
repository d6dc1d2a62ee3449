#include "port_commands.h"

#include <algorithm>
#include <map>
#include <optional>

#include "RWKCoreAPI.h"
#include "base/dos_path.h"
#include "base/status.h"
#include "base/text.h"
#include "logger/logger.h"
#include "volume_parameters.h"
#include "win32/messages.h"
#include "win32/synch.h"

namespace jov::writerhandler {
namespace {

using dp::Code;

constexpr int32_t kStatusInfoLengthMismatch = static_cast<int32_t>(0xC0000004);
constexpr int32_t kStatusInvalidParameterMix = static_cast<int32_t>(0xC0000030);
constexpr int32_t kStatusRevisionMismatch = static_cast<int32_t>(0xC0000059);
constexpr int32_t kStatusWrongVolume = static_cast<int32_t>(0xC0000012);
// The longest event text of the log; longer joins are cut.
constexpr size_t kEventTextLength = 259;

#define WH_LOG(level, function, ...) DRULLogger::writeLog(0, (level), 0, u"RWKWriterHandler", (function), __LINE__, __VA_ARGS__)

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

HANDLE g_watchStart = nullptr;
HANDLE g_watchStop = nullptr;

// Sets a watch event; the thread's last error stays that of the call before it.
void SignalWatch(HANDLE event) {
  if (!event) return;
  const DWORD error = GetLastError();
  SetEvent(event);
  SetLastError(error);
}

void ClearLastErrors() {
  RWKAPI_SetLastError(0);
  SetLastError(0);
}

void LogCommandEvent(uint32_t command, int32_t status, int kind, const std::u16string& message) {
  const int level = kind == 1 ? DRULLogger::LogInfo : kind == 2 ? DRULLogger::LogWarning
                    : kind == 3                       ? DRULLogger::LogError
                                                      : DRULLogger::LogDebug;
  const std::u16string text = jov::Format(u"DRUL Command: 0x%lx Error code: 0x%lx ", command, static_cast<uint32_t>(status)) + message;
  DRULLogger::writeLog(0, level, 0, nullptr, nullptr, 0, u"%ls", text.substr(0, kEventTextLength));
}

std::vector<uint8_t> StatusReply(int32_t status, uint32_t session = 0, uint32_t file = 0) {
  return dp::BuildReply(status, session, file);
}

template <typename Record>
std::vector<uint8_t> RecordReply(uint32_t session, uint32_t file, const Record& record) {
  return dp::BuildReply(dp::kStatusSuccess, session, file, dp::RecordBytes(record));
}

std::vector<uint8_t> CountReply(uint32_t session, uint32_t file, uint32_t count) {
  std::vector<uint8_t> data(dp::kBytesWrittenSize);
  dp::PutU32(data, 0, count);
  return dp::BuildReply(dp::kStatusSuccess, session, file, data);
}

const char16_t* CodeName(Code code) {
  switch (code) {
    case Code::CREATE_SESSION: return u"CREATE_SESSION";
    case Code::CLOSE_SESSION: return u"CLOSE_SESSION";
    case Code::REQUEST_NEW_CONNECTION: return u"REQUEST_NEW_CONNECTION";
    case Code::DEFINE_MAX_COMMAND_PACKET_SIZE: return u"DEFINE_MAX_COMMAND_PACKET_SIZE";
    case Code::CREATE_FILE: return u"CREATE_FILE";
    case Code::CLOSE_FILE: return u"CLOSE_FILE";
    case Code::READ_FILE: return u"READ_FILE";
    case Code::WRITE_FILE: return u"WRITE_FILE";
    case Code::SET_END_OF_FILE: return u"SET_END_OF_FILE";
    case Code::DELETE_FILE_WITH_HANDLE: return u"DELETE_FILE_WITH_HANDLE";
    case Code::SET_FILE_INFORMATION_WITH_HANDLE: return u"SET_FILE_INFORMATION_WITH_HANDLE";
    case Code::GET_FILE_INFORMATION_WITH_HANDLE: return u"GET_FILE_INFORMATION_WITH_HANDLE";
    case Code::READ_CACHE: return u"READ_CACHE";
    case Code::WRITE_CACHE: return u"WRITE_CACHE";
    case Code::DELETE_CACHE: return u"DELETE_CACHE";
    case Code::GET_WRITE_POLICY_INFORMATION: return u"GET_WRITE_POLICY_INFORMATION";
    case Code::FLUSH_VOLUME_BUFFERS: return u"FLUSH_VOLUME_BUFFERS";
    case Code::GET_VOLUME_SIZE_INFORMATION: return u"GET_VOLUME_SIZE_INFORMATION";
  }
  return u"UNKNOWN";
}

// A write packet without data bytes: said in the log (it is refused unless it writes nothing).
template <typename Command>
void LogNoPayload(const Command& c, const char16_t* sizeName) {
  if (!c.data.empty()) return;
  if (c.length != 0) {
    WH_LOG(DRULLogger::LogError, u"DecodeCommand", u"DRUL_STATUS_INVALID_PARAMETER: Payload is NULL, but %ls=0x%08X", sizeName,
           c.length);
  } else {
    WH_LOG(DRULLogger::LogInfo, u"DecodeCommand", u"Payload is NULL");
  }
}

// Validation of the DataSize and FileHandle of a packet by its code; the status names the reason for
// the log only (the reply to a refused packet is always STATUS_INVALID_PARAMETER).
int32_t ValidateSizes(Code code, const dp::DRUL_PORT_COMMAND_HEADER& h) {
  const uint32_t n = h.DataSize;
  auto exactly = [&](uint32_t size, int32_t status = kStatusInsufficientResources) {
    return n == size ? dp::kStatusSuccess : status;
  };
  auto atLeast = [&](uint32_t size) { return n >= size ? dp::kStatusSuccess : kStatusInsufficientResources; };
  auto connectionLevel = [&](uint32_t size, bool exact) {
    const bool sizeOk = exact ? n == size : n >= size;
    if (h.FileHandle != 0 && !sizeOk) return kStatusInvalidParameterMix;
    if (h.FileHandle != 0) return dp::kStatusInvalidHandle;
    return sizeOk ? dp::kStatusSuccess : dp::kStatusInvalidParameter;
  };
  switch (code) {
    case Code::CREATE_SESSION: return n > dp::DRUL_PORT_CREATE_SESSION_DATA::kSize ? dp::kStatusSuccess : kStatusInsufficientResources;
    case Code::REQUEST_NEW_CONNECTION: return dp::kStatusInvalidParameter;  // never sent; no reconnect is offered
    case Code::DEFINE_MAX_COMMAND_PACKET_SIZE: return connectionLevel(4, true);
    case Code::CREATE_FILE: return connectionLevel(dp::DRUL_PORT_CREATE_FILE_DATA::kSize, false);
    case Code::READ_FILE: return exactly(dp::DRUL_PORT_READ_FILE_DATA::kSize);
    case Code::WRITE_FILE: return atLeast(dp::DRUL_PORT_WRITE_FILE_DATA::kSize);
    case Code::SET_END_OF_FILE: return exactly(dp::DRUL_PORT_SET_END_OF_FILE_DATA::kSize, kStatusInfoLengthMismatch);
    case Code::SET_FILE_INFORMATION_WITH_HANDLE:
      return exactly(dp::DRUL_PORT_SET_FILE_INFORMATION_DATA::kSize, kStatusInfoLengthMismatch);
    case Code::READ_CACHE: return exactly(dp::DRUL_PORT_CACHE_DATA::kSize);
    case Code::WRITE_CACHE: return atLeast(dp::DRUL_PORT_CACHE_DATA::kSize);
    case Code::DELETE_CACHE: return exactly(8);
    case Code::CLOSE_SESSION:
    case Code::CLOSE_FILE:
    case Code::DELETE_FILE_WITH_HANDLE:
    case Code::GET_FILE_INFORMATION_WITH_HANDLE:
    case Code::GET_WRITE_POLICY_INFORMATION:
    case Code::FLUSH_VOLUME_BUFFERS:
    case Code::GET_VOLUME_SIZE_INFORMATION: return exactly(0);
  }
  return dp::kStatusInvalidParameter;
}

}  // namespace

void SetWatchEvents(HANDLE start, HANDLE stop) {
  g_watchStart = start;
  g_watchStop = stop;
}

int32_t SdkErrorToNtStatus(int32_t code) {
  static const std::map<int32_t, uint32_t> table{
      {0, 0x00000000},      {1000, 0xC0000225},   {-1, 0xC00000E5},     {-2, 0xC00000E5},     {-3, 0xC00000E5},
      {-4, 0xC0000008},     {-5, 0xC000000D},     {-6, 0xC00000BB},     {-7, 0x00000103},     {-9, 0xC0000033},
      {-1000, 0xC00000E9},  {-1099, 0xC0000098},  {-1100, 0xC0000136},  {-1200, 0xC00000B6},  {-1299, 0x8000000A},
      {-1300, 0xC0000098},  {-1400, 0xC0000098},  {-1500, 0xC0000011},  {-3003, 0xC000007F},  {-3004, 0xC0000043},
      {-3010, 0xC0000043},  {-3011, 0xC0000098},  {-3012, 0xC00000A2},  {-3101, 0xC0000098},  {-3203, 0xC0000121},
      {-3204, 0xC0000121},  {-3205, 0xC0000098},  {-3206, 0xC0000098},  {-3207, 0xC0000098},  {-3208, 0xC0000098},
      {-3209, 0xC00000BA},  {-9999, 0xC0000002},
  };
  auto it = table.find(code);
  return static_cast<int32_t>(it == table.end() ? 0xC0000022u : it->second);
}

int32_t Win32ErrorToNtStatus(uint32_t error) {
  static const std::map<uint32_t, uint32_t> table{
      {0, 0x00000000},    {1, 0xC0000002},    {2, 0xC000000F},    {3, 0xC000003A},    {4, 0xC000011F},
      {5, 0xC0000022},    {6, 0xC0000008},    {8, 0xC0000017},    {14, 0xC0000087},   {19, 0xC00000A2},
      {21, 0xC00000A3},   {23, 0xC000003E},   {31, 0xC0000001},   {32, 0xC0000043},   {33, 0xC0000054},
      {38, 0xC0000011},   {50, 0xC00000BB},   {87, 0xC000000D},   {112, 0xC000007F},  {123, 0xC0000033},
      {183, 0xC0000035},  {1006, 0xC0000098}, {1117, 0xC0000183}, {1450, 0xC000009A}, {0x8009000D, 0xC0000384},
      {0x80090333, 0xC00002EE},
  };
  if (auto it = table.find(error); it != table.end()) return static_cast<int32_t>(it->second);
  // Any other code: a status the system's translation turns into it.
  const NTSTATUS translated = NtStatusOfDosError(error);
  return translated != STATUS_SUCCESS ? translated : static_cast<int32_t>(0xC0000022u);
}

int32_t LogErrorEvent(uint32_t command, const std::u16string& message) {
  const int32_t code = RWKAPI_GetLastError();
  int32_t status;
  if (code == 0) {
    const uint32_t error = GetLastError();
    status = Win32ErrorToNtStatus(error);
    // The system's English text, on the event's one line.
    char text[260] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 1033, text, sizeof text, nullptr);
    std::u16string systemText = jov::Utf8ToUtf16(text);
    while (!systemText.empty() && (systemText.back() == u'\n' || systemText.back() == u'\r')) systemText.pop_back();
    const std::u16string line =
        jov::Format(u"DRUL Command: 0x%lx Error code: %d SYSTEM Error Msg:  Handler Msg: ", command, static_cast<int>(error)) +
        systemText + u"Handler Msg: " + message;
    WH_LOG(DRULLogger::LogInfo, u"LogSYSTEMErrorEvent", u"%ls", line.substr(0, kEventTextLength));
  } else {
    char16_t text[260] = {};
    RWKAPI_GetLastErrorWithMessage(text, 260, nullptr);
    status = SdkErrorToNtStatus(code);
    const std::u16string line = jov::Format(u"DRUL Command: 0x%lx Error code: %d SDK Error Msg:  ", command, code) + text +
                                u"Handler Msg: " + message;
    WH_LOG(DRULLogger::LogInfo, u"LogDRULSDKErrorEvent", u"%ls", line.substr(0, kEventTextLength));
  }
  // A failed call is never answered as a success or as pending.
  return status >= 0 ? kStatusUnsuccessful : status;
}

// One decoded command: its header fields and the payload values its code carries.
struct PortSession::Command {
  Code code{};
  uint32_t session = dp::kNoHandle;
  uint32_t file = dp::kNoHandle;
  std::span<const uint8_t> payload;
  // CREATE_SESSION
  char16_t driveLetter = 0;
  std::u16string volumeId;
  // CREATE_FILE
  dp::DRUL_PORT_CREATE_FILE_DATA create;
  std::u16string path;
  // READ_FILE, WRITE_FILE, SET_END_OF_FILE, cache
  uint64_t offset = 0;
  uint32_t length = 0;
  std::span<const uint8_t> data;
  dp::DRUL_PORT_SET_FILE_INFORMATION_DATA setInformation;
  uint64_t fileId = 0;
};

PortSession::~PortSession() { CloseVolume(); }

void PortSession::CloseVolume() {
  if (session_ == dp::kNoHandle) return;
  RWKAPI_CloseVolume(static_cast<int32_t>(session_));
  session_ = dp::kNoHandle;
}

Outcome PortSession::Serve(std::span<const uint8_t> received) {
  Outcome outcome;
  dp::ReceivedPacket<dp::DRUL_PORT_COMMAND_HEADER> packet;
  const dp::ParseResult parsed = dp::ParseCommand(received, packet);
  if (parsed == dp::ParseResult::TooShort) {
    WH_LOG(DRULLogger::LogWarning, u"RWKServiceThread", u"RWKServiceThread - Port command failed basic validation !");
    outcome.reply = StatusReply(dp::kStatusInvalidParameter);
    return outcome;
  }
  const auto& h = packet.header;
  outcome.code = h.Command;
  // Validation: the packet as it arrived, never more bytes than DataSize names or than arrived.
  int32_t invalid = dp::kStatusSuccess;
  if (parsed != dp::ParseResult::Ok || uint64_t{h.DataSize} + dp::kHeaderSize > dp::kMaxCommandPacketSize) {
    invalid = kStatusInfoLengthMismatch;
  } else if (!dp::IsKnownCode(h.Command)) {
    invalid = dp::kStatusInvalidParameter;
  } else {
    invalid = ValidateSizes(static_cast<Code>(h.Command), h);
  }
  Command c;
  c.code = static_cast<Code>(h.Command);
  c.payload = packet.data;
  if (invalid == dp::kStatusSuccess && c.code == Code::CREATE_SESSION) {
    dp::DRUL_PORT_CREATE_SESSION_DATA start;
    dp::DRUL_PORT_CREATE_SESSION_DATA::Read(c.payload, start);
    if (start.ProtocolVersion != dp::kProtocolVersion) invalid = kStatusRevisionMismatch;
    else if (!IsLetter(start.DriveLetter)) invalid = kStatusWrongVolume;
    else if (start.VolumeIdBytes == 0) invalid = dp::kStatusInvalidParameter;
  }
  if (invalid != dp::kStatusSuccess) {
    WH_LOG(DRULLogger::LogWarning, u"RWKServiceThread", u"%ls",
           invalid == kStatusInfoLengthMismatch     ? u"RWKServiceThread - validate error DRUL_STATUS_INFO_LENGTH_MISMATCH"
           : invalid == dp::kStatusInvalidParameter ? u"RWKServiceThread - validate error DRUL_STATUS_INVALID_PARAMETER"
           : invalid == dp::kStatusInternalError    ? u"RWKServiceThread - validate error DRUL_STATUS_INTERNAL_ERROR"
                                                    : u"RWKServiceThread - validate error etc....");
    WH_LOG(DRULLogger::LogWarning, u"RWKServiceThread", u"RWKServiceThread - Port command failed basic validation !");
    outcome.reply = StatusReply(dp::kStatusInvalidParameter);
    return outcome;
  }

  WH_LOG(DRULLogger::LogDebug, u"CPortCommandFactory::createInstance", u"PortCommandFactory - creating command - %ls",
         CodeName(c.code));
  // Decoding: each field read whole from the payload; the status names why a packet is refused.
  int32_t refused = dp::kStatusSuccess;
  const auto needHandles = [&](bool file, int32_t status) {
    if (h.SessionHandle == dp::kNoHandle || (file && h.FileHandle == dp::kNoHandle)) refused = status;
    c.session = h.SessionHandle;
    c.file = file ? h.FileHandle : 0;
  };
  switch (c.code) {
    case Code::CREATE_SESSION: {
      dp::DRUL_PORT_CREATE_SESSION_DATA start;
      dp::DRUL_PORT_CREATE_SESSION_DATA::Read(c.payload, start);
      c.driveLetter = start.DriveLetter;
      const uint64_t bytes = start.VolumeIdBytes & ~uint64_t{1};
      if (start.VolumeIdBytes <= 1 || !dp::GetText(c.payload, dp::DRUL_PORT_CREATE_SESSION_DATA::kVolumeId, bytes, c.volumeId))
        refused = dp::kStatusInternalError;
      break;
    }
    case Code::CLOSE_SESSION:
    case Code::FLUSH_VOLUME_BUFFERS:
    case Code::GET_VOLUME_SIZE_INFORMATION:
    case Code::GET_WRITE_POLICY_INFORMATION:
      needHandles(false, dp::kStatusInvalidParameter);
      break;
    case Code::DEFINE_MAX_COMMAND_PACKET_SIZE: {
      needHandles(false, dp::kStatusInvalidParameter);
      uint32_t value = 0;
      if (!dp::GetU32(c.payload, 0, value) || value < dp::kMaxCommandPacketSize) refused = dp::kStatusInvalidParameter;
      break;
    }
    case Code::CREATE_FILE: {
      needHandles(false, dp::kStatusInvalidParameter);
      dp::DRUL_PORT_CREATE_FILE_DATA::Read(c.payload, c.create);
      if (c.create.CreateDisposition > dp::DRUL_PORT_CREATE_FILE_DATA::kMaxDisposition || c.create.PathBytes <= 1 ||
          !dp::GetText(c.payload, dp::DRUL_PORT_CREATE_FILE_DATA::kPath, c.create.PathBytes, c.path) || c.path.empty() ||
          c.path[0] == 0 || c.path.find(u'\0') != std::u16string::npos)
        refused = dp::kStatusInvalidParameter;
      break;
    }
    case Code::CLOSE_FILE:
    case Code::DELETE_FILE_WITH_HANDLE:
      needHandles(true, dp::kStatusInvalidHandle);
      break;
    case Code::GET_FILE_INFORMATION_WITH_HANDLE:
      needHandles(false, dp::kStatusInvalidParameter);
      c.file = h.FileHandle;
      break;
    case Code::READ_FILE:
      needHandles(true, dp::kStatusInvalidHandle);
      dp::GetU64(c.payload, 0, c.offset);
      dp::GetU32(c.payload, 8, c.length);
      if (refused == 0 && c.length > dp::kMaxChunk) refused = dp::kStatusInvalidParameter;
      break;
    case Code::WRITE_FILE:
      needHandles(true, dp::kStatusInvalidHandle);
      dp::GetU64(c.payload, 0, c.offset);
      dp::GetU32(c.payload, 8, c.length);
      c.data = c.payload.subspan(dp::DRUL_PORT_WRITE_FILE_DATA::kData);
      LogNoPayload(c, u"sizeOfDataToWrite");
      if (refused == 0 && (c.length > c.data.size() || c.length > dp::kMaxChunk)) refused = dp::kStatusInvalidParameter;
      c.data = c.data.first(std::min<size_t>(c.length, c.data.size()));
      break;
    case Code::SET_END_OF_FILE:
      needHandles(true, dp::kStatusInvalidHandle);
      dp::GetU64(c.payload, 0, c.offset);
      break;
    case Code::SET_FILE_INFORMATION_WITH_HANDLE:
      needHandles(true, dp::kStatusInvalidHandle);
      dp::DRUL_PORT_SET_FILE_INFORMATION_DATA::Read(c.payload, c.setInformation);
      break;
    case Code::READ_CACHE:
    case Code::WRITE_CACHE: {
      needHandles(false, dp::kStatusInvalidHandle);
      dp::GetU64(c.payload, 0, c.fileId);
      dp::GetU64(c.payload, 8, c.offset);
      dp::GetU32(c.payload, 16, c.length);
      c.data = c.payload.subspan(dp::DRUL_PORT_CACHE_DATA::kData);
      if (c.code == Code::WRITE_CACHE) LogNoPayload(c, u"WriteDataSize");
      const bool beyondSpan = c.offset > dp::kCacheSpan || c.length > dp::kCacheSpan - c.offset;
      const bool beyondData = c.code == Code::WRITE_CACHE && c.length > c.data.size();
      if (refused == 0 && (beyondSpan || beyondData)) refused = dp::kStatusInvalidParameter;
      c.data = c.data.first(std::min<size_t>(c.length, c.data.size()));
      break;
    }
    case Code::DELETE_CACHE:
      needHandles(false, dp::kStatusInvalidHandle);
      dp::GetU64(c.payload, 0, c.fileId);
      break;
    case Code::REQUEST_NEW_CONNECTION:
      refused = dp::kStatusInvalidParameter;
      break;
  }
  if (refused != dp::kStatusSuccess) {
    WH_LOG(DRULLogger::LogWarning, u"RWKServiceThread", u"RWKServiceThread - Command decode failed ! ");
    outcome.reply = StatusReply(refused);
    return outcome;
  }
  WH_LOG(DRULLogger::LogDebug, u"RWKServiceThread", u"RWKServiceThread - Decoded command OK, about to execute it !");
  outcome.reply = Execute(c, outcome);
  return outcome;
}

std::vector<uint8_t> PortSession::Execute(const Command& c, Outcome& outcome) {
  const uint32_t code = static_cast<uint32_t>(c.code);
  const uint32_t sh = c.session, fh = c.file;
  switch (c.code) {
    case Code::CREATE_SESSION: return CreateSession(c);
    case Code::CLOSE_SESSION: return CloseSession(c, outcome);
    default: break;
  }
  // Every other command belongs to the open session.
  if (sh == dp::kNoHandle || sh != session_) {
    LogCommandEvent(code, dp::kStatusNoSuchLogonSession, 3, std::u16string(CodeName(c.code)) + u" invalid session");
    return StatusReply(dp::kStatusNoSuchLogonSession, sh, 0);
  }
  const int32_t volume = static_cast<int32_t>(sh);
  const int32_t handle = static_cast<int32_t>(fh);
  auto ok = [&](const char16_t* text) { LogCommandEvent(code, 0, 0, text); };
  auto failed = [&](const char16_t* text, uint32_t file) { return StatusReply(LogErrorEvent(code, text), sh, file); };
  switch (c.code) {
    case Code::CREATE_FILE: return CreateFile(c, outcome);
    case Code::CLOSE_FILE: {
      SignalWatch(g_watchStart);
      ClearLastErrors();
      const bool closed = RWKAPI_CloseHandle(handle) == -1;
      SignalWatch(g_watchStop);
      if (!closed) return failed(u"CLOSE_FILE failed with API error", fh);
      ok(u"CLOSE_FILE command executed OK");
      return StatusReply(0, sh, fh);
    }
    case Code::DELETE_FILE_WITH_HANDLE: {
      SignalWatch(g_watchStart);
      ClearLastErrors();
      const bool deleted = RWKAPI_DeleteFileWithHandle(handle) == -1;
      SignalWatch(g_watchStop);
      if (!deleted) return failed(u"DELETE_FILE_WITH_HANDLE failed with API error", fh);
      ok(u"DELETE_FILE_WITH_HANDLE command executed OK");
      return StatusReply(0, sh, fh);
    }
    case Code::SET_END_OF_FILE:
      ClearLastErrors();
      if (RWKAPI_SetFilePointer(handle, static_cast<int64_t>(c.offset), nullptr, DRUL_SEEK_SET) != -1)
        return failed(u"SET_END_OF_FILE - failed to seek current offset !", fh);
      if (RWKAPI_SetEndOfFile(handle) != -1) return failed(u"SET_END_OF_FILE - failed to set end of file !", fh);
      ok(u"SET_END_OF_FILE command executed OK");
      return StatusReply(0, sh, fh);
    case Code::SET_FILE_INFORMATION_WITH_HANDLE: {
      const _DRUL_FILE_INFORMATION_FOR_SET set{c.setInformation.ValidFields, c.setInformation.FileAttributes,
                                               static_cast<int64_t>(c.setInformation.CreationTime),
                                               static_cast<int64_t>(c.setInformation.LastAccessTime),
                                               static_cast<int64_t>(c.setInformation.LastWriteTime)};
      ClearLastErrors();
      if (RWKAPI_SetFileInformationWithHandle(handle, &set) != -1)
        return failed(u"SET_FILE_INFORMATION_WITH_HANDLE failed with API error", 0);
      ok(u"SET_FILE_INFORMATION_WITH_HANDLE command executed OK");
      return StatusReply(0, sh, fh);
    }
    case Code::GET_FILE_INFORMATION_WITH_HANDLE: {
      _DRUL_FILE_INFORMATION info;
      ClearLastErrors();
      if (RWKAPI_GetFileInformationWithHandle(handle, &info) != -1)
        return failed(u"GET_FILE_INFORMATION_WITH_HANDLE - we failed to execute command !", 0);
      // The name is cut to what the minifilter's reply buffer holds.
      const size_t units = std::min<size_t>(info.FileName.size(), kMaxReplyNameBytes / 2);
      dp::DRUL_PORT_FILE_INFORMATION_REPLY record;
      record.FileAttributes = info.FileAttributes;
      record.CreationTime = static_cast<uint64_t>(info.CreationTime);
      record.LastAccessTime = static_cast<uint64_t>(info.LastAccessTime);
      record.LastWriteTime = static_cast<uint64_t>(info.LastWriteTime);
      record.FileSize = static_cast<uint64_t>(info.FileSize);
      record.FileIndex = info.FileIndex;
      record.NameBytes = static_cast<uint32_t>(2 * units);
      std::vector<uint8_t> data(record.kSize + 2 * units);
      record.Write(data);
      for (size_t i = 0; i < units; ++i) dp::PutU16(data, record.kSize + 2 * i, info.FileName[i]);
      ok(u"GET_FILE_INFORMATION_WITH_HANDLE command executed OK");
      WH_LOG(DRULLogger::LogDebug, u"CDRULGetFileInformationWithHandle::ExecuteUserModeCommand",
             u"GET_FILE_INFORMATION_WITH_HANDLE file: %ls", info.FileName);
      return dp::BuildReply(0, sh, 0, data);
    }
    case Code::READ_FILE: {
      ClearLastErrors();
      int64_t position = -1;
      if (RWKAPI_SetFilePointer(handle, static_cast<int64_t>(c.offset), &position, DRUL_SEEK_SET) != -1 ||
          static_cast<uint64_t>(position) != c.offset)
        return failed(u"READ_FILE failed with API error", fh);
      if (c.length == 0) {
        ok(u"READ_FILE - zero bytes to read !");
        return StatusReply(0, sh, fh);
      }
      std::vector<uint8_t> reply(dp::kHeaderSize + c.length, 0);
      ClearLastErrors();
      uint32_t read = 0;
      if (RWKAPI_ReadFile(handle, reply.data() + dp::kHeaderSize, c.length, &read) != -1)
        return failed(u"READ_FILE failed with API error", fh);
      read = std::min(read, c.length);
      int32_t status = 0;
      if (read != 0) {
        ok(u"READ_FILE - command executed OK !");
      } else {
        LogCommandEvent(code, dp::kStatusEndOfFile, 0, u"READ_FILE - reached the end of the file!");
        status = dp::kStatusEndOfFile;
      }
      reply.resize(dp::kHeaderSize + read);
      dp::DRUL_PORT_REPLY_HEADER{status, sh, fh, read}.Write(reply);
      return reply;
    }
    case Code::WRITE_FILE: {
      // Both last errors are cleared before the seek, so an earlier call's code never answers this one.
      ClearLastErrors();
      int64_t position = -1;
      if (RWKAPI_SetFilePointer(handle, static_cast<int64_t>(c.offset), &position, DRUL_SEEK_SET) != -1 ||
          static_cast<uint64_t>(position) != c.offset) {
        return failed(jov::Format(u"WRITE_FILE - we failed to seek file pointer... fileOffset = %llu , newPosition = %lld",
                                  static_cast<unsigned long long>(c.offset), static_cast<long long>(position))
                          .c_str(),
                      fh);
      }
      ClearLastErrors();
      uint32_t written = 0;
      if (RWKAPI_WriteFile(handle, c.data.data(), static_cast<uint32_t>(c.data.size()), &written) != -1)
        return failed(u"WRITE_FILE - we failed to write the buffer specified !", fh);
      ok(u"WRITE_FILE command executed OK");
      return CountReply(sh, fh, written);
    }
    case Code::GET_WRITE_POLICY_INFORMATION: {
      JOV_GetWritePolicyInformation policy;
      ClearLastErrors();
      if (RWKAPI_GetWritePolicyInformation(volume, &policy) != -1)
        return failed(u"GET_WRITE_POLICY_INFORMATION - we failed to execute command !", 0);
      ok(u"GET_WRITE_POLICY_INFORMATION command executed OK");
      return RecordReply(sh, 0, dp::DRUL_PORT_WRITE_POLICY_REPLY{{policy.ModeFlags, policy.WriteClusterBlocks,
                                                                  policy.ParityInClusterBlocks, policy.DiscFullMarginBlocks}});
    }
    case Code::FLUSH_VOLUME_BUFFERS: {
      ClearLastErrors();
      // A volume flush's only -3011 is the writer's "no packed data": nothing waited to be written,
      // so the volume is flushed.
      constexpr int32_t kNothingPacked = -3011;
      if (RWKAPI_FlushVolumeBuffers(volume, 0) != -1 && RWKAPI_GetLastError() != kNothingPacked) {
        const int32_t status = SdkErrorToNtStatus(RWKAPI_GetLastError());
        return StatusReply(status >= 0 ? kStatusUnsuccessful : status, sh, 0);
      }
      ok(u"FLUSH_VOLUME_BUFFERS command executed OK");
      return StatusReply(0, sh, 0);
    }
    case Code::GET_VOLUME_SIZE_INFORMATION: {
      JOV_GetVolumeSizeInformation size;
      ClearLastErrors();
      if (RWKAPI_GetVolumeSizeInformation(volume, &size) != -1)
        return failed(u"GET_VOLUME_SIZE_INFORMATION - we failed to execute command !", 0);
      ok(u"GET_VOLUME_SIZE_INFORMATION command executed OK");
      return RecordReply(sh, 0, dp::DRUL_PORT_VOLUME_SIZE_REPLY{size.MediaCapacity, size.FreeSpace});
    }
    case Code::DEFINE_MAX_COMMAND_PACKET_SIZE:
      // The receive buffer holds the largest packet of the protocol; a larger limit is not taken.
      ok(u"DEFINE_MAX_COMMAND_PACKET_SIZE command executed OK");
      return StatusReply(0, sh, 0);
    case Code::READ_CACHE:
    case Code::WRITE_CACHE:
    case Code::DELETE_CACHE:
      return CacheCommand(c);
    default:
      return StatusReply(dp::kStatusInvalidParameter);
  }
}

std::vector<uint8_t> PortSession::CreateSession(const Command& c) {
  dp::DRUL_PORT_CREATE_SESSION_REPLY answer{dp::kMountStatusWriterVolumeNotCreated, 0};
  if (session_ != dp::kNoHandle) {
    LogCommandEvent(0, dp::kStatusLogonSessionExists, 3, u"CREATE_SESSION invalid session");
    return StatusReply(dp::kStatusLogonSessionExists, dp::kNoHandle, 0);
  }
  if (driveLetter_ != 0 && (c.driveLetter | 0x20) != (driveLetter_ | 0x20)) {
    LogCommandEvent(0, dp::kStatusInvalidParameter, 3, u"CREATE_SESSION for another drive");
    return StatusReply(dp::kStatusInvalidParameter, dp::kNoHandle, 0);
  }
  const std::u16string volumePath = std::u16string(1, c.driveLetter) + u":";
  _Volume_Param parameters;
  GetVolumeParamFromRegistry(parameters);
  GetVolumeParamFromYmudfs(c.driveLetter, parameters);
  WH_LOG(DRULLogger::LogDebug, u"CDRULCreateSession::ExecuteUserModeCommand", u"VolumePath=%ls", volumePath);
  // The medium's cache folder is made before the volume, so that the writer finds it for its copies of
  // the files it writes; a cache that cannot start leaves the session served with the cache off (logged
  // by the cache), and the writer writes no copies.
  const CacheSettings settings = cacheSettings_ ? *cacheSettings_ : ReadCacheSettings();
  WH_LOG(DRULLogger::LogDebug, u"CDRULCreateSession::GetCachePath", u"g_CacheRootDirPath=%ls",
         HostToDosPath(settings.root));
  const bool cached = cache_.Start(settings, c.volumeId, drives_ > 0 ? drives_ : CountCartridgeDrives(c.driveLetter));
  if (cached) {
    parameters.cacheFolderPath = HostToDosPath(cache_.folder());
    if (!parameters.cacheFolderPath.empty()) parameters.cacheFolderPath += u'\\';
    WH_LOG(DRULLogger::LogDebug, u"CDRULCreateSession::ExecuteUserModeCommand", u"g_CacheDirPath=%ls",
           parameters.cacheFolderPath);
  }
  parameters.disableLocalCache = parameters.cacheFolderPath.empty();
  ClearLastErrors();
  const int32_t handle = RWKAPI_CreateVolume(volumePath.c_str(), &parameters);
  if (handle == -1) {
    cache_.Stop();
    const int32_t status = LogErrorEvent(0, u"CREATE_SESSION failed with API error");
    return dp::BuildReply(status, dp::kNoHandle, 0, dp::RecordBytes(answer));
  }
  ClearLastErrors();
  uint32_t volumeStatus = 0, flags = 0;
  if (RWKAPI_GetVolumeInformation(handle, &volumeStatus, &flags) != -1) {
    volumeStatus = 0;
    flags = 0;
    LogErrorEvent(0, u"CREATE_SESSION success but GetVolumeInformation error happen");
  }
  const int32_t s = static_cast<int32_t>(volumeStatus);
  answer.MountStatus = s == 0 ? 0 : s == -3007 ? dp::kMountStatusClass2
                                   : (s == -1000 || s == -1100 || s == -1200 || s == -1300) ? dp::kMountStatusClass4
                                                                                           : dp::kMountStatusClass3;
  answer.WriteProtectReasonFlags = ((flags & 0x00040000) ? dp::kWriteProtectReason1 : 0) |
                                   ((flags & 0x00000010) ? dp::kWriteProtectReason2 : 0);
  session_ = static_cast<uint32_t>(handle);
  WH_LOG(DRULLogger::LogInfo, u"CDRULCreateSession::ExecuteUserModeCommand", u"MountStatus = %d, writeProtectReasonFlags = %d",
         answer.MountStatus, answer.WriteProtectReasonFlags);
  return dp::BuildReply(0, session_, 0, dp::RecordBytes(answer));
}

std::vector<uint8_t> PortSession::CloseSession(const Command& c, Outcome& outcome) {
  if (session_ == dp::kNoHandle || c.session != session_ || RWKAPI_CloseVolume(static_cast<int32_t>(c.session)) != -1) {
    LogCommandEvent(1, dp::kStatusNoSuchLogonSession, 3, u"CLOSE_SESSION invalid session");
    return StatusReply(dp::kStatusNoSuchLogonSession, c.session, 0);
  }
  session_ = dp::kNoHandle;
  cache_.Stop();
  outcome.sessionClosed = true;
  LogCommandEvent(1, 0, 0, u"CLOSE_SESSION command executed OK");
  return StatusReply(0, c.session, 0);
}

std::vector<uint8_t> PortSession::CacheCommand(const Command& c) {
  const uint32_t code = static_cast<uint32_t>(c.code);
  const uint32_t sh = c.session;
  ClearLastErrors();
  if (c.code == Code::WRITE_CACHE)
    WH_LOG(DRULLogger::LogInfo, u"CYQEWriteCache::ExecuteUserModeCommand", u"DisableLocalCache %d", cache_.on() ? 0 : 1);
  if (!cache_.on()) {
    WH_LOG(DRULLogger::LogInfo, u"CYQECache::ExecuteUserModeCommand", u"DisableLocalCache");
    if (c.code == Code::READ_CACHE) return StatusReply(dp::kStatusAccessDenied, sh, 0);
    return c.code == Code::WRITE_CACHE ? CountReply(sh, 0, 0) : StatusReply(0, sh, 0);
  }
  if (c.code == Code::READ_CACHE) {
    bool failed = false;
    const auto bytes = cache_.Read(c.fileId, c.offset, c.length, &failed);
    if (!bytes) {
      if (failed) {
        SetLastError(ERROR_ACCESS_DENIED);
        LogErrorEvent(code, u"READ_CACHE failed with CreateFile API error");
        return StatusReply(dp::kStatusInternalError, sh, 0);
      }
      LogCommandEvent(code, dp::kStatusNoSuchFile, 0, u"READ_CACHE CreateFile error (File not exist)");
      return StatusReply(dp::kStatusNoSuchFile, sh, 0);
    }
    const bool whole = bytes->size() == c.length;
    LogCommandEvent(code, whole ? 0 : dp::kStatusEndOfFile, 0, whole ? u"READ_CACHE - ReadFile OK !" : u"READ_CACHE - reached the end of the file!");
    return dp::BuildReply(whole ? 0 : dp::kStatusEndOfFile, sh, 0, *bytes);
  }
  if (c.code == Code::WRITE_CACHE) {
    bool folderLost = false;
    if (!cache_.Write(c.fileId, c.offset, c.data.data(), c.length, &folderLost)) {
      if (folderLost) return StatusReply(dp::kStatusNoSuchFile, sh, 0);
      SetLastError(ERROR_WRITE_FAULT);
      return StatusReply(LogErrorEvent(code, u"WRITE_CACHE - we failed to write the buffer specified !"), sh, 0);
    }
    LogCommandEvent(code, 0, 0, u"WRITE_CACHE WriteFile OK");
    return CountReply(sh, 0, c.length);
  }
  const bool all = c.fileId == ~uint64_t{0};
  bool missing = false;
  if (!cache_.Delete(c.fileId, &missing)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return StatusReply(
        LogErrorEvent(code, all ? u"DELETE_CACHE Delete All Chaches failed with API error" : u"DELETE_CACHE failed with API error"),
        sh, 0);
  }
  LogCommandEvent(code, 0, 0,
                  all       ? u"DELETE_CACHE Delete All Chaches OK"
                  : missing ? u"DELETE_CACHE DeleteFile OK (File not exist)"
                            : u"DELETE_CACHE DeleteFile OK");
  return StatusReply(0, sh, 0);
}

std::vector<uint8_t> PortSession::CreateFile(const Command& c, Outcome& outcome) {
  const uint32_t code = static_cast<uint32_t>(Code::CREATE_FILE);
  uint32_t access = c.create.DesiredAccess;
  if (access & 0x000C0116u) access |= GENERIC_WRITE;
  uint32_t flags = c.create.FileAttributes;
  static const std::pair<uint32_t, uint32_t> options[] = {{0x00000002, 0x80000000}, {0x00000004, 0x08000000},
                                                          {0x00000008, 0x20000000}, {0x00000800, 0x10000000},
                                                          {0x00001000, 0x04000000}, {0x00200000, 0x00200000},
                                                          {0x00400000, 0x00100000}};
  for (const auto& [option, flag] : options)
    if (c.create.CreateOptions & option) flags |= flag;
  const uint32_t share = c.create.ShareAccess >> 16;
  WH_LOG(DRULLogger::LogDebug, u"CDRULCreateFile::ExecuteUserModeCommand",
         u"Path = %ls, m_disposition = %x, desiredAccess = %x, shareFlag = %x, creationDisposition = %x, flagsAndAttributes = %x",
         c.path, c.create.CreateDisposition, access, share, c.create.CreateDisposition, flags);
  ClearLastErrors();
  const int32_t handle = RWKAPI_CreateFile(static_cast<int32_t>(c.session), c.path.c_str(), access, share, nullptr,
                                           c.create.CreateDisposition, flags, nullptr);
  if (handle == -1) {
    const int32_t status = LogErrorEvent(code, u"CREATE_FILE failed with API error");
    WH_LOG(DRULLogger::LogError, u"CDRULCreateFile::ExecuteUserModeCommand", u"CreateFile Error FileName = %ls, error code=0x%08X",
           c.path, static_cast<uint32_t>(status));
    return StatusReply(status, c.session, dp::kNoHandle);
  }
  const uint32_t disposition = c.create.CreateDisposition;
  if (disposition == 0 || disposition == 4 || disposition == 5) {
    int32_t status = 0;
    ClearLastErrors();
    if (RWKAPI_SetFilePointer(handle, 0, nullptr, DRUL_SEEK_SET) != -1) {
      status = LogErrorEvent(code, u"CREATE_FILE - failed to set file pointer !");
    } else {
      ClearLastErrors();
      if (RWKAPI_SetEndOfFile(handle) != -1) status = LogErrorEvent(0x10004, u"CREATE_FILE - failed to set end of file !");
    }
    if (status != 0) {
      // The minifilter does not keep a handle from a failed create: close it here.
      RWKAPI_CloseHandle(handle);
      return StatusReply(status, c.session, dp::kNoHandle);
    }
  }
  outcome.createdHandle = static_cast<uint32_t>(handle);
  LogCommandEvent(code, 0, 0, u"CREATE_FILE command executed OK");
  return StatusReply(0, c.session, static_cast<uint32_t>(handle));
}

}  // namespace jov::writerhandler
