// Pictures of the wizard program's own windows for "velko-tool render DIR":
// the intro dialog (242.png), "Registration Complete" (145.png),
// "Registration Saved" (146.png, with a sample file name), the web
// wait dialog while waiting and while asking (243-waiting.png,
// 243-asking.png), the method page 107 in each state of its choices
// (107-tollfree.png, 107-outside.png, 107-email.png) and the method page
// with the access-number menus (108.png, 108-country.png), each page shown
// in a wizard sheet of its own.
#include <functional>
#include <memory>
#include <string>

#include "app/AppTemplates.h"
#include "app/IntroDialog.h"
#include "app/WebWaitDialog.h"
#include "channels/EmailRegistration.h"
#include "platform/settings/Settings.h"
#include "platform/ui/RenderRegistry.h"
#include "platform/ui/Wizard.h"
#include "product/Product.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/PageTemplates.h"
#include "wizard/RegPropPage.h"

using namespace velko::app;

using namespace velko::channels;

namespace {

using namespace velko::wizard;

// The wizard's pages with the method page on `templateId`, opened on the
// method page as the wizard shows it (Back and Finish).
class MethodPageSheet : public CMyPropertySheet {
 public:
  explicit MethodPageSheet(int16_t templateId) {
    RegisterQuestionPageTemplates();
    for (int id : {kContactPageId, kInterestsPageId, kOffersPageId}) {
      AddOwnedPage(std::make_unique<CMyPropertyPageAny>(static_cast<int16_t>(id)));
    }
    auto page = std::make_unique<RegPropPage>(templateId);
    method = page.get();
    SetMethodPage(std::move(page));
    SetFinishIndex(3);
    SetStartPage(3);
  }
  RegPropPage* method;
};

// Opens the sheet on the page, lets `choose` set the state, saves the sheet.
void SaveMethodPage(velko::ui::RenderContext& ctx, int16_t templateId, const std::string& name,
                    const std::function<void(RegPropPage&)>& choose) {
  RegPropPage::PreselectPending = 1;
  MethodPageSheet sheet(templateId);
  if (!sheet.Create()) return;
  choose(*sheet.method);
  ctx.Save(sheet.GetWindow(), name);
  sheet.DestroyWindow();
}

void Choose(RegPropPage& page, int comboId, const std::string& text) {
  velko::ui::Window combo = page.GetDlgItem(comboId);
  combo.SetCurSel(combo.FindStringExact(-1, text));
  page.SendCommand(comboId, velko::ui::CBN_SELCHANGE);
}

const velko::ui::RenderRegistrar kIntro("intro", [](velko::ui::RenderContext& ctx) {
  IntroDialog intro;
  intro.SetReminderProduct(velko::product::kIntroReminderCode, velko::product::kIntroReminderName,
                           velko::product::kIntroReminderMinutes);
  ctx.SaveDialog(intro);
});

const velko::ui::RenderRegistrar kComplete("complete", [](velko::ui::RenderContext& ctx) {
  RegisterAppTemplates();
  CMyPropertyPageAny complete(kCompleteDialogId);
  complete.SetReservedFlag(1);
  ctx.SaveDialog(complete);
});

const velko::ui::RenderRegistrar kSaved("saved", [](velko::ui::RenderContext& ctx) {
  RegisterAppTemplates();
  CMyPropertyPageAny saved(kSavedDialogId);
  saved.SetReservedFlag(1);
  if (!saved.Create()) return;
  saved.GetDlgItem(kSavedAdviceText)
      .SetText(SavedFileMessage(
          "/home/ann/Documents/Email To " +
          velko::settings::Current().Get(velko::settings::kRegistrationEmailAddress) + " .txt"));
  ctx.SaveDialog(saved);
  saved.DestroyWindow();
});

const velko::ui::RenderRegistrar kWebWait("webwait", [](velko::ui::RenderContext& ctx) {
  WebWaitDialog wait;
  if (!wait.Create()) return;
  ctx.Save(wait.GetWindow(), "243-waiting");
  wait.OnTimer(WebWaitDialog::kTimerId);
  ctx.Save(wait.GetWindow(), "243-asking");
  wait.DestroyWindow();
});

const velko::ui::RenderRegistrar kMethod("method", [](velko::ui::RenderContext& ctx) {
  SaveMethodPage(ctx, kMethodPageId, "107-tollfree", [](RegPropPage& p) { p.SelectMethod(0); });
  SaveMethodPage(ctx, kMethodPageId, "107-outside", [](RegPropPage& p) {
    p.SelectMethod(0);
    p.UpdateMethodControls();
    Choose(p, kLocationList, "Outside USA/Canada Toll Call");
  });
  SaveMethodPage(ctx, kMethodPageId, "107-email", [](RegPropPage& p) {
    p.SelectMethod(1);
    p.UpdateMethodControls();
  });
  SaveMethodPage(ctx, kMethodPageMenusId, "108", [](RegPropPage& p) {
    p.SelectMethod(0);
    p.UpdateMethodControls();
  });
  SaveMethodPage(ctx, kMethodPageMenusId, "108-country", [](RegPropPage& p) {
    p.SelectMethod(0);
    p.UpdateMethodControls();
    Choose(p, kCountryMenu, "Argentina");
  });
});

}  // namespace
