// A machine for benchmarks: the machine root's drive C: and the driver's settings, the cartridges
// and units the benchmark lays out, and the machine booted in this process with its server on a
// thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "host/machine.h"
#include "host/server.h"
#include "machine_setup.h"
#include "testsupport/temp_machine.h"

class BenchMachine {
 public:
  // `layOut` makes the cartridges and units once the machine root is prepared. A benchmark that runs
  // the writer in its own process boots without the minifilter (no session serves it).
  explicit BenchMachine(const std::function<void()>& layOut, bool withFilter = true) {
    PrepareDriveAndSettings(machine_.root());
    layOut();
    kernel_ = std::make_unique<jov::host::Machine>(withFilter);
    server_ = std::make_unique<jov::host::Server>(*kernel_);
    serving_ = std::thread([this] { server_->Run(); });
  }
  ~BenchMachine() {
    server_->RequestStop();
    serving_.join();
    server_.reset();
    kernel_.reset();
    jov::SetDriveRoot(u'C', {});
  }
  BenchMachine(const BenchMachine&) = delete;
  BenchMachine& operator=(const BenchMachine&) = delete;
  std::filesystem::path root() const { return machine_.root(); }
  jov::host::Machine& kernel() { return *kernel_; }

 private:
  jov::testing::TempMachine machine_;
  std::unique_ptr<jov::host::Machine> kernel_;
  std::unique_ptr<jov::host::Server> server_;
  std::thread serving_;
};
