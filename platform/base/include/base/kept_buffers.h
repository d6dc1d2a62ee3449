// Buffers of one size taken over from users that ended, so that a new user does not map and fault in
// fresh memory (on this machine far dearer than reusing pages). Up to `Count` are kept, for the process's
// life: a user may end during its exit. A buffer's bytes are as its last user left them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace jov {

template <size_t Size, size_t Alignment, size_t Count>
class KeptBuffers {
 public:
  struct Give {
    void operator()(uint8_t* p) const {
      {
        Pool& pool = Kept();
        std::lock_guard lock(pool.mutex);
        if (pool.buffers.size() < Count) {
          pool.buffers.push_back(p);
          return;
        }
      }
      ::operator delete(p, std::align_val_t(Alignment));
    }
  };
  using Buffer = std::unique_ptr<uint8_t, Give>;

  // A kept buffer, else a new one; null when no memory is left.
  static Buffer Take() {
    {
      Pool& pool = Kept();
      std::lock_guard lock(pool.mutex);
      if (!pool.buffers.empty()) {
        uint8_t* p = pool.buffers.back();
        pool.buffers.pop_back();
        return Buffer(p);
      }
    }
    return Buffer(static_cast<uint8_t*>(::operator new(Size, std::align_val_t(Alignment), std::nothrow)));
  }

 private:
  struct Pool {
    std::mutex mutex;
    std::vector<uint8_t*> buffers;
  };
  static Pool& Kept() {
    static Pool* pool = new Pool;  // never destroyed
    return *pool;
  }
};

}  // namespace jov
