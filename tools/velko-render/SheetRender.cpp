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
#include "wizard/ProductPropertySheet.h"

namespace {

void Pick(velko::ui::Window combo, const std::string& text) {
  combo.SetCurSel(combo.FindStringExact(-1, text));
}

const velko::ui::RenderRegistrar kQuestionPages("sheet", [](velko::ui::RenderContext& ctx) {
  ProductPropertySheet sheet;
  if (!sheet.Create()) return;
  auto item = [&](int id) { return sheet.GetActivePage()->GetDlgItem(id); };
  ctx.Save(sheet.GetWindow(), "104");
  item(1000).SetText("Ann");
  item(1119).SetText("Smith");
  Pick(item(1007), "CANADA");
  ctx.Save(sheet.GetWindow(), "104-filled");
  sheet.SetActivePage(1);
  // The third place of the product's list (the maker's web store).
  constexpr auto& places = velko::product::kPurchasePlaces;
  Pick(item(1159), places[std::min<std::size_t>(2, std::size(places) - 1)]);
  Pick(item(1181), "Professional");
  item(1149).SetCheck(velko::ui::BST_CHECKED);
  Pick(item(1309), "VAR/Integrator");
  Pick(item(1183), "5000 or more");
  ctx.Save(sheet.GetWindow(), "105");
  sheet.SetActivePage(2);
  item(1216).SetCheck(velko::ui::BST_CHECKED);
  Pick(item(1145), "Other (fill in)");
  item(1125).SetCheck(velko::ui::BST_CHECKED);
  ctx.Save(sheet.GetWindow(), "106");
  sheet.DestroyWindow();
});

}  // namespace
