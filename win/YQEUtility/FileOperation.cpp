#include "FileOperation.h"

#include <cstring>
#include <thread>
#include <vector>

#include "JOVUserModeDialog.h"
#include "UtilityLog.h"
#include "win32/pipe.h"

namespace {

constexpr const WCHAR* kLogSource = u"FileOperation.cpp";
constexpr const char* kFileOperationPipe = "\\\\.\\pipe\\JOVUserModeDialog_FileOperationPipe";
constexpr uint32_t kQueueLength = 256;
constexpr uint32_t kPipeBuffer = 65536;

using Pipe = FileOperation::Pipe;

// A stop of the pipe ended a read or a write.
struct Stopped {
  bool writing;
};

// Frames of one session over its pipe. A frame that does not fit its field raises the pipe's exception.
class Frames {
 public:
  explicit Frames(Pipe& pipe) : m_pipe(pipe) {}

  void put(const void* data, uint32_t size) {
    bool stopped = false;
    m_pipe.send(YQEUtilityIF::VariableData{size, const_cast<void*>(data)}, stopped);
    if (stopped) throw Stopped{true};
  }
  template <typename T>
  void putValue(T value) {
    put(&value, sizeof value);
  }
  void putText(const std::u16string& text) {
    putValue(uint32_t(text.size()));
    put(text.data(), uint32_t(text.size() * 2));
  }

  // Exactly `size` bytes into `data`.
  void get(void* data, uint32_t size) {
    YQEUtilityIF::VariableData record{size, data};
    bool stopped = false;
    m_pipe.receive(record, stopped);
    if (stopped) throw Stopped{false};
    if (record.size != size) m_pipe.throwError("receive assert", "frame shorter than its field");
  }
  template <typename T>
  T getValue() {
    T value{};
    get(&value, sizeof value);
    return value;
  }
  bool getBool() { return getValue<uint8_t>() != 0; }
  std::u16string getText() {
    const uint32_t units = getValue<uint32_t>();
    if (units > FileOperation::kMaxTextUnits) m_pipe.throwError("receive assert", "text longer than allowed");
    std::u16string text(units, u'\0');
    get(text.data(), units * 2);
    return text;
  }
  // A size announced by the other side, within the data bound.
  uint32_t getSize() {
    const uint32_t size = getValue<uint32_t>();
    if (size > FileOperation::kMaxDataBytes) m_pipe.throwError("receive assert", "data size above the bound");
    return size;
  }
  HANDLE getHandle() { return reinterpret_cast<HANDLE>(intptr_t(getValue<int32_t>())); }
  void putHandle(HANDLE handle) { putValue(int32_t(reinterpret_cast<intptr_t>(handle))); }

 private:
  Pipe& m_pipe;
};

const char16_t* operationName(uint32_t opcode) {
  static constexpr const char16_t* kNames[] = {
      u"FileOperation::open",          u"FileOperation::seek",
      u"FileOperation::write",         u"FileOperation::read",
      u"FileOperation::setEOF",        u"FileOperation::close",
      u"FileOperation::getFileSize",   u"FileOperation::getFileTime",
      u"FileOperation::setFileTime",   u"FileOperation::deleteFile",
      u"FileOperation::getFileAttribute", u"FileOperation::setFileAttribute",
      u"FileOperation::createDirectory", u"FileOperation::deleteDirectory",
      u"FileOperation::getDiskFreeSpace", u"FileOperation::getVolumeAttribute"};
  return kNames[opcode];
}

// One request carried out by the helper.
void serveOne(uint32_t opcode, Frames& frames, FileOperation::Callback& files, std::vector<char>& buffer) {
  using Times = FileOperation::Callback::FileTimes;
  switch (opcode) {
    case FileOperation::OpOpen: {
      const std::u16string path = frames.getText();
      const uint32_t type = frames.getValue<uint32_t>();
      HANDLE handle = INVALID_HANDLE_VALUE;
      const uint32_t result = files.open(path, type, handle);
      frames.putHandle(handle);
      frames.putValue(result);
      break;
    }
    case FileOperation::OpSeek:
    case FileOperation::OpSetEOF: {
      HANDLE handle = frames.getHandle();
      const uint64_t position = frames.getValue<uint64_t>();
      frames.putValue(uint8_t(opcode == FileOperation::OpSeek ? files.seek(handle, position)
                                                              : files.setEOF(handle, position)));
      break;
    }
    case FileOperation::OpWrite: {
      HANDLE handle = frames.getHandle();
      const uint32_t size = frames.getSize();
      buffer.resize(std::max<size_t>(buffer.size(), size));
      frames.get(buffer.data(), size);
      frames.putValue(uint8_t(files.write(handle, size, buffer.data())));
      break;
    }
    case FileOperation::OpRead: {
      HANDLE handle = frames.getHandle();
      const uint32_t size = frames.getSize();
      buffer.resize(std::max<size_t>(buffer.size(), size));
      uint32_t got = 0;
      const bool ok = files.read(handle, size, got, buffer.data());
      if (got > size) got = 0;
      frames.putValue(got);
      if (got != 0) frames.put(buffer.data(), got);
      frames.putValue(uint8_t(ok));
      break;
    }
    case FileOperation::OpClose:
      files.close(frames.getHandle());
      frames.putValue(uint32_t(FileOperation::OpClose));
      break;
    case FileOperation::OpGetFileSize: {
      uint64_t size = 0;
      const bool ok = files.getFileSize(frames.getHandle(), size);
      frames.putValue(size);
      frames.putValue(uint8_t(ok));
      break;
    }
    case FileOperation::OpGetFileTime: {
      Times times{};
      const bool ok = files.getFileTime(frames.getHandle(), times);
      frames.put(&times, sizeof times);
      frames.putValue(uint8_t(ok));
      break;
    }
    case FileOperation::OpSetFileTime: {
      HANDLE handle = frames.getHandle();
      Times times{};
      frames.get(&times, sizeof times);
      frames.putValue(uint8_t(files.setFileTime(handle, times)));
      break;
    }
    case FileOperation::OpDeleteFile:
      frames.putValue(uint8_t(files.deleteFile(frames.getText())));
      break;
    case FileOperation::OpGetFileAttribute: {
      uint32_t attributes = 0;
      const bool ok = files.getFileAttribute(frames.getText(), attributes);
      frames.putValue(attributes);
      frames.putValue(uint8_t(ok));
      break;
    }
    case FileOperation::OpSetFileAttribute: {
      const std::u16string path = frames.getText();
      const uint32_t attributes = frames.getValue<uint32_t>();
      frames.putValue(uint8_t(files.setFileAttribute(path, attributes)));
      break;
    }
    case FileOperation::OpCreateDirectory:
      frames.putValue(files.createDirectory(frames.getText()));
      break;
    case FileOperation::OpDeleteDirectory:
      frames.putValue(uint8_t(files.deleteDirectory(frames.getText())));
      break;
    case FileOperation::OpGetDiskFreeSpace: {
      FileOperation::Callback::DiskSpace space{};
      const bool ok = files.getDiskFreeSpace(frames.getText(), space);
      frames.put(&space, sizeof space);
      frames.putValue(uint8_t(ok));
      break;
    }
    case FileOperation::OpGetVolumeAttribute: {
      bool readOnly = false;
      const bool ok = files.getVolumeAttribute(frames.getText(), readOnly);
      frames.putValue(uint8_t(readOnly));
      frames.putValue(uint8_t(ok));
      break;
    }
    default:
      break;  // unknown opcodes are skipped without an answer
  }
}

}  // namespace

std::shared_ptr<FileOperation> FileOperation::create(FileOperationListner* listener) {
  return std::shared_ptr<FileOperation>(new FileOperation(listener));
}

FileOperation::~FileOperation() {
  if (m_process) CloseHandle(m_process);
}

std::shared_ptr<Pipe> FileOperation::createFileOperationPipe(uint32_t mode) {
  std::string name;
  if (!JOVUserModeDialog::resultPipeName(kFileOperationPipe, name)) return nullptr;
  try {
    auto pipe = std::make_shared<Pipe>(mode, name, kQueueLength);
    pipe->createPipe(kPipeBuffer);
    if (mode == Pipe::Client && !JOVUserModeDialog::serverTrusted(pipe->pipeHandle(), u"FileOperation::createFileOperationPipe")) {
      return nullptr;
    }
    return pipe;
  } catch (const Pipe::QueueExceprion& e) {
    UTILITY_INFO(u"FileOperation::createFileOperationPipe", u"exception ocurred from createPipe(). what()=%hs", e.what());
    return nullptr;
  }
}

void FileOperation::serve(Pipe& pipe, Callback& files) {
  Frames frames(pipe);
  std::vector<char> buffer;
  try {
    for (;;) {
      const uint32_t opcode = frames.getValue<uint32_t>();
      serveOne(opcode, frames, files, buffer);
    }
  } catch (const Stopped&) {
  } catch (const Pipe::QueueExceprion& e) {
    UTILITY_INFO(u"CYQEUtilityApp::activeUserOperationFile", u"exception ocurred. what()=%hs", e.what());
  }
}

void FileOperation::notifyEnd(bool processGone) {
  if (!m_endRequested && m_listener) m_listener->notifyProcessEnd(processGone);
}

bool FileOperation::start() {
  m_pipe = createFileOperationPipe(Pipe::Server);
  if (!m_pipe) {
    notifyEnd(true);
    return false;
  }
  PROCESS_INFORMATION process{};
  if (!JOVUserModeDialog::execActiveUserProcess(JOVUserModeDialog::optionName(JOVUserModeDialog::OptionOperationFile),
                                                u"", &process)) {
    UTILITY_INFO(u"JOVUserModeDialog::doOperationFile", u"LunchAppWithNormalUser Option OperationFile error ");
    notifyEnd(true);
    return false;
  }
  CloseHandle(process.hThread);
  m_process = process.hProcess;
  m_processId = process.dwProcessId;
  std::thread([self = shared_from_this()] { (*self)(); }).detach();
  // A helper that ends before it connects would leave the session waiting for it: its end stops the wait.
  std::thread([self = shared_from_this()] {
    if (WaitForSingleObject(self->m_process, INFINITE) != WAIT_OBJECT_0 || self->m_connected) return;
    self->m_helperGone = true;
    self->m_pipe->stop();
  }).detach();
  return true;
}

void FileOperation::operator()() {
  constexpr const WCHAR* kFunction = u"FileOperation::operator()";
  try {
    // Only the helper this session started is served; another client is sent away.
    for (;;) {
      if (!m_pipe->waitConnect()) {
        // Stopped: the end was requested, or the helper ended without connecting.
        if (m_helperGone) {
          UTILITY_INFO(kFunction, u"the helper (pid %u) ended before it connected", unsigned(m_processId));
          notifyEnd(true);
        }
        return;
      }
      ULONG client = 0;
      if (GetNamedPipeClientProcessId(m_pipe->pipeHandle(), &client) && client == m_processId) break;
      UTILITY_INFO(kFunction, u"the client of the pipe (pid %u) is not the started helper (pid %u); it is refused",
                   unsigned(client), unsigned(m_processId));
      DisconnectNamedPipe(m_pipe->pipeHandle());
    }
  } catch (const Pipe::QueueExceprion& e) {
    UTILITY_INFO(kFunction, u"exception ocurred from waitConnect(). what()=%hs", e.what());
    notifyEnd(false);
    return;
  }
  m_connected = true;
  if (!m_endRequested && m_listener) m_listener->notifyProcessStart();
  if (!m_process) return;
  if (WaitForSingleObject(m_process, INFINITE) != WAIT_OBJECT_0) {
    UTILITY_INFO(kFunction, u"WaitForSingleObject error. GetLastError=0x%08X", unsigned(GetLastError()));
    notifyEnd(false);
    return;
  }
  // The handle stays until the session goes: the watch of an early end waits on it too.
  UTILITY_DEBUG(kFunction, u"end process");
  notifyEnd(true);
}

void FileOperation::requestEnd() {
  constexpr const WCHAR* kFunction = u"FileOperation::requestEnd";
  if (m_endRequested.exchange(true)) {
    UTILITY_DEBUG(kFunction, u"already requestEnd called");
    return;
  }
  if (!m_pipe) {
    UTILITY_DEBUG(kFunction, u"m_pPipe == 0");
    return;
  }
  m_pipe->stop();
  if (!DisconnectNamedPipe(m_pipe->pipeHandle())) {
    UTILITY_INFO(kFunction, u"exception ocurred. what()=%hs",
                 ("DisconnectNamedPipe GetLastError()=" + std::to_string(GetLastError())).c_str());
  }
}

template <typename T, typename F>
T FileOperation::exchange(const char16_t* function, T failure, F body) {
  if (m_endRequested || !m_pipe) return failure;
  Frames frames(*m_pipe);
  try {
    return body(frames);
  } catch (const Stopped& stop) {
    UTILITY_INFO(function, stop.writing ? u"sendWithWait stop requested" : u"receive stop requested");
  } catch (const Pipe::QueueExceprion& e) {
    UTILITY_INFO(function, u"exception ocurred. what()=%hs", e.what());
    // The exchange is out of step: the helper is sent away, its end reaches the listener.
    DisconnectNamedPipe(m_pipe->pipeHandle());
  }
  return failure;
}

uint32_t FileOperation::open(const std::u16string& path, uint32_t openType, HANDLE& handle) {
  handle = INVALID_HANDLE_VALUE;
  return exchange(operationName(OpOpen), uint32_t(kError), [&](Frames& f) {
    if (path.size() > kMaxTextUnits) return uint32_t(kInvalidName);
    f.putValue(uint32_t(OpOpen));
    f.putText(path);
    f.putValue(openType);
    const HANDLE got = f.getHandle();
    const uint32_t result = f.getValue<uint32_t>();
    handle = result == kSuccess ? got : INVALID_HANDLE_VALUE;
    return result;
  });
}

bool FileOperation::seek(HANDLE handle, uint64_t position) {
  return exchange(operationName(OpSeek), false, [&](Frames& f) {
    f.putValue(uint32_t(OpSeek));
    f.putHandle(handle);
    f.putValue(position);
    return f.getBool();
  });
}

bool FileOperation::write(HANDLE handle, uint32_t size, const void* buffer) {
  return exchange(operationName(OpWrite), false, [&](Frames& f) {
    if (size > kMaxDataBytes) return false;
    f.putValue(uint32_t(OpWrite));
    f.putHandle(handle);
    f.putValue(size);
    f.put(buffer, size);
    return f.getBool();
  });
}

bool FileOperation::read(HANDLE handle, uint32_t size, uint32_t& bytesRead, void* buffer) {
  bytesRead = 0;
  return exchange(operationName(OpRead), false, [&](Frames& f) {
    if (size > kMaxDataBytes) return false;
    f.putValue(uint32_t(OpRead));
    f.putHandle(handle);
    f.putValue(size);
    const uint32_t got = f.getValue<uint32_t>();
    if (got > size) throw Pipe::QueueExceprion("receive assert ErrorInfo=more bytes read than asked");
    if (got != 0) f.get(buffer, got);
    bytesRead = got;
    return f.getBool();
  });
}

bool FileOperation::setEOF(HANDLE handle, uint64_t position) {
  return exchange(operationName(OpSetEOF), false, [&](Frames& f) {
    f.putValue(uint32_t(OpSetEOF));
    f.putHandle(handle);
    f.putValue(position);
    return f.getBool();
  });
}

void FileOperation::close(HANDLE handle) {
  exchange(operationName(OpClose), false, [&](Frames& f) {
    f.putValue(uint32_t(OpClose));
    f.putHandle(handle);
    return f.getValue<uint32_t>() == OpClose;
  });
}

bool FileOperation::getFileSize(HANDLE handle, uint64_t& size) {
  return exchange(operationName(OpGetFileSize), false, [&](Frames& f) {
    f.putValue(uint32_t(OpGetFileSize));
    f.putHandle(handle);
    size = f.getValue<uint64_t>();
    return f.getBool();
  });
}

bool FileOperation::getFileTime(HANDLE handle, FileTimes& times) {
  return exchange(operationName(OpGetFileTime), false, [&](Frames& f) {
    f.putValue(uint32_t(OpGetFileTime));
    f.putHandle(handle);
    f.get(&times, sizeof times);
    return f.getBool();
  });
}

bool FileOperation::setFileTime(HANDLE handle, const FileTimes& times) {
  return exchange(operationName(OpSetFileTime), false, [&](Frames& f) {
    f.putValue(uint32_t(OpSetFileTime));
    f.putHandle(handle);
    f.put(&times, sizeof times);
    return f.getBool();
  });
}

// The requests made of a path alone, answered by their success byte.
#define PATH_REQUEST(name, opcode)                             \
  bool FileOperation::name(const std::u16string& path) {       \
    return exchange(operationName(opcode), false, [&](Frames& f) { \
      if (path.size() > kMaxTextUnits) return false;          \
      f.putValue(uint32_t(opcode));                            \
      f.putText(path);                                         \
      return f.getBool();                                      \
    });                                                        \
  }
PATH_REQUEST(deleteFile, OpDeleteFile)
PATH_REQUEST(deleteDirectory, OpDeleteDirectory)
#undef PATH_REQUEST

bool FileOperation::getFileAttribute(const std::u16string& path, uint32_t& attributes) {
  attributes = INVALID_FILE_ATTRIBUTES;
  return exchange(operationName(OpGetFileAttribute), false, [&](Frames& f) {
    if (path.size() > kMaxTextUnits) return false;
    f.putValue(uint32_t(OpGetFileAttribute));
    f.putText(path);
    attributes = f.getValue<uint32_t>();
    return f.getBool();
  });
}

bool FileOperation::setFileAttribute(const std::u16string& path, uint32_t attributes) {
  return exchange(operationName(OpSetFileAttribute), false, [&](Frames& f) {
    if (path.size() > kMaxTextUnits) return false;
    f.putValue(uint32_t(OpSetFileAttribute));
    f.putText(path);
    f.putValue(attributes);
    return f.getBool();
  });
}

uint32_t FileOperation::createDirectory(const std::u16string& path) {
  return exchange(operationName(OpCreateDirectory), uint32_t(kError), [&](Frames& f) {
    if (path.size() > kMaxTextUnits) return uint32_t(kError);
    f.putValue(uint32_t(OpCreateDirectory));
    f.putText(path);
    return f.getValue<uint32_t>();
  });
}

bool FileOperation::getDiskFreeSpace(const std::u16string& rootPath, DiskSpace& space) {
  return exchange(operationName(OpGetDiskFreeSpace), false, [&](Frames& f) {
    if (rootPath.size() > kMaxTextUnits) return false;
    f.putValue(uint32_t(OpGetDiskFreeSpace));
    f.putText(rootPath);
    f.get(&space, sizeof space);
    return f.getBool();
  });
}

bool FileOperation::getVolumeAttribute(const std::u16string& rootPath, bool& readOnly) {
  return exchange(operationName(OpGetVolumeAttribute), false, [&](Frames& f) {
    if (rootPath.size() > kMaxTextUnits) return false;
    f.putValue(uint32_t(OpGetVolumeAttribute));
    f.putText(rootPath);
    readOnly = f.getBool();
    return f.getBool();
  });
}

bool JOVUserModeDialog::doOperationFile(const std::shared_ptr<FileOperation>& session) { return session->start(); }
