// The server's reader of a call channel's slot, the region being the client's to write as it likes:
// the input is the slot's index (U32, little-endian) and then the region's bytes. The region is one
// page with a guard page behind it, so that a read past it faults; every byte of a slot read as good is
// then touched.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/call_channel.h"

namespace {

constexpr jov::ChannelShape kShape{1, 64, 3904};
static_assert(kShape.RegionBytes() == 4096);

jov::SharedBuffer& Region() {
  static jov::SharedBuffer* region = [] {
    void* pages = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || mprotect(static_cast<uint8_t*>(pages) + 4096, 4096, PROT_NONE) != 0) std::abort();
    return new jov::SharedBuffer(static_cast<uint8_t*>(pages), 4096);
  }();
  return *region;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t slot;
  std::memcpy(&slot, data, 4);
  jov::SharedBuffer& region = Region();
  std::memset(region.data(), 0, region.size());
  std::memcpy(region.data(), data + 4, std::min(size - 4, region.size()));
  jov::CallChannelServer::Request request;
  if (!jov::CallChannelServer::ReadSlot(region, kShape, slot, &request)) return 0;
  if (request.params.size() != request.header.param_length || request.bulk.size() != request.header.bulk_length) {
    std::abort();
  }
  volatile uint8_t sum = 0;
  for (uint8_t b : request.params) sum = uint8_t(sum + b);
  for (uint8_t b : request.bulk) sum = uint8_t(sum + b);
  return 0;
}
