/*
 * Reads the method from a RegPropPage's own field and, for a different page, from its buttons, so
 * the caller needs no page type.
 */
#include "wizard/MethodPageAccess.h"

#include "wizard/BasePropertyPage.h"

#if __has_include("wizard/RegPropPage.h")
#include "wizard/RegPropPage.h"
#define VELKO_HAS_METHOD_PAGE 1
#endif

int MethodOf(BasePropertyPage* page) {
  if (!page) return -1;
#ifdef VELKO_HAS_METHOD_PAGE
  if (auto* method = dynamic_cast<RegPropPage*>(page)) return method->m_method;
#endif
  // A plain page on the method template: the checked method button.
  for (int i = 0; i < 4; ++i) {
    // Buttons 2001 to 2004 give codes 0 to 3; the first checked one wins.
    if (page->GetDlgItem(2001 + i).Check() == velko::ui::BST_CHECKED) return i;
  }
  return -1;
}

void PreselectMethod(BasePropertyPage* page, int code) {
#ifdef VELKO_HAS_METHOD_PAGE
  if (auto* method = dynamic_cast<RegPropPage*>(page)) method->SetPreselect(code);
#else
  (void)page;
  (void)code;
#endif
}
