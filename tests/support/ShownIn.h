// The windows in a language for the length of a test: the catalog of
// `language` in use and the window layer showing its texts through it, as
// the programs set them up at start; English and no translator afterwards.
#pragma once

#include <string>

#include "platform/ui/Ui.h"
#include "resources/Texts.h"

namespace velko::test {

class ShownIn {
 public:
  explicit ShownIn(const std::string& language) {
    velko::ui::EnsureApplication();
    language_ = velko::res::UseLanguage(language);
    velko::ui::SetTextTranslator(&velko::res::Shown);
  }
  ~ShownIn() {
    velko::ui::SetTextTranslator(nullptr);
    velko::res::UseLanguage("");
  }
  ShownIn(const ShownIn&) = delete;
  ShownIn& operator=(const ShownIn&) = delete;
  // The language in use ("" when the kit has no catalog of the one asked).
  const std::string& Language() const { return language_; }

 private:
  std::string language_;
};

}  // namespace velko::test
