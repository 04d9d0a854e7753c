// The process-wide registry of dialog templates, which resource code fills
// and both window back-ends (Qt, Win32) build their dialogs from: the same
// template data on every system, so the windows cannot drift apart.
// RegisterTemplate, or a TemplateRegistrar object in a source that the
// program links (a registrar in a static library is only linked when
// something in its object file is referenced).
#pragma once

#include <vector>

#include "platform/ui/DialogTemplate.h"

namespace velko::ui {

// Adds (or replaces) a template under its id.
void RegisterTemplate(const DialogTemplate& dialogTemplate);
// The template with `id`, or nullptr.
const DialogTemplate* FindTemplate(int id);
// Every registered template id, ascending.
std::vector<int> TemplateIds();
struct TemplateRegistrar {
  explicit TemplateRegistrar(const DialogTemplate& dialogTemplate) {
    RegisterTemplate(dialogTemplate);
  }
};

}  // namespace velko::ui
