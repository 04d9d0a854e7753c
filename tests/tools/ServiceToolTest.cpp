// velko-tool's commands for the registration service, run as a user runs
// them: reply scripts checked, compiled and shown, and a real store of
// registrations listed, shown and exported, with every byte that is not
// plain text escaped.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/PacketBuffer.h"
#include "service/replies/Bytes.h"
#include "service/replies/ReplyScript.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"

namespace {

using velko::service::Registration;

// TMPDIR is read at each call, with /tmp as the fallback. The same name gives the same path for as
// long as TMPDIR stays unchanged.
std::string Temp(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

// Binary mode keeps zero bytes and line ends as they are, which the packet and CSV comparisons
// need. A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary and closes at the end of the statement, so the tool started next finds
// all the bytes.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using Result = velko::test::ToolRun;

// The header row of the list: each column's name, the fields' beside their
// tags.
constexpr char kListHeader[] =
    "ID  RECEIVED (UTC)  FROM  TYPE  PRODUCT  First Name (FNAM) Last Name (LNAM)  OUTCOME  LINK\n";
using velko::test::RunTool;

// velko-tool with standard output to `outPath` when given.
Result Tool(const std::vector<std::string>& args, const std::string& outPath = "") {
  return RunTool(VELKO_TOOL_PATH, args, {.outFile = outPath});
}

// A CSV export as Python's csv module reads it: whether the header is
// the service's columns, then product.* and field.* columns, then other,
// with no name twice; then each row (whether it has a cell for every
// column) and its cells that are not empty, by column name.
Result ReadCsv(const std::string& path) {
  return RunTool("/usr/bin/python3",
                 {"-c",
                  "import csv, re, sys\n"
                  "sys.stdout.reconfigure(encoding='utf-8')\n"
                  "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                  "h = rows[0]\n"
                  "own = ['id', 'received_utc', 'peer', 'record_type', 'manufacturer',\n"
                  "       'product', 'outcome', 'reply_script', 'reply_hex', 'channel', 'sender',\n"
                  "       'message_id', 'duplicate_of', 'unconfirmed']\n"
                  "tags = h[len(own):-1]\n"
                  "print('header:', h[:len(own)] == own and h[-1] == 'other' and\n"
                  "      all(re.fullmatch(r'(product|field)\\.....', t) for t in tags) and\n"
                  "      tags == sorted(tags, key=lambda t: not t.startswith('product.'))\n"
                  "      and \"the service's, product.*, field.*, other\" or 'NOT AS LAID OUT',\n"
                  "      end='; ')\n"
                  "print('no name twice' if len(set(h)) == len(h) else 'A NAME TWICE')\n"
                  "for row in rows[1:]:\n"
                  "  print('row', 'whole' if len(row) == len(h) else '%d cells' % len(row))\n"
                  "  for name, value in zip(h, row):\n"
                  "    if value: print('  %s=%s' % (name, value))\n",
                  path});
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
  // The five commands are TXTL, SETF, PSCR, NSCR and TCMD. The comment, product and type lines are
  // not counted.
  EXPECT_EQ(check.out,
            script + ": 5 commands, 115 bytes; answers product \"KVRA\", type \"Register\"\n");

  const std::string packet = Temp("offer.packet");
  Result compile = Tool({"script", "compile", script}, packet);
  EXPECT_EQ(compile.status, 0) << compile.err;
  const std::string bytes = Slurp(packet);
  // 125 bytes are 8 in front, the 115 that the check reported, and 2 behind.
  ASSERT_EQ(bytes.size(), 125u);
  // The length 8 is given because the literal holds zero bytes. The D stands in a literal of its
  // own, as it is a hexadecimal digit and would otherwise join the escape before it. The 0x75 is
  // 117: the 0x01, the D and the 115 bytes of commands.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x01\x00\x00\x00\x00\x75\x01"
                                            "D",
                                            8));

  // The packet is what the service would send, {FNAM} still standing.
  velko::service::ReplyScript compiled;
  velko::service::ScriptError error;
  ASSERT_TRUE(velko::service::LoadScript(script, &compiled, &error)) << error.Text();
  // The script is loaded a second time within the test, so the tool's packet is compared with the
  // library's own rendering and not with a fixed dump.
  EXPECT_EQ(bytes.substr(8, 115), velko::service::RenderReply(compiled));

  Result show = Tool({"script", "show", packet});
  EXPECT_EQ(show.status, 0) << show.err;
  // The product and type lines are not among the commands shown. The value written as x"4bf66c6e"
  // returns as text, with the byte F6 escaped because it is not plain ASCII.
  EXPECT_EQ(show.out,
            "TXTL ____ 380 32 16 230 0 \"Thanks, {FNAM}!\"\n"
            "SETF CITY \"K\\xF6ln\"\n"
            "PSCR\n"
            "NSCR\n"
            "TCMD ____ \"MakeItAnOrder\"\n");
  // Shown, compiled again: the same packet.
  const std::string again = Temp("again.reply");
  // The shown text must itself be a valid script. Equal packets prove that escapes such as \xF6
  // are read back as the bytes they stand for.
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
  // EXPECT is used here because the ASSERT macros return without a value and so do not compile in
  // a function that returns a string.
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
  // The length is explicit because of the zero bytes: 4 for the tag, 4 for the size and 14 of
  // content. The size 0x0e is those 14: four underscores, the nine letters of SetFinish and a
  // closing zero.
  a.reply = std::string("TCMD\0\0\0\x0e____SetFinish\0", 22);
  a.replyScript = "thank-you.reply";
  a.outcome = "completed";
  Registration b;
  b.receivedUtc = "2024-05-02T08:00:00Z";
  b.peer = "/dev/ttyS0";
  b.recordType = "Order";
  // This registration has no manufacturer, product, product records, reply or script, so the
  // outputs must show how they present absent values.
  b.typeRecords = {{"TYPE", "Order"}};
  b.fields = {{"FNAM", "Grace"}, {"EMAL", "grace@example.org"}};
  b.outcome = "aborted at the reply: the caller hung up";
  // The expected ids 1 and 2 need a store without earlier registrations. The tests use these ids
  // to ask for a registration.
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
      std::string(kListHeader) +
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

  const std::string csvPath = Temp("export.csv");
  Result csv = Tool({"registrations", "--store", store, "export", "--csv"}, csvPath);
  EXPECT_EQ(csv.status, 0) << csv.err;
  const std::string csvText = Slurp(csvPath);
  EXPECT_EQ(
      csvText.rfind("id,received_utc,peer,record_type,manufacturer,product,outcome,reply_script,"
                    "reply_hex,channel,sender,message_id,duplicate_of,unconfirmed,product.MFGR,"
                    "product.PROD,product.VERS,product.VRST,product.PRNM,",
                    0),
      0u)
      << csvText;
  EXPECT_NE(csvText.find(",\"Lovelace, \"\"Countess\"\"\","), std::string::npos) << csvText;
  std::size_t lineEnds = 0;
  for (std::size_t i = csvText.find('\n'); i != std::string::npos; i = csvText.find('\n', i + 1)) {
    EXPECT_EQ(csvText[i - 1], '\r') << "a line ends in a bare line feed at " << i;
    ++lineEnds;
  }
  EXPECT_EQ(lineEnds, 3u);
  // What a CSV reader takes from it:
  Result cells = ReadCsv(csvPath);
  EXPECT_EQ(cells.status, 0) << cells.err;
  EXPECT_EQ(cells.out,
            "header: the service's, product.*, field.*, other; no name twice\n"
            "row whole\n"
            "  id=1\n"
            "  received_utc=2024-05-01T12:34:56Z\n"
            "  peer=127.0.0.1:40000\n"
            "  record_type=Register\n"
            "  manufacturer=NDRW\n"
            "  product=KVRA\n"
            "  outcome=completed\n"
            "  reply_script=thank-you.reply\n"
            "  reply_hex=54434d440000000e5f5f5f5f53657446696e69736800\n"
            "  channel=modem\n"
            "  product.MFGR=NDRW\n"
            "  product.PROD=KVRA\n"
            "  product.PRNM=Stonewarden Special Edition\n"
            "  field.FNAM=Ada\n"
            "  field.CITY=K\\xF6ln\n"
            "  field.LNAM=Lovelace, \"Countess\"\n"
            "  other=field.NOTE=a\\\\b\\x1B[2J\\x0Anext\n"
            "row whole\n"
            "  id=2\n"
            "  received_utc=2024-05-02T08:00:00Z\n"
            "  peer=/dev/ttyS0\n"
            "  record_type=Order\n"
            "  outcome=aborted at the reply: the caller hung up\n"
            "  channel=modem\n"
            "  field.FNAM=Grace\n"
            "  field.EMAL=grace@example.org\n");

  const std::string jsonPath = Temp("export.json");
  Result json = Tool({"registrations", "--store", store, "export", "--json"}, jsonPath);
  EXPECT_EQ(json.status, 0) << json.err;
  // A JSON reader gets the escaped text back; the values it reads:
  Result read =
      RunTool("/usr/bin/python3",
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

TEST(RegistrationsToolTest, ListsPagesWithTheirChannelAndReviewMarkAndThoseThatWait) {
  const std::string path = Temp("pages.sqlite");
  std::string error;
  {
    auto store = velko::service::OpenStore(path, velko::service::StoreOpen::kCreate, &error);
    ASSERT_TRUE(store) << error;
    Registration r;
    r.receivedUtc = "2024-05-03T09:00:00Z";
    r.recordType = "Register";
    r.product = "KVRA";
    r.fields = {{"FNAM", "Zo\xc3\xab"}};
    r.outcome = "read for certain";
    r.channel = velko::service::kChannelFax;
    r.peer = "spool/1.tif";
    velko::service::StoredPage page;
    page.receivedUtc = r.receivedUtc;
    page.source = "spool/1.tif";
    page.values = {{"FNAM", "Zo\xc3\xab", 0.9, true, "", 1, 0, false, ""}};
    ASSERT_GT(store->AddPage(page, &r, nullptr, nullptr, &error), 0) << error;
    r.channel = velko::service::kChannelMail;
    r.peer = "scans/2.png";
    r.outcome = "reviewed by Ines Okafor";
    ASSERT_GT(store->Add(r, &error), 0) << error;
    page.channel = velko::service::kChannelMail;
    page.source = "scans/3.png";
    page.values.push_back({"LNAM", "0ng", 0.3, false, "a near reading", 1, 1, false, ""});
    ASSERT_GT(store->AddPage(page, nullptr, nullptr, nullptr, &error), 0) << error;
  }
  Result list = Tool({"registrations", "--store", path});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            std::string(kListHeader) +
                "1  2024-05-03T09:00:00Z  fax page spool/1.tif  Register  KVRA  Zo\xC3\xAB  read "
                "for certain\n"
                "2  2024-05-03T09:00:00Z  mail page scans/2.png  Register  KVRA  Zo\xC3\xAB  "
                "reviewed by Ines Okafor  copy of 1\n"
                "page 2  2024-05-03T09:00:00Z  mail page scans/3.png  needs review (1 doubtful of "
                "2 values)\n");
  EXPECT_NE(list.err.find("1 pages wait for review"), std::string::npos) << list.err;

  // The list's choice takes the waiting pages by their channel and time;
  // a product or record type they do not have yet.
  struct Choice {
    std::vector<std::string> words;
    std::string lines;  // the first word of each line under the header
  } const choices[] = {{{"--channel", "fax"}, "1"},
                       {{"--channel", "mail"}, "2 page"},
                       {{"--since", "2024-05-04"}, ""},
                       {{"--product", "KVRA"}, "1 2"}};
  for (const Choice& choice : choices) {
    std::vector<std::string> args = {"registrations", "--store", path, "list"};
    args.insert(args.end(), choice.words.begin(), choice.words.end());
    const Result chosen = Tool(args);
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    std::string lines;
    std::istringstream rows(chosen.out.substr(std::strlen(kListHeader)));
    for (std::string row; std::getline(rows, row);)
      lines += (lines.empty() ? "" : " ") + row.substr(0, row.find(' '));
    EXPECT_EQ(lines, choice.lines) << choice.words[0] << " " << choice.words[1];
  }
}

TEST(RegistrationsToolTest, FindsTheStoreOfTheSettingsAndSaysWhatIsMissing) {
  const std::string store = MakeStore();
  const std::string settings = Temp("velko.conf");
  WriteFile(settings, "Service.Store=sqlite:" + store + "\n");
  ::setenv("VELKO_SETTINGS", settings.c_str(), 1);
  Result list = Tool({"registrations", "list"});
  ::unsetenv("VELKO_SETTINGS");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.substr(0, std::strlen(kListHeader) + 3), std::string(kListHeader) + "1  ");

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

// The list chooses by the time received, the product, the record type and
// the channel (every stored registration came by modem), before or after
// "list", and the export takes the same choice; --field adds a column
// titled with the field's name beside its tag.
TEST(RegistrationsToolTest, TheListChoosesRegistrationsAndAddsFieldColumns) {
  const std::string store = MakeStore();
  struct Row {
    const char* name;
    std::vector<std::string> words;
    std::string ids;  // the registrations listed, by id
  } rows[] = {
      {"all", {"list"}, "1 2"},
      {"since a day", {"list", "--since", "2024-05-02"}, "2"},
      {"until a day, the whole day", {"list", "--until", "2024-05-01"}, "1"},
      {"since and until a second, both included",
       {"--since", "2024-05-01T12:34:56Z", "list", "--until", "2024-05-01T12:34:56Z"},
       "1"},
      {"since the second after", {"list", "--since", "2024-05-01 12:34:57"}, "2"},
      {"product", {"list", "--product", "KVRA"}, "1"},
      {"type", {"--type", "Order"}, "2"},
      {"channel", {"list", "--channel", "modem"}, "1 2"},
      {"another channel", {"list", "--channel", "e-mail"}, ""},
      {"both", {"list", "--type", "Register", "--since", "2024-05-02"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"registrations", "--store", store};
    args.insert(args.end(), row.words.begin(), row.words.end());
    const Result list = Tool(args);
    EXPECT_EQ(list.status, 0) << list.err;
    ASSERT_EQ(list.out.rfind(kListHeader, 0), 0u) << list.out;
    std::string ids;
    std::istringstream lines(list.out.substr(std::strlen(kListHeader)));
    for (std::string line; std::getline(lines, line);)
      ids += (ids.empty() ? "" : " ") + line.substr(0, line.find(' '));
    EXPECT_EQ(ids, row.ids);
    if (row.ids.empty()) {
      EXPECT_EQ(list.err, "no registrations in SQLite " + store + "\n");
    }
  }

  // A channel no registration can come by is a mistake, not an empty list.
  const Result unknownChannel = Tool({"registrations", "--store", store, "--channel", "email"});
  EXPECT_EQ(unknownChannel.status, 2);
  EXPECT_NE(unknownChannel.err.find("--channel"), std::string::npos) << unknownChannel.err;

  const Result fields =
      Tool({"registrations", "--store", store, "list", "--field", "CITY", "--field", "EMAL"});
  EXPECT_EQ(fields.status, 0) << fields.err;
  EXPECT_EQ(fields.out,
            "ID  RECEIVED (UTC)  FROM  TYPE  PRODUCT  First Name (FNAM) Last Name (LNAM)  "
            "City (CITY)  E-Mail (EMAL)  OUTCOME  LINK\n"
            "1  2024-05-01T12:34:56Z  127.0.0.1:40000  Register  KVRA  Ada Lovelace, "
            "\"Countess\"  K\\xF6ln  -  completed\n"
            "2  2024-05-02T08:00:00Z  /dev/ttyS0  Order  -  Grace  -  grace@example.org  aborted "
            "at the reply: the caller hung up\n");

  const std::string csvPath = Temp("orders.csv");
  ASSERT_EQ(Tool({"registrations", "--store", store, "export", "--csv", "--type", "Order"}, csvPath)
                .status,
            0);
  const std::string csv = Slurp(csvPath);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
  EXPECT_NE(csv.find("\r\n2,2024-05-02T08:00:00Z,"), std::string::npos) << csv;

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"list", "--since", "2024-5-1"},
        {"list", "--until", "yesterday"},
        {"list", "--field", "CITIES"},
        {"show", "1", "--field", "CITY"},
        {"export", "--field", "CITY"}}) {
    std::vector<std::string> args = {"registrations", "--store", store};
    args.insert(args.end(), bad.begin(), bad.end());
    EXPECT_EQ(Tool(args).status, 2) << bad[1] << " " << bad[2];
  }
}

// A store holding `registrations`, in their order.
std::string StoreOf(const std::string& name, const std::vector<Registration>& registrations) {
  const std::string path = Temp(name);
  std::string error;
  auto store = velko::service::OpenStore(path, velko::service::StoreOpen::kCreate, &error);
  EXPECT_TRUE(store) << error;
  if (!store) return path;
  for (const Registration& r : registrations) EXPECT_NE(store->Add(r, &error), 0) << error;
  return path;
}

// A registration as the service stores a call, with these fields.
Registration Call(std::vector<velko::service::StoredRecord> fields) {
  Registration r;
  r.receivedUtc = "2024-05-01T12:34:56Z";
  r.peer = "127.0.0.1:40000";
  r.recordType = "Register";
  r.manufacturer = "NDRW";
  r.product = "KVRA";
  r.typeRecords = {{"TYPE", "Register"}};
  r.productRecords = {{"MFGR", "NDRW"}, {"PROD", "KVRA"}};
  r.fields = std::move(fields);
  r.outcome = "completed";
  return r;
}

// The columns are the service's and this product's: a caller's tag names
// none of them, so the service's own keep their values and a product
// record never fills a field's column; what has no column of its own
// (an unknown tag, a tag again) reads back from "other", '=' and ';'
// inside it escaped.
TEST(RegistrationsExportTest, ACallersTagsNeverNameOrShadowAColumn) {
  Registration r = Call({{"FNAM", "Ada"},
                         {"peer", "10.6.6.6:666"},
                         {"id  ", "999"},
                         {"FNAM", "Eve"},
                         {"a=b;", "x;y=z"}});
  r.productRecords = {
      {"MFGR", "NDRW"}, {"PROD", "KVRA"}, {"FNAM", "Mallory"}, {"peer", "6.6.6.6:1"}};
  const std::string store = StoreOf("forged.sqlite", {r});
  const std::string csvPath = Temp("forged.csv");
  ASSERT_EQ(Tool({"registrations", "--store", store, "export", "--csv"}, csvPath).status, 0);
  Result cells = ReadCsv(csvPath);
  EXPECT_EQ(cells.status, 0) << cells.err;
  EXPECT_EQ(cells.out,
            "header: the service's, product.*, field.*, other; no name twice\n"
            "row whole\n"
            "  id=1\n"
            "  received_utc=2024-05-01T12:34:56Z\n"
            "  peer=127.0.0.1:40000\n"
            "  record_type=Register\n"
            "  manufacturer=NDRW\n"
            "  product=KVRA\n"
            "  outcome=completed\n"
            "  channel=modem\n"
            "  product.MFGR=NDRW\n"
            "  product.PROD=KVRA\n"
            "  field.FNAM=Ada\n"
            "  other=product.FNAM=Mallory;product.peer=6.6.6.6:1;field.peer=10.6.6.6:666;"
            "field.id  =999;field.FNAM=Eve;field.a\\x3Db\\x3B=x\\x3By\\x3Dz\n");
}

// A registration kept on one valid copy is marked for a person's review
// in every form: after the outcome in the list, a line of its own in show,
// a cell of the service's column unconfirmed, a JSON member; a confirmed
// one carries none.
TEST(RegistrationsExportTest, AnUnconfirmedRegistrationCarriesItsMarkInEveryForm) {
  const std::string mark = "the fields (one valid copy of five)";
  Registration marked = Call({{"FNAM", "Eve"}});
  marked.unconfirmed = mark;
  const std::string store = StoreOf("marked.sqlite", {Call({{"FNAM", "Ada"}}), marked});

  Result list = Tool({"registrations", "--store", store});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            std::string(kListHeader) +
                "1  2024-05-01T12:34:56Z  127.0.0.1:40000  Register  KVRA  Ada  completed\n"
                "2  2024-05-01T12:34:56Z  127.0.0.1:40000  Register  KVRA  Eve  completed  "
                "UNCONFIRMED: " +
                mark + "\n");
  Result confirmed = Tool({"registrations", "--store", store, "show", "1"});
  EXPECT_EQ(confirmed.out.find("unconfirmed"), std::string::npos) << confirmed.out;
  Result show = Tool({"registrations", "--store", store, "show", "2"});
  EXPECT_NE(show.out.find(
                "outcome: completed\nreply script: none\nunconfirmed, for review: " + mark + "\n"),
            std::string::npos)
      << show.out;

  const std::string csvPath = Temp("marked.csv");
  ASSERT_EQ(Tool({"registrations", "--store", store, "export", "--csv"}, csvPath).status, 0);
  Result cells = ReadCsv(csvPath);
  EXPECT_EQ(cells.status, 0) << cells.err;
  // Only the second row has the mark, in the service's column after reply_hex.
  const size_t second = cells.out.find("row whole\n  id=2\n");
  ASSERT_NE(second, std::string::npos) << cells.out;
  const size_t cell = cells.out.find("  unconfirmed=");
  EXPECT_GT(cell, second) << cells.out;
  EXPECT_EQ(cells.out.find("  unconfirmed=", cell + 1), std::string::npos) << cells.out;
  EXPECT_EQ(cells.out.substr(cell, cells.out.find("\n", cell) - cell + 1),
            "  unconfirmed=" + mark + "\n");

  const std::string jsonPath = Temp("marked.json");
  ASSERT_EQ(Tool({"registrations", "--store", store, "export", "--json"}, jsonPath).status, 0);
  Result read =
      RunTool("/usr/bin/python3", {"-c",
                                   "import json, sys\n"
                                   "for r in json.load(open(sys.argv[1], encoding='utf-8')):\n"
                                   "  print(r['id'], repr(r['unconfirmed']))\n",
                                   jsonPath});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "1 ''\n2 '" + mark + "'\n");
}

// Cells a spreadsheet would run start with an apostrophe, in the
// service's columns and the caller's alike; telephone numbers and plain
// text stay as they are, and --raw gives every value as it is shown.
TEST(RegistrationsExportTest, CellsASpreadsheetWouldRunAreNeutralisedUnlessRawIsAsked) {
  struct Case {
    std::string value, cell;
  };
  const Case cases[] = {
      {"=HYPERLINK(\"http://evil.example/\",\"Click\")",
       "'=HYPERLINK(\"http://evil.example/\",\"Click\")"},
      {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"  =1+1", "'  =1+1"},
      {"\xEF\xBC\x9D"
       "1+1",
       "'\xEF\xBC\x9D"
       "1+1"},  // a full-width '='
      {"+1-800-CALL-NOW", "'+1-800-CALL-NOW"},
      {"+", "'+"},
      {"\t=1+1", "\\x09=1+1"},  // control bytes are never shown raw
      {"\r=1+1", "\\x0D=1+1"},
      {"+1 503-555-0199", "+1 503-555-0199"},
      {"+49 228 555 0142", "+49 228 555 0142"},
      {"Ada=Lovelace", "Ada=Lovelace"},
      {"", ""},
  };
  std::vector<Registration> calls;
  for (const Case& c : cases) {
    Registration r = Call({{"FNAM", c.value}});
    r.product = c.value;
    calls.push_back(r);
  }
  const std::string store = StoreOf("formulas.sqlite", calls);
  // Each row's product and field.FNAM cells, one a line, as a CSV reader
  // reads them.
  auto read = [&](const std::vector<std::string>& flags) {
    const std::string csvPath = Temp("formulas.csv");
    std::vector<std::string> args = {"registrations", "--store", store, "export", "--csv"};
    args.insert(args.end(), flags.begin(), flags.end());
    EXPECT_EQ(Tool(args, csvPath).status, 0);
    return RunTool("/usr/bin/python3",
                   {"-c",
                    "import csv, sys\n"
                    "sys.stdout.reconfigure(encoding='utf-8')\n"
                    "for r in csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')):\n"
                    "  print(r['product']); print(r['field.FNAM'])\n",
                    csvPath})
        .out;
  };
  std::string neutral, raw;
  for (const Case& c : cases) {
    neutral += c.cell + "\n" + c.cell + "\n";
    const std::string shown = velko::service::ShowBytes(c.value);
    raw += shown + "\n" + shown + "\n";
  }
  EXPECT_EQ(read({}), neutral);
  EXPECT_EQ(read({"--raw"}), raw);
  EXPECT_EQ(Tool({"registrations", "--store", store, "export", "--json", "--raw"}).status, 2);
  EXPECT_EQ(Tool({"registrations", "--store", store, "export", "--raw"}).status, 2);
}

// A caller who sends hundreds of tags of its own adds no column: the
// header stays the product's, every row has a cell for each column, and
// the caller's records are all in its row's "other".
TEST(RegistrationsExportTest, TagsOfACallersOwnAddNoColumn) {
  const std::string csvPath = Temp("columns.csv");
  const std::string plain = StoreOf("plain.sqlite", {Call({{"FNAM", "Ada"}})});
  ASSERT_EQ(Tool({"registrations", "--store", plain, "export", "--csv"}, csvPath).status, 0);
  const std::string plainCsv = Slurp(csvPath);
  const std::string header = plainCsv.substr(0, plainCsv.find("\r\n"));

  Registration hostile = Call({});
  for (int i = 0; i < 250; ++i) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "X%03d", i);
    hostile.fields.push_back({tag, ""});
    if (i < 40) hostile.productRecords.push_back({std::string("P") + (tag + 1), ""});
  }
  const std::string store =
      StoreOf("hostile.sqlite", {Call({{"FNAM", "Ada"}}), hostile, Call({{"FNAM", "Grace"}})});
  ASSERT_EQ(Tool({"registrations", "--store", store, "export", "--csv"}, csvPath).status, 0);
  const std::string csv = Slurp(csvPath);
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")), header);
  Result read =
      RunTool("/usr/bin/python3",
              {"-c",
               "import csv, sys\n"
               "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
               "print(len(rows), set(len(r) for r in rows) == {len(rows[0])})\n"
               "other = rows[2][-1].split(';')\n"
               "print(len(other), other[0], other[39], other[40], other[-1])\n"
               "print(rows[1][-1] == rows[3][-1] == '')\n",
               csvPath});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out,
            "4 True\n"
            "290 product.P000= product.P039= field.X000= field.X249=\n"
            "True\n");
}

}  // namespace
