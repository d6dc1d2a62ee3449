#include "emu/cartridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "base/machine.h"
#include "files.h"

namespace jov::emu {
namespace {

uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : s) h = (h ^ uint8_t(c)) * 0x100000001B3ull;
  return h;
}

std::string SlotName(const char* prefix, uint32_t slot, const char* suffix) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%02u%s", prefix, slot, suffix);
  return buf;
}

bool WriteIdentity(const std::filesystem::path& dir, const MediumInfo& medium,
                   std::string_view serial, std::string_view manufacturer, bool writeProtect) {
  char code[8];
  std::snprintf(code, sizeof code, "%02X", medium.code);
  std::map<std::string, std::string> values = {{"medium", code},
                                                             {"serial", std::string(serial)},
                                                             {"manufacturer", std::string(manufacturer)},
                                                             {"write-protect", writeProtect ? "1" : "0"}};
  const MediumInfo* model = FindMedium(medium.code);
  if (model && medium.sectorsPerDisc != model->sectorsPerDisc) {
    values["capacity"] = std::to_string(medium.sectorsPerDisc);
  }
  return detail::WriteKeyValues(dir / "cartridge.conf", values, true);
}

// The medium with discs of `sectors` sectors; the medium itself for 0.
MediumInfo Limited(const MediumInfo& medium, uint32_t sectors) {
  MediumInfo limited = medium;
  if (sectors != 0) limited.sectorsPerDisc = sectors;
  return limited;
}

}  // namespace

std::filesystem::path CartridgeStore() { return MachineRoot() / "cartridges"; }

std::filesystem::path CartridgePath(const std::string& name) {
  if (!detail::IsValidName(name)) throw std::invalid_argument("bad cartridge name '" + name + "'");
  return CartridgeStore() / name;
}

void Cartridge::Create(const std::filesystem::path& dir, const MediumInfo& type,
                       std::string_view serial, std::string_view manufacturer, uint32_t sectorsPerDisc) {
  if (serial.empty() || serial.size() > 32) {
    throw std::invalid_argument("a medium serial number has 1 to 32 characters");
  }
  if (sectorsPerDisc != 0 && (sectorsPerDisc % 32 != 0 || sectorsPerDisc < kMinDiscSectors ||
                              sectorsPerDisc > type.sectorsPerDisc)) {
    throw std::invalid_argument("a disc holds whole 32-sector clusters, from " + std::to_string(kMinDiscSectors) +
                                " sectors to its medium type's " + std::to_string(type.sectorsPerDisc));
  }
  const MediumInfo medium = Limited(type, sectorsPerDisc);
  std::filesystem::create_directories(dir.parent_path());
  if (!std::filesystem::create_directory(dir)) {
    throw std::runtime_error("cartridge folder exists already: " + dir.string());
  }
  CartridgeMemory::Blank(medium, serial, manufacturer).Save(dir / "memory.bin");
  for (uint32_t slot = 0; slot < medium.discs; ++slot) {
    auto state = Disc::InitialState(medium, slot, Fnv1a(serial));
    if (!Disc::WriteStateFile(dir / SlotName("disc-", slot, ".state"), state)) {
      throw std::runtime_error("cannot write disc state in " + dir.string());
    }
  }
  if (!WriteIdentity(dir, medium, serial, manufacturer, false)) {
    throw std::runtime_error("cannot write " + (dir / "cartridge.conf").string());
  }
}

Cartridge::Cartridge(const std::filesystem::path& dir) : dir_(dir) {
  auto kv = detail::ReadKeyValues(dir / "cartridge.conf");
  medium_ = ParseMedium(kv["medium"]);
  if (!medium_) throw std::runtime_error("unknown medium type in " + dir.string());
  if (!kv["capacity"].empty()) {
    const unsigned long sectors = std::strtoul(kv["capacity"].c_str(), nullptr, 10);
    if (sectors == 0 || sectors > medium_->sectorsPerDisc) throw std::runtime_error("bad capacity in " + dir.string());
    limited_ = Limited(*medium_, static_cast<uint32_t>(sectors));
    medium_ = &limited_;
  }
  serial_ = kv["serial"];
  manufacturer_ = kv["manufacturer"];
  writeProtect_ = kv["write-protect"] == "1";
  memory_ = CartridgeMemory::Load(dir / "memory.bin");
  // A lock file of its own: the other files are replaced by renames.
  lock_ = std::make_unique<detail::FileLock>(dir / "lock", "cartridge is in use by another unit: " + dir.string());
}

Cartridge::~Cartridge() = default;

void Cartridge::SetWriteProtect(bool on) {
  writeProtect_ = on;
  SaveIdentity();
}

void Cartridge::SaveIdentity() const {
  WriteIdentity(dir_, *medium_, serial_, manufacturer_, writeProtect_);
}

void Cartridge::SaveMemory() const { memory_.Save(dir_ / "memory.bin"); }

std::filesystem::path Cartridge::DiscImage(uint32_t slot) const {
  return dir_ / SlotName("disc-", slot, ".img");
}

std::filesystem::path Cartridge::DiscStateFile(uint32_t slot) const {
  return dir_ / SlotName("disc-", slot, ".state");
}

void Cartridge::ExportDisc(uint32_t slot, const std::filesystem::path& file) const {
  if (slot >= discs()) throw std::invalid_argument("no disc slot " + std::to_string(slot));
  const off_t size = off_t(medium_->sectorsPerDisc) * kSectorSize;
  int in = open(DiscImage(slot).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::system_error(errno, std::generic_category(), DiscImage(slot).string());
  int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    int e = errno;
    close(in);
    throw std::system_error(e, std::generic_category(), file.string());
  }
  bool ok = ftruncate(out, size) == 0;
  std::vector<char> buf(1 << 20);
  // Copy the data extents only, so the export stays as sparse as the image.
  for (off_t pos = 0; ok && pos < size;) {
    off_t data = lseek(in, pos, SEEK_DATA);
    if (data < 0) break;  // nothing more but holes
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    for (off_t at = data; ok && at < std::min(hole, size);) {
      ssize_t n = pread(in, buf.data(), size_t(std::min<off_t>(off_t(buf.size()), hole - at)), at);
      ok = n > 0 && pwrite(out, buf.data(), size_t(n), at) == n;
      at += n;
    }
    pos = hole;
  }
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) throw std::runtime_error("cannot export disc " + std::to_string(slot) + " to " + file.string());
}

std::unique_ptr<Disc> Cartridge::OpenDisc(uint32_t slot) const {
  return std::make_unique<Disc>(DiscImage(slot), DiscStateFile(slot), *medium_, slot);
}

}  // namespace jov::emu
