// Command packets as the minifilter builds them, for the writer handler's tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "drulport_protocol.h"

namespace port_packets {

namespace dp = jov::drulport;

// Header and payload; `dataSize` in place of the payload's size makes a packet that lies.
inline std::vector<uint8_t> Packet(dp::Code code, uint32_t session, uint32_t file, std::vector<uint8_t> payload,
                                   std::optional<uint32_t> dataSize = std::nullopt) {
  std::vector<uint8_t> bytes(dp::kHeaderSize);
  dp::DRUL_PORT_COMMAND_HEADER{static_cast<uint32_t>(code), session, file,
                               dataSize.value_or(static_cast<uint32_t>(payload.size()))}
      .Write(bytes);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

inline std::vector<uint8_t> Text(const std::u16string& text) {
  std::vector<uint8_t> bytes(2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) dp::PutU16(bytes, 2 * i, text[i]);
  return bytes;
}

template <typename Record>
std::vector<uint8_t> With(const Record& record, const std::vector<uint8_t>& tail = {}) {
  auto bytes = dp::RecordBytes(record);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

inline std::vector<uint8_t> StartPayload(const std::u16string& volumeId, char16_t letter = u'E') {
  return With(dp::DRUL_PORT_CREATE_SESSION_DATA{dp::kProtocolVersion, letter, static_cast<uint32_t>(2 * volumeId.size())},
              Text(volumeId));
}

inline std::vector<uint8_t> CreatePayload(const std::u16string& path, uint32_t disposition = 5) {
  dp::DRUL_PORT_CREATE_FILE_DATA create;
  create.CreateDisposition = disposition;
  create.DesiredAccess = 0x00120196;  // FILE_GENERIC_WRITE
  create.ShareAccess = uint32_t{1} << 16;  // FILE_SHARE_READ
  create.PathBytes = static_cast<uint32_t>(2 * path.size());
  return With(create, Text(path));
}

inline std::vector<uint8_t> WritePayload(uint64_t offset, const std::vector<uint8_t>& data,
                                         std::optional<uint32_t> length = {}) {
  return With(dp::DRUL_PORT_WRITE_FILE_DATA{offset, length.value_or(static_cast<uint32_t>(data.size()))}, data);
}

}  // namespace port_packets
