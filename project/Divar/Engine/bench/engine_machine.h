// The machine of the engine benchmarks: four units (E: to H:) holding cartridges of files, booted in
// this process, with the user's settings, application data and common data in a temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_machine.h"

class EngineMachine {
 public:
  EngineMachine()
      : machine_([] {
          for (int i = 0; i < 4; ++i) {
            MakeFilesCartridge("c" + std::to_string(i));
            MakeUnit("unit" + std::to_string(i), "ZV00004" + std::to_string(i), "c" + std::to_string(i));
          }
        }) {
    for (const char* folder : {"home", "local", "data"}) std::filesystem::create_directories(settings_.path() / folder);
    setenv("HOME", (settings_.path() / "home").c_str(), 1);
    setenv("LOCALAPPDATA", Windows(settings_.path() / "local").c_str(), 1);
    setenv("ProgramData", Windows(settings_.path() / "data").c_str(), 1);
  }
  static EngineMachine& Shared() {
    static EngineMachine machine;
    return machine;
  }

 private:
  static std::string Windows(const std::filesystem::path& path) {
    std::string text = "C:" + path.string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }
  BenchMachine machine_;
  jov::testing::TempDir settings_;
};
