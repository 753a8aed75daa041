// Whole files as byte strings, and little-endian numbers inside such strings: for tests that
// build, read or damage files byte by byte without going through the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace xdbf::testing {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file's contents with the bytes, creating it when missing.
inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The unsigned number of `width` bytes (at most 4), lowest first, at `at`.
inline uint32_t GetLE(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
  return value;
}

inline void PutLE(std::string& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes.at(at + static_cast<size_t>(i)) = static_cast<char>(value >> (8 * i));
}

}  // namespace xdbf::testing
