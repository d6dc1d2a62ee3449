// Test support: what the code under test prints to the debugger's output while the capture lives.
#pragma once

#include <mutex>
#include <string>

#include "kernel/kernel.h"

class DebugOutputCapture {
 public:
  DebugOutputCapture() { jov::SetDebugSink(&DebugOutputCapture::Sink, this); }
  ~DebugOutputCapture() { jov::SetDebugSink(nullptr, nullptr); }
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  // Everything printed so far, and empties the capture.
  std::string Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, {});
  }

 private:
  static void Sink(ULONG, ULONG, std::string_view text, void* context) {
    auto* self = static_cast<DebugOutputCapture*>(context);
    std::lock_guard lock(self->mutex_);
    self->text_.append(text);
  }

  std::mutex mutex_;
  std::string text_;
};
