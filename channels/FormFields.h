// What the registration forms share: the e-mail's field text block and the
// printed fax-back and mail-back pages list the same fields, in the same
// order, left out by the same tag rule.
//
// The list of a form is the product profile's records in packet order,
// then the field store's values (a tag already listed keeps its place and
// takes the store's value, a new tag is added at the end). A form shows one
// row per field of that list except:
//   - tags starting with '_' (the method buttons and the number to call)
//     when the filter has any of the bits 0x63;
//   - tags starting with a lowercase letter (internal values such as the
//     dialling prefix) when the filter has bit 0x01.
// The sheet's filter of the text forms, 0x63, leaves out both kinds.
#pragma once

#include <vector>

#include "formats/FieldRecord.h"

namespace velko::formats {
class PacketBuffer;
}  // namespace velko::formats

namespace velko::channels {

// Bits of a form filter that leave out tags starting with '_'.
inline constexpr int kFormUnderscoreMask = velko::formats::kTextFormUnderscoreMask;

// The list a form walks: the records of `profile` (may be null) read with
// `filter`, then `store` merged in.
velko::formats::FieldList CollectTextFields(const velko::formats::FieldList& store,
                                            const velko::formats::PacketBuffer* profile,
                                            int filter);

// True when a form filtered by `filter` shows the field tagged `tag`
// (4 bytes).
bool FormShowsTag(const char* tag, int filter);

// The rows of a form: the records of `list` that FormShowsTag keeps, in
// list order. The pointers point into `list`.
std::vector<const velko::formats::FieldRecord*> FormRows(const velko::formats::FieldList& list,
                                                         int filter);

}  // namespace velko::channels
