// The per-thread record of the last Windows error and the write-error flag that the core API reads
// after a failed call. The first error since the last clear stays.
#pragma once

#include <cstdint>

namespace DRULWriterLastError {

class DRULLastErrorManager {
 public:
  static void set(uint32_t windowsError);
  static void set();  // the calling thread's current Windows error
  static uint32_t get();
  static void clear();
  static void setWriteError();
  static void resetWriteError();
  static bool getWriteError();
};

}  // namespace DRULWriterLastError
