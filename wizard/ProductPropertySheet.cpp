#include "wizard/ProductPropertySheet.h"

#include "formats/PacketBuffer.h"
#include "formats/ProductProfile.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/PageTemplates.h"
#include "wizard/RegPropPage.h"

namespace velko::wizard {

using namespace velko::formats;

ProductPropertySheet::ProductPropertySheet() {
  // The pages are built on template ids, so the templates must be in the registry first.
  velko::wizard::RegisterQuestionPageTemplates();
  AddOwnedPage(std::make_unique<CMyPropertyPageAny>(velko::wizard::kContactPageId));
  AddOwnedPage(std::make_unique<CMyPropertyPageAny>(velko::wizard::kInterestsPageId));
  AddOwnedPage(std::make_unique<CMyPropertyPageAny>(velko::wizard::kOffersPageId));
  SetMethodPage(std::make_unique<RegPropPage>(velko::wizard::kMethodPageId));
  // Indexes count from 0 in the order added: question pages 0 to 2, method page 3.
  SetFinishIndex(3);
  SetNoBackIndex(4);
  BuildProductProfile();
}

ProductPropertySheet::~ProductPropertySheet() = default;

std::string ProductPropertySheet::GetBuildVersion() {
  return StonewardenProfile().GetBuildVersion();
}

void ProductPropertySheet::BuildProductProfile() {
  std::unique_ptr<PacketBuffer> packet;
  FieldList identity;
  StonewardenProfile().BuildProductProfile(GetFieldStore(), ProfileList(), packet, identity);
  SetProductInfo(std::move(packet), std::move(identity));
}

}  // namespace velko::wizard
