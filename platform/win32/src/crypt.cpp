// Data protection for the current user: AES-256-GCM under a key of the user's own in the machine root.
#include "win32/crypt.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/machine.h"
#include "base/status.h"

namespace {

constexpr char kMagic[4] = {'J', 'O', 'V', 'P'};
constexpr uint8_t kVersion = 1;
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
constexpr size_t kHeaderSize = sizeof kMagic + 1 + kNonceSize;
using Key = std::array<uint8_t, kKeySize>;

bool randomBytes(uint8_t* out, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) done += static_cast<size_t>(n);
  }
  return true;
}

bool readKey(const std::filesystem::path& file, Key* key) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool read = ::read(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size());
  close(fd);
  if (!read) errno = EINVAL;
  return read;
}

// The user's key; made (once, even when two processes race) when `create` is set. Sets the last
// error on failure.
std::optional<Key> userKey(bool create) {
  const auto folder = jov::MachineRoot() / "users" / std::to_string(geteuid());
  const auto file = folder / "protect.key";
  Key key{};
  if (readKey(file, &key)) return key;
  if (!create || errno != ENOENT) {
    SetLastError(errno == ENOENT ? ERROR_INVALID_DATA : Win32ErrorFromErrno(errno));
    return std::nullopt;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  chmod(folder.parent_path().c_str(), 01777);  // every user makes a folder of their own below
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastError(Win32ErrorFromErrno(errno));
    return std::nullopt;
  }
  // Written under a name of its own and linked into place: a reader never sees half a key, and of two
  // racing processes the first key stays.
  const auto temporary = folder / ("protect.key." + std::to_string(getpid()));
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || !randomBytes(key.data(), key.size()) ||
      write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    const int error = errno;
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    SetLastError(Win32ErrorFromErrno(error));
    return std::nullopt;
  }
  close(fd);
  link(temporary.c_str(), file.c_str());
  unlink(temporary.c_str());
  if (readKey(file, &key)) return key;
  SetLastError(Win32ErrorFromErrno(errno));
  return std::nullopt;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool giveOut(const std::vector<uint8_t>& bytes, DATA_BLOB* out) {
  out->pbData = static_cast<BYTE*>(LocalAlloc(0, bytes.empty() ? 1 : bytes.size()));
  if (!out->pbData) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!bytes.empty()) std::memcpy(out->pbData, bytes.data(), bytes.size());
  out->cbData = static_cast<DWORD>(bytes.size());
  return true;
}

bool argumentsSupported(const DATA_BLOB* in, const void* description, const DATA_BLOB* entropy, const void* prompt,
                        const DATA_BLOB* out) {
  if (!in || !out || (in->cbData && !in->pbData) || description || entropy || prompt) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

HLOCAL LocalAlloc(UINT, size_t bytes) { return std::calloc(1, bytes ? bytes : 1); }

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* entropy, PVOID, PVOID prompt, DWORD,
                      DATA_BLOB* dataOut) {
  if (!argumentsSupported(dataIn, description, entropy, prompt, dataOut)) return FALSE;
  const auto key = userKey(true);
  if (!key) return FALSE;
  std::vector<uint8_t> sealed(kHeaderSize + dataIn->cbData + kTagSize);
  std::memcpy(sealed.data(), kMagic, sizeof kMagic);
  sealed[sizeof kMagic] = kVersion;
  uint8_t* nonce = sealed.data() + sizeof kMagic + 1;
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  if (!randomBytes(nonce, kNonceSize) || !context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, sealed.data(), static_cast<int>(kHeaderSize)) != 1 ||
      (dataIn->cbData && EVP_EncryptUpdate(context.get(), sealed.data() + kHeaderSize, &length, dataIn->pbData,
                                           static_cast<int>(dataIn->cbData)) != 1) ||
      EVP_EncryptFinal_ex(context.get(), sealed.data() + kHeaderSize + dataIn->cbData, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          sealed.data() + kHeaderSize + dataIn->cbData) != 1) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return giveOut(sealed, dataOut);
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* entropy, PVOID, PVOID prompt, DWORD,
                        DATA_BLOB* dataOut) {
  if (!argumentsSupported(dataIn, description, entropy, prompt, dataOut)) return FALSE;
  const uint8_t* sealed = dataIn->pbData;
  if (dataIn->cbData < kHeaderSize + kTagSize || std::memcmp(sealed, kMagic, sizeof kMagic) != 0 ||
      sealed[sizeof kMagic] != kVersion) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const auto key = userKey(false);
  if (!key) return FALSE;
  const size_t size = dataIn->cbData - kHeaderSize - kTagSize;
  std::vector<uint8_t> plain(size);
  std::array<uint8_t, kTagSize> tag;
  std::memcpy(tag.data(), sealed + kHeaderSize + size, kTagSize);
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), sealed + sizeof kMagic + 1) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, sealed, static_cast<int>(kHeaderSize)) != 1 ||
      (size && EVP_DecryptUpdate(context.get(), plain.data(), &length, sealed + kHeaderSize, static_cast<int>(size)) !=
                   1) ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), plain.data() + size, &length) != 1) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return giveOut(plain, dataOut);
}
