// The XOR parity of a file, one group of K data symbols at a time: byte o of a group goes into
// byte o mod (M * S) of the group's parity, so any M consecutive data symbols of a group lie on
// different parity symbols. Two parity buffers: handing one out swaps them; each knows how far
// from its start it was written, so that clearing one zeroes only that (a small file touches a
// few KiB of its megabyte). Not locked: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

namespace Util {

class CalcParity {
 public:
  CalcParity(uint32_t totalSymbols, uint32_t dataSymbols, uint32_t symbolBytes);
  virtual ~CalcParity();
  CalcParity(const CalcParity&) = delete;
  CalcParity& operator=(const CalcParity&) = delete;

  // Adds bytes in file order. True when they complete the current group; `dividedPosition` is then
  // the number of this call's bytes that belong to that group. A call is expected to complete at
  // most one group: the caller adds the rest of its data again after getParity and clear.
  bool addDataSymbol(const uint8_t* data, uint32_t length, uint32_t* dividedPosition);
  // The active parity buffer and its meaningful size (0: nothing to write). The buffer stays valid
  // until the next addDataSymbol, getParity or clear.
  void getParity(const uint8_t** parity, uint32_t* size);
  void clear();

  // Continues an existing file of `fileSize` bytes whose stored parity of the incomplete last group
  // is `parity` (`length` bytes).
  void setupLastIncompleteParity(uint64_t fileSize, const uint8_t* parity, uint64_t length);
  // Takes the bytes of the file's incomplete last RUB (`rub`, fileSize mod S bytes) back out of the
  // parity, for a writer that writes that RUB again from its start.
  void setupLastIncompleteRUBParity(uint64_t fileSize, const uint8_t* rub);

  uint32_t parityBytes() const { return parityBytes_; }
  uint32_t groupBytes() const { return groupBytes_; }

 private:
  void xorInto(uint8_t* buffer, uint32_t* used, uint32_t* position, const uint8_t* data, uint32_t length) const;
  void zeroSpare();

  uint32_t paritySymbols_;
  uint32_t symbolBytes_;
  uint32_t groupBytes_;
  uint32_t parityBytes_;
  uint32_t position_ = 0;
  uint32_t bytesInGroup_ = 0;
  bool groupComplete_ = false;
  bool hasData_ = false;
  bool handedOut_ = false;
  std::unique_ptr<uint8_t[]> active_;
  std::unique_ptr<uint8_t[]> spare_;
  uint32_t activeUsed_ = 0;  // bytes from the start of active_ that may be non-zero; zeros beyond
  uint32_t spareUsed_ = 0;
};

}  // namespace Util
