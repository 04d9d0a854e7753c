// velko-service as a software maker runs it: started here on the loopback
// address with an ephemeral port and a store of its own, called by a
// caller written from the wire format, over TCP, over the modem emulator
// in answer mode, and on standard input through the emulator's bridge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formats/CommandRecord.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/LineTestSupport.h"
#include "tests/support/ServiceSupport.h"
#include "tests/support/StoredRegistrations.h"

using namespace velko::formats;

using velko::service::Registration;
using velko::service::StoredRecord;
using velko::test::Ack;
using velko::test::Call;
using velko::test::Nak;
using velko::test::RecordRun;
using velko::test::ServiceProcess;
using velko::test::Stored;
using velko::test::WirePacket;
using Clock = std::chrono::steady_clock;

namespace {

// Gives just the path and creates nothing, so a service can be started on a store that does not
// exist yet.
std::string Temp(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scripts folder of the test: a reply that carries the caller's values
// back, for product TEST; nothing for other products.
std::string TestScripts() {
  const std::string dir = Temp("scripts");
  ::mkdir(dir.c_str(), 0700);
  // The reply carries two of the caller's values in two kinds of record, one with a length byte
  // and one ending in a zero byte. ExpectedReply has to be changed together with this text.
  WriteFile(dir + "/test.reply",
            "product TEST\n"
            "SETF FNAM \"{FNAM}!\"\n"
            "TXTL ____ 10 20 30 40 0 \"From {CITY} with a \\\"quote\\\"\"\n"
            "NSCR\n");
  return dir;
}

// What test.reply sends back, built here record by record from the format.
std::string ExpectedReply(const std::string& first, const std::string& city) {
  // Numbers in a reply record are four bytes, highest byte first. They are written out here so
  // that the expectation does not lean on the encoder the service uses.
  auto big = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The length byte counts the "!" too: "Ada" gives 4 and then "Ada!", nine bytes with the tag.
  // One byte has to hold the length, so the name may have at most 254 characters.
  std::string setf = "FNAM" + std::string(1, static_cast<char>(first.size() + 1)) + first + "!";
  std::string text = "From " + city + " with a \"quote\"";
  // The tag, five numbers and the text with its closing zero, which the record length includes.
  // For "Bonn" that is 4 + 20 + 24 + 1 = 49.
  std::string txtl = "____" + big(10) + big(20) + big(30) + big(40) + big(0) + text + '\0';
  return "SETF" + big(static_cast<uint32_t>(setf.size())) + setf + "TXTL" +
         big(static_cast<uint32_t>(txtl.size())) + txtl + "NSCR" + big(4) + "????";
}

// The payloads in the order a call sends them: record type, product information, fields. Several
// tests rely on FNAM being the second field, and the SIGKILL test on there being 1 + 3 + 3 = 7
// records in all.
std::vector<std::string> StandardPackets(const std::string& first, const std::string& city) {
  return {RecordRun({{"TYPE", "Register"}}),
          RecordRun({{"MFGR", "NDRW"}, {"PROD", "TEST"}, {"PRNM", "Test Edition"}}),
          RecordRun({{"PCOD", "PRKD771"}, {"FNAM", first}, {"CITY", city}})};
}

class ServiceTest : public velko::test::HomeTest {
 protected:
  // Port 0 lets the system pick a free port, which the test then asks the service process for, so
  // tests can run side by side. Further options go after the common ones.
  std::vector<std::string> Args(std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"--listen", "127.0.0.1:0", "--store",
                                  store_,     "--scripts",   scripts_};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // Both members are set when the fixture is built, after its base class. Setting scripts_ also
  // writes the folder, so the scripts are there before a test body starts a service.
  const std::string store_ = Temp("registrations.sqlite");
  const std::string scripts_ = TestScripts();
};

TEST_F(ServiceTest, ARegistrationOverTcpIsStoredByteExactAndTheReplyComesBack) {
  ServiceProcess service(Args());
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();

  // Values that are not UTF-8 arrive as they were sent.
  const std::string city = "K\xf6ln";
  Call call(port);
  std::string reply, error;
  std::vector<std::string> packets = StandardPackets("Ada", city);
  packets[2] = RecordRun({{"PCOD", "PRKD771"},
                          {"FNAM", "Ada"},
                          {"CITY", city},
                          {"EMPT", ""},
                          {"LONG", std::string(255, 'l')}});
  ASSERT_TRUE(call.Register(packets, &reply, &error)) << error << "\n" << service.Log();
  EXPECT_EQ(reply, ExpectedReply("Ada", city));
  const std::string line = service.SessionLine(call.Peer());
  EXPECT_NE(line.find(": completed, registration 1 (product \"TEST\", type \"Register\", reply "
                      "test.reply); "),
            std::string::npos)
      << line;
  // The start signal, three 'Y', an 'N' each for a confirming copy of the
  // product information (of a product the maker does not ship) and of the
  // fields, and the reply packet.
  EXPECT_NE(line.find(" bytes in, " + std::to_string(10 + 3 * 10 + 2 * 10 + 10 + reply.size()) +
                      " bytes out"),
            std::string::npos)
      << line;

  // A caller without a product information packet gets the empty reply.
  Call bare(port);
  ASSERT_TRUE(bare.Register({RecordRun({{"TYPE", "Order"}}), RecordRun({{"FNAM", "Grace"}})},
                            &reply, &error))
      << error;
  EXPECT_EQ(reply, "");
  EXPECT_NE(service.SessionLine(bare.Peer()).find("type \"Order\", an empty reply"),
            std::string::npos);

  const auto stored = Stored(store_);
  ASSERT_EQ(stored.size(), 2u);
  const Registration& r = stored[0];
  EXPECT_EQ(r.peer, call.Peer());
  EXPECT_EQ(r.recordType, "Register");
  EXPECT_EQ(r.manufacturer, "NDRW");
  EXPECT_EQ(r.product, "TEST");
  EXPECT_EQ(r.typeRecords, (std::vector<StoredRecord>{{"TYPE", "Register"}}));
  EXPECT_EQ(r.productRecords, (std::vector<StoredRecord>{
                                  {"MFGR", "NDRW"}, {"PROD", "TEST"}, {"PRNM", "Test Edition"}}));
  EXPECT_EQ(r.fields, (std::vector<StoredRecord>{{"PCOD", "PRKD771"},
                                                 {"FNAM", "Ada"},
                                                 {"CITY", city},
                                                 {"EMPT", ""},
                                                 {"LONG", std::string(255, 'l')}}));
  EXPECT_EQ(r.reply, ExpectedReply("Ada", city));
  EXPECT_EQ(r.replyScript, "test.reply");
  EXPECT_EQ(r.outcome, "completed");
  EXPECT_EQ(r.receivedUtc.size(), 20u);
  EXPECT_EQ(r.receivedUtc.back(), 'Z');
  EXPECT_EQ(stored[1].product, "");
  EXPECT_EQ(stored[1].fields, (std::vector<StoredRecord>{{"FNAM", "Grace"}}));
  EXPECT_EQ(stored[1].reply, "");
}

// A reply promises the caller that its registration is kept: the store's
// write-ahead log is synced after the registration went into it and before
// the reply leaves. The service runs with SyncLog (LD_PRELOAD), which logs
// each write and sync of the store's files and each packet sent.
TEST_F(ServiceTest, TheRegistrationIsOnDiskBeforeItsReplyLeaves) {
  const std::string events = Temp("sync.log");
  const std::string wal =
      std::filesystem::canonical(Temp("")).string() + "/registrations.sqlite-wal";
  ServiceProcess service(Args(), {"LD_PRELOAD=" VELKO_SYNC_PRELOAD, "VELKO_SYNC_LOG=" + events,
                                  "VELKO_SYNC_WATCH=" + wal});
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  Call call(port);
  std::string reply, error;
  ASSERT_TRUE(call.Register(StandardPackets("Ada", "Bonn"), &reply, &error)) << error;
  // Its line is logged once the reply was sent (and the sending logged).
  EXPECT_NE(service.SessionLine(call.Peer()).find(": completed, "), std::string::npos);

  std::vector<std::string> lines;
  std::string shown;
  std::ifstream in(events);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    shown += "\n  " + std::to_string(lines.size()) + " " + line.substr(0, line.find('/')) +
             (line.find('/') == std::string::npos ? "" : "the store's log");
  }
  // The reply: a data packet, type 'D' (0x44) its eighth byte.
  auto isReply = [](const std::string& line) {
    return line.size() >= 21 && line.rfind("send 0100", 0) == 0 && line.substr(19, 2) == "44";
  };
  const auto sent = std::find_if(lines.begin(), lines.end(), isReply);
  ASSERT_TRUE(sent != lines.end()) << "no reply among what the service sent:" << shown;
  // The call begins with the start signal, the service's first packet.
  const auto began = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("send ", 0) == 0;
  });
  const auto written = std::find(std::make_reverse_iterator(sent),
                                 std::make_reverse_iterator(began), "write " + wal);
  ASSERT_TRUE(written != std::make_reverse_iterator(began))
      << "the registration never went into " << wal << " during the call:" << shown;
  EXPECT_TRUE(std::find(written.base(), sent, "sync " + wal) != sent)
      << "the reply left before the registration's write to the store's log was synced:" << shown;
}

TEST_F(ServiceTest, ACallOverTheModemEmulatorInAnswerModeIsTakenAndHungUp) {
  const std::string portFile = Temp("answer-port");
  velko::test::Emulator modem(
      {"--answer-tcp", "127.0.0.1:0", "--port-file", portFile, "--ring-ms", "1000"});
  ASSERT_FALSE(modem.Path().empty());
  int port = 0;
  for (int i = 0; i < 100 && port == 0; ++i) {
    std::ifstream(portFile) >> port;
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(port, 0);
  ServiceProcess service({"--serial", modem.Path(), "--store", store_, "--scripts", scripts_});
  ASSERT_TRUE(service.WaitForLog("answering calls on " + modem.Path(), 10000)) << service.Log();

  // Two calls one after the other: the line is hung up and answers again.
  for (const char* first : {"Ada", "Grace"}) {
    Call caller(port);
    std::string reply, error;
    ASSERT_TRUE(caller.Register(StandardPackets(first, "Bonn"), &reply, &error))
        << error << "\n"
        << service.Log() << modem.Log();
    EXPECT_EQ(reply, ExpectedReply(first, "Bonn"));
    // The service hangs up: the caller's line closes.
    EXPECT_TRUE(caller.ClosedWithin(5000));
  }
  ASSERT_TRUE(modem.WaitForLog("hang up"));
  const std::string log = modem.Log();
  EXPECT_NE(log.find("command ATA"), std::string::npos) << log;
  size_t answers = 0;
  for (size_t at = log.find("command ATA"); at != std::string::npos;
       at = log.find("command ATA", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 2u) << log;
  const auto stored = Stored(store_);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].peer, modem.Path());
  EXPECT_EQ(stored[1].fields[1].value, "Grace");
  EXPECT_EQ(stored[1].outcome, "completed");
}

namespace {

// A modem played on a pseudo-terminal by a thread: OK to each command, a
// ring once the line is set up, and NO CARRIER to ATA followed by another
// ring (two rings in all). It keeps the command lines it heard.
class NoCarrierModem {
 public:
  NoCarrierModem() {
    thread_ = std::thread([this] { Play(); });
  }
  ~NoCarrierModem() {
    stop_ = true;
    thread_.join();
  }
  const std::string& Path() const { return pty_.SlavePath(); }
  int Answers() const { return answers_; }
  std::string Heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  void Play() {
    std::string line;
    int rings = 0;
    while (!stop_) {
      pollfd p{pty_.Master(), POLLIN, 0};
      if (::poll(&p, 1, 10) != 1) continue;
      char c;
      if (!(p.revents & POLLIN) || ::read(pty_.Master(), &c, 1) != 1) {
        // The service has the terminal closed: look again soon.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (c != '\r') {
        line += c;
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_ += line + "\n";
      }
      const bool answer = line.find("ATA") != std::string::npos;
      if (answer) ++answers_;
      pty_.Send(answer ? "\r\nNO CARRIER\r\n" : "\r\nOK\r\n");
      if ((answer || line.find("ATE0V1S0=0") != std::string::npos) && rings < 2) {
        ++rings;
        pty_.Send("\r\nRING\r\n");
      }
      line.clear();
    }
  }

  velko::test::Pty pty_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answers_{0};
  std::mutex mutex_;
  std::string heard_;
};

}  // namespace

// NO CARRIER after ATA: no call came up. The answer ends at once (rather
// than at its 30 s wait for CONNECT) and the next ring is answered, on the
// modem as it was set up.
TEST_F(ServiceTest, NoCarrierAfterAtaEndsTheAnswerAndTheNextRingIsAnswered) {
  NoCarrierModem modem;
  ServiceProcess service({"--serial", modem.Path(), "--store", store_, "--scripts", scripts_});
  ASSERT_TRUE(service.WaitForLog("answering calls on " + modem.Path(), 10000)) << service.Log();
  const auto start = Clock::now();
  while (modem.Answers() < 2 && Clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(modem.Answers(), 2) << service.Log() << modem.Heard();
  EXPECT_TRUE(service.WaitForLog("session on " + modem.Path() + ": NO CARRIER after ATA", 3000))
      << service.Log();
  EXPECT_EQ(service.Log().find("no CONNECT after ATA"), std::string::npos) << service.Log();
  EXPECT_EQ(modem.Heard(), "ATZ\nATE0V1S0=0\nATA\nATA\n");
  EXPECT_TRUE(Stored(store_).empty());
}

TEST_F(ServiceTest, OneCallOnStandardInputThroughTheEmulatorsBridge) {
  velko::test::Emulator modem({"--bridge-exec", VELKO_SERVICE, "--bridge-arg", "--stdio",
                               "--bridge-arg", "--store", "--bridge-arg", store_, "--bridge-arg",
                               "--scripts", "--bridge-arg", scripts_});
  ASSERT_FALSE(modem.Path().empty());
  const int fd = ::open(modem.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  Call line = Call::Adopt(fd);
  ASSERT_TRUE(line.Send("ATE0\r"));
  ASSERT_TRUE(line.WaitFor("OK", 3000));
  ASSERT_TRUE(line.Send("ATDT5550199\r"));
  ASSERT_TRUE(line.WaitFor("CONNECT 2400\r\n", 5000)) << modem.Log();
  std::string reply, error;
  ASSERT_TRUE(line.Register(StandardPackets("Ada", "Graz"), &reply, &error)) << error;
  EXPECT_EQ(reply, ExpectedReply("Ada", "Graz"));
  ASSERT_TRUE(modem.WaitForLog("remote hung up", 5000)) << modem.Log();
  const auto stored = Stored(store_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].peer, "standard input");
  EXPECT_EQ(stored[0].outcome, "completed");
}

// --- bad input ------------------------------------------------------------

struct BadCaller {
  // Finds the peer address of this caller again after the call and names the row in a failure
  // message, so it must be unique.
  const char* name;
  // What the caller does once the start signal has come.
  void (*act)(Call& call);
  // Compared with everything between ": " and "; " in the log line, so it must be the full
  // outcome, including the last error in brackets where there is one.
  const char* logged;  // the outcome in the session's log line
};

// The 'N' is read before closing so that the service has judged the packet by then. The hang-up
// then ends the call, and the log still gives the packet's fault as the last error.
void SendThenHangUp(Call& call, const std::string& bytes) {
  call.Send(bytes);
  call.ReadPacket(8000);  // the service's 'N'
  call.Close();
}

const BadCaller kBadCallers[] = {
    {"BadStartBytes",
     [](Call& c) {
       // The length 10 is passed because the bytes include zeros. The literal is broken before "D"
       // because D is a hex digit and would be taken into \x01.
       SendThenHangUp(c, std::string("\x02\x00\x00\x00\x00\x02\x01"
                                     "D\x00\x45",
                                     10));
     },
     "aborted at the record type: the caller hung up (last: bad header: it does not start "
     "with 01 00)"},
    {"LengthAboveTheBound",
     [](Call& c) {
       // The four bytes after 01 00 are the length, 00 01 00 01 = 65537, one above the bound. No
       // payload follows, so the refusal has to come from the header alone.
       SendThenHangUp(c, std::string("\x01\x00\x00\x01\x00\x01\x01"
                                     "D",
                                     8));
     },
     "aborted at the record type: the caller hung up (last: bad header: length field 65537 "
     "above 65536)"},
    {"ChecksumOffByOne",
     [](Call& c) {
       // A sound packet whose last byte, part of the checksum, is raised by one. The cast lets 255
       // wrap to 0, which is still a mismatch.
       std::string p = WirePacket('D', RecordRun({{"TYPE", "Register"}}));
       p.back() = static_cast<char>(p.back() + 1);
       SendThenHangUp(c, p);
     },
     "aborted at the record type: the caller hung up (last: invalid packet: checksum mismatch)"},
    // The record type may come without its end record; the fields may not.
    {"FieldsWithoutEndRecord",
     [](Call& c) {
       c.SendUntilTaken(WirePacket('D', std::string("TYPE:Register\0", 14)));
       c.SendUntilTaken(WirePacket('D', std::string("FNAM:Ada\0", 9)));
     },
     "refused the product information or the fields: its record run has no end record"},
    {"NoTypeRecord",
     [](Call& c) {
       // The packet itself is valid, so it is taken with a 'Y' first and refused afterwards for
       // what it holds.
       c.SendUntilTaken(WirePacket('D', RecordRun({{"FNAM", "Ada"}})));
     },
     "refused the record type: the record type packet does not start with a TYPE record"},
    {"ValueWithoutItsZero",
     [](Call& c) {
       c.SendUntilTaken(WirePacket('D', RecordRun({{"TYPE", "Register"}})));
       // 300 bytes with no closing zero. Positions in these messages count from the start of the
       // packet, whose header takes 8 bytes, so the first record is at byte 8.
       c.SendUntilTaken(WirePacket('D', "FNAM:" + std::string(300, 'x')));
     },
     "refused the product information or the fields: the record at byte 8 has a value longer "
     "than 255 bytes"},
    // Damage the checksum cannot see: two errors that cancel leave a valid
    // packet, which the exchange takes; the intake refuses it.
    {"UnprintableTagPastTheChecksum",
     [](Call& c) {
       // The type has to be taken first for the call to reach the fields. The bad record is at
       // byte 21: 8 for the header and 13 for PCOD, its colon, seven characters and the zero.
       c.SendUntilTaken(WirePacket('D', RecordRun({{"TYPE", "Register"}})));
       // 'N' lost its 0x40 to a control byte, '1' gained it as 'q'.
       c.SendUntilTaken(WirePacket('D', RecordRun({{"PCOD", "PRKD77q"},
                                                   {"F\x0e"
                                                    "AM",
                                                    "Ada"}})));
     },
     "refused the product information or the fields: the record at byte 21 has a tag that is "
     "not four printable characters"},
    {"RepeatedTagPastTheChecksum",
     [](Call& c) {
       // L to F lowers the sum by 6 and F to L raises it by 6, so the checksum stays valid. The
       // first FNAM record takes 9 bytes, which puts the second at 8 + 9 = 17.
       c.SendUntilTaken(WirePacket('D', RecordRun({{"TYPE", "Register"}})));
       // LNAM became FNAM, the 'F' of Fox an 'L'.
       c.SendUntilTaken(WirePacket('D', RecordRun({{"FNAM", "Ada"}, {"FNAM", "Lox"}})));
     },
     "refused the product information or the fields: the record at byte 17 repeats the tag "
     "FNAM"},
    {"EndRecordMovedPastTheChecksum",
     [](Call& c) {
       // A sum does not depend on the order of the bytes, so the swap goes unnoticed by the
       // checksum and has to be caught by the form of the end record.
       c.SendUntilTaken(WirePacket('D', RecordRun({{"TYPE", "Register"}})));
       // Two bytes of the end record swapped places: ZZZZ:\0:\0.
       c.SendUntilTaken(WirePacket('D', std::string("FNAM:Ada\0ZZZZ:\0:\0", 17)));
     },
     "refused the product information or the fields: the end record at byte 17 is neither "
     "ZZZZ:00 nor ZZZZ::00 00 closing the packet"},
    {"RecordTypePastTheChecksum",
     [](Call& c) {
       // "Register" with its last two letters swapped.
       c.SendUntilTaken(WirePacket('D', RecordRun({{"TYPE", "Registre"}})));
     },
     "refused the record type: the record type packet is not the one record TYPE with "
     "\"Register\" or \"Order\""},
    {"FloodOfNaks",
     [](Call& c) {
       // The service gives up after six bad packets, far fewer than 400; Send then fails and ends
       // the loop. The pauses spread the flood over at most about two seconds.
       for (int i = 0; i < 400 && c.Send(Nak()); ++i) {
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
       }
     },
     "aborted at the record type: no valid packet in six attempts (last: invalid packet: not a "
     "data packet)"},
    {"HangsUpMidPacket",
     [](Call& c) {
       c.SendUntilTaken(WirePacket('D', RecordRun({{"TYPE", "Register"}})));
       // Twelve bytes are the 8 of the header and 4 of the payload, so the service is left waiting
       // for the rest.
       c.Send(WirePacket('D', RecordRun({{"FNAM", "Ada"}})).substr(0, 12));
       // Gives the service time to start on the unfinished packet before the line closes.
       std::this_thread::sleep_for(std::chrono::milliseconds(300));
       c.Close();
     },
     "aborted at the product information or the fields: the caller hung up"},
};

TEST_F(ServiceTest, MalformedInputIsRefusedWithItsReasonWhileAnotherCallCompletes) {
  ServiceProcess service(Args());
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  std::vector<std::thread> callers;
  std::map<std::string, std::string> peers;
  std::vector<std::unique_ptr<Call>> calls;
  for (const BadCaller& bad : kBadCallers) {
    calls.push_back(std::make_unique<Call>(port));
    Call* call = calls.back().get();
    peers[bad.name] = call->Peer();
    callers.emplace_back([call, &bad] {
      if (call->ReadPacket() == Nak()) bad.act(*call);
    });
  }
  Call good(port);
  std::string reply, error;
  EXPECT_TRUE(good.Register(StandardPackets("Ada", "Bonn"), &reply, &error)) << error;
  for (auto& t : callers) t.join();
  for (const BadCaller& bad : kBadCallers) {
    const std::string line = service.SessionLine(peers[bad.name]);
    EXPECT_NE(line.find(std::string(": ") + bad.logged + "; "), std::string::npos)
        << bad.name << ": " << line;
  }
  EXPECT_NE(service.SessionLine(good.Peer()).find(": completed, registration 1 "),
            std::string::npos);
  const auto stored = Stored(store_);
  ASSERT_EQ(stored.size(), 1u) << "nothing of the bad calls is kept";
  EXPECT_EQ(stored[0].peer, good.Peer());
  // Every call is counted by how it ended, the bad ones by their step.
  std::string opened;
  auto store = velko::service::OpenStore(store_, velko::service::StoreOpen::kRead, &opened);
  ASSERT_TRUE(store) << opened;
  std::vector<velko::service::CallCount> counts;
  ASSERT_TRUE(store->CallCounts(&counts, &error)) << error;
  int64_t counted = 0, completed = 0;
  for (const auto& c : counts) {
    counted += c.calls;
    if (c.outcome == "completed") completed += c.calls;
    EXPECT_EQ(c.outcome.find(':'), std::string::npos) << c.outcome;
  }
  EXPECT_EQ(counted, static_cast<int64_t>(std::size(kBadCallers)) + 1);
  EXPECT_EQ(completed, 1);
}

// The record type packet in every form a wizard in the field may send: the
// one record alone, as the record writes itself into the packet, or closed
// by the short or the long end record. Each registers and is stored; any
// other form is answered 'N' each time it comes, never 'Y', and the log
// says why it was refused. The calls run at once.
TEST_F(ServiceTest, EveryRecordTypeFormAWizardSendsRegistersAndNoOtherIsAcknowledged) {
  const std::string end6("ZZZZ:\0", 6), end8("ZZZZ::\0\0", 8);
  const std::string reg("TYPE:Register\0", 14), order("TYPE:Order\0", 11);
  struct Form {
    const char* name;  // also the caller's first name
    std::string payload;
    const char* type;     // taken as
    const char* refused;  // or refused, logged so
  };
  const Form forms[] = {
      {"RegisterAlone", reg, "Register", nullptr},
      {"RegisterShortEnd", reg + end6, "Register", nullptr},
      {"RegisterLongEnd", reg + end8, "Register", nullptr},
      {"OrderAlone", order, "Order", nullptr},
      {"OrderShortEnd", order + end6, "Order", nullptr},
      {"OrderLongEnd", order + end8, "Order", nullptr},
      {"AloneMisspelt", std::string("TYPE:Regsiter\0", 14), nullptr,
       "the record type packet is not the one record TYPE with \"Register\" or \"Order\""},
      {"SecondRecordWithoutEnd", reg + std::string("FNAM:Ada\0", 9), nullptr,
       "its record run has no end record"},
      {"EndRecordCutShort", reg + "ZZZZ", nullptr,
       "the end record at byte 22 is neither ZZZZ:00 nor ZZZZ::00 00 closing the packet"},
  };
  ServiceProcess service(Args());
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  std::vector<std::unique_ptr<Call>> calls;
  std::vector<std::string> results(std::size(forms));
  std::vector<std::vector<std::string>> answers(std::size(forms));
  std::vector<std::thread> callers;
  for (size_t i = 0; i < std::size(forms); ++i) {
    calls.push_back(std::make_unique<Call>(port));
    callers.emplace_back([&, i, call = calls.back().get()] {
      const Form& form = forms[i];
      if (form.type) {
        std::string reply, error;
        if (!call->Register({form.payload, RecordRun({{"FNAM", form.name}})}, &reply, &error))
          results[i] = error;
        return;
      }
      if (call->ReadPacket() != Nak()) return;
      // The caller's six copies, as a wizard sends them.
      for (int copy = 0; copy < 6 && call->Send(WirePacket('D', form.payload, 2)); ++copy)
        answers[i].push_back(call->ReadPacket());
    });
  }
  for (auto& t : callers) t.join();
  for (size_t i = 0; i < std::size(forms); ++i) {
    const Form& form = forms[i];
    SCOPED_TRACE(form.name);
    const std::string line = service.SessionLine(calls[i]->Peer());
    if (form.type) {
      EXPECT_EQ(results[i], "");
      EXPECT_NE(line.find(std::string(": completed, registration ")), std::string::npos) << line;
      EXPECT_NE(line.find(std::string("type \"") + form.type + "\""), std::string::npos) << line;
    } else {
      EXPECT_EQ(answers[i], std::vector<std::string>(6, Nak())) << "never a 'Y'";
      EXPECT_NE(line.find(std::string(": refused the record type: ") + form.refused + "; "),
                std::string::npos)
          << line;
    }
  }
  const auto stored = Stored(store_);
  std::map<std::string, const Registration*> byName;
  for (const Registration& r : stored) {
    ASSERT_EQ(r.fields.size(), 1u);
    byName[r.fields[0].value] = &r;
  }
  EXPECT_EQ(stored.size(), 6u) << "nothing of the refused forms is kept";
  for (const Form& form : forms) {
    if (!form.type) continue;
    SCOPED_TRACE(form.name);
    ASSERT_EQ(byName.count(form.name), 1u);
    EXPECT_EQ(byName[form.name]->recordType, form.type);
    EXPECT_EQ(byName[form.name]->typeRecords, (std::vector<StoredRecord>{{"TYPE", form.type}}));
    EXPECT_EQ(byName[form.name]->outcome, "completed");
  }
}

// A field packet damaged past the checksum (a letter one higher, another
// one lower), then sent again as it was. Taking the first valid copy keeps
// the damage; two equal copies never do. With auto the service asks for
// two copies from the call's first sign of damage on (here a copy of the
// product information with a bad checksum), and takes first copies on a
// call that showed none; by default (confirm) the fields always wait for a
// copy alike.
TEST_F(ServiceTest, APacketIsTakenOnTwoEqualCopiesSoDamagePastTheChecksumIsNotKept) {
  const std::vector<std::string> packets = StandardPackets("Ann", "Bonn");
  std::string damaged = packets[2];
  const size_t at = damaged.find("Ann");
  damaged[at] = 'B';      // 'A' + 1
  damaged[at + 1] = 'm';  // 'n' - 1
  struct Case {
    const char* copies;  // nullptr: the default
    bool noisyBefore;    // the product information came once with a bad checksum
    const char* stored;
  };
  const Case cases[] = {{"1", true, "Bmn"},     {"2", false, "Ann"},     {"auto", true, "Ann"},
                        {"auto", false, "Bmn"}, {nullptr, false, "Ann"}, {nullptr, true, "Ann"}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.copies ? k.copies : "default") +
                 (k.noisyBefore ? ", damage before" : ", clean before"));
    const std::string store = Temp("copies" + std::to_string(++n) + ".sqlite");
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--store",
                                     store,      "--scripts",   scripts_};
    if (k.copies) args.insert(args.end(), {"--copies", k.copies});
    ServiceProcess service(args);
    const int port = service.Port();
    ASSERT_NE(port, 0) << service.Log();
    Call call(port);
    ASSERT_EQ(call.ReadPacket(), Nak());
    std::vector<std::vector<std::string>> copies = {{packets[0], packets[0]},
                                                    {packets[1], packets[1], packets[1]},
                                                    {damaged, packets[2], packets[2]}};
    int sequence = 1;
    for (size_t i = 0; i < copies.size(); ++i) {
      ++sequence;
      for (size_t j = 0; j < copies[i].size(); ++j) {
        std::string wire = WirePacket('D', copies[i][j], sequence);
        if (i == 1 && j == 0 && k.noisyBefore) wire.back() = static_cast<char>(wire.back() + 1);
        ASSERT_TRUE(call.Send(wire));
        if (call.ReadPacket() == Ack()) break;
      }
    }
    const std::string reply = call.ReadPacket();
    ASSERT_GT(reply.size(), 10u) << service.Log();
    ASSERT_TRUE(call.Send(Ack()));
    EXPECT_NE(service.SessionLine(call.Peer()).find(": completed, registration 1 "),
              std::string::npos);
    const auto stored = Stored(store);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].fields[1], (StoredRecord{"FNAM", k.stored}));
  }
}

// The 'Y' for the fields lost on the line: the caller sends the fields
// again while the service already waits for the answer to its reply.
TEST_F(ServiceTest, ACallerThatMissedTheLastYGetsItAgainThenTheReply) {
  ServiceProcess service(Args());
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  Call call(port);
  ASSERT_EQ(call.ReadPacket(), Nak());
  const std::vector<std::string> packets = StandardPackets("Ada", "Bonn");
  int sequence = 1;
  for (const std::string& payload : packets) {
    // Raises the number for each new packet, so the three go out as 2, 3 and 4.
    ASSERT_TRUE(call.SendUntilTaken(WirePacket('D', payload, ++sequence)));
  }
  // The reply came while the caller still waited for the 'Y' it missed:
  // it threw the reply away and sends the fields again.
  const std::string firstReply = call.ReadPacket();
  ASSERT_GT(firstReply.size(), 10u);
  // Sent with the number unchanged at 4, which marks it as a copy of the fields and not as a new
  // packet.
  ASSERT_TRUE(call.Send(WirePacket('D', packets[2], sequence)));
  EXPECT_EQ(call.ReadPacket(), Ack()) << "the copy is answered again";
  // Whole packets are compared, so the reply goes out again unchanged, framing included.
  EXPECT_EQ(call.ReadPacket(), firstReply) << "and the reply goes out again";
  ASSERT_TRUE(call.Send(Ack()));
  const std::string line = service.SessionLine(call.Peer());
  EXPECT_NE(line.find(": completed, registration 1 "), std::string::npos) << line;
  const auto stored = Stored(store_);
  // The second copy of the fields must not become a second registration.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].outcome, "completed");
}

TEST_F(ServiceTest, ACallerThatMissedTheStartSignalGetsItAgainAfterAQuietSpell) {
  // The wizard's status line can hold it up while the signal comes, and it
  // clears the line before it listens: it must not wait for the first
  // receive to time out. A caller held up twice gets a third signal; one
  // held up for seconds (several status texts) gets one still.
  ServiceProcess service(Args());
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  int registrations = 0;
  for (const int signals : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(signals) + " start signals missed");
    Call call(port);
    for (int i = 0; i < signals; ++i) {
      ASSERT_EQ(call.ReadPacket(), Nak());  // thrown away, as the tossing wizard does
    }
    const auto missed = Clock::now();
    std::string reply, error;
    ASSERT_TRUE(call.Register(StandardPackets("Ada", "Lyon"), &reply, &error)) << error << "\n"
                                                                               << service.Log();
    const auto again = Clock::now() - missed;
    // Not so soon that a caller that took the last one would meet it, and
    // soon enough that the wizard held up does not wait seconds for it.
    EXPECT_GE(again, std::chrono::milliseconds(600));
    EXPECT_LT(again, std::chrono::seconds(2)) << "a quiet spell of seconds";
    EXPECT_EQ(reply, ExpectedReply("Ada", "Lyon"));
    // The session's line comes once the outcome is stored.
    ++registrations;
    EXPECT_NE(service.SessionLine(call.Peer())
                  .find(": completed, registration " + std::to_string(registrations) + " "),
              std::string::npos)
        << service.Log();
    ASSERT_EQ(Stored(store_).size(), static_cast<size_t>(registrations));
    EXPECT_EQ(Stored(store_).back().outcome, "completed");
  }
}

// The wizard answers the signal with its first packet a tenth of a second
// after the signal came (its quiet poll); a caller that takes almost half a
// second still meets no second signal: the repeats end with its first byte, and
// the 'Y' for its packet is the next thing on the line. Every packet is
// taken on its first copy here, since an 'N' asking for a confirming copy
// is the same bytes as a start signal.
TEST_F(ServiceTest, TheStartSignalIsNotRepeatedToACallerThatAnswered) {
  ServiceProcess service(Args({"--copies", "1"}));
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  for (const int answerMs : {100, 400}) {
    SCOPED_TRACE("answered after " + std::to_string(answerMs) + " ms");
    Call call(port);
    ASSERT_EQ(call.ReadPacket(), Nak());
    std::this_thread::sleep_for(std::chrono::milliseconds(answerMs));
    const std::vector<std::string> packets = StandardPackets("Ada", "Graz");
    int sequence = 1;
    for (const std::string& payload : packets) {
      ASSERT_TRUE(call.Send(WirePacket('D', payload, ++sequence)));
      ASSERT_EQ(call.ReadPacket(), Ack());
    }
    const std::string reply = call.ReadPacket();
    EXPECT_EQ(velko::test::PayloadOf(reply), ExpectedReply("Ada", "Graz"));
    ASSERT_TRUE(call.Send(Ack()));
    EXPECT_TRUE(call.ClosedWithin(5000));
    EXPECT_NE(service.SessionLine(call.Peer()).find(": completed, "), std::string::npos);
  }
}

TEST_F(ServiceTest, TheTimeLimitCutsACallerThatNeverSpeaks) {
  // The limit is for the whole session, so it must end the call even though the waits for a packet
  // have not used up their attempts.
  ServiceProcess service(Args({"--session-seconds", "4"}));
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  const auto start = Clock::now();
  Call silent(port);
  ASSERT_EQ(silent.ReadPacket(), Nak());
  EXPECT_TRUE(silent.ClosedWithin(10000));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
  // The clock starts before the call connects, so the four seconds can hardly look shorter; 100 ms
  // are left for rounding.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(3900));
  EXPECT_NE(service.SessionLine(silent.Peer())
                .find(": aborted at the record type: the session's time limit ran out; "),
            std::string::npos)
      << service.Log();
  // The store is there although nothing was registered, since Stored fails on a missing one: the
  // service creates it when it starts.
  EXPECT_TRUE(Stored(store_).empty());
}

// --- many calls, limits, stopping ------------------------------------------

TEST_F(ServiceTest, FiftyCallsAtOnceAreAllStored) {
  // The limit of 64 is above the 50 calls, so none may be refused for want of a session.
  ServiceProcess service(Args({"--max-sessions", "64"}));
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  constexpr int kCalls = 50;
  std::vector<std::thread> callers;
  std::atomic<int> completed{0};
  for (int i = 0; i < kCalls; ++i) {
    // The number is copied because the loop changes it while the threads run. The other variables
    // are shared by reference, which holds because the threads are joined before they go out of
    // scope.
    callers.emplace_back([&, i] {
      Call call(port);
      std::string reply, error;
      // Each caller has its own name, so comparing the reply also shows that no caller was sent
      // the answer meant for another.
      const std::string first = "caller " + std::to_string(i);
      if (call.Register(StandardPackets(first, "Bonn"), &reply, &error) &&
          reply == ExpectedReply(first, "Bonn")) {
        ++completed;
      } else {
        ADD_FAILURE() << first << ": " << error;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(completed, kCalls);
  // The outcome is stored once the service has the caller's 'Y'.
  EXPECT_TRUE(service.WaitForCount(": completed, registration ", kCalls, 10000)) << service.Log();
  const auto stored = Stored(store_);
  ASSERT_EQ(stored.size(), static_cast<size_t>(kCalls));
  // Fifty entries with fifty different names means that none was lost and none stored twice; the
  // number of entries alone would not show that.
  std::set<std::string> names;
  for (const Registration& r : stored) {
    EXPECT_EQ(r.outcome, "completed");
    ASSERT_EQ(r.fields.size(), 3u);
    names.insert(r.fields[1].value);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kCalls));
}

TEST_F(ServiceTest, ACallBeyondTheLimitIsRefusedAtOnce) {
  ServiceProcess service(Args({"--max-sessions", "1"}));
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  Call first(port);
  ASSERT_EQ(first.ReadPacket(), Nak());
  Call second(port);
  const auto start = Clock::now();
  EXPECT_TRUE(second.ClosedWithin(3000));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(service.WaitForLog(
      "refused a call from " + second.Peer() + ": the most sessions at once (1) are running",
      3000));
  // The first call goes on undisturbed.
  std::string reply, error;
  std::vector<std::string> packets = StandardPackets("Ada", "Bonn");
  for (const auto& p : packets) {
    ASSERT_TRUE(first.SendUntilTaken(WirePacket('D', p)));
  }
  EXPECT_EQ(velko::test::PayloadOf(first.ReadPacket()), ExpectedReply("Ada", "Bonn"));
  first.Send(Ack());
  EXPECT_NE(service.SessionLine(first.Peer()).find(": completed, "), std::string::npos);
}

TEST_F(ServiceTest, SigkillInTheMiddleOfARegistrationLeavesNoTraceOfIt) {
  {
    ServiceProcess service(Args());
    const int port = service.Port();
    ASSERT_NE(port, 0) << service.Log();
    std::vector<std::thread> earlier;
    for (const char* first : {"Ada", "Grace", "Hedy"}) {
      earlier.emplace_back([port, first] {
        Call call(port);
        std::string reply, error;
        EXPECT_TRUE(call.Register(StandardPackets(first, "Bonn"), &reply, &error)) << error;
      });
    }
    for (auto& t : earlier) t.join();
    // A caller is done when it has sent its last 'Y', but the outcome is stored after that.
    // Killing the service earlier could leave one of the three without "completed".
    ASSERT_TRUE(service.WaitForCount(": completed, registration ", 3, 5000)) << service.Log();

    // The fourth caller has sent its type and product information and is
    // half way through its fields when the service is killed.
    Call call(port);
    ASSERT_EQ(call.ReadPacket(), Nak());
    const auto packets = StandardPackets("Killed", "Bonn");
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(call.SendUntilTaken(WirePacket('D', packets[i])));
    }
    const std::string fields = WirePacket('D', packets[2]);
    // The half packet gets time to arrive, so the kill comes while the service is reading the
    // fields.
    call.Send(fields.substr(0, fields.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    service.Signal(SIGKILL);
    // Being ended by a signal is reported as in a shell: 128 + 9 = 137.
    EXPECT_EQ(service.Wait(5000), 128 + SIGKILL);
  }

  sqlite3* db = nullptr;
  // SQLite is used directly here, because the test looks at the file's integrity and at rows in
  // both tables, which a list of registrations would not show.
  ASSERT_EQ(sqlite3_open(store_.c_str(), &db), SQLITE_OK);
  // Gives the first column of the first row, or "(none)" when there is no row or the statement
  // cannot be prepared, so a bad statement fails its check. The text is copied before finalize,
  // which frees it.
  auto single = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    std::string value = sqlite3_step(st) == SQLITE_ROW
                            ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                            : "(none)";
    sqlite3_finalize(st);
    return value;
  };
  EXPECT_EQ(single("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(single("SELECT count(*) FROM registrations"), "3");
  // Three calls of seven records each. The type and product records of the killed call would have
  // raised this to 25 had they been written as they came in.
  EXPECT_EQ(single("SELECT count(*) FROM records"), "21");
  // The cast is needed because SQLite never treats a text as equal to a blob; without it the count
  // would be 0 whatever the table held.
  EXPECT_EQ(single("SELECT count(*) FROM records WHERE value = CAST('Killed' AS BLOB)"), "0");
  EXPECT_EQ(single("SELECT count(*) FROM registrations WHERE outcome <> 'completed'"), "0");
  sqlite3_close(db);

  // The service starts again on the store and goes on counting.
  ServiceProcess again(Args());
  const int port = again.Port();
  ASSERT_NE(port, 0) << again.Log();
  Call call(port);
  std::string reply, error;
  ASSERT_TRUE(call.Register(StandardPackets("Lise", "Wien"), &reply, &error)) << error;
  const auto stored = Stored(store_);
  ASSERT_EQ(stored.size(), 4u);
  // The next number is 4, so the killed call did not use one.
  EXPECT_EQ(stored[3].id, 4);
  EXPECT_EQ(stored[3].fields[1].value, "Lise");
}

TEST_F(ServiceTest, SigtermLetsTheRunningCallFinishThenExitsZero) {
  ServiceProcess service(Args());
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  Call call(port);
  ASSERT_EQ(call.ReadPacket(), Nak());
  const auto packets = StandardPackets("Ada", "Bonn");
  ASSERT_TRUE(call.SendUntilTaken(WirePacket('D', packets[0])));
  service.Signal(SIGTERM);
  ASSERT_TRUE(service.WaitForLog("waiting up to 30 s for 1 running sessions", 3000))
      << service.Log();
  // No new calls once stopping.
  Call late(port);
  EXPECT_FALSE(late.Connected() && late.ReadPacket(3000) == Nak());
  for (int i = 1; i < 3; ++i) {
    ASSERT_TRUE(call.SendUntilTaken(WirePacket('D', packets[i])));
  }
  EXPECT_EQ(velko::test::PayloadOf(call.ReadPacket()), ExpectedReply("Ada", "Bonn"));
  call.Send(Ack());
  EXPECT_EQ(service.Wait(5000), 0) << service.Log();
  EXPECT_NE(service.Log().find(": completed, registration 1 "), std::string::npos);
  EXPECT_NE(service.Log().find("velko-service: stopped\n"), std::string::npos);
}

TEST_F(ServiceTest, SigtermCutsACallThatOutlastsTheDrain) {
  // The silent caller would outlast this one second by far, so it is the drain that has to end the
  // call.
  ServiceProcess service(Args({"--drain-seconds", "1"}));
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  Call silent(port);
  ASSERT_EQ(silent.ReadPacket(), Nak());
  const auto start = Clock::now();
  service.Signal(SIGTERM);
  // Cutting a call at the end of the drain still counts as an orderly stop, so the status is 0.
  EXPECT_EQ(service.Wait(5000), 0) << service.Log();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(service.SessionLine(silent.Peer())
                .find(": aborted at the record type: the service is stopping; "),
            std::string::npos)
      << service.Log();
}

// --- starting -------------------------------------------------------------

TEST_F(ServiceTest, AScriptWithAnErrorKeepsTheServiceFromStarting) {
  const std::string dir = Temp("broken-scripts");
  ::mkdir(dir.c_str(), 0700);
  // The fault is in the last line, after a good command. "ADED TEL2 1 2 3" has 15 characters, so
  // the missing number is reported at column 16.
  WriteFile(dir + "/broken.reply", "# fine so far\nSETF FNAM \"x\"\nADED TEL2 1 2 3\n");
  ServiceProcess service({"--listen", "127.0.0.1:0", "--store", store_, "--scripts", dir});
  // Status 1 is for a service that could not start with its setup; a wrong option or setting gives
  // 2.
  EXPECT_EQ(service.Wait(5000), 1);
  EXPECT_NE(service.Log().find("velko-service: " + dir +
                               "/broken.reply:3:16: ADED takes 5 integers, 3 given\n"),
            std::string::npos)
      << service.Log();
  // The scripts are read before the port is opened, so no caller can reach a service that has no
  // usable replies.
  EXPECT_EQ(service.Log().find("listening"), std::string::npos);
}

TEST_F(ServiceTest, EveryOptionIsAlsoASettingAndHelpListsThem) {
  const std::string settings = Temp("velko.conf");
  WriteFile(settings, "Service.Listen=127.0.0.1:0\nService.Store=sqlite:" + store_ +
                          "\nService.Scripts=" + scripts_ + "\nService.MaxSessions=1\n");
  ServiceProcess service({}, {"VELKO_SETTINGS=" + settings});
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  EXPECT_NE(service.Log().find("registrations kept in SQLite " + store_), std::string::npos);
  // Where each came from, the settings file named.
  for (const auto& [what, setting] :
       {std::pair{"scripts", "Service.Scripts"}, std::pair{"store", "Service.Store"},
        std::pair{"listen", "Service.Listen"}}) {
    EXPECT_NE(service.Log().find(std::string("velko-service: ") + what +
                                 " from the settings file " + settings + " (" + setting + ")\n"),
              std::string::npos)
        << service.Log();
  }
  Call first(port);
  ASSERT_EQ(first.ReadPacket(), Nak());
  Call second(port);
  EXPECT_TRUE(second.ClosedWithin(3000)) << "Service.MaxSessions=1 refuses the second call";

  // Without --store and --scripts: the default store and the shipped scripts.
  ServiceProcess defaults({"--listen", "127.0.0.1:0"});
  ASSERT_NE(defaults.Port(), 0) << defaults.Log();
  EXPECT_NE(defaults.Log().find("registrations kept in SQLite " +
                                std::string(std::getenv("XDG_DATA_HOME")) +
                                "/Ravencroft/registrations.sqlite\n"),
            std::string::npos)
      << defaults.Log();
  EXPECT_NE(defaults.Log().find("velko-service: 3 reply scripts from "), std::string::npos);
  EXPECT_NE(velko::test::Messages(defaults.Log())
                .find("velko-service: scripts from the built-in default\n"
                      "velko-service: store from the built-in default\n"
                      "velko-service: listen from the command line (--listen)\n"),
            std::string::npos)
      << defaults.Log();

  ServiceProcess help({"--help"}, {}, true);
  EXPECT_EQ(help.Wait(5000), 0);
  for (const char* option :
       {"--listen HOST:PORT", "--serial DEVICE", "--stdio", "--store FILE|URL", "--scripts DIR",
        "--max-sessions N", "--max-per-address N", "--session-seconds N", "--drain-seconds N",
        "--copies 1|2|auto", "Service.Listen", "Service.MaxPerAddress", "Service.DrainSeconds",
        "Service.Copies", "an option on the command line wins over its setting"}) {
    EXPECT_NE(help.Log().find(option), std::string::npos) << option;
  }
  ServiceProcess bad({"--max-sessions", "0"});
  EXPECT_EQ(bad.Wait(5000), 2);
  EXPECT_NE(bad.Log().find("--max-sessions needs a whole number from 1"), std::string::npos);
  ServiceProcess badCopies({"--copies", "3"});
  EXPECT_EQ(badCopies.Wait(5000), 2);
  EXPECT_NE(badCopies.Log().find("--copies needs 1, 2, auto or confirm"), std::string::npos)
      << badCopies.Log();
  WriteFile(settings, "Service.Copies=0\n");
  ServiceProcess badCopiesSetting({}, {"VELKO_SETTINGS=" + settings});
  EXPECT_EQ(badCopiesSetting.Wait(5000), 2);
  EXPECT_NE(badCopiesSetting.Log().find("the setting Service.Copies must be 1, 2, auto or confirm"),
            std::string::npos);
  WriteFile(settings, "Service.SessionSeconds=soon\n");
  ServiceProcess badSetting({}, {"VELKO_SETTINGS=" + settings});
  EXPECT_EQ(badSetting.Wait(5000), 2);
  EXPECT_NE(badSetting.Log().find("the setting Service.SessionSeconds must be a whole number"),
            std::string::npos);
}

}  // namespace
