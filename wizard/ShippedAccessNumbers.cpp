#include "wizard/ShippedAccessNumbers.h"

#include <optional>

#include "resources/Resources.h"

namespace velko::wizard {

ShippedAccessNumberDirectory::ShippedAccessNumberDirectory() {
  Load();
}

void ShippedAccessNumberDirectory::Load() {
  std::optional<QByteArray> text = velko::res::Load(QStringLiteral("text/X25NUMS.txt"));
  if (!text || text->isEmpty()) return;
  LoadBytes(text->constData(), static_cast<size_t>(text->size()));
}

}  // namespace velko::wizard
