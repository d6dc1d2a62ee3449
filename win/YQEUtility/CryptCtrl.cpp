#include "CryptCtrl.h"

#include <new>

#include "UtilityLog.h"

namespace {
constexpr const WCHAR* kLogSource = u"CryptCtrl.cpp";
}  // namespace

bool CryptCtrl::read() {
  constexpr const WCHAR* kFunction = u"CryptCtrl::read";
  UTILITY_DEBUG(kFunction, u"CryptCtrl::read filepath[%s]", m_path.GetString());
  if (!m_file.Open(m_path, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary)) return false;
  const ULONGLONG length = m_file.GetLength();
  bool ok = false;
  if (length > kMaxPackageSize) {
    UTILITY_DEBUG(kFunction, u"CryptCtrl::read filesize too large[%I64u]", length);
  } else {
    m_size = static_cast<uint32_t>(length);
    m_data.reset(new (std::nothrow) uint8_t[m_size ? m_size : 1]);
    UTILITY_DEBUG(kFunction, u"CryptCtrl::read filesize[%d]", int(m_size));
    if (m_data && m_file.Read(m_data.get(), m_size) == m_size) {
      UTILITY_DEBUG(kFunction, u"CryptCtrl::read success");
      ok = true;
    }
  }
  m_file.Close();
  return ok;
}
