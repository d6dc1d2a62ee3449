// The writer handler's command side: one received port packet in, one reply packet out. Packets are
// checked against the bytes that really arrived, decoded field by field, executed through the core
// API (JOVCOREAPI) and answered with an NTSTATUS translated from the core API's or the system's last
// error. The cache commands go to the local read cache of local_cache.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <optional>

#include "drulport_protocol.h"
#include "local_cache.h"
#include "win32/handle.h"

namespace jov::writerhandler {

namespace dp = jov::drulport;

// NTSTATUS of a core API error code and of a Win32 error.
int32_t SdkErrorToNtStatus(int32_t code);
int32_t Win32ErrorToNtStatus(uint32_t error);
// The status of a failed core API call: the core API's code, or when it is 0 the Win32 last error.
// A failure never reads as success or pending: without a recorded error it is STATUS_UNSUCCESSFUL.
int32_t LogErrorEvent(uint32_t command, const std::u16string& message);

// The process's watch events ("RwkWatchStartEvent_<pid>", "RwkWatchStopEvent_<pid>"): the first is
// set before a file's close or deletion, the second after it, for a watcher outside; null: none.
void SetWatchEvents(HANDLE start, HANDLE stop);

inline constexpr int32_t kStatusUnsuccessful = static_cast<int32_t>(0xC0000001);
inline constexpr int32_t kStatusInsufficientResources = static_cast<int32_t>(0xC000009A);
// The largest file name of a GET_FILE_INFORMATION reply the minifilter's 1088-byte buffer holds.
inline constexpr uint32_t kMaxReplyNameBytes =
    dp::kFileInformationReplyBuffer - dp::kHeaderSize - dp::DRUL_PORT_FILE_INFORMATION_REPLY::kSize;

struct Outcome {
  std::vector<uint8_t> reply;      // reply header and data
  bool sessionClosed = false;      // a CLOSE_SESSION closed the volume: the service ends after the reply
  uint32_t createdHandle = dp::kNoHandle;  // the file a CREATE_FILE opened (closed again if the reply is lost)
  uint32_t code = 0xFFFFFFFF;      // the packet's command code, when it had a header
};

class PortSession {
 public:
  // `driveLetter`: the drive this handler serves; a CREATE_SESSION for another drive is refused.
  // `cache`: the cache settings to use in place of the registry's; `drives`: the number of
  // cartridge drives in place of the machine's (both for tests).
  explicit PortSession(char16_t driveLetter, std::optional<CacheSettings> cache = std::nullopt, int drives = 0)
      : driveLetter_(driveLetter), cacheSettings_(std::move(cache)), drives_(drives) {}
  ~PortSession();
  PortSession(const PortSession&) = delete;
  PortSession& operator=(const PortSession&) = delete;

  // Serves one received packet: exactly the bytes the port delivered behind the message header.
  Outcome Serve(std::span<const uint8_t> received);
  // Closes the volume of an open session (the port went away).
  void CloseVolume();
  uint32_t sessionHandle() const { return session_; }
  const LocalCache& cache() const { return cache_; }

 private:
  struct Command;
  std::vector<uint8_t> Execute(const Command& c, Outcome& outcome);
  std::vector<uint8_t> CreateSession(const Command& c);
  std::vector<uint8_t> CloseSession(const Command& c, Outcome& outcome);
  std::vector<uint8_t> CreateFile(const Command& c, Outcome& outcome);
  std::vector<uint8_t> CacheCommand(const Command& c);

  char16_t driveLetter_;
  uint32_t session_ = dp::kNoHandle;
  std::optional<CacheSettings> cacheSettings_;
  int drives_;
  LocalCache cache_;
};

}  // namespace jov::writerhandler
