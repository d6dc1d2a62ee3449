// A cartridge is a folder: "cartridge.conf" (its identity and write-protect switch),
// "memory.bin" (its cartridge memory), and per disc slot NN "disc-NN.img" (sparse image) and
// "disc-NN.state" (recording state). A drive holding the cartridge keeps a lock on the folder,
// so two units never use the same cartridge at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emu/cartridge_memory.h"
#include "emu/disc.h"
#include "emu/models.h"

namespace jov::emu {

namespace detail {
class FileLock;
}

// <machine root>/cartridges: where cartridges are made and found by name.
std::filesystem::path CartridgeStore();
// The folder of a named cartridge in the store; throws std::invalid_argument for a name that is
// not a plain folder name (letters, digits, '.', '_', '-').
std::filesystem::path CartridgePath(const std::string& name);

class Cartridge {
 public:
  // Makes a blank cartridge of the medium type in dir (which must not exist yet). A test cartridge
  // may have smaller discs than its medium type: `sectorsPerDisc` (0: the medium's) is what each of
  // its discs holds, and what a unit reports and enforces for it ("capacity" in cartridge.conf):
  // whole 32-sector clusters, at least kMinDiscSectors and at most the medium's size.
  static void Create(const std::filesystem::path& dir, const MediumInfo& medium,
                     std::string_view serial, std::string_view manufacturer = "ZARV    ",
                     uint32_t sectorsPerDisc = 0);
  static constexpr uint32_t kMinDiscSectors = 4096;
  // Opens a cartridge and locks it; throws when it is damaged or held by another unit.
  explicit Cartridge(const std::filesystem::path& dir);
  ~Cartridge();
  Cartridge(const Cartridge&) = delete;
  Cartridge& operator=(const Cartridge&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // The medium type, with the discs' size of this cartridge.
  const MediumInfo& medium() const { return *medium_; }
  const std::string& serial() const { return serial_; }
  uint32_t discs() const { return medium_->discs; }
  bool writeProtected() const { return writeProtect_; }  // the cartridge's write-protect switch
  void SetWriteProtect(bool on);

  CartridgeMemory& memory() { return memory_; }
  void SaveMemory() const;

  std::filesystem::path DiscImage(uint32_t slot) const;
  std::unique_ptr<Disc> OpenDisc(uint32_t slot) const;
  // Writes the disc of a slot as a plain file of 2048-byte sectors (sparse where the disc holds
  // nothing), for readers of disc images.
  void ExportDisc(uint32_t slot, const std::filesystem::path& file) const;

 private:
  std::filesystem::path DiscStateFile(uint32_t slot) const;
  void SaveIdentity() const;

  std::filesystem::path dir_;
  const MediumInfo* medium_ = nullptr;
  MediumInfo limited_{};  // the medium with smaller discs, when the cartridge has them
  std::string serial_;
  std::string manufacturer_;
  bool writeProtect_ = false;
  CartridgeMemory memory_;
  std::unique_ptr<detail::FileLock> lock_;
};

}  // namespace jov::emu
