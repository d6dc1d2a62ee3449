// Small file helpers shared by the cartridge and unit stores.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace jov::emu::detail {

// pread/pwrite of the whole length at an offset (EINTR retried); a read past the end of the file
// gives zeros. False on a file error.
bool PreadAll(int fd, uint8_t* p, size_t n, off_t off);
bool PwriteAll(int fd, const uint8_t* p, size_t n, off_t off);
// pwritev of every part, in order from the offset; the parts are advanced past what a short write took.
bool PwritevAll(int fd, iovec* parts, size_t count, off_t off);

// The mode of every file of a cartridge (disc images, disc states and journals, cartridge memory, its
// identity), whatever the writer's umask: its owner (the machine's owner, who runs the kernel host)
// writes it, the machine's group may read it and nobody else reaches it.
constexpr mode_t kCartridgeFileMode = 0640;

// Gives a file the cartridge's mode when this process owns it (a file of an earlier machine may have
// another); the descriptor stays as it is otherwise.
void KeepCartridgeMode(int fd);

// Replaces the file's content through a temporary file and a rename: a cartridge's file in the
// cartridge's mode, any other in the mode the umask leaves.
bool WriteFileAtomic(const std::filesystem::path& file, std::string_view content, bool cartridgeFile = false);
// "key=value" lines; '#' starts a comment line. Throws when the file cannot be read.
std::map<std::string, std::string> ReadKeyValues(const std::filesystem::path& file);
bool WriteKeyValues(const std::filesystem::path& file, const std::map<std::string, std::string>& kv,
                    bool cartridgeFile = false);
// A file descriptor, closed with the object.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  int get() const { return fd_; }

 private:
  int fd_;
};

// An exclusive lock on a lock file, held for the object's life (flock: it binds open files, so a
// second holder in the same process is refused too). Throws with the message when it is held.
class FileLock {
 public:
  FileLock(const std::filesystem::path& file, const std::string& heldMessage);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  UniqueFd fd_;
};

// A name usable as one folder of a store: letters, digits, '.', '_' and '-', not starting with '.'.
bool IsValidName(std::string_view name);

}  // namespace jov::emu::detail
