#include "wizard/ProductPropertySheet.h"

#include "modem/PacketBuffer.h"
#include "platform/ui/Dialog.h"
#include "record/ProductProfile.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/PageTemplates.h"

#if __has_include("wizard/RegPropPage.h")
#include "wizard/RegPropPage.h"
#define VELKO_HAS_METHOD_PAGE 1
#endif

namespace {
constexpr int kMethodTemplateId = 107;
}

ProductPropertySheet::ProductPropertySheet() {
  velko::wizard::RegisterQuestionPageTemplates();
  AddOwnedPage(std::make_unique<CMyPropertyPageAny>(velko::wizard::kContactPageId));
  AddOwnedPage(std::make_unique<CMyPropertyPageAny>(velko::wizard::kInterestsPageId));
  AddOwnedPage(std::make_unique<CMyPropertyPageAny>(velko::wizard::kOffersPageId));
#ifdef VELKO_HAS_METHOD_PAGE
  SetMethodPage(std::make_unique<RegPropPage>(kMethodTemplateId));
#else
  // Until the method page class is built, a plain page on its template
  // shows the method buttons; the checked one picks the channel.
  if (velko::ui::FindTemplate(kMethodTemplateId)) {
    SetMethodPage(std::make_unique<CMyPropertyPageAny>(kMethodTemplateId));
  }
#endif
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
  StonewardenProfile().BuildProductProfile(GetFieldStore(), ProfileList(), packet);
  SetProductInfoPacket(std::move(packet));
}
