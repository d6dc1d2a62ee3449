#include "files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace jov::emu::detail {

bool PreadAll(int fd, uint8_t* p, size_t n, off_t off) {
  while (n > 0) {
    ssize_t r = pread(fd, p, n, off);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {  // beyond the end of a short file: zeros
      std::fill_n(p, n, 0);
      return true;
    }
    p += r, n -= size_t(r), off += r;
  }
  return true;
}

bool PwritevAll(int fd, iovec* parts, size_t count, off_t off) {
  for (;;) {
    while (count > 0 && parts->iov_len == 0) ++parts, --count;
    if (count == 0) return true;
    ssize_t r = pwritev(fd, parts, int(count), off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    off += r;
    for (size_t left = size_t(r); left > 0;) {  // past what was taken; a part taken in part keeps its rest
      const size_t taken = std::min(left, parts->iov_len);
      parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + taken;
      parts->iov_len -= taken;
      left -= taken;
      if (parts->iov_len == 0) ++parts, --count;
    }
  }
}

bool PwriteAll(int fd, const uint8_t* p, size_t n, off_t off) {
  iovec part{const_cast<uint8_t*>(p), n};
  return PwritevAll(fd, &part, 1, off);
}

void KeepCartridgeMode(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != kCartridgeFileMode) {
    fchmod(fd, kCartridgeFileMode);
  }
}

bool WriteFileAtomic(const std::filesystem::path& file, std::string_view content, bool cartridgeFile) {
  auto tmp = file;
  tmp += ".tmp";
  UniqueFd out(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, cartridgeFile ? kCartridgeFileMode : 0666));
  if (out.get() < 0) return false;
  if (cartridgeFile) KeepCartridgeMode(out.get());
  if (!PwriteAll(out.get(), reinterpret_cast<const uint8_t*>(content.data()), content.size(), 0)) return false;
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  return !ec;
}

std::map<std::string, std::string> ReadKeyValues(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::map<std::string, std::string> kv;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) throw std::runtime_error("bad line in " + file.string() + ": " + line);
    kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

bool WriteKeyValues(const std::filesystem::path& file, const std::map<std::string, std::string>& kv,
                    bool cartridgeFile) {
  std::ostringstream out;
  for (const auto& [k, v] : kv) out << k << '=' << v << '\n';
  return WriteFileAtomic(file, out.str(), cartridgeFile);
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::FileLock(const std::filesystem::path& file, const std::string& heldMessage)
    : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660)) {
  if (fd_.get() < 0) throw std::system_error(errno, std::generic_category(), file.string());
  if (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) throw std::runtime_error(heldMessage);
}

FileLock::~FileLock() = default;

bool IsValidName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace jov::emu::detail
