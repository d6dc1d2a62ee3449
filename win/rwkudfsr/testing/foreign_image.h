// Test support: a disc that another system formatted. mkudffs (udftools) makes a UDF image of the disc's
// size, and the image is laid on the disc as a recorder would have recorded it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "emu/cartridge.h"
#include "emu/disc.h"

namespace foreign {

// Whether mkudffs can be run here.
inline bool MkudffsAvailable() { return std::system("command -v mkudffs >/dev/null 2>&1") == 0; }

// Lays the image on the disc as a recorder would. A rewritable disc takes the image as it is. A
// write-once disc gets it sequentially: with `tracks` 2, track 1 from sector 0 to the end of the
// image's last data before the tail, then the tail (its last anchors) as a closed track; with 1, one
// closed track that holds the whole image. Zero sectors count as recorded.
inline void LayImage(jov::emu::Disc& disc, const std::filesystem::path& image, bool rewritable, int tracks) {
  constexpr uint32_t kSector = 2048, kTail = 512;
  const uint32_t sectors = disc.capacity();
  const uint32_t tail = sectors - kTail;
  // The end of the image's data below the tail (the image is sparse: holes are skipped).
  uint32_t recorded = 0;
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  for (off_t at = 0;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0 || data >= off_t{tail} * kSector) break;
    at = ::lseek(fd, data, SEEK_HOLE);
    recorded = static_cast<uint32_t>(std::min<off_t>((at + kSector - 1) / kSector, tail));
  }
  ::close(fd);
  std::ifstream in(image, std::ios::binary);
  std::vector<uint8_t> chunk(64 * kSector);
  auto copy = [&](uint32_t first, uint32_t end) {
    for (uint32_t at = first; at < end; at += 64) {
      const uint32_t count = std::min<uint32_t>(64, end - at);
      in.seekg(static_cast<std::streamoff>(at) * kSector);
      in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(count) * kSector);
      disc.WriteSectors(at, std::span<const uint8_t>(chunk.data(), size_t{count} * kSector));
    }
  };
  copy(0, recorded);
  copy(tail, sectors);
  if (rewritable) {
    disc.state().formatted = true;
  } else if (tracks == 1) {
    disc.state().recorded.Add(recorded, tail);  // the zero sectors between, as the recorder wrote them
    disc.state().tracks = {{0, sectors, sectors, true}};
    disc.state().status = jov::emu::DiscStatus::kComplete;
  } else {
    disc.state().tracks = {{0, tail, (recorded + 31) & ~31u, false}, {tail, kTail, sectors, true}};
    disc.state().status = jov::emu::DiscStatus::kIncomplete;
  }
  disc.Synchronize();
}

// Disc 0 of the cartridge made by mkudffs (--media-type, --udfrev) and laid as LayImage lays it; the
// mkudffs command line when it failed, else empty.
inline std::string FormatDisc(jov::emu::Cartridge& cartridge, const std::string& mediaType, const std::string& revision,
                              int tracks) {
  auto disc = cartridge.OpenDisc(0);
  const auto image = std::filesystem::temp_directory_path() / ("jov-foreign-" + std::to_string(getpid()) + ".img");
  { std::ofstream create(image); }
  std::filesystem::resize_file(image, uint64_t{disc->capacity()} * 2048);
  const std::string command = "mkudffs --media-type=" + mediaType + " --blocksize=2048 --udfrev=" + revision +
                              " --label=FOREIGN '" + image.string() + "' " + std::to_string(disc->capacity()) +
                              " >/dev/null 2>&1";
  const bool made = std::system(command.c_str()) == 0;
  if (made) LayImage(*disc, image, !cartridge.medium().writeOnce, tracks);
  std::filesystem::remove(image);
  return made ? std::string() : command;
}

}  // namespace foreign
