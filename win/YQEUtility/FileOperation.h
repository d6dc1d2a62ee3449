// File access as the logged-on user for the library's maintenance engines: a FileOperation is the
// library's file-operation interface whose every call crosses the file-operation pipe to a helper
// instance running as the user, which carries it out with the library's direct implementation.
//
// The pipe carries frames: a 32-bit length, then that many bytes. A text is two frames (its number of
// UTF-16 units, then the units); a handle is the helper's own handle value in a 4-byte frame, an opaque
// token for the working copy. A request is the opcode frame and its request frames; its reply frames
// follow before the next request. A frame whose length differs from its field, or a text or data size
// above the fixed bounds, ends the session as broken on either side; nothing is allocated from an
// unchecked size.
//
// The owner (a view running a duplication or a recovery) makes the session, starts it with
// JOVUserModeDialog::doOperationFile, passes it to the library once notifyProcessStart came, and
// ends it with requestEnd.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "YQEMessagePipe.h"
#include "YQEUtilityLib.h"

// The owner's view of the helper process of a session.
class FileOperationListner {
 public:
  virtual ~FileOperationListner() = default;
  // The helper has connected; requests may flow.
  virtual void notifyProcessStart() = 0;
  // The helper is gone (true: it ended or could not be started; false: waiting for it failed).
  virtual void notifyProcessEnd(bool processGone) = 0;
};

class FileOperation : public YqeUtilityLib::YQEUtility::FileOperationCallback,
                      public std::enable_shared_from_this<FileOperation> {
 public:
  using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::VariableData>;
  using Callback = YqeUtilityLib::YQEUtility::FileOperationCallback;

  // Opcodes, in the interface's order.
  enum Opcode : uint32_t {
    OpOpen, OpSeek, OpWrite, OpRead, OpSetEOF, OpClose, OpGetFileSize, OpGetFileTime, OpSetFileTime,
    OpDeleteFile, OpGetFileAttribute, OpSetFileAttribute, OpCreateDirectory, OpDeleteDirectory,
    OpGetDiskFreeSpace, OpGetVolumeAttribute, OpCount
  };
  // The bounds of one request: a text of at most 32,767 UTF-16 units, a read or write of at most 64 MiB.
  static constexpr uint32_t kMaxTextUnits = 32767;
  static constexpr uint32_t kMaxDataBytes = 64u << 20;

  static std::shared_ptr<FileOperation> create(FileOperationListner* listener);
  ~FileOperation() override;

  // The active session's file-operation pipe, server (0, made) or client (1, opened; its server must
  // be the system account or this user). None on failure (logged).
  static std::shared_ptr<Pipe> createFileOperationPipe(uint32_t mode);
  // The helper's loop: serves requests with `files` until the pipe stops, breaks or carries a broken
  // frame.
  static void serve(Pipe& pipe, Callback& files);

  // Makes the server pipe, starts the helper instance and the session's thread; false (the listener
  // told, unless the end was requested) when the pipe or the helper cannot be made.
  bool start();
  // The session's thread: waits for the helper to connect (the listener told of its end when it ends
  // without connecting), then for it to end.
  void operator()();
  // Ends the session: the pending and every later request fails, the helper's next read fails and it
  // ends. Once only.
  void requestEnd();
  bool endRequested() const { return m_endRequested; }

  uint32_t open(const std::u16string& path, uint32_t openType, HANDLE& handle) override;
  bool seek(HANDLE handle, uint64_t position) override;
  bool write(HANDLE handle, uint32_t size, const void* buffer) override;
  bool read(HANDLE handle, uint32_t size, uint32_t& bytesRead, void* buffer) override;
  bool setEOF(HANDLE handle, uint64_t position) override;
  void close(HANDLE handle) override;
  bool getFileSize(HANDLE handle, uint64_t& size) override;
  bool getFileTime(HANDLE handle, FileTimes& times) override;
  bool setFileTime(HANDLE handle, const FileTimes& times) override;
  bool deleteFile(const std::u16string& path) override;
  bool getFileAttribute(const std::u16string& path, uint32_t& attributes) override;
  bool setFileAttribute(const std::u16string& path, uint32_t attributes) override;
  uint32_t createDirectory(const std::u16string& path) override;
  bool deleteDirectory(const std::u16string& path) override;
  bool getDiskFreeSpace(const std::u16string& rootPath, DiskSpace& space) override;
  bool getVolumeAttribute(const std::u16string& rootPath, bool& readOnly) override;

 private:
  explicit FileOperation(FileOperationListner* listener) : m_listener(listener) {}
  // Runs one exchange; `failure` is returned when the end was requested, the pipe stopped or broke.
  template <typename T, typename F>
  T exchange(const char16_t* function, T failure, F body);
  void notifyEnd(bool processGone);

  FileOperationListner* m_listener;
  std::shared_ptr<Pipe> m_pipe;
  HANDLE m_process = nullptr;
  DWORD m_processId = 0;
  std::atomic<bool> m_endRequested{false};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_helperGone{false};  // the helper ended before it connected
};

namespace JOVUserModeDialog {
// Starts the session's helper instance (FileOperation::start).
bool doOperationFile(const std::shared_ptr<FileOperation>& session);
}  // namespace JOVUserModeDialog
