// A cartridge of files written with their parity streams, on a machine booted in the test: a blank
// cartridge in a K12 unit as E:, files written through the writer library (as the writer handler
// writes them), the machine booted again so that every read reaches the unit; RUBs of a file can be
// made unreadable in the unit. Built apart from the Utility's sources, whose names the writer's clash
// with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace utility_test {

class ParityFiles {
 public:
  using Bytes = std::vector<uint8_t>;
  // Boots the machine (a failure is reported to the running test).
  ParityFiles();
  ~ParityFiles();
  ParityFiles(const ParityFiles&) = delete;
  ParityFiles& operator=(const ParityFiles&) = delete;

  void write(const std::map<std::u16string, Bytes>& files);
  // Makes RUB `rub` of E:\<name> unreadable.
  void damage(const std::u16string& name, uint64_t rub);
  void clearFaults();
  // A lost RUB is read once (the library's retry setting), until the end of the machine.
  void readOnce();
  uint32_t rubBytes() const;
  uint32_t parityRubs() const;
  const std::filesystem::path& root() const;

  static std::string md5(const Bytes& bytes);
  static Bytes pattern(size_t size, uint32_t seed);

 private:
  class Machine;
  std::unique_ptr<Machine> m_machine;
};

}  // namespace utility_test
