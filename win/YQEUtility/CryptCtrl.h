// The reader of one firmware package file: its bytes, handed to the library as they are stored.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/mfc.h"
#include "ui/mfc_util.h"

class CryptCtrl {
 public:
  // A package larger than this is refused: no drive's firmware comes near it.
  static constexpr ULONGLONG kMaxPackageSize = 64ull << 20;

  explicit CryptCtrl(const CString& path) : m_path(path) {}
  ~CryptCtrl() = default;
  CryptCtrl(const CryptCtrl&) = delete;
  CryptCtrl& operator=(const CryptCtrl&) = delete;

  // Reads the whole file; false when it cannot be opened or read whole, or is too large.
  bool read();
  const uint8_t* data() const { return m_data.get(); }
  uint32_t size() const { return m_size; }

 private:
  CString m_path;
  std::unique_ptr<uint8_t[]> m_data;
  uint32_t m_size = 0;
  CFile m_file;
};
