// The answer function of the drive units' write-enable challenge.
//
// The drive hands out an 8-byte challenge (vendor command C7h); bytes 4-7 of it go through this
// function, and the 4-byte result travels in bytes 6-9 of every write-enable set command (C8h).
// The emulated drive and the file-system driver share this header, so it depends on nothing else.
#pragma once

#include <array>
#include <cstdint>

namespace jov::emu {

// challenge: bytes 4-7 of the challenge answer, in the order the drive returned them.
// Result: the 4 bytes to send, in wire order.
constexpr std::array<uint8_t, 4> WriteEnableAnswer(const uint8_t challenge[4]) {
  uint32_t c = (uint32_t{challenge[0]} << 24) | (uint32_t{challenge[1]} << 16) |
               (uint32_t{challenge[2]} << 8) | uint32_t{challenge[3]};
  c ^= 0x4A4F5643u;            // "JOVC"
  c = (c << 11) | (c >> 21);   // rotate left by 11
  c = c * 0x9E3779B1u + 0x1B873593u;
  return {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

}  // namespace jov::emu
