// What the formats require of the product's values, checked when the kit is
// built: a code that the data file or a reminder would cut or pad, or an
// order window that quotes another priority code, never ships.
#include "product/Product.h"

#include <string_view>

namespace velko::product {
namespace {

constexpr bool IsDigits(std::string_view s, std::size_t size) {
  if (s.size() != size) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether `text` holds `part`. A loop of its own: the library's find is no
// constant expression in the sanitizer builds.
constexpr bool Contains(std::string_view text, std::string_view part) {
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (text.substr(at, part.size()) == part) return true;
  }
  return false;
}

// The data file keys a product's section by maker and product code, four
// bytes each; a reminder keeps four bytes of its code.
static_assert(std::string_view(kMakerCode).size() == 4, "the maker code has four characters");
static_assert(std::string_view(kProductCode).size() == 4, "the product code has four characters");
static_assert(std::string_view(kIntroReminderCode).size() == 4,
              "the intro dialog's reminder code has four characters");
static_assert(IsDigits(kProductVersion, 4), "the product version is four digits");
static_assert(IsDigits(kSecondVersion, 4), "the second version is four digits");
static_assert(kIntroReminderMinutes >= 0, "a reminder interval is never negative");
static_assert(Contains(kOrderPricingText, kPriorityCode),
              "the order window quotes the priority code");

}  // namespace
}  // namespace velko::product
