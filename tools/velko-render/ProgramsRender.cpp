// Pictures of the small programs' windows for "velko-tool render DIR":
// the cancel choices (2100.png), the reminder dialog (102.png) and the
// Pricenote order window (pricenote.png).
#include "platform/ui/RenderRegistry.h"
#include "pricenote/Torderdlg.h"
#include "product/Product.h"
#include "scheduler/ReminderDialog.h"
#include "wizard/CancelRegistration.h"

using namespace velko::pricenote;

using namespace velko::wizard;

using namespace velko::scheduler;

namespace {

const velko::ui::RenderRegistrar kCancel("cancel", [](velko::ui::RenderContext& ctx) {
  CancelRegistrationDialog dialog(nullptr, CancelRegistrationDialog::kTemplateId,
                                  velko::product::kProductCode, velko::product::kProductName,
                                  kTwoWeeksMinutes);
  ctx.SaveDialog(dialog);
});

const velko::ui::RenderRegistrar kReminder("reminder", [](velko::ui::RenderContext& ctx) {
  ReminderDialog dialog;
  dialog.productName = velko::product::kProductName;
  ctx.SaveDialog(dialog);
});

const velko::ui::RenderRegistrar kPricenote("pricenote", [](velko::ui::RenderContext& ctx) {
  Torderdlg form([](const std::string&) {});
  ctx.Save(velko::ui::Window(&form), "pricenote");
  form.close();
});

}  // namespace
