#include "formats/ProductProfile.h"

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
  identity.RemoveAll();
  SetIdentityFields(identity);
  SetOfferFields(fieldStore);
  packet = MakeProductPacket(identity);
  if (KeepsProfileList()) {
    profileList.RemoveAll();
    profileList.Merge(identity);
  }
}

std::string StonewardenProfile::GetBuildVersion() const {
  return "W80612";
}

void StonewardenProfile::SetIdentityFields(FieldList& list) const {
  list.Set("MFGR", "NDRW");
  list.Set("PROD", "KVRA");
  list.Set("VERS", "0305");
  list.Set("VRST", "0100");
  list.Set("PRNM", "Stonewarden Special Edition");
  list.Set("RgVr", GetEngineVersion().c_str());
  list.Set("BlVr", GetBuildVersion().c_str());
  list.Set("mFNM", "Lumbervale");
}

void StonewardenProfile::SetOfferFields(FieldList& fieldStore) const {
  fieldStore.Set("PCOD", "PRKD771");
  fieldStore.Set("OEMM", "Oxbrin");
}

std::unique_ptr<PacketBuffer> MakeProductPacket(const FieldList& identity) {
  auto packet = std::make_unique<PacketBuffer>(PacketBuffer::kData);
  WriteRecords(packet.get(), &identity, 0);
  packet->FinishPacket();
  return packet;
}
