// What a tag means, in the words of the wizard's pages, for the pages that
// show stored records.
#pragma once

#include <string>

namespace velko::console {

// The meaning of a 4-byte tag this product's wizard sends, or "" for any
// other.
std::string FieldMeaning(const std::string& tag);

}  // namespace velko::console
