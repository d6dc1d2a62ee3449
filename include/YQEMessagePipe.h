// The message pipe: a named pipe that carries records of one type between two processes of the
// system, in byte mode with overlapped I/O, and that another thread can stop at any time.
//
// Records travel as their memory image: fixed records (PathData, 536 bytes; WindowEventInfo, 522
// bytes) whole, variable data as a 4-byte length followed by that many bytes. Errors raise the
// nested QueueExceprion; a stop is not an error but sets the caller's stopped flag.
//
// A VariableData receiver names its buffer with the record's pointer and its capacity with the
// record's size; a length announced beyond that capacity raises QueueExceprion and nothing is read
// into the buffer. A stop, and a wait that fails, cancel the pending read or write and wait for its
// end before the call returns or raises, so nothing reaches the caller's buffer afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "win32/windows.h"

namespace YQEUtilityIF {

// Variable data: in memory a size and a pointer; on the pipe the size (4 bytes) and the bytes.
struct VariableData {
  uint32_t size;
  void* data;
};

// Copies a path into a record's 260-unit path field: at most 259 units, zero-filled behind.
inline void copyPath(WCHAR (&field)[260], std::u16string_view path) {
  const size_t n = path.size() < 259 ? path.size() : 259;
  for (size_t i = 0; i < 260; ++i) field[i] = i < n ? path[i] : 0;
}

#pragma pack(push, 1)
// A shell event from the listener to the Utility.
struct WindowEventInfo {
  uint8_t eventID;  // 4 a medium was inserted, 5 a medium was removed
  uint8_t reserved;
  WCHAR path[260];
};
#pragma pack(pop)
static_assert(sizeof(WindowEventInfo) == 522 && offsetof(WindowEventInfo, path) == 2);

template <typename T>
class YQEMessagePipe {
 public:
  enum Mode : uint32_t { Server = 0, Client = 1 };

  class QueueExceprion : public std::exception {
   public:
    explicit QueueExceprion(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

   private:
    std::string m_message;
  };

  YQEMessagePipe(uint32_t mode, std::string pipeName, uint32_t queueLength)
      : m_mode(mode), m_pipeName(std::move(pipeName)), m_queueLength(queueLength) {}
  virtual ~YQEMessagePipe() {
    // Closing the pipe first ends any operation still pending on the overlapped structures.
    for (HANDLE h : {m_hPipe, m_stopReq, m_receiveEvent, m_connectEvent}) {
      if (h != INVALID_HANDLE_VALUE && h) CloseHandle(h);
    }
  }
  YQEMessagePipe(const YQEMessagePipe&) = delete;
  YQEMessagePipe& operator=(const YQEMessagePipe&) = delete;

  // Server: creates the pipe; client: opens it (without waiting for a missing server).
  // bufferSize is used by VariableData pipes only (0: queue length x 8 bytes).
  void createPipe(uint32_t bufferSize = 0) {
    if (m_mode == Server) {
      const uint32_t size = std::is_same_v<T, VariableData> ? (bufferSize ? bufferSize : m_queueLength * 8)
                                                            : m_queueLength * static_cast<uint32_t>(sizeof(T));
      // Only the machine's users reach its pipes (the system's two accounts, and nobody else).
      m_hPipe = CreateNamedPipeA(m_pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, size,
                                 size, 0, nullptr);
    } else {
      m_hPipe = CreateFileA(m_pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    if (m_hPipe == INVALID_HANDLE_VALUE) throwLastError("CreateNamedPipeA or CreateFileA", GetLastError());
    if (m_mode == Server) m_connectOverlapped.hEvent = m_connectEvent = newEvent("m_connectEvent CreateEvent");
    m_stopReq = newEvent("m_stopReq CreateEvent");
    m_overlapped.hEvent = m_receiveEvent = newEvent("m_receiveEvent CreateEvent");
  }

  // Server: true when a client is connected; false when stopped or when the wait failed.
  bool waitConnect() {
    if (ConnectNamedPipe(m_hPipe, &m_connectOverlapped)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) throwLastError("ConnectNamedPipe", error);
    const HANDLE waits[] = {m_stopReq, m_connectEvent};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) return true;
    finishPending(&m_connectOverlapped);
    return false;
  }

  void readPipe(uint32_t count, void* buffer, bool& stopped) { transfer(false, count, buffer, stopped); }
  void writePipe(uint32_t count, const void* buffer, bool& stopped) {
    transfer(true, count, const_cast<void*>(buffer), stopped);
  }

  // The listener's form of sending a window event: writes the whole record, waiting for each write
  // to complete whatever the stop event says (stopped stays false); a failed write raises "WriteFile".
  void writePipe(const T& record, bool& stopped)
    requires std::is_same_v<T, WindowEventInfo>
  {
    stopped = false;
    if (m_hPipe == INVALID_HANDLE_VALUE) throwError("send assert", "m_hPipe == INVALID_HANDLE_VALUE");
    const auto* bytes = reinterpret_cast<const char*>(&record);
    for (DWORD done = 0; done < sizeof record;) {
      DWORD moved = 0;
      if (!WriteFile(m_hPipe, bytes + done, sizeof record - done, &moved, &m_overlapped) &&
          (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(m_hPipe, &m_overlapped, &moved, TRUE))) {
        throwLastError("WriteFile", GetLastError());
      }
      done += moved;
    }
  }

  void send(const T& record, bool& stopped) {
    if (m_hPipe == INVALID_HANDLE_VALUE) throwError("send assert", "m_hPipe == INVALID_HANDLE_VALUE");
    if constexpr (std::is_same_v<T, VariableData>) {
      writePipe(sizeof record.size, &record.size, stopped);
      if (!stopped) writePipe(record.size, record.data, stopped);
    } else {
      writePipe(sizeof record, &record, stopped);
    }
  }

  void receive(T& record, bool& stopped) {
    if (m_hPipe == INVALID_HANDLE_VALUE) throwError("receive assert", "m_hPipe == INVALID_HANDLE_VALUE");
    if constexpr (std::is_same_v<T, VariableData>) {
      uint32_t size = 0;
      readPipe(sizeof size, &size, stopped);
      if (stopped) return;
      if (size > record.size) {
        throwError("receive assert", ("size " + std::to_string(size) + " exceeds the buffer of " +
                                      std::to_string(record.size) + " bytes").c_str());
      }
      record.size = size;
      readPipe(size, record.data, stopped);
    } else {
      readPipe(sizeof record, &record, stopped);
    }
  }

  // Every wait of this object, current or later, ends with the stopped flag.
  void stop() { SetEvent(m_stopReq); }

  HANDLE pipeHandle() const { return m_hPipe; }

  [[noreturn]] void throwError(const char* text, const char* info = nullptr) {
    std::string message = text;
    if (info) message += std::string(" ErrorInfo=") + info;
    throw QueueExceprion(message);
  }
  [[noreturn]] void throwLastError(const char* text, DWORD code) {
    throw QueueExceprion(std::string(text) + " GetLastError()=" + std::to_string(code));
  }

 protected:
  // The object's state, open to a derived class (tests look at the pending operation).
  uint32_t m_mode;
  std::string m_pipeName;
  uint32_t m_queueLength;
  HANDLE m_hPipe = INVALID_HANDLE_VALUE;
  HANDLE m_stopReq = INVALID_HANDLE_VALUE;
  HANDLE m_receiveEvent = INVALID_HANDLE_VALUE;
  HANDLE m_connectEvent = INVALID_HANDLE_VALUE;
  OVERLAPPED m_overlapped{};
  OVERLAPPED m_connectOverlapped{};

 private:
  HANDLE newEvent(const char* failure) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) throwLastError(failure, GetLastError());
    return event;
  }

  // Cancels the operation pending on `overlapped` and waits for its end.
  void finishPending(OVERLAPPED* overlapped) {
    CancelIo(m_hPipe);
    DWORD ignored;
    GetOverlappedResult(m_hPipe, overlapped, &ignored, TRUE);
  }

  // Moves exactly `count` bytes, or sets stopped when the stop event ends a wait.
  void transfer(bool writing, uint32_t count, void* buffer, bool& stopped) {
    auto* bytes = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
      DWORD moved = 0;
      const BOOL ended = writing ? WriteFile(m_hPipe, bytes + done, count - done, &moved, &m_overlapped)
                                 : ReadFile(m_hPipe, bytes + done, count - done, &moved, &m_overlapped);
      if (!ended) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) throwLastError(writing ? "Overlaped WriteFile " : "ReadFile", error);
        const HANDLE waits[] = {m_stopReq, m_receiveEvent};
        const DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0 || result == WAIT_ABANDONED_0 + 1) {
          finishPending(&m_overlapped);
          stopped = true;
          return;
        }
        if (result != WAIT_OBJECT_0 + 1) {
          // The operation must not reach the caller's buffer once the error has left this call.
          const DWORD error = GetLastError();
          finishPending(&m_overlapped);
          throwLastError("WaitForMultipleObjects", error);
        }
        if (!GetOverlappedResult(m_hPipe, &m_overlapped, &moved, FALSE)) {
          throwLastError(writing ? "GetOverlappedResult for Overlaped WriteFile " : "GetOverlappedResult for ReadFile",
                         GetLastError());
        }
      }
      done += moved;
    }
  }
};

}  // namespace YQEUtilityIF

namespace JOVUserModeDialog {

// A path with its values, from the user-context dialogs to the Utility.
struct PathData {
  uint8_t endFlag;  // non-zero in the sender's last record of an exchange
  uint8_t reserved;
  WCHAR path[260];
  uint16_t reserved2;
  uint32_t value;
  uint32_t pairFirst;
  uint32_t pairSecond;
};
static_assert(sizeof(PathData) == 536 && offsetof(PathData, path) == 2 && offsetof(PathData, value) == 524 &&
              offsetof(PathData, pairSecond) == 532);

}  // namespace JOVUserModeDialog
