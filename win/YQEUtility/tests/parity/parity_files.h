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
  // Boots the machine with a blank cartridge of `medium` (a failure is reported to the running test).
  explicit ParityFiles(uint8_t medium = 0xE2);
  ~ParityFiles();
  ParityFiles(const ParityFiles&) = delete;
  ParityFiles& operator=(const ParityFiles&) = delete;

  void write(const std::map<std::u16string, Bytes>& files);
  // A write-once volume: writes the files, then makes the newest metadata file entry another system's,
  // so that the volume check finds the file written last unreferenced; its EFE cache files go to
  // C:\efe. The machine is booted again.
  void writeThenLeaveToAnotherSystem(const std::map<std::u16string, Bytes>& files);
  // Makes RUB `rub` of E:\<name> unreadable.
  void damage(const std::u16string& name, uint64_t rub);
  void clearFaults();
  // Halts the machine and boots it again: the volume is mounted afresh from the cartridge.
  void reboot();
  // A lost RUB is read once (the library's retry setting), until the end of the machine.
  void readOnce();
  uint32_t rubBytes() const;
  uint32_t parityRubs() const;
  const std::filesystem::path& root() const;

  static std::string md5(const Bytes& bytes);
  static Bytes pattern(size_t size, uint32_t seed);
  // The bytes of a file read through the volume (a failure, and none, when it cannot be opened).
  static Bytes readVolumeFile(const std::u16string& path);

 private:
  class Machine;
  std::unique_ptr<Machine> m_machine;
};

}  // namespace utility_test
