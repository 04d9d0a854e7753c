#include "platform/ui/Templates.h"

#include <map>

namespace velko::ui {

namespace {
std::map<int, DialogTemplate>& Templates() {
  static std::map<int, DialogTemplate> templates;
  return templates;
}
}  // namespace

void RegisterTemplate(const DialogTemplate& dialogTemplate) {
  Templates()[dialogTemplate.id] = dialogTemplate;
}

const DialogTemplate* FindTemplate(int id) {
  auto it = Templates().find(id);
  return it == Templates().end() ? nullptr : &it->second;
}

std::vector<int> TemplateIds() {
  std::vector<int> ids;
  for (const auto& [id, t] : Templates()) ids.push_back(id);
  return ids;
}

}  // namespace velko::ui
