// Reading and writing fixed-width integers in a given byte order, one byte at a time, so file
// layouts never depend on the host's byte order or on struct padding.
#pragma once

#include <cstdint>

namespace xdbf::dbf {

// Bytes 0x34, 0x12 give 0x1234: the first byte is the low one.
inline uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened to 32 bits before its shift, so the top byte shifted by 24 stays in an
// unsigned value rather than a signed int.
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The low 32-bit half comes first in the buffer and fills bits 0 to 31.
inline uint64_t GetLE64(const uint8_t* p) {
  return static_cast<uint64_t>(GetLE32(p)) | static_cast<uint64_t>(GetLE32(p + 4)) << 32;
}

// Bytes 0x12, 0x34 give 0x1234: the first byte is the high one.
inline uint16_t GetBE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t GetBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline uint64_t GetBE64(const uint8_t* p) {
  return static_cast<uint64_t>(GetBE32(p)) << 32 | static_cast<uint64_t>(GetBE32(p + 4));
}

inline void PutLE16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLE32(uint8_t* p, uint32_t value) {
  // The cast keeps only the low 8 bits of each shifted value, so byte i holds bits 8i to 8i+7.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutLE64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutBE16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

inline void PutBE32(uint8_t* p, uint32_t value) {
  // Shifting by 8*(3-i) writes the highest byte first, so 0x12345678 becomes 12 34 56 78.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
}

inline void PutBE64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (7 - i)));
}

}  // namespace xdbf::dbf
