// Where a table file's header keeps its words, and the markers after the descriptors and the
// records. TDbfFile keeps these words current; code that inspects a header's bytes names them
// from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace xdbf::dbf::header_layout {

inline constexpr uint8_t kTerminator = 0x0D;
inline constexpr uint8_t kEndOfFile = 0x1A;
inline constexpr uint32_t kFoxProBacklinkSize = 263;
inline constexpr int kMaxFieldCount = 4095;

inline constexpr size_t kVersionByte = 0;
inline constexpr size_t kRecordCountWord = 4;
inline constexpr size_t kHeaderLengthWord = 8;
inline constexpr size_t kRecordLengthWord = 10;
inline constexpr size_t kProductionIndexFlag = 28;
inline constexpr size_t kLanguageIdByte = 29;
inline constexpr size_t kLanguageNameOffset = 32;
inline constexpr size_t kLanguageNameLength = 31;

// Whether a descriptor's type letter is among the given ones.
inline bool IsOneOf(uint8_t letter, std::string_view letters) {
  return letters.find(static_cast<char>(letter)) != std::string_view::npos;
}

}  // namespace xdbf::dbf::header_layout
