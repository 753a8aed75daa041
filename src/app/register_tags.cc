/*
 * Lists the register's twelve production index tags as name, key expression and options. Date
 * fields are keyed through DTOS, four longer text fields on their first 20 characters, and every
 * text key ignores case.
 */
#include "app/register_tags.h"

#include <array>

namespace xdbf::app {

namespace {

constexpr dbf::TIndexOptions kNone{};
constexpr dbf::TIndexOptions kCaseless{dbf::TIndexOption::ixCaseInsensitive};

constexpr std::array<TRegisterTag, 12> kTags = {{
    {"DATA", "DTOS(DATA)", kNone},
    {"FAMILY", "FAMILY", kCaseless},
    {"FOTO4", "FOTO4", kCaseless},
    {"PROPNUM", "PROPNUM", kCaseless},
    {"TIME", "DTOS(TIME)", kNone},
    {"OUTTIME", "DTOS(OUTTIME)", kNone},
    {"NAME", "NAME", kCaseless},
    {"NAME1", "NAME1", kCaseless},
    {"ADRESS", "SUBSTR ( ADRESS ,1 ,20)", kCaseless},
    {"KUDA", "SUBSTR ( KUDA ,1 ,20)", kCaseless},
    {"SERPAS", "SUBSTR ( SERPAS ,1 ,20)", kCaseless},
    {"PASSNUM", "SUBSTR ( PASSNUM ,1 ,20)", kCaseless},
}};

}  // namespace

std::span<const TRegisterTag> RegisterTags() {
  // The span views a static array, so it stays valid for the whole run.
  return kTags;
}

}  // namespace xdbf::app
