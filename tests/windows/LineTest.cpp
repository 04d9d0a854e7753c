// The line on Windows, run by with-line.sh under Wine beside Linux peers:
// the modem emulator on the pseudo-terminal that COM5 stands for in the
// prefix, carrying its calls to the real velko-service, which a second
// number reaches over a TCP route. The serial calls on the COM port, and a
// whole modem registration from this Windows program through the provider
// DLL (velko-tapi.dll) on the modem and on the route. Each registration's
// records, as sent, go to $VELKO_LINE_EVIDENCE/<name>.records ("packet
// position tag value", in hexadecimal), which with-line.sh compares with
// what the service stored.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"
#include "formats/ProductProfile.h"
#include "modem/Modem.h"
#include "modem/PacketExchanger.h"
#include "modem/StreamInput.h"
#include "platform/serial/Serial.h"
#include "platform/settings/Settings.h"

using namespace velko::modem;

using namespace velko::formats;

namespace serial = velko::serial;

namespace {

// The settings of the run (the provider reads them too).
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* settings = std::getenv("VELKO_LINE_SETTINGS");
    ASSERT_TRUE(settings && *settings) << "run by with-line.sh";
    ::setenv("VELKO_SETTINGS", settings, 1);
    velko::settings::SetCurrent(velko::settings::Settings::Load());
    ResetYieldState();
  }
  void TearDown() override { velko::settings::SetCurrent({}); }
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// "packet position tag value" lines of a list, as the service stores them.
std::string RecordLines(int packet, const FieldList& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) {
    const FieldRecord& r = list.At(i);
    out += std::to_string(packet) + " " + std::to_string(i + 1) + " " + Hex(r.TagText()) + " " +
           Hex(r.Text()) + "\n";
  }
  return out;
}

// The fields of a buyer, with a byte above 127 among them.
void Buyer(const std::string& lastName, FieldList& fields) {
  fields.Set("FNAM", "Ad\xe9le");
  fields.Set("LNAM", lastName.c_str());
  fields.Set("ADR1", "2 Harbour Road");
  fields.Set("CITY", "Portland");
  fields.Set("STAT", "OR");
  fields.Set("ZIPC", "97208");
  fields.Set("_CAL", "left out: the number to call");
}

// One registration as the wizard's session makes it: the call, the start
// signal, the record type, the product information and the fields, the
// reply; then the hang-up. Writes the records sent as the evidence `name`.
void Register(const std::string& number, const std::string& name) {
  LineModem modem;
  modem.SetCancelFlagAddress(&GlobalCancelFlag());
  ASSERT_TRUE(modem.Dial(number.c_str())) << "no call to " << number;
  modem.Toss(10, 0);
  PacketExchanger exchanger(false, &modem);
  PacketBuffer data(PacketBuffer::kData);
  FieldList type;
  type.Set("TYPE", "Register");
  FieldList store, profileList, identity;
  std::unique_ptr<PacketBuffer> product;
  StonewardenProfile().BuildProductProfile(store, profileList, product, identity);
  FieldList fields;
  Buyer(name, fields);
  FieldList sentFields;  // what the service gets: the fields without '_'
  for (int i = 0; i < fields.Count(); ++i) {
    const FieldRecord& r = fields.At(i);
    if (r.TagText()[0] != '_') sentFields.Set(r.TagText().c_str(), r);
  }
  try {
    exchanger.StartExchange();
    data.StartPacket(PacketBuffer::kData);
    WriteRecords(&data, &type, 0);
    data.FinishPacket();
    EXPECT_EQ(exchanger.SendPacket(data), 'Y');
    EXPECT_EQ(exchanger.SendPacket(*product), 'Y');
    data.StartPacket(PacketBuffer::kData);
    WriteRecords(&data, &fields, SkipUnderscoreTags);
    data.FinishPacket();
    EXPECT_EQ(exchanger.SendPacket(data), 'Y');
    exchanger.ReceivePacket(data, true, false, 0);
    EXPECT_TRUE(data.IsValidPacket(false)) << "a reply";
  } catch (const ExchangeAborted& e) {
    ADD_FAILURE() << "exchange aborted: " << e.what();
  }
  modem.HangUp();
  modem.Close();
  const char* evidence = std::getenv("VELKO_LINE_EVIDENCE");
  ASSERT_TRUE(evidence && *evidence);
  std::ofstream out(std::string(evidence) + "\\" + name + ".records", std::ios::binary);
  out << RecordLines(0, type) << RecordLines(1, identity) << RecordLines(2, sentFields);
}

}  // namespace

TEST_F(LineTest, TheComPortIsOpenedAloneSetUpAndTalksToTheModem) {
  EXPECT_EQ(serial::DevicePath("COM5:"), "\\\\.\\COM5");
  EXPECT_EQ(serial::DevicePath("com12"), "\\\\.\\COM12");
  serial::Handle h = serial::Open("COM5:");
  ASSERT_NE(h, serial::kNoHandle) << serial::ErrorText(errno);
  EXPECT_EQ(serial::Open("COM5:"), serial::kNoHandle) << "opened without sharing";
  EXPECT_EQ(errno, EBUSY);
  serial::PortState current, accepted;
  ASSERT_TRUE(serial::GetState(h, &current));
  ASSERT_TRUE(serial::SetUpModemLine(h, current, &accepted));
  EXPECT_EQ(accepted.baud, 2400);
  EXPECT_EQ(accepted.byteSize, 8);
  EXPECT_EQ(accepted.parity, serial::kNoParity);
  EXPECT_EQ(accepted.stopBits, serial::kOneStopBit);
  EXPECT_EQ(accepted.dtrControl, serial::kLineEnable);
  EXPECT_TRUE(serial::SetDtr(h, true));
  // Reads never wait: nothing is there yet.
  char buffer[64];
  EXPECT_EQ(serial::ReadAvailable(h, buffer, sizeof buffer), 0);
  ASSERT_TRUE(serial::Write(h, "ATE0\r", 5, serial::WriteTimeouts{}));
  std::string got;
  for (int i = 0; i < 200 && got.find("OK") == std::string::npos; ++i) {
    if (serial::WaitReadable(h, 20) && serial::BytesWaiting(h) > 0) {
      const long n = serial::ReadAvailable(h, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
  }
  EXPECT_NE(got.find("OK"), std::string::npos) << got;
  EXPECT_TRUE(serial::Close(h));
  h = serial::Open("COM5:");
  EXPECT_NE(h, serial::kNoHandle) << "free again once closed";
  serial::Close(h);
}

TEST_F(LineTest, ARegistrationGoesThroughTheProviderAndTheModem) {
  Register(velko::settings::Current().Get("LineTest.ModemNumber"), "modem");
}

TEST_F(LineTest, ARegistrationGoesThroughTheProviderOverATcpRoute) {
  Register(velko::settings::Current().Get("LineTest.RoutedNumber"), "route");
}
