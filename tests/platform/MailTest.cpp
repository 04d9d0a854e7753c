#include "platform/mail/Mail.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/net/Net.h"
#include "platform/settings/Settings.h"
#include "tests/support/HomeTest.h"
#include "tests/support/SmtpSink.h"

namespace {

using namespace velko::mail;
using velko::test::DecodeBase64;
using velko::test::MakeTempFolder;
using velko::test::ParseMail;
using velko::test::ReadFile;
using velko::test::WriteFile;

struct NameCase {
  const char* label;
  std::string in;
  std::string out;
};

TEST(MailText, DisplayNamesAreWordsQuotedStringsOrEncodedWords) {
  // Each CR, LF or tab becomes one blank, so CR LF leaves two. Special characters put the name in
  // quotes, with quote and backslash escaped. Text that merely looks like an encoded word is
  // quoted too, or a mail reader would decode it. Bytes beyond ASCII give a base64 word, labelled
  // UTF-8 if they are valid as such; a lone FC byte is not, so that name is labelled windows-1252.
  const NameCase cases[] = {
      {"plain", "Registration Program", "Registration Program"},
      {"empty", "", ""},
      {"blanks trimmed", "  Smith ", "Smith"},
      {"comma quoted", "Smith, Jr.", "\"Smith, Jr.\""},
      {"quote and backslash escaped", "A \"B\" \\C", "\"A \\\"B\\\" \\\\C\""},
      {"angle brackets quoted", "x <evil@example.com>", "\"x <evil@example.com>\""},
      {"line break flattened and quoted", "Smith\r\nBcc: evil@example.com",
       "\"Smith  Bcc: evil@example.com\""},
      {"lone LF and tab flattened", "Smith\nTo:\tx", "\"Smith To: x\""},
      {"look-alike encoded word quoted", "=?UTF-8?B?QQ==?=", "\"=?UTF-8?B?QQ==?=\""},
      {"UTF-8", "M\xC3\xBCller", "=?UTF-8?B?TcO8bGxlcg==?="},
      {"not UTF-8", "M\xFCller", "=?windows-1252?B?TfxsbGVy?="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDisplayName(c.in), c.out) << c.label;
  }
}

TEST(MailText, SubjectsStayOnTheirHeader) {
  // Subjects are not quoted, only flattened, encoded or folded. In the last row 60 letters, a
  // blank and 30 letters are too long for one line; the break goes in front of the blank, which
  // then opens the next line and marks it as a continuation.
  const NameCase cases[] = {
      {"plain", "Smith KVRA Registration", "Smith KVRA Registration"},
      {"CR LF flattened", "Smith\r\nBcc: x@y KVRA Registration",
       "Smith  Bcc: x@y KVRA Registration"},
      {"UTF-8", "Zo\xC3\xAB KVRA Registration", "=?UTF-8?B?Wm/DqyBLVlJBIFJlZ2lzdHJhdGlvbg==?="},
      {"long ASCII folded before a blank", std::string(60, 'a') + " " + std::string(30, 'b'),
       std::string(60, 'a') + "\n " + std::string(30, 'b')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeSubject(c.in), c.out) << c.label;
  }
}

TEST(MailText, LongNamesSplitIntoWholeCharacterWords) {
  std::string name;
  // Five bytes per round, 200 in all. Mixing characters of two and three bytes means that a cut at
  // a fixed byte count would sooner or later split one.
  for (int i = 0; i < 40; ++i) name += "\xC3\xA9\xE2\x82\xAC";  // e-acute and euro sign
  std::string enc = EncodeDisplayName(name, "\r\n");
  std::string joined;
  std::size_t pos = 0;
  int words = 0;
  while (pos < enc.size()) {
    // Words are separated by three characters, CR, LF and a blank, which is why the next search
    // starts at end + 3.
    std::size_t end = enc.find("\r\n ", pos);
    std::string word = enc.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // 75 is the longest encoded word the mail standard allows. The markers take 12, and the 63
    // left hold 60 characters of whole base64 groups, or 45 bytes, so 200 bytes need at least five
    // words.
    ASSERT_LE(word.size(), 75u) << word;
    ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
    ASSERT_EQ(word.substr(word.size() - 2), "?=");
    // Cuts off the 10 characters of the opening marker and the 2 of the closing one.
    std::string bytes = DecodeBase64(word.substr(10, word.size() - 12));
    // Each word holds whole characters: it starts on a lead byte and ends
    // after the last continuation byte of its final character.
    ASSERT_NE(static_cast<unsigned char>(bytes.front()) & 0xC0, 0x80u);
    joined += bytes;
    ++words;
    pos = end == std::string::npos ? enc.size() : end + 3;
  }
  EXPECT_GT(words, 1);
  // Nothing may be lost, doubled or reordered at the cuts between words.
  EXPECT_EQ(joined, name);
}

TEST(MailText, OnlyPlainAddressesAreTaken) {
  // An address ends up both in a header and on the mail program's command line, so the rule is
  // strict: exactly one '@' with text on both sides, and no blanks, line breaks, commas or angle
  // brackets. A leading '-' is refused because a program could read the address as an option.
  const std::pair<const char*, bool> cases[] = {
      {"register@lumbervale.example", true},
      {"a.b+c@host", true},
      {"", false},
      {"no-at-sign", false},
      {"@host", false},
      {"user@", false},
      {"a@b@c", false},
      {"-oQ/tmp@x", false},
      {"a b@host", false},
      {"a@host\r\nBcc: x@y", false},
      {"<a@host>", false},
      {"a@host,b@host", false},
  };
  for (const auto& [address, ok] : cases) {
    EXPECT_EQ(IsPlainAddress(address), ok) << address;
  }
}

// The buyer's typed address is taken for Reply-To only as an address a
// person can be answered at; anything else is left out, never mended.
TEST(MailText, ReplyAddressesAreWholeInternetAddresses) {
  const std::pair<std::string, bool> cases[] = {
      {"ada@example.org", true},
      {"ada.lovelace+reg@mail.example.org", true},
      {"o'brien_{x}~@ex-ample.co.uk", true},
      {std::string(64, 'a') + "@example.org", true},
      {std::string(65, 'a') + "@example.org", false},
      {"ada@" + std::string(63, 'b') + ".org", true},
      {"ada@" + std::string(64, 'b') + ".org", false},
      {std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(57, 'd') + ".org",
       true},  // 254 bytes
      {std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(58, 'd') + ".org",
       false},  // 255 bytes
      {"", false},
      {"ada", false},
      {"@example.org", false},
      {"ada@", false},
      {"ada@localhost", false},  // one label: no answer reaches it
      {"ada@@example.org", false},
      {".ada@example.org", false},
      {"ada.@example.org", false},
      {"a..da@example.org", false},
      {"ada@-example.org", false},
      {"ada@example-.org", false},
      {"ada@example..org", false},
      {"ada@example.org.", false},
      {"ada@exa_mple.org", false},
      {"ada at example.org", false},
      {"ada @example.org", false},
      {"<ada@example.org>", false},
      {"Ada <ada@example.org>", false},
      {"ada@example.org, evil@example.com", false},
      {"\"ada\"@example.org", false},
      {"ada(comment)@example.org", false},
      {"ada@[127.0.0.1]", false},
      {"ada@example.org\r\nBcc: evil@example.com", false},
      {"ada@example.org\n", false},
      {std::string("ada\0@example.org", 16), false},
      {"z\xC3\xB6"
       "e@example.org",
       false},
      {"ada@b\xC3\xBC"
       "cher.example",
       false},
  };
  for (const auto& [address, ok] : cases) {
    EXPECT_EQ(IsReplyAddress(address), ok) << address;
  }
}

// Stands in for the values that differ with each message, so the tests can spell out the whole
// expected text. Only the kind of line end is left to the caller.
Envelope FixedEnvelope(bool crlf) {
  Envelope e;
  e.fromAddress = "me@host.example";
  e.date = "Fri, 18 Dec 2026 10:29:31 +0000";
  e.messageId = "<1.2.3@host.example>";
  e.crlf = crlf;
  return e;
}

// Leaves the sender's address unset; the address in the From header comes from the envelope, as
// the expected texts below show.
Message Sample(std::string body) {
  Message m;
  m.from.name = "Smith";
  m.to = {"Registration Program", "register@lumbervale.example"};
  m.subject = "Smith KVRA Registration";
  m.body = std::move(body);
  return m;
}

TEST(MailText, WholeMessageHasTheHeadersAndUniformLineEnds) {
  EXPECT_EQ(FormatMessage(Sample(">BeginFields\nFNAM:Ann\n>EndFields\n"), FixedEnvelope(false)),
            "From: Smith <me@host.example>\n"
            "To: Registration Program <register@lumbervale.example>\n"
            "Subject: Smith KVRA Registration\n"
            "Date: Fri, 18 Dec 2026 10:29:31 +0000\n"
            "Message-ID: <1.2.3@host.example>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 7bit\n"
            "\n"
            ">BeginFields\nFNAM:Ann\n>EndFields\n");

  // The body mixes CR LF, a lone CR and a lone LF and has no final line end. Each of the three
  // must become one CR LF, and one more is added after the 'd'.
  std::string crlf = FormatMessage(Sample("a\r\nb\rc\nd"), FixedEnvelope(true));
  // The first empty line ends the headers, so the body starts four characters further on.
  std::size_t split = crlf.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  EXPECT_EQ(crlf.substr(split + 4), "a\r\nb\r\nc\r\nd\r\n");
  for (std::size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\n') {
      EXPECT_EQ(crlf[i - 1], '\r') << "bare LF at " << i;
    }
    if (crlf[i] == '\r') {
      // For a CR in the last place, i + 1 equals size(), where a string yields a zero character,
      // so the check fails cleanly instead of reading past the end.
      EXPECT_EQ(crlf[i + 1], '\n') << "bare CR at " << i;
    }
  }
}

// One body with the transfer encoding, charset and outgoing text expected for it. The body is a
// std::string because a zero byte would cut a C string short.
struct BodyCase {
  const char* label;
  std::string body;
  const char* encoding;
  std::string charset;
  std::string sent;  // body as it goes out (LF line ends)
};

TEST(MailText, BodyEncodingFollowsItsBytes) {
  // Pure ASCII goes as 7bit and higher bytes as 8bit, as long as the lines are short enough. A
  // zero byte or a line above SMTP's 998 characters forces quoted-printable, and then a literal
  // '=' has to be written as =3D because '=' starts an escape.
  const BodyCase cases[] = {
      {"ASCII", "LNAM:Smith\n", "7bit", "UTF-8", "LNAM:Smith\n"},
      {"UTF-8 as 8bit", "LNAM:M\xC3\xBCller\n", "8bit", "UTF-8", "LNAM:M\xC3\xBCller\n"},
      {"code-page bytes", "LNAM:M\xFCller\n", "8bit", "windows-1252", "LNAM:M\xFCller\n"},
      {"zero byte", std::string("a\0b=\n", 5), "quoted-printable", "UTF-8", "a=00b=3D\n"},
      {"line beyond SMTP's limit", std::string(1000, 'x') + "\n", "quoted-printable", "UTF-8",
       [] {
         std::string s;
         // Quoted-printable lines hold at most 76 characters, so 75 letters and a soft break '='
         // fill one. 13 lines carry 975 of the 1000 letters, and 25 remain for the last.
         for (int i = 0; i < 13; ++i) s += std::string(75, 'x') + "=\n";
         return s + std::string(25, 'x') + "\n";
       }()},
      {"trailing blank of a long line encoded", std::string(999, 'y') + " \n", "quoted-printable",
       "UTF-8",
       [] {
         std::string s;
         for (int i = 0; i < 13; ++i) s += std::string(75, 'y') + "=\n";
         // 999 letters less 975 leave 24. The blank at the end of the line is written as =20
         // because mail systems may strip trailing blanks on the way.
         return s + std::string(24, 'y') + "=20\n";
       }()},
  };
  for (const auto& c : cases) {
    auto parsed = ParseMail(FormatMessage(Sample(c.body), FixedEnvelope(false)));
    EXPECT_EQ(parsed.Header("Content-Transfer-Encoding"), c.encoding) << c.label;
    EXPECT_EQ(parsed.Header("Content-Type"), "text/plain; charset=" + c.charset) << c.label;
    EXPECT_EQ(parsed.body, c.sent) << c.label;
  }
}

TEST(MailText, ANameWithALineBreakAddsNoHeader) {
  Message m = Sample("x\n");
  m.from.name = "Smith\r\nBcc: evil@example.com";
  m.subject = "Smith\r\nBcc: evil@example.com KVRA Registration";
  // Both kinds of line end are tried, as a break that does no harm under one could still start a
  // new line under the other.
  for (bool crlf : {false, true}) {
    auto parsed = ParseMail(FormatMessage(m, FixedEnvelope(crlf)));
    EXPECT_EQ(parsed.CountOf("Bcc"), 0);
    // The eight headers of the complete message shown above; a ninth would mean that part of the
    // name or subject had become a line of its own.
    EXPECT_EQ(parsed.headers.size(), 8u);
    EXPECT_EQ(parsed.Header("From"), "\"Smith  Bcc: evil@example.com\" <me@host.example>");
  }
}

// Reply-To follows From, its name always quoted (or encoded words), and
// no byte of the name or the address starts a header line of its own.
TEST(MailText, ReplyToCarriesTheBuyerOnlyInsideItsOwnHeader) {
  struct Row {
    const char* label;
    std::string name;
    std::string address;
    std::string replyTo;  // empty: no Reply-To
  } rows[] = {
      {"plain words quoted", "Ada Lovelace", "ada@example.org",
       "\"Ada Lovelace\" <ada@example.org>"},
      {"specials and quotes", "Ada \"Countess\" Lovelace, of Ockham\\", "ada@example.org",
       "\"Ada \\\"Countess\\\" Lovelace, of Ockham\\\\\" <ada@example.org>"},
      {"what looks encoded stays text", "=?UTF-8?B?RXZpbA==?=", "ada@example.org",
       "\"=?UTF-8?B?RXZpbA==?=\" <ada@example.org>"},
      {"UTF-8", "Zo\xC3\xAB M\xC3\xBCller", "zoe@example.org",
       "=?UTF-8?B?Wm/DqyBNw7xsbGVy?= <zoe@example.org>"},
      {"code-page bytes", "Zo\xEB M\xFCller", "zoe@example.org",
       "=?windows-1252?B?Wm/rIE38bGxlcg==?= <zoe@example.org>"},
      {"line break in the name", "Ada\r\nBcc: evil@example.com", "ada@example.org",
       "\"Ada  Bcc: evil@example.com\" <ada@example.org>"},
      {"no name", "", "ada@example.org", "ada@example.org"},
      {"line break in the address", "Ada", "ada@example.org\r\nBcc: evil@example.com", ""},
      {"a list of addresses", "Ada", "ada@example.org, evil@example.com", ""},
      {"no address", "Ada", "", ""},
  };
  for (const Row& r : rows) {
    for (bool crlf : {false, true}) {
      Message m = Sample("x\n");
      m.replyTo = {r.name, r.address};
      const std::string text = FormatMessage(m, FixedEnvelope(crlf));
      auto parsed = ParseMail(text);
      EXPECT_EQ(parsed.CountOf("Bcc"), 0) << r.label;
      EXPECT_EQ(parsed.CountOf("To"), 1) << r.label;
      EXPECT_EQ(parsed.Header("From"), "Smith <me@host.example>") << r.label;
      EXPECT_EQ(parsed.Header("Reply-To"), r.replyTo) << r.label;
      ASSERT_EQ(parsed.headers.size(), r.replyTo.empty() ? 8u : 9u) << r.label;
      if (!r.replyTo.empty()) {
        EXPECT_EQ(parsed.headers[1].first, "Reply-To") << r.label;
      }
      // Every line of the head starts a header the parser saw, or folds one.
      std::istringstream head(text.substr(0, text.find(crlf ? "\r\n\r\n" : "\n\n")));
      std::size_t starts = 0;
      for (std::string line; std::getline(head, line);) {
        if (line.empty() || line[0] == ' ') continue;
        EXPECT_NE(line.find(": "), std::string::npos) << r.label << ": " << line;
        ++starts;
      }
      EXPECT_EQ(starts, parsed.headers.size()) << r.label;
    }
  }
}

TEST(MailText, NoMessageForAnAddressThatIsNotPlain) {
  Message m = Sample("x\n");
  m.to.address = "a@b\nBcc: c@d";
  // An empty string is how FormatMessage refuses. Recipient and sender are both checked, and a
  // missing sender address counts as not plain.
  EXPECT_EQ(FormatMessage(m, FixedEnvelope(false)), "");
  m = Sample("x\n");
  Envelope e = FixedEnvelope(false);
  e.fromAddress = "";
  EXPECT_EQ(FormatMessage(m, e), "");
}

TEST(MailText, DateIsInTheInternetForm) {
  setenv("TZ", "UTC", 1);
  // The C library takes up a changed TZ for certain only after tzset, so each change is followed
  // by one.
  tzset();
  EXPECT_EQ(FormatDate(1797589771), "Fri, 18 Dec 2026 10:29:31 +0000");
  setenv("TZ", "EST5", 1);
  tzset();
  // EST5 lies five hours west of UTC and has no summer time: the same moment reads 05:29 instead
  // of 10:29, with the offset -0500.
  EXPECT_EQ(FormatDate(1797589771), "Fri, 18 Dec 2026 05:29:31 -0500");
  unsetenv("TZ");
  tzset();
}

// --- Configuration and program lookup ---------------------------------------

class MailProgramTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    dir_ = MakeTempFolder("mail");
    // With an empty folder name the paths built below would start at the root directory, so the
    // test must stop here.
    ASSERT_FALSE(dir_.empty());
  }
  // A shell script used as the mail program.
  std::string Script(const std::string& name, const std::string& body, int mode = 0700) {
    std::string path = dir_ + "/" + name;
    // The mode decides whether the script counts as a program: 0700 can be executed, 0600 cannot.
    WriteFile(path, "#!/bin/sh\n" + body, mode);
    return path;
  }
  std::string dir_;
};

TEST_F(MailProgramTest, SettingsDecideWhetherMailIsPresent) {
  std::string exe = Script("fake-sendmail", "exit 0\n");
  std::string plain = Script("not-executable", "exit 0\n", 0600);
  // Copied into a string at once, since the pointer from getenv may no longer be valid after
  // setenv.
  std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The first entry does not exist, so the lookup has to carry on to the second one to find the
  // script.
  setenv("PATH", ("/nonexistent:" + dir_).c_str(), 1);
  struct Row {
    const char* label;
    std::string text;
    std::string found;
  } rows[] = {
      {"path to a program", "MailProgram=" + exe, exe},
      {"name on PATH", "MailProgram=fake-sendmail", exe},
      {"switched off", "MailEnabled=0\nMailProgram=" + exe, ""},
      {"not executable", "MailProgram=" + plain, ""},
      {"missing name", "MailProgram=velko-no-such-mailer", ""},
      {"missing path", "MailProgram=" + dir_ + "/gone", ""},
      {"a folder", "MailProgram=" + dir_, ""},
  };
  for (const auto& r : rows) {
    Config c = ReadConfig(velko::settings::Settings::Parse(r.text));
    EXPECT_EQ(FindProgram(c), r.found) << r.label;
    // IsPresent must agree with FindProgram in each row. The folder row matters because folders
    // normally carry execute permission as well, so checking that bit alone would accept one.
    EXPECT_EQ(IsPresent(c), !r.found.empty()) << r.label;
  }
  // Scripts in later tests call cat, head and sleep by name, so the old search path has to come
  // back.
  setenv("PATH", savedPath.c_str(), 1);

  Config d = ReadConfig(velko::settings::Settings::Parse(
      "MailProgramArguments=  -C  /x/rc\t--timeout=5 \nMailProgramLineEnds=CRLF\n"));
  // The text names no program and does not mention MailEnabled, so these two are the defaults. The
  // arguments split at runs of blanks and tabs, and blanks at either end add no empty ones.
  EXPECT_EQ(d.program, "sendmail");
  EXPECT_TRUE(d.enabled);
  EXPECT_EQ(d.arguments, (std::vector<std::string>{"-C", "/x/rc", "--timeout=5"}));
  EXPECT_TRUE(d.crlf);

  // Double quotes group text and are then removed, also in the middle of a word: --file="/a b"/c
  // is one argument. An empty pair gives an empty argument, and a quote that is never closed runs
  // to the end of the text with its blanks kept.
  struct Split {
    const char* text;
    std::vector<std::string> arguments;
  } splits[] = {
      {"-C \"/home/Jo Smith/.msmtprc\"", {"-C", "/home/Jo Smith/.msmtprc"}},
      {"--file=\"/a b\"/c  -v", {"--file=/a b/c", "-v"}},
      {"\"\"  x", {"", "x"}},
      {"\"unclosed  quote", {"unclosed  quote"}},
  };
  for (const auto& sp : splits) {
    Config q = ReadConfig(
        velko::settings::Settings::Parse(std::string("MailProgramArguments=") + sp.text + "\n"));
    EXPECT_EQ(q.arguments, sp.arguments) << sp.text;
  }
}

TEST_F(MailProgramTest, RunsWithoutShellRecipientLastAndMapsExitStatus) {
  // Records its arguments and standard input, then exits with the code it
  // was given as its second argument.
  std::string exe = Script("recorder",
                           "d=$1; code=$2\n"
                           "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$d/args\"\n"
                           "cat > \"$d/stdin\"\n"
                           "echo 'recorder says hello' >&2\n"
                           "exit $code\n");
  struct Row {
    int code;
    bool crlf;
    SendStatus status;
  } rows[] = {
      {0, false, SendStatus::kAccepted},
      {0, true, SendStatus::kAccepted},
      {1, false, SendStatus::kFailed},
      {75, false, SendStatus::kFailed},
  };
  for (const auto& r : rows) {
    Config c;
    c.program = exe;
    // These come first on the command line, so the script sees the folder as $1 and the exit code
    // as $2.
    c.arguments = {dir_, std::to_string(r.code)};
    c.crlf = r.crlf;
    c.fromAddress = "me@host.example";
    c.timeoutSeconds = 20;
    // The quote, $HOME and the backquotes would be changed or run if a shell handled the message;
    // they have to reach the program as they are.
    Message m = Sample(">BeginFields\nLNAM:it's $HOME; `x`\n>EndFields\n");
    m.to.address = "register@lumbervale.example";
    SendResult res = Send(m, c);
    EXPECT_EQ(res.status, r.status) << r.code;
    // Codes 1 and 75 both map to kFailed, so the exact code is kept here for anyone who needs to
    // tell them apart.
    EXPECT_EQ(res.exitCode, r.code);
    // Standard error is collected on success too, not only after a failure.
    EXPECT_NE(res.diagnostics.find("recorder says hello"), std::string::npos);
    // The order is configured arguments, -i, --, recipient. -i keeps a line with a single dot from
    // ending the message, and -- ends the options, so what follows can only be an address.
    EXPECT_EQ(ReadFile(dir_ + "/args"), "[" + dir_ + "][" + std::to_string(r.code) +
                                            "][-i][--][register@lumbervale.example]");
    std::string in = ReadFile(dir_ + "/stdin");
    const std::string end = r.crlf ? "\r\n" : "\n";
    EXPECT_EQ(in.rfind("From: Smith <me@host.example>" + end, 0), 0u) << in;
    // Starts with two line ends, the one that closes the last header and the empty line before the
    // body. Comparing the end of the input also proves that nothing follows the body.
    std::string tail =
        end + end + ">BeginFields" + end + "LNAM:it's $HOME; `x`" + end + ">EndFields" + end;
    EXPECT_EQ(in.substr(in.size() - tail.size()), tail);
  }
}

TEST_F(MailProgramTest, FailuresOfTheProgramAreNotAcceptance) {
  // Executable by its mode, but neither a script nor a binary the system can start. It must be
  // told apart from a program that does not exist.
  std::string garbage = dir_ + "/garbage";
  WriteFile(garbage, "\x01\x02 not a program", 0700);
  std::string quitter = Script("quitter", "exit 0\n");  // exits without reading
  // exec replaces the shell, so the process that has to be stopped is the sleep itself.
  std::string hanger = Script("hanger", "exec sleep 30\n");
  // Reads all its input before it dies, so the failure can come only from the signal and not from
  // a pipe closed too early.
  std::string killed = Script("killed", "cat >/dev/null; kill -9 $$\n");
  struct Row {
    const char* label;
    std::string program;
    std::string body;
    SendStatus status;
  } rows[] = {
      {"vanished", dir_ + "/gone", "x\n", SendStatus::kProgramMissing},
      {"cannot run", garbage, "x\n", SendStatus::kProgramInvalid},
      {"stops reading early", quitter,
       [] {
         std::string s;
         // 65536 lines of 64 bytes make 4 MiB, far more than a pipe holds, so the write is still
         // going on when the script exits. Its exit code is 0, yet the message was not taken in
         // full and the result must be kFailed; the broken pipe must not end the test process
         // either.
         for (int i = 0; i < 65536; ++i) s += std::string(63, 'q') + "\n";
         return s;
       }(),
       SendStatus::kFailed},
      {"killed by a signal", killed, "x\n", SendStatus::kFailed},
      {"runs past the limit", hanger, "x\n", SendStatus::kTimedOut},
  };
  for (const auto& r : rows) {
    Config c;
    c.program = r.program;
    c.fromAddress = "me@host.example";
    c.timeoutSeconds = 1;
    Message m = Sample(r.body);
    auto start = std::chrono::steady_clock::now();
    SendResult res = Send(m, c);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(res.status, r.status) << r.label;
    EXPECT_FALSE(res.ok()) << r.label;
    // The hanging script would sleep for 30 seconds, so ending within 5 shows that the limit of
    // one second is enforced.
    EXPECT_LT(took, std::chrono::seconds(5)) << r.label;
  }
  Config c;
  // This script exists and exits with 0, so kBadMessage can only come from the check of the
  // address.
  c.program = quitter;
  c.fromAddress = "me@host.example";
  Message m = Sample("x\n");
  m.to.address = "a@b\r\nBcc: c@d";
  EXPECT_EQ(Send(m, c).status, SendStatus::kBadMessage);
}

// Whether process `pid` has ended (gone, or a zombie waiting for its reaper).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable stat file means that the process is gone and has been reaped.
  if (!std::getline(stat, line)) return true;
  // The line looks like "123 (sleep) Z 1 ...". The name may itself contain blanks or brackets, so
  // the last ')' is the one to look for; the state letter stands two places after it.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(MailProgramTest, ATimeOutEndsEverythingTheProgramStarted) {
  // The program starts a helper of its own and then hangs.
  std::string hanger = Script("spawner",
                              "sleep 30 &\n"
                              "echo $! > \"" +
                                  dir_ +
                                  "/helper\"\n"
                                  "exec sleep 30\n");
  Config c;
  c.program = hanger;
  c.fromAddress = "me@host.example";
  c.timeoutSeconds = 1;
  // The helper is a child of the script and not of the test, so stopping only the started process
  // would leave it running.
  SendResult res = Send(Sample("x\n"), c);
  EXPECT_EQ(res.status, SendStatus::kTimedOut);
  const pid_t helper = static_cast<pid_t>(std::atol(ReadFile(dir_ + "/helper").c_str()));
  // atol gives 0 for an empty file. Such a value must not reach kill below, where 0 or a negative
  // number addresses a whole process group.
  ASSERT_GT(helper, 0);
  bool ended = false;
  // The helper's end may show only shortly after Send returns, so it is polled for up to 100 times
  // 20 ms, about two seconds.
  for (int i = 0; i < 100 && !(ended = Ended(helper)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended) << "the helper the program started still runs";
  // Only after a failure: keeps the helper from outliving the test run.
  if (!ended) kill(helper, SIGKILL);
}

TEST_F(MailProgramTest, DiagnosticsKeepOnlyTheirLast4096Bytes) {
  // 200 000 bytes on standard error at once, the last line marked.
  const std::string chatter =
      "head -c 200000 /dev/zero | tr '\\0' x >&2\n"
      "echo LAST-LINE >&2\n";
  struct Row {
    const char* label;
    std::string body;
    SendStatus status;
  } rows[] = {
      {"ends by itself", "cat >/dev/null\n" + chatter + "exit 1\n", SendStatus::kFailed},
      {"runs past the limit", "cat >/dev/null\n" + chatter + "exec sleep 30\n",
       SendStatus::kTimedOut},
  };
  // Both scripts read their input to the end first, so neither counts as a program that stopped
  // reading early. The second shows that the diagnostics also survive a time-out.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Config c;
    c.program = Script("chatter", r.body);
    c.fromAddress = "me@host.example";
    c.timeoutSeconds = 2;
    SendResult res = Send(Sample("x\n"), c);
    EXPECT_EQ(res.status, r.status);
    // Of 200 010 bytes written, exactly the last 4096 stay: 4086 times 'x' and the ten of
    // "LAST-LINE" with its line end.
    EXPECT_EQ(res.diagnostics.size(), 4096u);
    EXPECT_EQ(res.diagnostics.substr(res.diagnostics.size() - 10), "LAST-LINE\n");
  }
}

// --- A real client and a real server ------------------------------------------

TEST_F(MailProgramTest, MsmtpDeliversToTheLoopbackServer) {
  velko::test::SmtpSink sink;
  ASSERT_TRUE(sink.Start(dir_ + "/sink"));
  Config c;
  c.program = "/usr/bin/msmtp";
  c.arguments = {"-C", velko::test::WriteMsmtpConfig(dir_, sink.Port())};
  c.fromAddress = "me@host.example";
  c.timeoutSeconds = 30;
  Message m = Sample(">BeginFields\nLNAM:M\xC3\xBCller\n.\n>EndFields\n");
  m.from.name = "M\xC3\xBCller";
  SendResult res = Send(m, c);
  ASSERT_TRUE(res.ok()) << res.diagnostics;
  auto raw = sink.Message(1);
  ASSERT_TRUE(raw);
  EXPECT_EQ(sink.Envelope(1),
            (std::vector<std::string>{"sender@velko.test", "register@lumbervale.example"}));
  auto mail = ParseMail(*raw);
  EXPECT_EQ(mail.Header("From"), "=?UTF-8?B?TcO8bGxlcg==?= <me@host.example>");
  EXPECT_EQ(mail.Header("Content-Transfer-Encoding"), "8bit");
  EXPECT_EQ(mail.body, ">BeginFields\r\nLNAM:M\xC3\xBCller\r\n.\r\n>EndFields\r\n");

  struct Row {
    const char* label;
    bool reject;
  } rows[] = {{"server refuses", true}, {"nothing listens", false}};
  for (const auto& r : rows) {
    velko::test::SmtpSink refusing;
    int port = velko::net::FreeLoopbackPort();
    if (r.reject) {
      ASSERT_TRUE(refusing.Start(dir_ + "/refusing", true));
      port = refusing.Port();
    }
    c.arguments = {"-C", velko::test::WriteMsmtpConfig(dir_, port)};
    SendResult bad = Send(m, c);
    EXPECT_EQ(bad.status, SendStatus::kFailed) << r.label;
    EXPECT_NE(bad.exitCode, 0) << r.label;
    if (r.reject) {
      EXPECT_NE(bad.diagnostics.find("554"), std::string::npos) << bad.diagnostics;
    }
  }
}

}  // namespace
