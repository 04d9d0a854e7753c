// Every text the windows of the programs carry in their templates (the
// wizard's pages, its own dialogs, the cancel choices, the status dialog,
// the reminder) has its German: a caption, a static, a button, a frame, an
// entry of a list. Only what is no word stays as it is: a picture's name,
// the product name's placeholder, an empty text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/AppTemplates.h"
#include "platform/ui/Dialog.h"
#include "resources/Resources.h"
#include "resources/Texts.h"
#include "scheduler/ReminderDialog.h"
#include "wizard/CancelRegistration.h"
#include "wizard/PageTemplates.h"
#include "wizard/StatusDialog.h"

namespace {

using velko::scheduler::ReminderDialog;
using velko::ui::DialogTemplate;
using velko::wizard::CancelRegistrationDialog;
using velko::wizard::StatusDialog;

// A text a person reads as words: not a picture ("BMP_..."), not the
// product name filled in later ("PRNM"), not digits and signs alone.
bool IsWords(const std::string& text) {
  if (text.empty() || text.rfind("BMP_", 0) == 0 || text == "PRNM") return false;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

TEST(WindowTextsTest, EveryTextOfEveryTemplateHasItsGerman) {
  velko::app::RegisterAppTemplates();
  velko::wizard::RegisterQuestionPageTemplates();
  velko::wizard::RegisterMethodPageTemplates();
  for (const DialogTemplate* t : {&CancelRegistrationDialog::Template(), &StatusDialog::Template(),
                                  &ReminderDialog::Template()}) {
    velko::ui::RegisterTemplate(*t);
  }
  // The German catalog itself: English shows some texts otherwise too
  // (an accelerator), which is no translation.
  const auto bytes = velko::res::Load(QStringLiteral("lang/de.po"));
  ASSERT_TRUE(bytes);
  velko::res::Catalog german;
  std::string why;
  ASSERT_TRUE(velko::res::ParseCatalog(bytes->toStdString(), german, &why)) << why;
  std::vector<std::string> missing;
  auto check = [&](int id, const std::string& text) {
    if (!IsWords(text)) return;
    if (german.Find(std::to_string(id), text) == nullptr)
      missing.push_back(std::to_string(id) + ": \"" + text + "\"");
  };
  const std::vector<int> ids = velko::ui::TemplateIds();
  for (int id : {velko::app::kIntroDialogId, velko::wizard::kContactPageId,
                 velko::wizard::kMethodPageId, CancelRegistrationDialog::kTemplateId,
                 StatusDialog::Template().id, ReminderDialog::kTemplateId}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << "template " << id;
  }
  for (int id : ids) {
    const DialogTemplate* t = velko::ui::FindTemplate(id);
    ASSERT_NE(t, nullptr);
    check(id, t->caption);
    for (const velko::ui::ControlTemplate& c : t->controls) {
      check(id, c.text);
      for (const std::string& item : c.items) check(id, item);
    }
  }
  std::string list;
  for (const std::string& m : missing) list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << "shown in English in German:" << list;
}

}  // namespace
