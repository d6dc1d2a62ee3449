// A file-data write in flight on a volume, as the write path holds it: the volume's metadata resource
// taken shared by a thread of its own until the test lets it go. Finish() (or the end of the object)
// ends the write.
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "dispatch/dispatch.h"

class WriteInFlight {
 public:
  explicit WriteInFlight(PVCB Vcb) {
    std::promise<void> held;
    auto holding = held.get_future();
    thread_ = std::thread([this, Vcb, &held] {
      ExAcquireResourceSharedLite(YmfsMetadataResource(Vcb), TRUE);
      held.set_value();
      finish_.get_future().wait();
      ExReleaseResourceLite(YmfsMetadataResource(Vcb));
    });
    holding.wait();
  }
  ~WriteInFlight() { Finish(); }
  WriteInFlight(const WriteInFlight&) = delete;
  WriteInFlight& operator=(const WriteInFlight&) = delete;

  void Finish() {
    if (!thread_.joinable()) return;
    finish_.set_value();
    thread_.join();
  }

  // Runs the request on a thread of its own: it must still be waiting a while later, for as long as the
  // write is in flight; then the write ends and the request's result is returned.
  template <typename Request>
  static auto WaitsFor(PVCB Vcb, Request&& request, bool* waited) {
    WriteInFlight write(Vcb);
    auto result = std::async(std::launch::async, std::forward<Request>(request));
    *waited = result.wait_for(std::chrono::milliseconds(150)) == std::future_status::timeout;
    write.Finish();
    return result.get();
  }

 private:
  std::promise<void> finish_;
  std::thread thread_;
};
