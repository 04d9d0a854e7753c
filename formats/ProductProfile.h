// The product profile: what makes a build of the engine belong to one
// product. It holds the identity fields (maker, product, versions, names),
// sent to the service as the product information packet and heading the
// text of the e-mail and print channels, and the offer fields, which go into
// the sheet's field store and travel like the user's answers.
//
// ProductProfile carries the neutral defaults of the base sheet and the
// engine version, the same for every product; StonewardenProfile the values
// of this product build, which it takes from product/Product.h. The sheet keeps one
// of them and calls BuildProductProfile at its moments (during its
// construction, at the end of the product sheet's construction, and right
// before each modem session), handing in the lists and the packet it owns.
//
// Plain C++.
#pragma once

#include <memory>
#include <string>

#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"

namespace velko::formats {

class ProductProfile {
 public:
  ProductProfile() = default;
  virtual ~ProductProfile();

  // The registration engine version, "W80521".
  static std::string GetEngineVersion();
  // The build version of this wizard; the base gives the engine version.
  virtual std::string GetBuildVersion() const;

  // Sets the identity fields into `list`, in the order they are sent.
  // Base: MFGR, PROD, VERS, PRNM, RgVr, BlVr, mFNM.
  virtual void SetIdentityFields(FieldList& list) const;
  // Sets the offer fields into the field store (an earlier value is
  // replaced in place). Base: none.
  virtual void SetOfferFields(FieldList& fieldStore) const;
  // Whether the sheet keeps the identity fields as its profile list
  // (base: no, the list stays empty).
  virtual bool KeepsProfileList() const { return false; }

  // Builds the identity fields; sets the offer fields into `fieldStore`;
  // replaces `packet` with a new, finished product information packet
  // (type 'D', sequence 1, the identity record run); refills `profileList`
  // with the identity fields when this profile keeps one.
  void BuildProductProfile(FieldList& fieldStore, FieldList& profileList,
                           std::unique_ptr<PacketBuffer>& packet) const;
  // The same, also leaving the identity fields (what the packet holds) in
  // `identity`, for a caller that needs them as a list.
  void BuildProductProfile(FieldList& fieldStore, FieldList& profileList,
                           std::unique_ptr<PacketBuffer>& packet, FieldList& identity) const;
};

// The values of the Stonewarden Special Edition build (product/Product.h).
class StonewardenProfile : public ProductProfile {
 public:
  std::string GetBuildVersion() const override;  // the product's build
  // MFGR, PROD, VERS, VRST, PRNM, RgVr, BlVr, mFNM.
  void SetIdentityFields(FieldList& list) const override;
  // PCOD and OEMM.
  void SetOfferFields(FieldList& fieldStore) const override;
  bool KeepsProfileList() const override { return true; }
};

// A finished product information packet holding the record run of
// `identity` (written without filter).
std::unique_ptr<PacketBuffer> MakeProductPacket(const FieldList& identity);

}  // namespace velko::formats
