#include "formats/ProductProfile.h"

#include <gtest/gtest.h>

#include "tests/support/HomeTest.h"

using namespace velko::formats;

namespace {

// Takes the length from the packet, because the records contain zero bytes at which a C string
// would stop.
std::string Wire(const PacketBuffer& p) {
  return std::string(reinterpret_cast<const char*>(p.Data()), static_cast<std::size_t>(p.Length()));
}

std::vector<std::string> Tags(const FieldList& list) {
  std::vector<std::string> tags;
  for (int i = 0; i < list.Count(); ++i) tags.push_back(list.At(i).TagText());
  return tags;
}

using namespace std::string_literals;

}  // namespace

TEST(ProductProfile, ProductPacketIsTheExactWireImage) {
  StonewardenProfile profile;
  FieldList store, profileList;
  std::unique_ptr<PacketBuffer> packet;
  profile.BuildProductProfile(store, profileList, packet);
  ASSERT_TRUE(packet);
  // The s suffix keeps the embedded zeros. 8 leading bytes, 121 bytes of records and 2 closing
  // bytes give the 131 checked below.
  const std::string expected =
      "\x01\x00\x00\x00\x00\x7b\x01\x44"s
      "MFGR:NDRW\0"s
      "PROD:KVRA\0"s
      "VERS:0305\0"s
      "VRST:0100\0"s
      "PRNM:Stonewarden Special Edition\0"s
      "RgVr:W80521\0"s
      "BlVr:W80612\0"s
      "mFNM:Lumbervale\0"s
      "ZZZZ::\0\0"s
      "\x23\x70"s;
  EXPECT_EQ(Wire(*packet), expected);
  EXPECT_EQ(packet->Length(), 131);
  EXPECT_EQ(packet->Sequence(), 1);
  EXPECT_TRUE(packet->IsValidPacket(true));

  FieldList read;
  ASSERT_TRUE(ReadRecords(packet.get(), nullptr, &read, 0));
  // The closing ZZZZ record is on the wire but does not come back as a field.
  EXPECT_EQ(Tags(read), (std::vector<std::string>{"MFGR", "PROD", "VERS", "VRST", "PRNM", "RgVr",
                                                  "BlVr", "mFNM"}));
  EXPECT_EQ(Tags(profileList), Tags(read));
  EXPECT_EQ(profileList.GetValue("PRNM").Text(), "Stonewarden Special Edition");
  // PCOD and OEMM go into the store and are not sent in the packet.
  EXPECT_EQ(store.GetValue("PCOD").Text(), "PRKD771");
  EXPECT_EQ(store.GetValue("OEMM").Text(), "Oxbrin");
}

TEST(ProductProfile, BaseDefaultsSendNoSecondVersionAndSetNoOffers) {
  ProductProfile base;
  FieldList store, profileList;
  std::unique_ptr<PacketBuffer> packet;
  base.BuildProductProfile(store, profileList, packet);
  ASSERT_TRUE(packet);
  FieldList read;
  ASSERT_TRUE(ReadRecords(packet.get(), nullptr, &read, 0));
  EXPECT_EQ(Tags(read),
            (std::vector<std::string>{"MFGR", "PROD", "VERS", "PRNM", "RgVr", "BlVr", "mFNM"}));
  struct Row {
    const char* tag;
    const char* value;
  } rows[] = {{"MFGR", "DMMY"},   {"PROD", "DMMY"},   {"VERS", "0100"},        {"PRNM", "DUMMY"},
              {"RgVr", "W80521"}, {"BlVr", "W80521"}, {"mFNM", "DummyCompany"}};
  for (const auto& r : rows) EXPECT_EQ(read.GetValue(r.tag).Text(), r.value) << r.tag;
  EXPECT_EQ(packet->Sequence(), 1);
  EXPECT_TRUE(packet->IsValidPacket(true));
  EXPECT_EQ(packet->StoredChecksum(), 0x1926);
  EXPECT_TRUE(store.IsEmpty());
  // The base build leaves this list empty even though its packet carries seven records.
  EXPECT_TRUE(profileList.IsEmpty());
  EXPECT_EQ(base.GetBuildVersion(), ProductProfile::GetEngineVersion());
  EXPECT_EQ(ProductProfile::GetEngineVersion(), "W80521");
}

TEST(ProductProfile, RebuildingReplacesPacketAndKeepsOneOfEachOffer) {
  StonewardenProfile profile;
  FieldList store, profileList;
  store.Set("FNAM", "Ada");
  std::unique_ptr<PacketBuffer> packet;
  profile.BuildProductProfile(store, profileList, packet);
  const std::string first = Wire(*packet);
  // The base build runs first in the sheet, then the product's, then one
  // before every modem session.
  profileList.Set("XTRA", "stale");
  // A rebuild must overwrite this value in place: PCOD keeps its position after FNAM, which the
  // build does not touch.
  store.Set("PCOD", "changed");
  profile.BuildProductProfile(store, profileList, packet);
  profile.BuildProductProfile(store, profileList, packet);
  EXPECT_EQ(Wire(*packet), first);
  EXPECT_EQ(packet->Sequence(), 1);  // a fresh packet each time
  EXPECT_EQ(Tags(store), (std::vector<std::string>{"FNAM", "PCOD", "OEMM"}));
  EXPECT_EQ(store.GetValue("PCOD").Text(), "PRKD771");
  EXPECT_EQ(profileList.Count(), 8);
  EXPECT_FALSE(profileList.Find("XTRA"));
}
