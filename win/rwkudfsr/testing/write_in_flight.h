// A write in flight, as the write path holds it: a resource (the volume's metadata resource for a
// file-data write, a file's paging resource for a paging write) taken shared by a thread of its own until
// the test lets it go. Finish() (or the end of the object) ends the write.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "dispatch/dispatch.h"

class WriteInFlight {
 public:
  explicit WriteInFlight(PERESOURCE Resource) {
    std::promise<void> held;
    auto holding = held.get_future();
    thread_ = std::thread([this, Resource, &held] {
      ExAcquireResourceSharedLite(Resource, TRUE);
      held.set_value();
      finish_.get_future().wait();
      ExReleaseResourceLite(Resource);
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

  // Runs the request on a thread of its own while a write holds the resource: *Waited tells whether the
  // request was still waiting a while later, when While (if given) runs; then the write ends and the
  // request's result is returned.
  template <typename Request>
  static auto WaitsFor(PERESOURCE Resource, Request&& request, bool* Waited, const std::function<void()>& While = {}) {
    WriteInFlight write(Resource);
    auto result = std::async(std::launch::async, std::forward<Request>(request));
    *Waited = result.wait_for(std::chrono::milliseconds(150)) == std::future_status::timeout;
    if (While) While();
    write.Finish();
    return result.get();
  }
  // A file-data write of the volume.
  template <typename Request>
  static auto WaitsFor(PVCB Vcb, Request&& request, bool* Waited) {
    return WaitsFor(YmfsMetadataResource(Vcb), std::forward<Request>(request), Waited);
  }

 private:
  std::promise<void> finish_;
  std::thread thread_;
};
