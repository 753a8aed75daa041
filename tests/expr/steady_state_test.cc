// Once every buffer has seen the longest value, evaluating a record allocates nothing: the
// filter runs for every record of the register.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "expr/dbf_parser.h"
#include "register_table.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Counts every allocation of the test program; the tests read the count around a loop. All
// the forms that pair with free() are replaced together, so no allocator mix-up can happen.
// GCC cannot see that these operators are malloc underneath.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace xdbf::expr {
namespace {

using testing::kRegisterFields;
using testing::TestTable;

TEST(SteadyState, EvaluatingRecordsAllocatesNothing) {
  TestTable table(kRegisterFields);
  std::vector<std::vector<uint8_t>> records;
  for (const char* name : {"Иванов", "Общество с ограниченной ответственностью «Ромашка»", ""}) {
    std::vector<uint8_t> record = table.NewRecord();
    table.SetText(record, "NAME", name);
    table.SetText(record, "FOTO4", "входящий");
    table.SetText(record, "ADRESS", std::string(name) + " — тема письма");
    table.SetNumber(record, "NN", 12345);
    table.SetDate(record, "DATA", 2019, 7, 15);
    records.push_back(record);
  }
  struct Setting {
    const char* text;
    TextFieldMode mode;
    bool case_insensitive;
  };
  const Setting settings[] = {
      {"name='Иванов' and foto4='входящий'", TextFieldMode::tfConvertedTrimmed, false},
      {"dtos(data)>=\"20190701\" and dtos(data)<=\"20190731\"", TextFieldMode::tfRaw, false},
      {"UPPER(name) + STR(nn, 8) + SUBSTR(adress, 1, 20) + LOWER(foto4)",
       TextFieldMode::tfConverted, false},
      {"UPPER(name) + LOWER(foto4)", TextFieldMode::tfRaw, false},
      {"name = '*ОБЩ*' or STR(nn * 2.5, 12, 3) = '' or name + foto4 = 'x'",
       TextFieldMode::tfConvertedTrimmed, true},
  };
  for (const Setting& s : settings) {
    TDbfParser parser(table.File());
    parser.SetTextFieldMode(s.mode);
    parser.SetPartialCompare(true);
    parser.SetCaseInsensitive(s.case_insensitive);
    parser.Prepare(s.text);
    for (const auto& record : records) parser.EvaluateRecord(record.data());
    const long before = allocations.load();
    for (int round = 0; round < 50; ++round) {
      for (const auto& record : records) parser.EvaluateRecord(record.data());
    }
    EXPECT_EQ(allocations.load() - before, 0) << s.text;
  }
}

}  // namespace
}  // namespace xdbf::expr
