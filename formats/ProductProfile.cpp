#include "formats/ProductProfile.h"

#include "product/Product.h"

namespace velko::formats {

ProductProfile::~ProductProfile() = default;

std::string ProductProfile::GetEngineVersion() {
  return "W80521";
}

std::string ProductProfile::GetBuildVersion() const {
  return GetEngineVersion();
}

void ProductProfile::SetIdentityFields(FieldList& list) const {
  list.Set("MFGR", "DMMY");
  list.Set("PROD", "DMMY");
  list.Set("VERS", "0100");
  list.Set("PRNM", "DUMMY");
  list.Set("RgVr", GetEngineVersion().c_str());
  list.Set("BlVr", GetBuildVersion().c_str());
  list.Set("mFNM", "DummyCompany");
}

void ProductProfile::SetOfferFields(FieldList&) const {}

void ProductProfile::BuildProductProfile(FieldList& fieldStore, FieldList& profileList,
                                         std::unique_ptr<PacketBuffer>& packet) const {
  FieldList identity;
  BuildProductProfile(fieldStore, profileList, packet, identity);
}

void ProductProfile::BuildProductProfile(FieldList& fieldStore, FieldList& profileList,
                                         std::unique_ptr<PacketBuffer>& packet,
                                         FieldList& identity) const {
  // Cleared first because the packet is written from this list: leftovers from the caller would be
  // sent too.
  identity.RemoveAll();
  SetIdentityFields(identity);
  SetOfferFields(fieldStore);
  packet = MakeProductPacket(identity);
  if (KeepsProfileList()) {
    // Must be a different list from `identity`, or this would empty the source of the merge.
    profileList.RemoveAll();
    profileList.Merge(identity);
  }
}

std::string StonewardenProfile::GetBuildVersion() const {
  return velko::product::kBuildVersion;
}

// Replaces the base list without calling it, so a field added there does not appear here.
void StonewardenProfile::SetIdentityFields(FieldList& list) const {
  using namespace velko::product;
  list.Set("MFGR", kMakerCode);
  list.Set("PROD", kProductCode);
  list.Set("VERS", kProductVersion);
  list.Set("VRST", kSecondVersion);
  list.Set("PRNM", kProductName);
  list.Set("RgVr", GetEngineVersion().c_str());
  list.Set("BlVr", GetBuildVersion().c_str());
  list.Set("mFNM", kMakerName);
}

void StonewardenProfile::SetOfferFields(FieldList& fieldStore) const {
  fieldStore.Set("PCOD", velko::product::kPriorityCode);
  fieldStore.Set("OEMM", velko::product::kPartnerName);
}

std::unique_ptr<PacketBuffer> MakeProductPacket(const FieldList& identity) {
  auto packet = std::make_unique<PacketBuffer>(PacketBuffer::kData);
  WriteRecords(packet.get(), &identity, 0);
  packet->FinishPacket();
  return packet;
}

}  // namespace velko::formats
