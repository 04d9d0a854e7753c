// The dialog templates of the wizard's three question pages (104 contact
// information, 105 and 106 additional information), with their combo-box
// lists, as the pages are built from them.
//
// The field of each control is the one the field map gives its id; the
// templates only carry ids, texts, styles and positions.
#pragma once

#include "platform/ui/DialogTemplate.h"

#include <string>
#include <vector>

namespace velko::wizard {

inline constexpr int kContactPageId = 104;
inline constexpr int kInterestsPageId = 105;
inline constexpr int kOffersPageId = 106;

// The template with `id` (104, 105 or 106); nullptr for any other id.
const velko::ui::DialogTemplate* QuestionPageTemplate(int id);

// Puts the three templates into the window layer's template registry, so
// pages can be built on their ids. Safe to call often.
void RegisterQuestionPageTemplates();

// The 211 entries of the country list of the contact page, in list order.
const std::vector<std::string>& CountryList();

}  // namespace velko::wizard
