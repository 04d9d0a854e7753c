// Registrations by mail through the real velko-service: the wizard's own
// e-mail, sent by msmtp to a loopback SMTP server and handed to the
// service by LMTP as a mail system would; bad mail answered with its code
// and kept aside; a Maildir and an mbox file; and every registration
// counted once, whichever ways its copies came.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channels/EmailRegistration.h"
#include "formats/PacketBuffer.h"
#include "formats/ProductProfile.h"
#include "platform/net/Net.h"
#include "platform/settings/Settings.h"
#include "platform/ui/Ui.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"
#include "tests/support/ServiceSupport.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/StoredRegistrations.h"

using namespace velko::channels;

using namespace velko::formats;

using velko::service::KeptAside;
using velko::service::Registration;
using velko::service::StoredRecord;
using velko::test::Call;
using velko::test::RecordRun;
using velko::test::ServiceProcess;
using velko::test::Stored;
namespace fs = std::filesystem;

namespace {

std::string Temp(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

// An LMTP client, as a mail system's delivery agent talks to the service.
class LmtpClient {
 public:
  explicit LmtpClient(int fd) : fd_(fd) {}
  ~LmtpClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  // The server's reply: every line up to one whose code stands before a
  // blank.
  std::string Reply(int ms = 10000) {
    std::string reply;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      const std::size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        const std::string line = buffer_.substr(0, lf + 1);
        buffer_.erase(0, lf + 1);
        reply += line;
        if (line.size() > 3 && line[3] == ' ') return reply;
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      char buf[4096];
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r <= 0) break;
      buffer_.append(buf, static_cast<std::size_t>(r));
    }
    return reply;
  }
  void Send(const std::string& text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  std::string Command(const std::string& line) {
    Send(line + "\r\n");
    return Reply();
  }
  // A whole delivery: its replies after DATA, one per recipient, joined.
  std::string Deliver(const std::string& from, const std::vector<std::string>& to,
                      const std::string& message) {
    std::string replies;
    EXPECT_EQ(Command("MAIL FROM:<" + from + ">").substr(0, 3), "250");
    for (const std::string& r : to) EXPECT_EQ(Command("RCPT TO:<" + r + ">").substr(0, 3), "250");
    EXPECT_EQ(Command("DATA").substr(0, 3), "354");
    std::string data;
    std::size_t start = 0;
    while (start < message.size()) {
      std::size_t end = message.find('\n', start);
      end = end == std::string::npos ? message.size() : end + 1;
      std::string line = message.substr(start, end - start);
      if (!line.empty() && line[0] == '.') line.insert(0, 1, '.');
      data += line;
      start = end;
    }
    if (!data.empty() && data.back() != '\n') data += "\r\n";
    Send(data + ".\r\n");
    for (std::size_t i = 0; i < to.size(); ++i) replies += Reply();
    return replies;
  }

 private:
  int fd_;
  std::string buffer_;
};

const std::string kBlock =
    ">BeginFields\n"
    "MFGR:NDRW\nPROD:KVRA\nVERS:0305\nVRST:0100\nPRNM:Stonewarden Special Edition\n"
    "RgVr:W80521\nBlVr:W80612\nPCOD:PRKD771\nFNAM:Ann\nLNAM:Smith\nCITY:Bonn\n"
    ">EndFields\n";

// A mail of the buyer's own with the block as its body.
std::string Mail(const std::string& id, const std::string& body = kBlock,
                 const std::string& from = "ann@example.org") {
  return "From: Ann <" + from +
         ">\r\nTo: register@lumbervale.example\r\n"
         "Subject: Smith KVRA Registration\r\nMessage-ID: <" +
         id + ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// The same registration as the wizard's modem session sends it.
std::vector<std::string> ModemPackets(const std::string& city = "Bonn") {
  return {RecordRun({{"TYPE", "Register"}}),
          RecordRun({{"MFGR", "NDRW"},
                     {"PROD", "KVRA"},
                     {"VERS", "0305"},
                     {"VRST", "0100"},
                     {"PRNM", "Stonewarden Special Edition"},
                     {"RgVr", "W80521"},
                     {"BlVr", "W80612"},
                     {"mFNM", "Lumbervale"}}),
          RecordRun({{"PCOD", "PRKD771"}, {"FNAM", "Ann"}, {"LNAM", "Smith"}, {"CITY", city}})};
}

std::vector<KeptAside> KeptAsideIn(const std::string& address) {
  std::vector<KeptAside> kept;
  std::string error;
  auto store = velko::service::OpenStore(address, velko::service::StoreOpen::kRead, &error);
  EXPECT_TRUE(store) << error;
  if (!store) return kept;
  EXPECT_TRUE(store->ForEachKeptAside(
      true,
      [&](const KeptAside& m) {
        kept.push_back(m);
        return true;
      },
      &error))
      << error;
  return kept;
}

class MailServiceTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    folder_ = Temp("mail-service");
    fs::create_directories(folder_ + "/scripts");
    store_ = "sqlite:" + folder_ + "/registrations.sqlite";
    // A socket's path holds at most 107 bytes: the case's own folder is
    // too deep for it.
    char shortFolder[] = "/tmp/velko-lmtp-XXXXXX";
    ASSERT_NE(::mkdtemp(shortFolder), nullptr);
    socketFolder_ = shortFolder;
    socket_ = socketFolder_ + "/lmtp";
  }
  void TearDown() override {
    std::error_code ec;
    if (!socketFolder_.empty()) fs::remove_all(socketFolder_, ec);
  }
  std::vector<std::string> Args(std::vector<std::string> more) {
    std::vector<std::string> a = {"--store", store_, "--scripts", folder_ + "/scripts"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // The loopback LMTP address the service logged.
  static std::string LmtpPort(const ServiceProcess& service) {
    const std::string marker = "mail by LMTP on 127.0.0.1:";
    if (!service.WaitForLog(marker, 10000)) return "";
    const std::string log = service.Log();
    return log.substr(log.find(marker) + marker.size(),
                      log.find('\n', log.find(marker)) - log.find(marker) - marker.size());
  }
  std::unique_ptr<LmtpClient> Connect(const ServiceProcess& service) {
    std::string error;
    EXPECT_TRUE(service.WaitForLog("mail by LMTP on " + socket_, 10000)) << service.Log();
    auto client = std::make_unique<LmtpClient>(velko::net::ConnectLocal(socket_, &error));
    EXPECT_TRUE(client->Connected()) << error;
    if (!client->Connected()) return client;
    EXPECT_EQ(client->Reply(), "220 velko-service LMTP velko-service ready\r\n");
    EXPECT_EQ(client->Command("LHLO mx.example").substr(0, 4), "250-");
    return client;
  }

  std::string folder_, store_, socketFolder_, socket_;
};

TEST_F(MailServiceTest, TheWizardsMailThroughSmtpAndLmtpIsStoredWithItsChannelSenderAndId) {
  // The wizard's e-mail channel, through msmtp to the loopback SMTP server.
  velko::ui::EnsureApplication();
  velko::test::SmtpSink sink;
  ASSERT_TRUE(sink.Start(folder_ + "/smtp"));
  fs::create_directories(folder_ + "/msmtp");
  velko::settings::SetCurrent(velko::settings::Settings::Parse(
      "RegistrationEmailAddress=register@lumbervale.example\nMailFromAddress=ann@example.org\n"
      "MailProgram=/usr/bin/msmtp\nMailProgramArguments=-C " +
      velko::test::WriteMsmtpConfig(folder_ + "/msmtp", sink.Port()) +
      "\nMailTimeoutSeconds=30\n"));
  FieldList store;
  store.Set("_EMR", "1");
  store.Set("FNAM", "Ann");
  store.Set("LNAM", "M\xc3\xbcller");
  store.Set("dlpr", "9,");
  store.Set("ADD1", "12:30 Main St: rear");
  store.Set("PCOD", "PRKD771");
  FieldList identity;
  StonewardenProfile().SetIdentityFields(identity);
  const auto profile = MakeProductPacket(identity);
  ASSERT_EQ(EmailRegistration(store, profile.get(), velko::ui::Window(), 0x63), 1);
  velko::settings::SetCurrent({});
  const auto sent = sink.Message(1);
  ASSERT_TRUE(sent);
  const std::vector<std::string> envelope = sink.Envelope(1);
  ASSERT_EQ(envelope.size(), 2u);
  const std::string messageId = velko::test::ParseMail(*sent).Header("Message-ID");

  // The mail system hands it over by LMTP, on the socket and on the port.
  ServiceProcess service(Args({"--lmtp", socket_, "--lmtp", "127.0.0.1:0"}));
  auto lmtp = Connect(service);
  ASSERT_TRUE(lmtp->Connected()) << service.Log();
  EXPECT_EQ(lmtp->Deliver(envelope[0], {envelope[1]}, *sent),
            "250 2.0.0 stored as registration 1\r\n")
      << service.Log();
  EXPECT_EQ(lmtp->Command("QUIT"), "221 2.0.0 velko-service closing\r\n");
  const std::string port = LmtpPort(service);
  ASSERT_FALSE(port.empty()) << service.Log();
  std::string error;
  LmtpClient overTcp(velko::net::ConnectLoopback(std::atoi(port.c_str()), 5000, &error));
  ASSERT_TRUE(overTcp.Connected()) << error;
  overTcp.Reply();
  overTcp.Command("LHLO mx.example");
  EXPECT_EQ(overTcp.Deliver(envelope[0], {envelope[1], "copy@lumbervale.example"}, *sent),
            "250 2.0.0 stored before as registration 1\r\n"
            "250 2.0.0 stored before as registration 1\r\n");

  const auto all = Stored(store_);
  ASSERT_EQ(all.size(), 1u);
  const Registration& r = all[0];
  EXPECT_EQ(r.channel, "e-mail");
  EXPECT_EQ(r.sender, "ann@example.org");
  EXPECT_EQ("<" + r.messageId + ">", messageId);
  EXPECT_EQ(r.peer, "LMTP " + socket_);
  EXPECT_EQ(r.recordType, "Register");
  EXPECT_EQ(r.product, "KVRA");
  EXPECT_EQ(r.productRecords.size(), 7u);  // the profile's records but mFNM
  EXPECT_EQ(r.fields, (std::vector<StoredRecord>{{"FNAM", "Ann"},
                                                 {"LNAM", "M\xc3\xbcller"},
                                                 {"ADD1", "12:30 Main St: rear"},
                                                 {"PCOD", "PRKD771"}}));
  const auto list = velko::test::RunTool(VELKO_TOOL, {"registrations", "--store", store_, "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("1  " + r.receivedUtc +
                          "  e-mail from ann@example.org  Register  KVRA  Ann M\xc3\xbcller  "
                          "received\n"),
            std::string::npos)
      << list.out;
}

TEST_F(MailServiceTest, BadMailIsAnsweredWithItsCodeAndKeptAsideWithItsReason) {
  ServiceProcess service(Args({"--lmtp", socket_}));
  auto lmtp = Connect(service);
  ASSERT_TRUE(lmtp->Connected());
  struct Case {
    std::string message;
    std::string reply;
    const char* reason;
  };
  const std::string tagTwice =
      kBlock.substr(0, kBlock.find(">EndFields")) + "FNAM:Bob\n>EndFields\n";
  const Case cases[] = {
      {Mail("spam@x", "Cheap watches!\r\n"),
       "550 5.6.0 no registration taken (it is no registration: no >BeginFields block in it); "
       "kept aside as message 1\r\n",
       "no >BeginFields"},
      {Mail("tag@x", tagTwice),
       "550 5.6.0 no registration taken (its field block breaks the rules of a registration: "
       "line 12 repeats the tag FNAM); kept aside as message 2\r\n",
       "repeats the tag FNAM"},
      {Mail("big@x", std::string(17 * 1024 * 1024, 'a')),
       "552 5.3.4 larger than the intake takes; kept aside as message 3\r\n",
       "larger than the intake takes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lmtp->Deliver("buyer@example.org", {"register@lumbervale.example"}, c.message),
              c.reply);
  }
  // The conversation goes on after each refusal.
  EXPECT_EQ(lmtp->Deliver("buyer@example.org", {"register@lumbervale.example"}, Mail("ok@x")),
            "250 2.0.0 stored as registration 1\r\n");
  const auto kept = KeptAsideIn(store_);
  ASSERT_EQ(kept.size(), 3u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_NE(kept[i].reason.find(cases[i].reason), std::string::npos) << kept[i].reason;
    EXPECT_EQ(kept[i].source, "LMTP " + socket_);
  }
  EXPECT_EQ(kept[0].raw, cases[0].message);
  EXPECT_EQ(kept[0].sender, "ann@example.org");
  EXPECT_EQ(kept[0].messageId, "spam@x");
  EXPECT_EQ(kept[2].sender, "buyer@example.org");  // unread: the envelope's sender
  EXPECT_LE(kept[2].raw.size(), 4096u);
  const auto tool =
      velko::test::RunTool(VELKO_TOOL, {"registrations", "--store", store_, "kept-aside"});
  EXPECT_NE(tool.out.find("2  "), std::string::npos) << tool.out;
  EXPECT_NE(tool.out.find("repeats the tag FNAM"), std::string::npos) << tool.out;
}

// Counted once, for each way the copies came: a call retried after the
// wizard said "Connection failed" though the service had stored it, a call
// and a mail, two mails. A copy is stored linked to the first and shown
// so; a registration outside the window, or of another buyer, counts.
TEST_F(MailServiceTest, ARegistrationIsCountedOnceWhicheverWaysItsCopiesCame) {
  ServiceProcess service(
      Args({"--listen", "127.0.0.1:0", "--lmtp", socket_, "--duplicate-window-days", "7"}));
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  std::string reply, error;
  Call first(port);
  ASSERT_TRUE(first.Register(ModemPackets(), &reply, &error)) << error;
  Call retry(port);  // modem + modem
  ASSERT_TRUE(retry.Register(ModemPackets(), &reply, &error)) << error;
  EXPECT_NE(service.SessionLine(retry.Peer()).find("a copy of registration 1"), std::string::npos)
      << service.Log();
  auto lmtp = Connect(service);
  ASSERT_TRUE(lmtp->Connected());
  // modem + mail
  EXPECT_EQ(lmtp->Deliver("a@b", {"register@lumbervale.example"}, Mail("m1@x")),
            "250 2.0.0 stored as registration 3, a copy of registration 1\r\n");
  // another buyer, by mail, then the same by mail again: mail + mail
  const std::string other = kBlock.substr(0, kBlock.find("CITY:")) + "CITY:Graz\n>EndFields\n";
  EXPECT_EQ(lmtp->Deliver("a@b", {"register@lumbervale.example"}, Mail("m2@x", other)),
            "250 2.0.0 stored as registration 4\r\n");
  EXPECT_EQ(lmtp->Deliver("a@b", {"register@lumbervale.example"}, Mail("m3@x", other)),
            "250 2.0.0 stored as registration 5, a copy of registration 4\r\n");

  const auto all = Stored(store_);
  ASSERT_EQ(all.size(), 5u);
  const int64_t links[] = {0, 1, 1, 0, 4};
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].duplicateOf, links[i]) << i;
  EXPECT_EQ(all[1].fields, all[0].fields) << "a copy is kept whole";
  const auto list = velko::test::RunTool(VELKO_TOOL, {"registrations", "--store", store_, "list"});
  EXPECT_NE(list.out.find("  completed  copy of 1\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  received  copy of 4\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.err, "2 registrations, and 3 copies linked to the first of theirs\n");
  const auto shown =
      velko::test::RunTool(VELKO_TOOL, {"registrations", "--store", store_, "show", "3"});
  EXPECT_NE(shown.out.find("channel: e-mail\nsender: ann@example.org\nmessage id: m1@x\n"
                           "copy of: registration 1 (counted there, not here)\n"),
            std::string::npos)
      << shown.out;
}

TEST_F(MailServiceTest, AWindowOfNoDaysLinksOnlyCopiesOfTheSameSecond) {
  // The window is the maker's: with 0 a copy a second later counts alone.
  ServiceProcess service(Args({"--lmtp", socket_, "--duplicate-window-days", "0"}));
  auto lmtp = Connect(service);
  ASSERT_TRUE(lmtp->Connected());
  EXPECT_EQ(lmtp->Deliver("a@b", {"r@l"}, Mail("w1@x")), "250 2.0.0 stored as registration 1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(lmtp->Deliver("a@b", {"r@l"}, Mail("w2@x")), "250 2.0.0 stored as registration 2\r\n");
}

// A Maildir: stored ones into cur/ seen, refused ones into .Refused, and a
// message the store already holds (a crash after storing, before the
// move) moved on without a second registration.
TEST_F(MailServiceTest, AMaildirIsEmptiedIntoCurAndRefusedWithEveryMessageKeptOnce) {
  const std::string maildir = folder_ + "/Maildir";
  for (const char* sub : {"/new", "/cur", "/tmp"}) fs::create_directories(maildir + sub);
  velko::test::WriteFile(maildir + "/new/1.a.host", Mail("d1@x"));
  velko::test::WriteFile(maildir + "/new/2.b.host", Mail("d2@x", "Hello\n"));
  {
    ServiceProcess once(Args({"--mbox", "/dev/null"}));  // makes the store
    once.Wait(10000);
  }
  {
    std::string error;
    auto store = velko::service::OpenStore(store_, velko::service::StoreOpen::kExisting, &error);
    ASSERT_TRUE(store) << error;
    Registration before;
    before.receivedUtc = "2024-01-01T00:00:00Z";
    before.channel = "e-mail";
    before.messageId = "d3@x";
    before.fields = {{"FNAM", "Zed"}};
    ASSERT_EQ(store->Add(before, &error), 1) << error;
  }
  velko::test::WriteFile(maildir + "/new/3.c.host", Mail("d3@x"));
  fs::create_directory(maildir + "/new/5.folder");  // no message: left there, said once

  ServiceProcess service(Args({"--maildir", maildir}));
  ASSERT_TRUE(service.WaitForCount("Maildir " + maildir + "/new/", 4, 20000)) << service.Log();
  // And one that comes while it watches.
  velko::test::WriteFile(maildir + "/tmp/4.d.host", Mail("d4@x"));
  fs::rename(maildir + "/tmp/4.d.host", maildir + "/new/4.d.host");
  ASSERT_TRUE(service.WaitForCount("Maildir " + maildir + "/new/", 5, 20000)) << service.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(maildir + "/new"))
    left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"5.folder"});
  EXPECT_TRUE(service.WaitForCount("it is no plain file", 1, 100));
  EXPECT_FALSE(service.WaitForCount("it is no plain file", 2, 100)) << service.Log();
  EXPECT_TRUE(fs::exists(maildir + "/cur/1.a.host:2,S"));
  EXPECT_TRUE(fs::exists(maildir + "/cur/3.c.host:2,S"));
  EXPECT_TRUE(fs::exists(maildir + "/cur/4.d.host:2,S"));
  EXPECT_TRUE(fs::exists(maildir + "/.Refused/cur/2.b.host:2,"));
  const auto all = Stored(store_);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].messageId, "d1@x");
  EXPECT_EQ(all[1].peer, "Maildir " + maildir + "/new/1.a.host");
  EXPECT_EQ(all[2].messageId, "d4@x");
  EXPECT_EQ(all[2].duplicateOf, all[1].id);
  ASSERT_EQ(KeptAsideIn(store_).size(), 1u);
}

// An mbox file read once: each message with its own bytes, refused ones
// kept aside, and a second reading of the same file stores nothing again.
TEST_F(MailServiceTest, AnMboxFileIsTakenOnceMessageByMessage) {
  const std::string mbox = folder_ + "/registrations.mbox";
  const std::string quoted =
      ">BeginFields\nMFGR:NDRW\nPROD:KVRA\nFNAM:Ann\nLNAM:Smith\n"
      ">EndFields\n\n>From the buyer: thanks\n";
  velko::test::WriteFile(mbox, "From ann@example.org Mon Jan  1 00:00:00 2024\n" +
                                   Mail("b1@x", quoted) +
                                   "\nFrom spam@example.org Mon Jan  1 00:00:01 2024\n" +
                                   Mail("b2@x", "Cheap watches\n", "spam@example.org") +
                                   "\nFrom bob@example.org Mon Jan  1 00:00:02 2024\n" +
                                   Mail("b3@x", kBlock, "bob@example.org") + "\n");
  ServiceProcess first(Args({"--mbox", mbox}));
  EXPECT_EQ(first.Wait(30000), 0) << first.Log();
  EXPECT_NE(first.Log().find("mbox " + mbox +
                             ": 3 messages, 2 stored, 0 stored before, 1 kept aside, 0 not kept"),
            std::string::npos)
      << first.Log();
  ServiceProcess again(Args({"--mbox", mbox}));
  EXPECT_EQ(again.Wait(30000), 0) << again.Log();
  EXPECT_NE(again.Log().find(": 3 messages, 0 stored, 2 stored before, 1 kept aside"),
            std::string::npos)
      << again.Log();
  const auto all = Stored(store_);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].peer, "mbox " + mbox + " (message 1)");
  EXPECT_EQ(all[1].sender, "bob@example.org");
  const auto kept = KeptAsideIn(store_);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0].raw.find("From spam"), std::string::npos) << "the separator is not the mail's";
  EXPECT_EQ(kept[0].raw.rfind(Mail("b2@x", "Cheap watches\n", "spam@example.org"), 0), 0u);

  ServiceProcess missing(Args({"--mbox", folder_ + "/none.mbox"}));
  EXPECT_EQ(missing.Wait(30000), 1);
  EXPECT_NE(missing.Log().find("cannot read " + folder_ + "/none.mbox"), std::string::npos);
}

}  // namespace
