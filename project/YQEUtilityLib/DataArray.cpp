// The checked byte array.
#include "DataArray.h"

#include <cstring>
#include <stdexcept>

#include "UtilResult.h"
#include "Util.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"DataArray";

void checkSize(size_t n) {
  if (n > DataArray::kMaxSize) throw std::length_error("DataArray too large");
}

bool inside(size_t offset, size_t size, size_t total) { return offset <= total && size <= total - offset; }

void checkRange(size_t offset, size_t size, size_t total) {
  if (inside(offset, size, total)) return;
  UTIL_LOG(kLogInfo, u"DataArray::getArray", u"DataArray::getArray out_of_range");
  UTIL_THROW(UTIL_RESULT_OUT_OF_RANGE, u"DataArray::getArray");
}

}  // namespace

DataArray::DataArray(size_t n) { resize(n); }

DataArray::~DataArray() = default;

void DataArray::resize(size_t n) {
  const size_t old = m_bytes.size();
  resizeForOverwrite(n);
  if (n > old) std::memset(m_bytes.data() + old, 0, n - old);
}

void DataArray::resizeForOverwrite(size_t n) {
  checkSize(n);
  m_bytes.resize(n);
}

void DataArray::clear() { decltype(m_bytes)().swap(m_bytes); }

void DataArray::zero() { std::fill(m_bytes.begin(), m_bytes.end(), 0); }

uint8_t* DataArray::getArray(size_t offset, size_t size) {
  checkRange(offset, size, m_bytes.size());
  return m_bytes.data() + offset;
}

const uint8_t* DataArray::getArray(size_t offset, size_t size) const {
  checkRange(offset, size, m_bytes.size());
  return m_bytes.data() + offset;
}

void DataArray::copyTo(DataArray& destination, size_t destinationOffset, size_t sourceOffset, size_t size) const {
  const uint8_t* from = getArray(sourceOffset, size);
  uint8_t* to = destination.getArray(destinationOffset, size);
  if (size) std::memmove(to, from, size);
}

}  // namespace YqeUtilityLib
