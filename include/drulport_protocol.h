// The wire format between the minifilter jovmf and the writer handler (JOVWriterHandler) on a
// cartridge volume's filter port: command and reply headers, the 18 command codes, the payload and
// reply records, and the size limits. Shared by both ends.
//
// Every field is little-endian at a fixed offset. Records are read and written field by field with
// the helpers below, never by casting received bytes; every read checks the field's whole width
// against the bytes at hand in 64-bit arithmetic, and a packet's lengths are always held against
// the number of bytes that really arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jov::drulport {

// ---- Little-endian field access -------------------------------------------------------------

// True when a field of `width` bytes at `offset` lies wholly inside `size` bytes.
constexpr bool FieldFits(uint64_t size, uint64_t offset, uint64_t width) {
  return offset <= size && width <= size - offset;
}

inline void PutU16(std::span<uint8_t> out, size_t offset, uint16_t value) {
  out[offset] = static_cast<uint8_t>(value);
  out[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void PutU32(std::span<uint8_t> out, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutU64(std::span<uint8_t> out, size_t offset, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutI32(std::span<uint8_t> out, size_t offset, int32_t value) {
  PutU32(out, offset, static_cast<uint32_t>(value));
}

// Readers return false (and leave `value` alone) when the field does not fit in `in`.
inline bool GetU16(std::span<const uint8_t> in, size_t offset, uint16_t& value) {
  if (!FieldFits(in.size(), offset, 2)) return false;
  value = static_cast<uint16_t>(in[offset] | (in[offset + 1] << 8));
  return true;
}
inline bool GetU32(std::span<const uint8_t> in, size_t offset, uint32_t& value) {
  if (!FieldFits(in.size(), offset, 4)) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[offset + i]) << (8 * i);
  value = v;
  return true;
}
inline bool GetU64(std::span<const uint8_t> in, size_t offset, uint64_t& value) {
  if (!FieldFits(in.size(), offset, 8)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in[offset + i]) << (8 * i);
  value = v;
  return true;
}
inline bool GetI32(std::span<const uint8_t> in, size_t offset, int32_t& value) {
  uint32_t raw = 0;
  if (!GetU32(in, offset, raw)) return false;
  value = static_cast<int32_t>(raw);
  return true;
}

// ---- Codes, handles, limits ------------------------------------------------------------------

enum class DRUL_PORT_COMMAND_CODE : uint32_t {
  CREATE_SESSION = 0x00000000,
  CLOSE_SESSION = 0x00000001,
  REQUEST_NEW_CONNECTION = 0x00000002,
  DEFINE_MAX_COMMAND_PACKET_SIZE = 0x00000003,
  CREATE_FILE = 0x00010000,
  CLOSE_FILE = 0x00010001,
  READ_FILE = 0x00010002,
  WRITE_FILE = 0x00010003,
  SET_END_OF_FILE = 0x00010004,
  DELETE_FILE_WITH_HANDLE = 0x00010006,
  SET_FILE_INFORMATION_WITH_HANDLE = 0x00010007,
  GET_FILE_INFORMATION_WITH_HANDLE = 0x00010008,
  READ_CACHE = 0x00020000,
  WRITE_CACHE = 0x00020001,
  DELETE_CACHE = 0x00020002,
  GET_WRITE_POLICY_INFORMATION = 0x00030000,
  FLUSH_VOLUME_BUFFERS = 0x00030001,
  GET_VOLUME_SIZE_INFORMATION = 0x00030002,
};
using Code = DRUL_PORT_COMMAND_CODE;

inline constexpr Code kAllCodes[] = {
    Code::CREATE_SESSION, Code::CLOSE_SESSION, Code::REQUEST_NEW_CONNECTION,
    Code::DEFINE_MAX_COMMAND_PACKET_SIZE, Code::CREATE_FILE, Code::CLOSE_FILE, Code::READ_FILE,
    Code::WRITE_FILE, Code::SET_END_OF_FILE, Code::DELETE_FILE_WITH_HANDLE,
    Code::SET_FILE_INFORMATION_WITH_HANDLE, Code::GET_FILE_INFORMATION_WITH_HANDLE, Code::READ_CACHE,
    Code::WRITE_CACHE, Code::DELETE_CACHE, Code::GET_WRITE_POLICY_INFORMATION,
    Code::FLUSH_VOLUME_BUFFERS, Code::GET_VOLUME_SIZE_INFORMATION};
static_assert(std::size(kAllCodes) == 18);

// True for the 18 codes of the protocol, false for every other value.
constexpr bool IsKnownCode(uint32_t raw) {
  for (Code code : kAllCodes) {
    if (static_cast<uint32_t>(code) == raw) return true;
  }
  return false;
}

// The group of a code: its upper 16 bits.
enum class CodeGroup : uint16_t { Session = 0x0000, File = 0x0001, Cache = 0x0002, Volume = 0x0003 };
constexpr CodeGroup GroupOf(Code code) { return static_cast<CodeGroup>(static_cast<uint32_t>(code) >> 16); }

inline constexpr uint32_t kNoHandle = 0xFFFFFFFF;            // SessionHandle / FileHandle: none
inline constexpr uint16_t kProtocolVersion = 0x0100;
inline constexpr uint32_t kHeaderSize = 16;                  // command and reply headers alike
inline constexpr uint32_t kMaxCommandPacketSize = 0x10100;   // 65792, the receiver's initial limit
inline constexpr uint32_t kMaxChunk = 65536;                 // data bytes per READ_FILE / WRITE_FILE / cache command
inline constexpr uint32_t kCacheSpan = 65536;                // the cached head of a file
inline constexpr uint64_t kAllCacheFiles = 0xFFFFFFFFFFFFFFFFull;  // DELETE_CACHE: every cache file

// The Filter Manager's headers around a packet on the receiving side (user mode).
inline constexpr uint32_t kMessageHeaderSize = 16;  // u32 ReplyLength, 4 bytes padding, u64 MessageId
inline constexpr uint32_t kReplyHeaderSize = 16;    // i32 Status, 4 bytes padding, u64 MessageId

// Statuses that travel in ReplyStatus.
inline constexpr int32_t kStatusSuccess = 0;
inline constexpr int32_t kStatusEndOfFile = static_cast<int32_t>(0xC0000011);
inline constexpr int32_t kStatusInvalidParameter = static_cast<int32_t>(0xC000000D);
inline constexpr int32_t kStatusInvalidHandle = static_cast<int32_t>(0xC0000008);
inline constexpr int32_t kStatusNoSuchFile = static_cast<int32_t>(0xC000000F);
inline constexpr int32_t kStatusAccessDenied = static_cast<int32_t>(0xC0000022);
inline constexpr int32_t kStatusNoSuchLogonSession = static_cast<int32_t>(0xC000005F);
inline constexpr int32_t kStatusInternalError = static_cast<int32_t>(0xC00000E5);
inline constexpr int32_t kStatusLogonSessionExists = static_cast<int32_t>(0xC00000EE);

// MountStatus values of a CREATE_SESSION reply and the write-protect reason bits.
inline constexpr uint32_t kMountStatusWriterVolumeNotCreated = 0xC0010000;
inline constexpr uint32_t kMountStatusClass2 = 0xC0020000;
inline constexpr uint32_t kMountStatusClass3 = 0xC0030000;
inline constexpr uint32_t kMountStatusClass4 = 0xC0040000;
inline constexpr uint32_t kWriteProtectReason1 = 0x00040000;
inline constexpr uint32_t kWriteProtectReason2 = 0x00080000;

// SET_FILE_INFORMATION ValidFields bits.
inline constexpr uint32_t kValidFileAttributes = 0x01;
inline constexpr uint32_t kValidCreationTime = 0x10;
inline constexpr uint32_t kValidLastAccessTime = 0x20;
inline constexpr uint32_t kValidLastWriteTime = 0x40;

// ---- Records ---------------------------------------------------------------------------------
// Each record has kSize (its fixed part), Write into a buffer of at least kSize bytes, and Read
// from received bytes (false when they are too short). Variable tails (paths, names, data) follow
// the fixed part and are handled by the packet helpers further down.

// Command header: Command, SessionHandle, FileHandle, DataSize.
struct DRUL_PORT_COMMAND_HEADER {
  static constexpr size_t kCommand = 0, kSessionHandle = 4, kFileHandle = 8, kDataSize = 12;
  static constexpr size_t kSize = 16;
  uint32_t Command = 0;
  uint32_t SessionHandle = 0;
  uint32_t FileHandle = 0;
  uint32_t DataSize = 0;

  void Write(std::span<uint8_t> out) const {
    PutU32(out, kCommand, Command);
    PutU32(out, kSessionHandle, SessionHandle);
    PutU32(out, kFileHandle, FileHandle);
    PutU32(out, kDataSize, DataSize);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_COMMAND_HEADER& h) {
    if (in.size() < kSize) return false;
    return GetU32(in, kCommand, h.Command) && GetU32(in, kSessionHandle, h.SessionHandle) &&
           GetU32(in, kFileHandle, h.FileHandle) && GetU32(in, kDataSize, h.DataSize);
  }
};
static_assert(DRUL_PORT_COMMAND_HEADER::kDataSize + 4 == DRUL_PORT_COMMAND_HEADER::kSize);
static_assert(DRUL_PORT_COMMAND_HEADER::kSize == kHeaderSize);

// Reply header: ReplyStatus, SessionHandle, FileHandle, DataSize.
struct DRUL_PORT_REPLY_HEADER {
  static constexpr size_t kReplyStatus = 0, kSessionHandle = 4, kFileHandle = 8, kDataSize = 12;
  static constexpr size_t kSize = 16;
  int32_t ReplyStatus = 0;
  uint32_t SessionHandle = 0;
  uint32_t FileHandle = 0;
  uint32_t DataSize = 0;

  void Write(std::span<uint8_t> out) const {
    PutI32(out, kReplyStatus, ReplyStatus);
    PutU32(out, kSessionHandle, SessionHandle);
    PutU32(out, kFileHandle, FileHandle);
    PutU32(out, kDataSize, DataSize);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_REPLY_HEADER& h) {
    if (in.size() < kSize) return false;
    return GetI32(in, kReplyStatus, h.ReplyStatus) && GetU32(in, kSessionHandle, h.SessionHandle) &&
           GetU32(in, kFileHandle, h.FileHandle) && GetU32(in, kDataSize, h.DataSize);
  }
};
static_assert(DRUL_PORT_REPLY_HEADER::kDataSize + 4 == DRUL_PORT_REPLY_HEADER::kSize);
static_assert(DRUL_PORT_REPLY_HEADER::kSize == kHeaderSize);

// CREATE_SESSION payload: fixed part, then VolumeIdBytes of UTF-16 VolumeId.
struct DRUL_PORT_CREATE_SESSION_DATA {
  static constexpr size_t kProtocolVersion = 0, kDriveLetter = 2, kVolumeIdBytes = 4, kVolumeId = 8;
  static constexpr size_t kSize = 8;
  uint16_t ProtocolVersion = jov::drulport::kProtocolVersion;
  uint16_t DriveLetter = 0;
  uint32_t VolumeIdBytes = 0;

  void Write(std::span<uint8_t> out) const {
    PutU16(out, kProtocolVersion, ProtocolVersion);
    PutU16(out, kDriveLetter, DriveLetter);
    PutU32(out, kVolumeIdBytes, VolumeIdBytes);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_CREATE_SESSION_DATA& d) {
    return GetU16(in, kProtocolVersion, d.ProtocolVersion) && GetU16(in, kDriveLetter, d.DriveLetter) &&
           GetU32(in, kVolumeIdBytes, d.VolumeIdBytes);
  }
};
static_assert(DRUL_PORT_CREATE_SESSION_DATA::kVolumeIdBytes + 4 == DRUL_PORT_CREATE_SESSION_DATA::kSize);
static_assert(DRUL_PORT_CREATE_SESSION_DATA::kVolumeId == DRUL_PORT_CREATE_SESSION_DATA::kSize);

struct DRUL_PORT_CREATE_SESSION_REPLY {
  static constexpr size_t kMountStatus = 0, kWriteProtectReasonFlags = 4;
  static constexpr size_t kSize = 8;
  uint32_t MountStatus = 0;
  uint32_t WriteProtectReasonFlags = 0;

  void Write(std::span<uint8_t> out) const {
    PutU32(out, kMountStatus, MountStatus);
    PutU32(out, kWriteProtectReasonFlags, WriteProtectReasonFlags);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_CREATE_SESSION_REPLY& d) {
    return GetU32(in, kMountStatus, d.MountStatus) &&
           GetU32(in, kWriteProtectReasonFlags, d.WriteProtectReasonFlags);
  }
};
static_assert(DRUL_PORT_CREATE_SESSION_REPLY::kWriteProtectReasonFlags + 4 == DRUL_PORT_CREATE_SESSION_REPLY::kSize);

// CREATE_FILE payload: fixed part, then PathBytes of UTF-16 path with a leading backslash.
struct DRUL_PORT_CREATE_FILE_DATA {
  static constexpr size_t kCreateDisposition = 0, kDesiredAccess = 4, kShareAccess = 8,
                          kFileAttributes = 12, kCreateOptions = 16, kPathBytes = 20, kPath = 24;
  static constexpr size_t kSize = 24;
  static constexpr uint32_t kMaxDisposition = 5;
  uint32_t CreateDisposition = 0;
  uint32_t DesiredAccess = 0;
  uint32_t ShareAccess = 0;     // the share bits in bits 16..31
  uint32_t FileAttributes = 0;
  uint32_t CreateOptions = 0;   // low 24 bits
  uint32_t PathBytes = 0;

  void Write(std::span<uint8_t> out) const {
    PutU32(out, kCreateDisposition, CreateDisposition);
    PutU32(out, kDesiredAccess, DesiredAccess);
    PutU32(out, kShareAccess, ShareAccess);
    PutU32(out, kFileAttributes, FileAttributes);
    PutU32(out, kCreateOptions, CreateOptions);
    PutU32(out, kPathBytes, PathBytes);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_CREATE_FILE_DATA& d) {
    return GetU32(in, kCreateDisposition, d.CreateDisposition) && GetU32(in, kDesiredAccess, d.DesiredAccess) &&
           GetU32(in, kShareAccess, d.ShareAccess) && GetU32(in, kFileAttributes, d.FileAttributes) &&
           GetU32(in, kCreateOptions, d.CreateOptions) && GetU32(in, kPathBytes, d.PathBytes);
  }
};
static_assert(DRUL_PORT_CREATE_FILE_DATA::kPathBytes + 4 == DRUL_PORT_CREATE_FILE_DATA::kSize);
static_assert(DRUL_PORT_CREATE_FILE_DATA::kPath == DRUL_PORT_CREATE_FILE_DATA::kSize);

struct DRUL_PORT_READ_FILE_DATA {
  static constexpr size_t kOffset = 0, kLength = 8;
  static constexpr size_t kSize = 12;
  uint64_t Offset = 0;
  uint32_t Length = 0;

  void Write(std::span<uint8_t> out) const {
    PutU64(out, kOffset, Offset);
    PutU32(out, kLength, Length);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_READ_FILE_DATA& d) {
    return GetU64(in, kOffset, d.Offset) && GetU32(in, kLength, d.Length);
  }
};
static_assert(DRUL_PORT_READ_FILE_DATA::kLength + 4 == DRUL_PORT_READ_FILE_DATA::kSize);

// WRITE_FILE payload: fixed part, then Length data bytes. DataSize is exactly 12 + Length.
struct DRUL_PORT_WRITE_FILE_DATA {
  static constexpr size_t kOffset = 0, kLength = 8, kData = 12;
  static constexpr size_t kSize = 12;
  uint64_t Offset = 0;
  uint32_t Length = 0;

  void Write(std::span<uint8_t> out) const {
    PutU64(out, kOffset, Offset);
    PutU32(out, kLength, Length);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_WRITE_FILE_DATA& d) {
    return GetU64(in, kOffset, d.Offset) && GetU32(in, kLength, d.Length);
  }
};
static_assert(DRUL_PORT_WRITE_FILE_DATA::kLength + 4 == DRUL_PORT_WRITE_FILE_DATA::kSize);
static_assert(DRUL_PORT_WRITE_FILE_DATA::kData == DRUL_PORT_WRITE_FILE_DATA::kSize);

struct DRUL_PORT_SET_END_OF_FILE_DATA {
  static constexpr size_t kEndOfFile = 0;
  static constexpr size_t kSize = 8;
  uint64_t EndOfFile = 0;

  void Write(std::span<uint8_t> out) const { PutU64(out, kEndOfFile, EndOfFile); }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_SET_END_OF_FILE_DATA& d) {
    return GetU64(in, kEndOfFile, d.EndOfFile);
  }
};
static_assert(DRUL_PORT_SET_END_OF_FILE_DATA::kEndOfFile + 8 == DRUL_PORT_SET_END_OF_FILE_DATA::kSize);

struct DRUL_PORT_SET_FILE_INFORMATION_DATA {
  static constexpr size_t kValidFields = 0, kFileAttributes = 4, kCreationTime = 8, kLastAccessTime = 16,
                          kLastWriteTime = 24;
  static constexpr size_t kSize = 32;
  uint32_t ValidFields = 0;
  uint32_t FileAttributes = 0;
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;

  // The valid bits the minifilter sets: one per non-zero time; attributes when non-zero or when no
  // time is given.
  static uint32_t ValidFieldsFor(uint32_t attributes, uint64_t creation, uint64_t access, uint64_t write) {
    uint32_t valid = 0;
    if (creation != 0) valid |= kValidCreationTime;
    if (access != 0) valid |= kValidLastAccessTime;
    if (write != 0) valid |= kValidLastWriteTime;
    if (attributes != 0 || valid == 0) valid |= kValidFileAttributes;
    return valid;
  }
  void Write(std::span<uint8_t> out) const {
    PutU32(out, kValidFields, ValidFields);
    PutU32(out, kFileAttributes, FileAttributes);
    PutU64(out, kCreationTime, CreationTime);
    PutU64(out, kLastAccessTime, LastAccessTime);
    PutU64(out, kLastWriteTime, LastWriteTime);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_SET_FILE_INFORMATION_DATA& d) {
    return GetU32(in, kValidFields, d.ValidFields) && GetU32(in, kFileAttributes, d.FileAttributes) &&
           GetU64(in, kCreationTime, d.CreationTime) && GetU64(in, kLastAccessTime, d.LastAccessTime) &&
           GetU64(in, kLastWriteTime, d.LastWriteTime);
  }
};
static_assert(DRUL_PORT_SET_FILE_INFORMATION_DATA::kLastWriteTime + 8 == DRUL_PORT_SET_FILE_INFORMATION_DATA::kSize);

// GET_FILE_INFORMATION reply data: fixed part (64-bit fields unaligned), then NameBytes of name.
struct DRUL_PORT_FILE_INFORMATION_REPLY {
  static constexpr size_t kFileAttributes = 0, kCreationTime = 4, kLastAccessTime = 12, kLastWriteTime = 20,
                          kFileSize = 28, kFileIndex = 36, kNameBytes = 44, kName = 48;
  static constexpr size_t kSize = 48;
  uint32_t FileAttributes = 0;
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint64_t FileSize = 0;
  uint64_t FileIndex = 0;
  uint32_t NameBytes = 0;

  void Write(std::span<uint8_t> out) const {
    PutU32(out, kFileAttributes, FileAttributes);
    PutU64(out, kCreationTime, CreationTime);
    PutU64(out, kLastAccessTime, LastAccessTime);
    PutU64(out, kLastWriteTime, LastWriteTime);
    PutU64(out, kFileSize, FileSize);
    PutU64(out, kFileIndex, FileIndex);
    PutU32(out, kNameBytes, NameBytes);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_FILE_INFORMATION_REPLY& d) {
    return GetU32(in, kFileAttributes, d.FileAttributes) && GetU64(in, kCreationTime, d.CreationTime) &&
           GetU64(in, kLastAccessTime, d.LastAccessTime) && GetU64(in, kLastWriteTime, d.LastWriteTime) &&
           GetU64(in, kFileSize, d.FileSize) && GetU64(in, kFileIndex, d.FileIndex) &&
           GetU32(in, kNameBytes, d.NameBytes);
  }
};
static_assert(DRUL_PORT_FILE_INFORMATION_REPLY::kNameBytes + 4 == DRUL_PORT_FILE_INFORMATION_REPLY::kSize);
static_assert(DRUL_PORT_FILE_INFORMATION_REPLY::kName == DRUL_PORT_FILE_INFORMATION_REPLY::kSize);

// READ_CACHE / WRITE_CACHE payload; WRITE_CACHE's Length data bytes follow at offset 20.
struct DRUL_PORT_CACHE_DATA {
  static constexpr size_t kFileId = 0, kOffset = 8, kLength = 16, kData = 20;
  static constexpr size_t kSize = 20;
  uint64_t FileId = 0;
  uint64_t Offset = 0;
  uint32_t Length = 0;

  void Write(std::span<uint8_t> out) const {
    PutU64(out, kFileId, FileId);
    PutU64(out, kOffset, Offset);
    PutU32(out, kLength, Length);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_CACHE_DATA& d) {
    return GetU64(in, kFileId, d.FileId) && GetU64(in, kOffset, d.Offset) && GetU32(in, kLength, d.Length);
  }
};
static_assert(DRUL_PORT_CACHE_DATA::kLength + 4 == DRUL_PORT_CACHE_DATA::kSize);
static_assert(DRUL_PORT_CACHE_DATA::kData == DRUL_PORT_CACHE_DATA::kSize);

struct DRUL_PORT_DELETE_CACHE_DATA {
  static constexpr size_t kFileId = 0;
  static constexpr size_t kSize = 8;
  uint64_t FileId = 0;

  void Write(std::span<uint8_t> out) const { PutU64(out, kFileId, FileId); }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_DELETE_CACHE_DATA& d) {
    return GetU64(in, kFileId, d.FileId);
  }
};
static_assert(DRUL_PORT_DELETE_CACHE_DATA::kFileId + 8 == DRUL_PORT_DELETE_CACHE_DATA::kSize);

struct DRUL_PORT_VOLUME_SIZE_REPLY {
  static constexpr size_t kMediaCapacity = 0, kFreeSpace = 8;
  static constexpr size_t kSize = 16;
  uint64_t MediaCapacity = 0;
  uint64_t FreeSpace = 0;

  void Write(std::span<uint8_t> out) const {
    PutU64(out, kMediaCapacity, MediaCapacity);
    PutU64(out, kFreeSpace, FreeSpace);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_VOLUME_SIZE_REPLY& d) {
    return GetU64(in, kMediaCapacity, d.MediaCapacity) && GetU64(in, kFreeSpace, d.FreeSpace);
  }
};
static_assert(DRUL_PORT_VOLUME_SIZE_REPLY::kFreeSpace + 8 == DRUL_PORT_VOLUME_SIZE_REPLY::kSize);

// GET_WRITE_POLICY_INFORMATION reply data: four u32 in order.
struct DRUL_PORT_WRITE_POLICY_REPLY {
  static constexpr size_t kSize = 16;
  uint32_t Values[4] = {};

  void Write(std::span<uint8_t> out) const {
    for (size_t i = 0; i < 4; ++i) PutU32(out, 4 * i, Values[i]);
  }
  static bool Read(std::span<const uint8_t> in, DRUL_PORT_WRITE_POLICY_REPLY& d) {
    for (size_t i = 0; i < 4; ++i) {
      if (!GetU32(in, 4 * i, d.Values[i])) return false;
    }
    return true;
  }
};

// Four-byte reply data of WRITE_FILE and WRITE_CACHE, and DEFINE_MAX_COMMAND_PACKET_SIZE's payload.
inline constexpr size_t kBytesWrittenSize = 4;
inline constexpr size_t kMaxCommandPacketSizeFieldSize = 4;

// ---- Wire sizes and reply buffers the minifilter offers --------------------------------------

inline constexpr uint32_t kCreateSessionReplyBuffer = 24;
inline constexpr uint32_t kPlainReplyBuffer = 16;      // header only
inline constexpr uint32_t kCloseReplyBuffer = 66;      // CLOSE_FILE, DELETE_FILE, DELETE_CACHE
inline constexpr uint32_t kWriteReplyBuffer = 20;      // WRITE_FILE, WRITE_CACHE
inline constexpr uint32_t kFileInformationReplyBuffer = 1088;
inline constexpr uint32_t kVolumeSizeReplyBuffer = 32;
inline constexpr uint32_t ReadFileReplyBuffer(uint32_t length) { return length + 256; }
inline constexpr uint32_t ReadCacheReplyBuffer(uint32_t length) { return length + 16; }

static_assert(kCreateSessionReplyBuffer == kHeaderSize + DRUL_PORT_CREATE_SESSION_REPLY::kSize);
static_assert(kWriteReplyBuffer == kHeaderSize + kBytesWrittenSize);
static_assert(kVolumeSizeReplyBuffer == kHeaderSize + DRUL_PORT_VOLUME_SIZE_REPLY::kSize);
// The largest packets the minifilter builds fit the receiver's limit.
static_assert(kHeaderSize + DRUL_PORT_WRITE_FILE_DATA::kSize + kMaxChunk <= kMaxCommandPacketSize);
static_assert(kHeaderSize + DRUL_PORT_CACHE_DATA::kSize + kMaxChunk <= kMaxCommandPacketSize);

// ---- Packets ---------------------------------------------------------------------------------

// A command packet under construction: header, payload record, tail bytes. DataSize is always the
// true number of payload bytes that follow the header.
class CommandBuilder {
 public:
  CommandBuilder(Code code, uint32_t sessionHandle, uint32_t fileHandle, size_t payloadCapacity = 0) {
    bytes_.reserve(kHeaderSize + payloadCapacity);
    bytes_.resize(kHeaderSize);
    header_.Command = static_cast<uint32_t>(code);
    header_.SessionHandle = sessionHandle;
    header_.FileHandle = fileHandle;
  }
  // Appends a fixed record.
  template <typename Record>
  CommandBuilder& Add(const Record& record) {
    const size_t at = bytes_.size();
    bytes_.resize(at + Record::kSize);
    record.Write(std::span<uint8_t>(bytes_).subspan(at));
    return *this;
  }
  // Appends raw bytes (a path, a name, data).
  CommandBuilder& AddBytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  // Appends UTF-16 text as little-endian code units.
  CommandBuilder& AddText(std::u16string_view text) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 2 * text.size());
    for (size_t i = 0; i < text.size(); ++i) PutU16(bytes_, at + 2 * i, static_cast<uint16_t>(text[i]));
    return *this;
  }
  // Finishes the packet (the builder is left empty): writes the header with DataSize = payload bytes.
  std::vector<uint8_t> Finish() {
    header_.DataSize = static_cast<uint32_t>(bytes_.size() - kHeaderSize);
    header_.Write(bytes_);
    return std::move(bytes_);
  }

 private:
  DRUL_PORT_COMMAND_HEADER header_;
  std::vector<uint8_t> bytes_;
};

// A received packet split into header and payload. `data` holds exactly DataSize bytes.
template <typename Header>
struct ReceivedPacket {
  Header header;
  std::span<const uint8_t> data;
};

enum class ParseResult {
  Ok,
  TooShort,       // fewer bytes than a header
  DataMissing,    // DataSize claims more bytes than arrived
};

// Splits received bytes into header and DataSize payload bytes; bytes beyond DataSize are ignored,
// a DataSize beyond the bytes received is refused.
template <typename Header>
ParseResult ParsePacket(std::span<const uint8_t> received, ReceivedPacket<Header>& out) {
  if (!Header::Read(received, out.header)) return ParseResult::TooShort;
  const uint64_t available = static_cast<uint64_t>(received.size()) - kHeaderSize;
  if (static_cast<uint64_t>(out.header.DataSize) > available) return ParseResult::DataMissing;
  out.data = received.subspan(kHeaderSize, out.header.DataSize);
  return ParseResult::Ok;
}
inline ParseResult ParseCommand(std::span<const uint8_t> received, ReceivedPacket<DRUL_PORT_COMMAND_HEADER>& out) {
  return ParsePacket(received, out);
}
inline ParseResult ParseReply(std::span<const uint8_t> received, ReceivedPacket<DRUL_PORT_REPLY_HEADER>& out) {
  return ParsePacket(received, out);
}

// A reply packet: header then data.
inline std::vector<uint8_t> BuildReply(int32_t status, uint32_t sessionHandle, uint32_t fileHandle,
                                       std::span<const uint8_t> data = {}) {
  std::vector<uint8_t> bytes(kHeaderSize + data.size());
  DRUL_PORT_REPLY_HEADER header{status, sessionHandle, fileHandle, static_cast<uint32_t>(data.size())};
  header.Write(bytes);
  for (size_t i = 0; i < data.size(); ++i) bytes[kHeaderSize + i] = data[i];
  return bytes;
}
template <typename Record>
std::vector<uint8_t> RecordBytes(const Record& record) {
  std::vector<uint8_t> bytes(Record::kSize);
  record.Write(bytes);
  return bytes;
}

// Reads `bytes` UTF-16LE bytes at `offset` as text; false when they do not fit or are odd.
inline bool GetText(std::span<const uint8_t> in, size_t offset, uint64_t bytes, std::u16string& text) {
  if ((bytes & 1) != 0 || !FieldFits(in.size(), offset, bytes)) return false;
  text.resize(bytes / 2);
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(in[offset + 2 * i] | (in[offset + 2 * i + 1] << 8));
  }
  return true;
}

}  // namespace jov::drulport
