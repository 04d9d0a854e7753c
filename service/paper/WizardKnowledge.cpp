// The knowledge of this kit's wizard, from the resources it prints by.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/FieldMap.h"
#include "resources/Resources.h"
#include "service/paper/FormReader.h"

using namespace velko::formats;

namespace velko::paper {
namespace {

// The field rules' string resource.
constexpr int kFieldRulesString = 2025;

}  // namespace

FormKnowledge ThisWizardKnowledge() {
  std::vector<std::string> map;
  for (int id : kFieldMapStringIds) {
    if (auto text = velko::res::String(id)) map.push_back(*text);
  }
  std::vector<std::string> countries;
  if (const std::optional<QByteArray> text = velko::res::Load(QStringLiteral("text/COUNTRIES.txt"))) {
    const std::string_view lines(text->constData(), static_cast<size_t>(text->size()));
    for (size_t start = 0; start < lines.size();) {
      size_t end = lines.find('\n', start);
      if (end == std::string_view::npos) end = lines.size();
      if (end > start) countries.emplace_back(lines.substr(start, end - start));
      start = end + 1;
    }
  }
  return WizardKnowledge(map, velko::res::StringOr(kFieldRulesString), countries);
}

}  // namespace velko::paper
