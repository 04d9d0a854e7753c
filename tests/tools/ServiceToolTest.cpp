// velko-tool's commands for the registration service, run as a user runs
// them: reply scripts checked, compiled and shown, and a real store of
// registrations listed, shown and exported, with every byte that is not
// plain text escaped.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/PacketBuffer.h"
#include "service/RegistrationStore.h"
#include "service/ReplyScript.h"
#include "tests/support/HomeTest.h"

extern char** environ;

namespace {

using velko::service::Registration;

std::string Temp(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs a program with standard output to `outPath` (a file of the test
// unless given).
Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  std::string outPath = "") {
  const std::string errPath = Temp("stderr.txt");
  const bool ownOut = outPath.empty();
  if (ownOut) outPath = Temp("stdout.txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Result r;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  if (ownOut) r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  return r;
}

Result Tool(const std::vector<std::string>& args, const std::string& outPath = "") {
  return RunProgram(VELKO_TOOL_PATH, args, outPath);
}

TEST(ScriptToolTest, ChecksCompilesAndShowsAReplyScript) {
  const std::string script = Temp("offer.reply");
  WriteFile(script,
            "# Offer the order\n"
            "product KVRA\n"
            "type Register\n"
            "TXTL ____ 380 32 16 230 0   \"Thanks, {FNAM}!\"   # on the method page\n"
            "SETF CITY x\"4bf66c6e\"\n"
            "PSCR\n"
            "NSCR\n"
            "TCMD ____ \"MakeItAnOrder\"\n");
  Result check = Tool({"script", "check", script});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out,
            script + ": 5 commands, 115 bytes; answers product \"KVRA\", type \"Register\"\n");

  const std::string packet = Temp("offer.packet");
  Result compile = Tool({"script", "compile", script}, packet);
  EXPECT_EQ(compile.status, 0) << compile.err;
  const std::string bytes = Slurp(packet);
  ASSERT_EQ(bytes.size(), 125u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x01\x00\x00\x00\x00\x75\x01"
                                            "D",
                                            8));

  // The packet is what the service would send, {FNAM} still standing.
  velko::service::ReplyScript compiled;
  velko::service::ScriptError error;
  ASSERT_TRUE(velko::service::LoadScript(script, &compiled, &error)) << error.Text();
  EXPECT_EQ(bytes.substr(8, 115), velko::service::RenderReply(compiled));

  Result show = Tool({"script", "show", packet});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "TXTL ____ 380 32 16 230 0 \"Thanks, {FNAM}!\"\n"
            "SETF CITY \"K\\xF6ln\"\n"
            "PSCR\n"
            "NSCR\n"
            "TCMD ____ \"MakeItAnOrder\"\n");
  // Shown, compiled again: the same packet.
  const std::string again = Temp("again.reply");
  WriteFile(again, show.out);
  ASSERT_EQ(Tool({"script", "compile", again}, Temp("again.packet")).status, 0);
  EXPECT_EQ(Slurp(Temp("again.packet")), bytes);
}

TEST(ScriptToolTest, RefusesABrokenScriptAPacketThatIsNoReplyAndATerminal) {
  const std::string broken = Temp("broken.reply");
  WriteFile(broken, "SETF FNAM \"x\"\nSHOF\n");
  Result check = Tool({"script", "check", broken});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err,
            broken + ":2:5: SHOF needs a tag (4 characters, or 4 bytes in quotes) after it\n");
  EXPECT_EQ(Tool({"script", "compile", broken}).status, 1);

  const std::string text = Temp("text.packet");
  WriteFile(text, "not a packet at all");
  Result show = Tool({"script", "show", text});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.err, "velko-tool script show: " + text +
                          " is no reply packet (it does not start with 01 00)\n");
  std::string damaged = std::string(
      "\x01\x00\x00\x00\x00\x02\x01"
      "D\x00\x45",
      10);
  damaged.back() = '\x46';
  WriteFile(text, damaged);
  show = Tool({"script", "show", text});
  EXPECT_EQ(show.status, 1);
  EXPECT_NE(show.err.find("is no valid reply packet"), std::string::npos) << show.err;

  // Binary output is not written to a terminal.
  WriteFile(broken, "NSCR\n");
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  Result tty = Tool({"script", "compile", broken}, ::ptsname(master));
  EXPECT_EQ(tty.status, 2);
  EXPECT_NE(tty.err.find("the packet is binary; send it to a file"), std::string::npos) << tty.err;
  // With -o the packet goes to the file, the terminal gets nothing.
  const std::string packet = Temp("nscr.packet");
  Result toFile = Tool({"script", "compile", "-o", packet, broken}, ::ptsname(master));
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  const std::string redirected = Temp("nscr-redirected.packet");
  ASSERT_EQ(Tool({"script", "compile", broken}, redirected).status, 0);
  EXPECT_EQ(Slurp(packet), Slurp(redirected));
  EXPECT_EQ(Slurp(packet).substr(8, 4), "NSCR");
  EXPECT_EQ(Tool({"script", "compile", "-o", Temp("no-such-folder/x.packet"), broken}).status, 1);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char c;
  EXPECT_LE(::read(master, &c, 1), 0) << "nothing reached the terminal";
  ::close(master);

  EXPECT_EQ(Tool({"script", "check"}).status, 2);
  EXPECT_EQ(Tool({"script", "run", broken}).status, 2);
}

// Two registrations with values a terminal, a spreadsheet and a JSON
// reader must each get right.
std::string MakeStore() {
  const std::string path = Temp("registrations.sqlite");
  std::string error;
  auto store = velko::service::OpenStore(path, velko::service::StoreOpen::kCreate, &error);
  EXPECT_TRUE(store) << error;
  Registration a;
  a.receivedUtc = "2024-05-01T12:34:56Z";
  a.peer = "127.0.0.1:40000";
  a.recordType = "Register";
  a.manufacturer = "NDRW";
  a.product = "KVRA";
  a.typeRecords = {{"TYPE", "Register"}};
  a.productRecords = {{"MFGR", "NDRW"}, {"PROD", "KVRA"}, {"PRNM", "Stonewarden Special Edition"}};
  a.fields = {{"FNAM", "Ada"},
              {"LNAM", "Lovelace, \"Countess\""},
              {"CITY", "K\xf6ln"},
              {"NOTE", "a\\b\x1b[2J\nnext"}};
  a.reply = std::string("TCMD\0\0\0\x0e____SetFinish\0", 22);
  a.replyScript = "thank-you.reply";
  a.outcome = "completed";
  Registration b;
  b.receivedUtc = "2024-05-02T08:00:00Z";
  b.peer = "/dev/ttyS0";
  b.recordType = "Order";
  b.typeRecords = {{"TYPE", "Order"}};
  b.fields = {{"FNAM", "Grace"}, {"EMAL", "grace@example.org"}};
  b.outcome = "aborted at the reply: the caller hung up";
  EXPECT_EQ(store->Add(a, &error), 1) << error;
  EXPECT_EQ(store->Add(b, &error), 2) << error;
  return path;
}

TEST(RegistrationsToolTest, ListsShowsAndExportsWhatWasStored) {
  const std::string store = MakeStore();
  Result list = Tool({"registrations", "--store", store});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(
      list.out,
      "1  2024-05-01T12:34:56Z  127.0.0.1:40000  Register  KVRA  Ada Lovelace, \"Countess\"  "
      "completed\n"
      "2  2024-05-02T08:00:00Z  /dev/ttyS0  Order  -  Grace  aborted at the reply: the caller "
      "hung up\n");

  Result show = Tool({"registrations", "--store", store, "show", "1"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "registration 1\n"
            "received: 2024-05-01T12:34:56Z\n"
            "peer: 127.0.0.1:40000\n"
            "record type: Register\n"
            "manufacturer: NDRW\n"
            "product: KVRA\n"
            "outcome: completed\n"
            "reply script: thank-you.reply\n"
            "record type packet:\n"
            "  TYPE  Register\n"
            "product information:\n"
            "  MFGR  NDRW\n"
            "  PROD  KVRA\n"
            "  PRNM  Stonewarden Special Edition\n"
            "fields:\n"
            "  FNAM  Ada\n"
            "  LNAM  Lovelace, \"Countess\"\n"
            "  CITY  K\\xF6ln\n"
            "  NOTE  a\\\\b\\x1B[2J\\x0Anext\n"
            "reply (22 bytes):\n"
            "  TCMD ____ \"SetFinish\"\n");

  Result csv = Tool({"registrations", "--store", store, "export", "--csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "id,received_utc,peer,record_type,manufacturer,product,outcome,reply_script,reply_hex,"
            "product.MFGR,product.PROD,product.PRNM,FNAM,LNAM,CITY,NOTE,EMAL\r\n"
            "1,2024-05-01T12:34:56Z,127.0.0.1:40000,Register,NDRW,KVRA,completed,thank-you.reply,"
            "54434d440000000e5f5f5f5f53657446696e69736800,NDRW,KVRA,Stonewarden Special Edition,"
            "Ada,\"Lovelace, \"\"Countess\"\"\",K\\xF6ln,a\\\\b\\x1B[2J\\x0Anext,\r\n"
            "2,2024-05-02T08:00:00Z,/dev/ttyS0,Order,,,aborted at the reply: the caller hung up,,,,"
            ",,Grace,,,,grace@example.org\r\n");

  const std::string jsonPath = Temp("export.json");
  Result json = Tool({"registrations", "--store", store, "export", "--json"}, jsonPath);
  EXPECT_EQ(json.status, 0) << json.err;
  // A JSON reader gets the escaped text back; the values it reads:
  Result read =
      RunProgram("/usr/bin/python3",
                 {"-c",
                  "import json, sys\n"
                  "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                  "a, b = d\n"
                  "print(len(d), a['id'], a['product'], a['reply_hex'][:8], b['product'] == '')\n"
                  "for r in a['fields']: print(r['tag'], r['value'])\n"
                  "print(b['outcome'])\n",
                  jsonPath});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out,
            "2 1 KVRA 54434d44 True\n"
            "FNAM Ada\n"
            "LNAM Lovelace, \"Countess\"\n"
            "CITY K\\xF6ln\n"
            "NOTE a\\\\b\\x1B[2J\\x0Anext\n"
            "aborted at the reply: the caller hung up\n");
}

TEST(RegistrationsToolTest, FindsTheStoreOfTheSettingsAndSaysWhatIsMissing) {
  const std::string store = MakeStore();
  const std::string settings = Temp("velko.conf");
  WriteFile(settings, "Service.Store=sqlite:" + store + "\n");
  ::setenv("VELKO_SETTINGS", settings.c_str(), 1);
  Result list = Tool({"registrations", "list"});
  ::unsetenv("VELKO_SETTINGS");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.substr(0, 3), "1  ");

  Result missing = Tool({"registrations"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "velko-tool registrations: no store at " +
                             std::string(std::getenv("XDG_DATA_HOME")) +
                             "/Ravencroft/registrations.sqlite\n");
  Result absent = Tool({"registrations", "--store", store, "show", "9"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "velko-tool registrations: no registration 9 in SQLite " + store + "\n");
  EXPECT_EQ(Tool({"registrations", "--store", store, "show", "one"}).status, 2);
  EXPECT_EQ(Tool({"registrations", "--store", store, "export"}).status, 2);
  EXPECT_EQ(Tool({"registrations", "--store"}).status, 2);
}

}  // namespace
