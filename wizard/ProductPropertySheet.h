// The wizard of this product: the three question pages (104 contact
// information, 105 and 106 additional information) and the method page
// (107), Finish offered on the method page (index 3), and the product's
// identity fields and offer fields.
//
// Construct it, SetPreselectedMethod with the intro dialog's choice, run it
// with DoModal, then read cancelledFlag and registeredFlag.
#pragma once

#include "wizard/CMyPropertySheet.h"

namespace velko::wizard {

class ProductPropertySheet : public CMyPropertySheet {
 public:
  ProductPropertySheet();
  ~ProductPropertySheet() override;

  // Identity fields of this product, the offer fields PCOD and OEMM in the
  // field store, and the profile list.
  void BuildProductProfile() override;
  std::string GetBuildVersion() override;
};

}  // namespace velko::wizard
