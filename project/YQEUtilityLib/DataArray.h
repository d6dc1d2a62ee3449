// The library's owning byte array. Sectors are read into it, and the UDF descriptor objects are views
// into one. Every range taken from it is checked: a range outside the array throws the library's
// exception with 0xFF0003.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace YqeUtilityLib {

class DataArray {
 public:
  static constexpr size_t kMaxSize = 0x7FFFFFFF;

  DataArray() = default;
  // n zero bytes; above kMaxSize std::length_error.
  explicit DataArray(size_t n);
  virtual ~DataArray();
  DataArray(const DataArray&) = default;
  DataArray& operator=(const DataArray&) = default;

  size_t size() const { return m_bytes.size(); }
  bool empty() const { return m_bytes.empty(); }
  // Shrinks, or grows with zero bytes; above kMaxSize std::length_error.
  void resize(size_t n);
  // As resize, but the bytes it adds are left as they are: for a caller that writes every one of
  // them before it reads any (a large read buffer need not be cleared first).
  void resizeForOverwrite(size_t n);
  // Empties the array and gives its storage back.
  void clear();
  // Sets every byte to zero.
  void zero();

  // Bytes [offset, offset + size); throws 0xFF0003 when the range is not inside the array.
  uint8_t* getArray(size_t offset, size_t size);
  const uint8_t* getArray(size_t offset, size_t size) const;
  // Copies `size` bytes from `sourceOffset` of this array to `destinationOffset` of `destination`.
  void copyTo(DataArray& destination, size_t destinationOffset, size_t sourceOffset, size_t size) const;

 private:
  // Leaves the bytes a vector adds uninitialised; resize clears them itself.
  template <typename T>
  struct Allocator : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = Allocator<U>;
    };
    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  std::vector<uint8_t, Allocator<uint8_t>> m_bytes;
};

}  // namespace YqeUtilityLib
