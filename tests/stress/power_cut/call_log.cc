/*
 * Serializes recorded calls to a flat byte log and back, and renders one call as a message line.
 * Each call is a 48-byte little-endian header (kind, folder flag, device, inode, offset, then the
 * path and data lengths) followed by the path bytes and then the data bytes, so DecodeCalls reads
 * a concatenation of EncodeCall outputs back in order.
 */
#include "stress/power_cut/call_log.h"

#include <cstring>
#include <stdexcept>

namespace xdbf::stress::power_cut {
namespace {

// kind, is_folder, device, inode, offset, path length, data length
constexpr size_t kHeaderSize = 4 + 4 + 8 + 8 + 8 + 8 + 8;

// Appends the low `bytes` bytes of value, least significant first: 0x0102 with 4 bytes appends 02
// 01 00 00.
void Put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// Reverses Put by reading from the highest byte down and shifting each one in, so 02 01 00 00
// gives 0x0102; the caller keeps at + bytes within the string.
uint64_t Get(const std::string& in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
  return value;
}

}  // namespace

std::string EncodeCall(const TCall& call) {
  std::string out;
  out.reserve(kHeaderSize + call.path.size() + call.data.size());
  Put(out, static_cast<uint32_t>(call.kind), 4);
  Put(out, call.is_folder ? 1 : 0, 4);
  Put(out, call.device, 8);
  Put(out, call.inode, 8);
  Put(out, static_cast<uint64_t>(call.offset), 8);
  Put(out, call.path.size(), 8);
  Put(out, call.data.size(), 8);
  out += call.path;
  out += call.data;
  return out;
}

std::vector<TCall> DecodeCalls(const std::string& bytes) {
  std::vector<TCall> calls;
  size_t at = 0;
  while (at < bytes.size()) {
    // An empty remainder ends the loop, but a remainder shorter than the 48-byte header cannot
    // hold a call.
    if (bytes.size() - at < kHeaderSize) throw std::runtime_error("the call log ends in a header");
    TCall call;
    call.kind = static_cast<TCallKind>(Get(bytes, at, 4));
    call.is_folder = Get(bytes, at + 4, 4) != 0;
    call.device = Get(bytes, at + 8, 8);
    call.inode = Get(bytes, at + 16, 8);
    call.offset = static_cast<int64_t>(Get(bytes, at + 24, 8));
    const uint64_t path_size = Get(bytes, at + 32, 8), data_size = Get(bytes, at + 40, 8);
    at += kHeaderSize;
    // Both checks subtract from what remains rather than adding the lengths to at, so a huge
    // length read from a damaged log cannot wrap around and pass.
    if (bytes.size() - at < path_size || bytes.size() - at - path_size < data_size)
      throw std::runtime_error("the call log ends inside a call");
    call.path = bytes.substr(at, path_size);
    call.data = bytes.substr(at + path_size, data_size);
    at += path_size + data_size;
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string DescribeCall(const TCall& call) {
  switch (call.kind) {
    case TCallKind::kWrite:
      return "write " + call.path + " at " + std::to_string(call.offset) + ", " +
             std::to_string(call.data.size()) + " bytes";
    case TCallKind::kTruncate:
      return "truncate " + call.path + " to " + std::to_string(call.offset);
    case TCallKind::kSync:
      return "fsync " + (call.path.empty() ? std::string("the folder") : call.path);
    case TCallKind::kSyncAll:
      return "sync";
    case TCallKind::kCreate:
      return std::string(call.is_folder ? "mkdir " : "create ") + call.path;
    case TCallKind::kRemove:
      return "remove " + call.path;
    case TCallKind::kRename:
      return "rename " + call.path + " to " + call.data;
    case TCallKind::kReport:
      return "report \"" + call.data.substr(0, 60) + "\"";
    case TCallKind::kError:
      return "error: " + call.data;
  }
  // Reached only for a kind value outside the enumerators, which DecodeCalls can produce from any
  // 32-bit number.
  return "?";
}

}  // namespace xdbf::stress::power_cut
