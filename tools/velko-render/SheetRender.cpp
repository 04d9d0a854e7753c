// Pictures of the wizard's question pages for "velko-tool render DIR": the
// contact page (104.png) and the two pages of additional information
// (105.png, 106.png), each shown in the product's wizard sheet, with a few
// answers filled in so that lists and buttons show their state.
#include <QApplication>
#include <algorithm>
#include <iterator>
#include <string>

#include "platform/ui/RenderRegistry.h"
#include "platform/ui/Wizard.h"
#include "product/Product.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"

namespace {

using namespace velko::wizard;

void Pick(velko::ui::Window combo, const std::string& text) {
  combo.SetCurSel(combo.FindStringExact(-1, text));
}

const velko::ui::RenderRegistrar kQuestionPages("sheet", [](velko::ui::RenderContext& ctx) {
  ProductPropertySheet sheet;
  if (!sheet.Create()) return;
  auto item = [&](int id) { return sheet.GetActivePage()->GetDlgItem(id); };
  ctx.Save(sheet.GetWindow(), "104");
  item(kFirstNameEdit).SetText("Ann");
  item(kLastNameEdit).SetText("Smith");
  Pick(item(kCountryList), "CANADA");
  ctx.Save(sheet.GetWindow(), "104-filled");
  sheet.SetActivePage(1);
  // The third place of the product's list (the maker's web store).
  constexpr auto& places = velko::product::kPurchasePlaces;
  Pick(item(kPurchaseList), places[std::min<std::size_t>(2, std::size(places) - 1)]);
  Pick(item(kExperienceList), "Professional");
  item(kOsWindows95Check).SetCheck(velko::ui::BST_CHECKED);
  Pick(item(kOrganizationList), "VAR/Integrator");
  Pick(item(kPcCountList), "5000 or more");
  ctx.Save(sheet.GetWindow(), "105");
  sheet.SetActivePage(2);
  item(kIntegratorCheck).SetCheck(velko::ui::BST_CHECKED);
  Pick(item(kMagazineList), "Other (fill in)");
  item(kContactYesButton).SetCheck(velko::ui::BST_CHECKED);
  ctx.Save(sheet.GetWindow(), "106");
  sheet.DestroyWindow();
});

}  // namespace
