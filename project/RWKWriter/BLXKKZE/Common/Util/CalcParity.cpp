#include "BLXKKZE/Common/Util/CalcParity.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace Util {
namespace {

// dst ^= src over n bytes: single bytes up to an 8-byte boundary of dst, then words, then the tail.
void XorBytes(uint8_t* dst, const uint8_t* src, size_t n) {
  while (n != 0 && reinterpret_cast<uintptr_t>(dst) % 8 != 0) {
    *dst++ ^= *src++;
    --n;
  }
  for (; n >= 8; n -= 8, dst += 8, src += 8) {
    uint64_t a, b;
    std::memcpy(&a, dst, 8);
    std::memcpy(&b, src, 8);
    a ^= b;
    std::memcpy(dst, &a, 8);
  }
  while (n-- != 0) *dst++ ^= *src++;
}

}  // namespace

CalcParity::CalcParity(uint32_t totalSymbols, uint32_t dataSymbols, uint32_t symbolBytes)
    : paritySymbols_(totalSymbols - dataSymbols),
      symbolBytes_(symbolBytes),
      groupBytes_(dataSymbols * symbolBytes),
      parityBytes_(paritySymbols_ * symbolBytes),
      active_(new uint8_t[parityBytes_]()),
      spare_(new uint8_t[parityBytes_]()) {
  if (dataSymbols == 0 || paritySymbols_ == 0 || totalSymbols < dataSymbols || symbolBytes == 0 ||
      dataSymbols % paritySymbols_ != 0) {
    throw std::invalid_argument("CalcParity: parity geometry");
  }
}

CalcParity::~CalcParity() = default;

void CalcParity::xorInto(uint8_t* buffer, uint32_t* used, uint32_t* position, const uint8_t* data,
                         uint32_t length) const {
  while (length != 0) {
    const uint32_t n = std::min(length, parityBytes_ - *position);
    XorBytes(buffer + *position, data, n);
    *used = std::max(*used, *position + n);
    data += n;
    length -= n;
    *position = (*position + n) % parityBytes_;
  }
}

bool CalcParity::addDataSymbol(const uint8_t* data, uint32_t length, uint32_t* dividedPosition) {
  if (handedOut_) {
    zeroSpare();
    handedOut_ = false;
  }
  hasData_ = true;
  groupComplete_ = false;
  *dividedPosition = 0;
  uint32_t inGroup = length;
  if (uint64_t{bytesInGroup_} + length >= groupBytes_) {
    *dividedPosition = groupBytes_ - bytesInGroup_;
    groupComplete_ = true;
    inGroup = *dividedPosition;
  }
  xorInto(active_.get(), &activeUsed_, &position_, data, inGroup);
  if (groupComplete_) {
    // The next group's bytes start its parity in the spare buffer, which getParity makes active.
    position_ = 0;
    xorInto(spare_.get(), &spareUsed_, &position_, data + inGroup, length - inGroup);
  }
  bytesInGroup_ = static_cast<uint32_t>((uint64_t{bytesInGroup_} + length) % groupBytes_);
  return groupComplete_;
}

void CalcParity::getParity(const uint8_t** parity, uint32_t* size) {
  if (handedOut_) {
    zeroSpare();
    handedOut_ = false;
    if (bytesInGroup_ == 0) {
      *parity = active_.get();
      *size = 0;
      return;
    }
  }
  *parity = active_.get();
  *size = parityBytes_;
  handedOut_ = true;
  if (!groupComplete_) {
    if (bytesInGroup_ == 0 || !hasData_) {
      *size = 0;
    } else if (bytesInGroup_ < parityBytes_) {
      *size = (bytesInGroup_ + symbolBytes_ - 1) / symbolBytes_ * symbolBytes_;
    }
  }
  std::swap(active_, spare_);
  std::swap(activeUsed_, spareUsed_);
  groupComplete_ = false;
}

void CalcParity::zeroSpare() {
  std::memset(spare_.get(), 0, spareUsed_);
  spareUsed_ = 0;
}

void CalcParity::clear() {
  std::memset(active_.get(), 0, activeUsed_);
  activeUsed_ = 0;
  zeroSpare();
  position_ = 0;
  bytesInGroup_ = 0;
  groupComplete_ = false;
  hasData_ = false;
  handedOut_ = false;
}

void CalcParity::setupLastIncompleteParity(uint64_t fileSize, const uint8_t* parity, uint64_t length) {
  clear();
  if (length <= parityBytes_) {
    std::memcpy(active_.get(), parity, length);
    activeUsed_ = static_cast<uint32_t>(length);
  }
  position_ = static_cast<uint32_t>(fileSize % parityBytes_);
  bytesInGroup_ = static_cast<uint32_t>(fileSize % groupBytes_);
}

void CalcParity::setupLastIncompleteRUBParity(uint64_t fileSize, const uint8_t* rub) {
  const uint32_t inGroup = static_cast<uint32_t>(fileSize % groupBytes_ / symbolBytes_ * symbolBytes_);
  const uint32_t inParity = static_cast<uint32_t>(fileSize % parityBytes_);
  const uint32_t rubStart = inParity / symbolBytes_ * symbolBytes_;
  uint32_t position = rubStart;
  xorInto(active_.get(), &activeUsed_, &position, rub, inParity - rubStart);
  position_ = rubStart;
  bytesInGroup_ = inGroup;
  hasData_ = false;
}

}  // namespace Util
