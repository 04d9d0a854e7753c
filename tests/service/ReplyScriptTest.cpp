// Reply scripts: what each line compiles to, the refusals with their
// place, pictures beside the script, the caller's values in {TAG}, the
// choice by product and record type, and the text form coming back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "formats/CommandRecord.h"
#include "service/replies/Bytes.h"
#include "service/replies/ReplyScript.h"
#include "tests/support/HomeTest.h"
#include "tests/support/SourceDir.h"

using namespace velko::formats;

using velko::service::CompileScript;
using velko::service::RenderReply;
using velko::service::ReplyScript;
using velko::service::ReplySet;
using velko::service::ScriptError;
using velko::service::ScriptText;

namespace {

// A folder that is already there is kept with its files, because the result of mkdir is not looked
// at. Tests that need different contents therefore use different names. One level is made, so the
// base folder has to exist.
std::string TempFolder(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base ? base : "/tmp") + "/" + name;
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next line reads it. A file of the same name is replaced. Binary mode keeps zero bytes
// and line ends as given.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Builds the expected payload with the record encoder instead of the script compiler, so a mistake
// in the compiler cannot hide on both sides of a comparison.
std::string Records(const std::vector<Command>& commands) {
  std::string out;
  for (const Command& c : commands) EXPECT_TRUE(AppendCommand(out, c));
  return out;
}

// Uses EXPECT because ASSERT cannot stand in a function that returns a value: after a refusal the
// test goes on with whatever the script holds. The folder matters just for lines that name a
// picture with @.
ReplyScript Compile(const std::string& text, const std::string& folder = ".") {
  ReplyScript script;
  ScriptError error;
  EXPECT_TRUE(CompileScript(text, "test.reply", folder, &script, &error)) << error.Text();
  return script;
}

TEST(ReplyScriptTest, EachLineBecomesItsCommandRecord) {
  const ReplyScript script = Compile(
      "# a comment line, then blank lines\n"
      "\n"
      "   \t\n"
      "SETF FNAM \"Ada\"        # a comment after a command\n"
      "HIDF LNAM\n"
      "ADED TEL2 100 20 10 -200 1\n"
      "ADCT \"OP 1\" 10 10 5 5 0 +7\n"
      "ADJF EMAL 0 0 -200 -300\n"
      "TXTC ____ 300 40 16 200 0 \"Say \\\"hi\\\"\\n\\x01\\\\ \\{FNAM}\"\n"
      "TCMD ____ \"CR\\rLF\\n\"\n"
      "SETF CITY x\"4b f6 6c 6e\"\r\n"
      "NSCR\n"
      "PSCR ZZZZ\n"
      "TCMD ____ \"MakeItAnOrder\"\n");
  EXPECT_FALSE(script.product);
  EXPECT_FALSE(script.type);
  EXPECT_EQ(RenderReply(script, [](std::string_view) { return std::nullopt; }),
            Records({MakeCommand(0, "FNAM", {}, "Ada"), MakeCommand(2, "LNAM"),
                     MakeCommand(5, "TEL2", {100, 20, 10, -200, 1}),
                     MakeCommand(7, "OP 1", {10, 10, 5, 5, 0, 7}),
                     MakeCommand(11, "EMAL", {0, 0, -200, -300}),
                     MakeCommand(15, "____", {300, 40, 16, 200, 0}, "Say \"hi\"\n\x01\\ {FNAM}"),
                     MakeCommand(22, "____", {}, "CR\rLF\n"), MakeCommand(0, "CITY", {}, "K\xf6ln"),
                     MakeCommand(9, "????"), MakeCommand(10, "ZZZZ"),
                     MakeCommand(22, "____", {}, "MakeItAnOrder")}));
}

// Covers the edges of {TAG}: {NONE} has no value and vanishes, {{FNAM} is a plain brace followed
// by a tag, and {FNA} stays as written because a tag has four characters.
TEST(ReplyScriptTest, TheCallersValuesFillEachTagAndTheCompiledFormKeepsThem) {
  const ReplyScript script = Compile(
      "TXTL ____ 1 2 3 4 0 \"Thanks, {FNAM} {LNAM}{NONE}!\"\n"
      "SETF FNAM \"{FNAM}{FNAM}\"\n"
      "SETF NOTE \"{{FNAM} {FNA}\"\n");
  // With 200 bytes one copy fits in a SETF value and two do not: {FNAM}{FNAM} makes 400 bytes, of
  // which 255 are kept. The TXTL text takes the same value whole.
  const std::map<std::string, std::string> sent = {{"FNAM", std::string(200, 'a')},
                                                   {"LNAM", "Lovelace"}};
  // An empty optional means that the caller sent no such field, which is how {NONE} comes to
  // render as nothing.
  auto lookup = [&](std::string_view tag) -> std::optional<std::string> {
    auto it = sent.find(std::string(tag));
    if (it == sent.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(RenderReply(script, lookup),
            Records({MakeCommand(14, "____", {1, 2, 3, 4, 0},
                                 "Thanks, " + std::string(200, 'a') + " Lovelace!"),
                     // Cut to the 255 bytes a value holds.
                     MakeCommand(0, "FNAM", {}, std::string(255, 'a')),
                     MakeCommand(0, "NOTE", {}, "{" + std::string(200, 'a') + " {FNA}")}));
  // Without a lookup the tags come out as they were written. The text form depends on this, since
  // ScriptText works on a rendered reply and has to show the tags again.
  EXPECT_EQ(RenderReply(script),
            Records({MakeCommand(14, "____", {1, 2, 3, 4, 0}, "Thanks, {FNAM} {LNAM}{NONE}!"),
                     MakeCommand(0, "FNAM", {}, "{FNAM}{FNAM}"),
                     MakeCommand(0, "NOTE", {}, "{{FNAM} {FNA}")}));
}

// One refused script. The name becomes the end of the test's name, so it must be unique and made
// of letters and digits. The error is the whole message, starting with file, line and column.
struct ErrorRow {
  const char* name;
  const char* text;
  const char* error;
};

void PrintTo(const ErrorRow& row, std::ostream* os) {
  *os << row.name;
}

class ReplyScriptErrorTest : public velko::test::HomeTestWithParam<ErrorRow> {};

// The message is compared whole, so a change of wording or of the column breaks a row. The folder
// "errors" is given no files, which is what lets the missing-picture row fail as it should.
TEST_P(ReplyScriptErrorTest, IsRefusedWithItsPlaceAndReason) {
  const ErrorRow& row = GetParam();
  ReplyScript script;
  ScriptError error;
  EXPECT_FALSE(CompileScript(row.text, "bad.reply", TempFolder("errors"), &script, &error));
  EXPECT_EQ(error.Text(), row.error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyScriptErrorTest,
    ::testing::Values(
        ErrorRow{"UnknownCommand", "SETF FNAM \"a\"\nSTEF FNAM \"a\"\n",
                 "bad.reply:2:1: unknown command \"STEF\" (the commands: SETF SETP HIDF SHWA SHOF "
                 "ADED ADHP ADCT STCP NSCR PSCR ADJF GSNM GOTO TXTL TXTC TXTR FNTN FNTS FNTY PAGE "
                 "SETB TCMD)"},
        ErrorRow{"MissingTag", "HIDF\n",
                 "bad.reply:1:5: HIDF needs a tag (4 characters, or 4 bytes in quotes) after it"},
        ErrorRow{"ShortTag", "HIDF FNA\n",
                 "bad.reply:1:6: HIDF needs a tag (4 characters, or 4 bytes in quotes) after it"},
        ErrorRow{"UnprintableTag", "ADED \"T\\x01L2\" 1 2 3 4 5\n",
                 "bad.reply:1:6: a tag is four printable characters (bytes 0x20 to 0x7E)"},
        ErrorRow{"TooFewIntegers", "ADED TEL2 1 2 3 4\n",
                 "bad.reply:1:18: ADED takes 5 integers, 4 given"},
        ErrorRow{"TooManyIntegers", "ADJF TEL2 1 2 3 4 5\n",
                 "bad.reply:1:19: ADJF takes 4 integers; this is one more"},
        ErrorRow{"NotAnInteger", "GOTO ____ two\n",
                 "bad.reply:1:11: expected an integer, found \"two\""},
        ErrorRow{"IntegerOutOfRange", "GOTO ____ 2147483648\n",
                 "bad.reply:1:11: the integer 2147483648 is outside -2147483648 .. 2147483647"},
        // 2^64 + 1 and its negative: wrapped to 64 bits they would be 1 and -1.
        ErrorRow{"IntegerBeyond64Bits", "NSCR\n  GOTO ____ 18446744073709551617\n",
                 "bad.reply:2:13: the integer 18446744073709551617 is outside -2147483648 .. "
                 "2147483647"},
        ErrorRow{"NegativeIntegerBeyond64Bits", "GOTO ____ -18446744073709551617\n",
                 "bad.reply:1:11: the integer -18446744073709551617 is outside -2147483648 .. "
                 "2147483647"},
        ErrorRow{"IntegerBelowTheRange", "ADJF FNAM 1 2 -2147483648 -2147483649\n",
                 "bad.reply:1:27: the integer -2147483649 is outside -2147483648 .. 2147483647"},
        ErrorRow{"MissingValue", "SETF FNAM\n",
                 "bad.reply:1:10: SETF needs a value in quotes (or x\"...\")"},
        ErrorRow{"HexUnterminated", "SETF FNAM x\"",
                 "bad.reply:1:11: these hex bytes have no closing quote"},
        ErrorRow{"Unterminated", "\n  TCMD ____ \"SetFinish\n",
                 "bad.reply:2:13: this text has no closing quote"},
        ErrorRow{
            "UnknownEscape", "TCMD ____ \"a\\qb\"\n",
            "bad.reply:1:13: unknown escape \\q (the escapes are \\\" \\\\ \\n \\r \\t \\xHH \\{)"},
        ErrorRow{"ShortHexEscape", "TCMD ____ \"a\\x4\"\n",
                 "bad.reply:1:13: \\x needs two hex digits"},
        ErrorRow{"ZeroInText", "TCMD ____ \"a\\x00b\"\n",
                 "bad.reply:1:11: text cannot hold a zero byte"},
        ErrorRow{"OddHex", "SETF FNAM x\"abc\"\n",
                 "bad.reply:1:11: x\"...\" needs an even number of hex digits"},
        ErrorRow{"NotHex", "SETF FNAM x\"zz\"\n",
                 "bad.reply:1:13: x\"...\" holds only hex digits and blanks"},
        ErrorRow{"ValueForACommandWithout", "SHOF FNAM \"x\"\n",
                 "bad.reply:1:11: SHOF takes nothing more, found \"x\""},
        ErrorRow{"TrailingToken", "SETF FNAM \"x\" extra\n",
                 "bad.reply:1:15: unexpected \"extra\" after the value"},
        ErrorRow{"SecondProduct", "product KVRA\nproduct KVRB\n",
                 "bad.reply:2:1: a second product line"},
        ErrorRow{"SelectorWithTag", "type \"{TYPE}\"\n",
                 "bad.reply:1:6: type takes a word or quoted text, without {TAG}"},
        ErrorRow{
            "PictureMissing", "SETP LOGO @missing.bmp\n",
            "bad.reply:1:11: cannot read the picture \"missing.bmp\": No such file or directory"},
        ErrorRow{"PictureOutsideTheFolder", "SETP LOGO @../secret.bmp\n",
                 "bad.reply:1:11: a picture is a file beside the script: a name without '/'"},
        ErrorRow{"PictureNeedsAName", "SETP LOGO @\n",
                 "bad.reply:1:11: @ needs the name of a bitmap file beside the script"},
        ErrorRow{"TextForAPicture", "SETP LOGO \"BM\"\n",
                 "bad.reply:1:11: SETP needs a picture: @name of a bitmap file, or x\"...\""}),
    [](const ::testing::TestParamInfo<ErrorRow>& p) { return std::string(p.param.name); });

// Two separate limits: 255 bytes for one SETF value, and one packet for the whole reply. The
// second is worked out at compile time from the longest values a caller could send.
TEST(ReplyScriptTest, AValueOver255BytesAndAReplyOverOnePacketAreRefused) {
  ReplyScript script;
  ScriptError error;
  // 256 is the shortest length that is refused. The place is the opening quote in column 11, not
  // the byte that was too much.
  EXPECT_FALSE(CompileScript("SETF FNAM \"" + std::string(256, 'v') + "\"\n", "big.reply", ".",
                             &script, &error));
  EXPECT_EQ(error.Text(), "big.reply:1:11: a value holds at most 255 bytes; this one has 256");

  // Each line may grow to 12 + 30 * 255 + 1 = 7,663 bytes: the ninth passes 65,534.
  std::string text;
  // The text of a line is just 30 * 6 = 180 bytes as written, so the refusal must come from
  // counting 255 bytes for each tag. Eight lines can grow to 61,304 bytes and still fit; nine
  // reach 68,967.
  for (int i = 0; i < 9; ++i) {
    text += "TCMD ____ \"";
    for (int k = 0; k < 30; ++k) text += "{FNAM}";
    text += "\"\n";
  }
  EXPECT_FALSE(CompileScript(text, "grows.reply", ".", &script, &error));
  EXPECT_EQ(error.Text(),
            "grows.reply:9:1: the reply can grow to 68967 bytes here with the caller's values, "
            "more than the 65534 one packet carries");
}

TEST(ReplyScriptTest, APictureComesFromABitmapFileBesideTheScript) {
  const std::string folder = TempFolder("pictures");
  // The length 6 is given because the literal holds zero bytes that would otherwise end it. The
  // size field of the bitmap header says 0x3e = 62, which is 6 + 56, the true length.
  const std::string bitmap = std::string("BM\x3e\0\0\0", 6) + std::string(56, '\x7f');
  WriteFile(folder + "/logo.bmp", bitmap);
  WriteFile(folder + "/notes.txt", "not a bitmap");
  WriteFile(folder + "/logo.reply", "SETP LOGO @logo.bmp\n");
  ReplyScript script;
  ScriptError error;
  // LoadScript is given no folder, so it must look for logo.bmp beside the script file itself. The
  // CompileScript call further down gets the folder as an argument.
  ASSERT_TRUE(velko::service::LoadScript(folder + "/logo.reply", &script, &error)) << error.Text();
  EXPECT_EQ(RenderReply(script), Records({MakeCommand(1, "LOGO", {}, bitmap)}));

  // The file exists and can be read, so it is its contents that are refused. The leading tab
  // counts as one column, which puts the @ at 12.
  EXPECT_FALSE(CompileScript("\tSETP LOGO @notes.txt\n", "x.reply", folder, &script, &error));
  EXPECT_EQ(error.Text(),
            "x.reply:1:12: \"notes.txt\" is not a bitmap file (it does not begin with BM)");
}

TEST(ReplyScriptTest, TheTextFormComesBackFromTheRecords) {
  // Canonical text: compile then show gives it back line for line.
  const std::string text =
      "SETF FNAM \"Ada {LNAM}\"\n"
      "SETF CITY \"K\\xF6ln \\\"Mitte\\\" Gr\xc3\xbc\xc3\x9f\\te \\\\ \\n\"\n"
      "HIDF \"A B \"\n"
      "ADED TEL2 100 20 10 -200 1\n"
      "SETP LOGO x\"424d0a000000\"\n"
      "NSCR\n"
      "PSCR \"x\\\"ab\"\n"
      "TXTR ____ 1 2 3 4 5 \"right\"\n"
      "TCMD ____ \"a\\r\\nb\"\n"
      "TCMD ____ \"SetFinish\"\n";
  const std::string compiled = RenderReply(Compile(text));
  EXPECT_EQ(ScriptText(compiled), text);
  EXPECT_EQ(RenderReply(Compile(ScriptText(compiled))), compiled);
}

TEST(ReplyScriptTest, ShowNamesWhatTheTextFormCannotCarry) {
  Command unknown;
  unknown.name = "ZQ\x01Z";
  unknown.parameter = "abc";
  Command padded = MakeCommand(22, "____", {}, "Go");
  padded.trailing = "xyz";
  std::string payload = Records({unknown, padded, MakeCommand(4, "FNAM")});
  payload += std::string("SETF\0\0\0\x40", 8);
  EXPECT_EQ(ScriptText(payload),
            "# unknown command \"ZQ\\x01Z\" (3 bytes), which the wizard skips\n"
            "TCMD ____ \"Go\"  # and 3 more bytes the wizard does not read\n"
            "SHOF FNAM\n"
            "# the script ends here: the record at byte 41 says it is 64 bytes long but only 0 "
            "follow\n");
  // A page command without its tag shows as one with the tag it ignores.
  EXPECT_EQ(ScriptText(std::string("NSCR\0\0\0\0PSCR\0\0\0\x04????", 20)), "NSCR\nPSCR\n");
}

// Four scripts overlap on purpose, so that several match one call and the order of preference
// shows: product and type together, then product alone, then type alone, then the script without
// either.
TEST(ReplyScriptTest, TheFolderChoosesByProductAndRecordType) {
  const std::string folder = TempFolder("choice");
  WriteFile(folder + "/any.reply", "TCMD ____ \"any\"\n");
  WriteFile(folder + "/order.reply", "type Order\nTCMD ____ \"order\"\n");
  WriteFile(folder + "/kvra.reply", "# KVRA\nproduct KVRA\nTCMD ____ \"kvra\"\n");
  WriteFile(folder + "/kvra-register.reply",
            "product \"KVRA\"\ntype Register\nTCMD ____ \"kvra register\"\n");
  WriteFile(folder + "/readme.txt", "not a script");
  ReplySet set;
  ScriptError error;
  ASSERT_TRUE(set.LoadFolder(folder, &error)) << error.Text();
  // readme.txt is passed over, because scripts are the files that end in .reply. If it were
  // compiled, the load would fail.
  EXPECT_EQ(set.Scripts().size(), 4u);
  // Gives the bare file name so that the checks do not depend on the temporary folder, and "none"
  // when no script matches.
  auto chosen = [&](const char* product, const char* type) -> std::string {
    const ReplyScript* s = set.Choose(product, type);
    if (!s) return "none";
    return s->file.substr(s->file.rfind('/') + 1);
  };
  EXPECT_EQ(chosen("KVRA", "Register"), "kvra-register.reply");
  // kvra.reply matches by product and order.reply by type; the product wins.
  EXPECT_EQ(chosen("KVRA", "Order"), "kvra.reply");
  EXPECT_EQ(chosen("ABCD", "Order"), "order.reply");
  EXPECT_EQ(chosen("ABCD", "Register"), "any.reply");
  EXPECT_EQ(chosen("kvra", "Register"), "any.reply");  // codes match byte for byte

  ::unlink((folder + "/any.reply").c_str());
  // Loading again replaces the earlier scripts. If it added to them, the deleted any.reply would
  // still be chosen.
  ASSERT_TRUE(set.LoadFolder(folder, &error));
  EXPECT_EQ(chosen("ABCD", "Register"), "none");

  WriteFile(folder + "/z-second.reply", "\n\ntype Order\nTCMD ____ \"again\"\n");
  EXPECT_FALSE(set.LoadFolder(folder, &error));
  EXPECT_EQ(error.Text(),
            folder + "/z-second.reply:3:1: order.reply already answers any product, type Order");
  // A failed load leaves the set empty and not with the scripts of the load before, so a caller
  // must not go on using the set after an error.
  EXPECT_TRUE(set.Scripts().empty());

  WriteFile(folder + "/z-second.reply", "TCMD ____ \"broken\n");
  EXPECT_FALSE(set.LoadFolder(folder, &error));
  EXPECT_EQ(error.Text(), folder + "/z-second.reply:1:11: this text has no closing quote");
}

TEST(ReplyScriptTest, TheShippedScriptsThankAndOfferTheOrder) {
  ReplySet set;
  ScriptError error;
  ASSERT_TRUE(set.LoadFolder(velko::test::SourceDir() + "/service/scripts", &error))
      << error.Text();
  const ReplyScript* offer = set.Choose("KVRA", "Register");
  ASSERT_NE(offer, nullptr);
  auto lookup = [](std::string_view tag) -> std::optional<std::string> {
    if (tag == "FNAM") return std::string("Ada");
    if (tag == "PCOD") return std::string("PRKD771");
    return std::nullopt;
  };
  EXPECT_EQ(ScriptText(RenderReply(*offer, lookup)),
            "TXTL ____ 228 60 18 222 0 \"Thank you, Ada. With your priority code PRKD771 the full "
            "edition is yours at the special price: press Order.\"\n"
            "PSCR\n"
            "NSCR\n"
            "TCMD ____ \"MakeItAnOrder\"\n");
  // The order is thanked on the page too, which stays open to show it.
  const ReplyScript* orderThanks = set.Choose("KVRA", "Order");
  ASSERT_NE(orderThanks, nullptr);
  EXPECT_EQ(orderThanks, set.Choose("DMMY", "Order"));
  EXPECT_EQ(ScriptText(RenderReply(*orderThanks, lookup)),
            "TXTL ____ 270 40 266 251 0 \"Thank you for your order, Ada. It has reached "
            "Lumbervale, who will be in touch with you shortly.\"\n"
            "PSCR\n"
            "NSCR\n");
  const ReplyScript* thanks = set.Choose("DMMY", "Register");
  ASSERT_NE(thanks, nullptr);
  EXPECT_EQ(ScriptText(RenderReply(*thanks, lookup)),
            "TXTL ____ 228 60 18 222 0 \"Thank you for registering, Ada. Your registration has "
            "arrived.\"\n");
}

TEST(ShowBytesTest, PlainTextStaysAndEveryOtherByteIsEscaped) {
  using velko::service::ShowBytes;
  EXPECT_EQ(ShowBytes("Ada Lovelace"), "Ada Lovelace");
  // The literal is split because "e" is a hex digit and would be read as part of \x9f.
  EXPECT_EQ(ShowBytes("Gr\xc3\xbc\xc3\x9f"
                      "e"),
            "Gr\xc3\xbc\xc3\x9f"
            "e");
  EXPECT_EQ(ShowBytes("K\xf6ln"), "K\\xF6ln");                // a Latin-1 byte
  EXPECT_EQ(ShowBytes("a\\b"), "a\\\\b");                     // a backslash is told apart
  EXPECT_EQ(ShowBytes("\x1b[2J\r\n"), "\\x1B[2J\\x0D\\x0A");  // no terminal control
  EXPECT_EQ(ShowBytes("\xc2\x85"), "\\xC2\\x85");             // a C1 control
  EXPECT_EQ(ShowBytes("\xc0\xaf"), "\\xC0\\xAF");             // an overlong form
  EXPECT_EQ(ShowBytes("\xed\xa0\x80"), "\\xED\\xA0\\x80");    // a surrogate
  EXPECT_EQ(ShowBytes("\xe2\x82"), "\\xE2\\x82");             // cut short
  // Plain text includes well-formed UTF-8 beyond ASCII. The single byte 0xE9 is a letter in
  // Latin-1 but an unfinished sequence in UTF-8.
  EXPECT_TRUE(velko::service::IsPlainText("caf\xc3\xa9"));
  EXPECT_FALSE(velko::service::IsPlainText("caf\xe9"));
}

// Well-formed UTF-8 that a terminal draws as nothing, or that turns or
// breaks the line around it, is shown by its bytes; inside quotes, so is a
// quote. Kept (for JSON's own escapes), it is the only thing kept raw.
TEST(ShowBytesTest, InvisibleAndDirectionChangingCharactersAndQuotesAreShownByTheirBytes) {
  using velko::service::Hidden;
  using velko::service::ShowBytes;
  const struct {
    const char* name;
    std::string bytes, shown;
  } cases[] = {
      {"right-to-left override",
       "a\xe2\x80\xae"
       "b",
       "a\\xE2\\x80\\xAEb"},
      {"right-to-left mark", "\xe2\x80\x8f", "\\xE2\\x80\\x8F"},
      {"first strong isolate", "\xe2\x81\xa8", "\\xE2\\x81\\xA8"},
      {"arabic letter mark", "\xd8\x9c", "\\xD8\\x9C"},
      {"line separator", "\xe2\x80\xa8", "\\xE2\\x80\\xA8"},
      {"paragraph separator", "\xe2\x80\xa9", "\\xE2\\x80\\xA9"},
      {"zero-width space", "\xe2\x80\x8b", "\\xE2\\x80\\x8B"},
      {"zero-width joiner", "\xe2\x80\x8d", "\\xE2\\x80\\x8D"},
      {"word joiner", "\xe2\x81\xa0", "\\xE2\\x81\\xA0"},
      {"byte order mark", "\xef\xbb\xbf", "\\xEF\\xBB\\xBF"},
      {"soft hyphen", "\xc2\xad", "\\xC2\\xAD"},
      {"tag character", "\xf3\xa0\x80\x81", "\\xF3\\xA0\\x80\\x81"},
      {"visible neighbours stay", "\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xb0",
       "\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xb0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShowBytes(c.bytes), c.shown);
    EXPECT_EQ(ShowBytes(c.bytes, Hidden::kKept), c.bytes);
    EXPECT_EQ(velko::service::IsPlainText(c.bytes), c.shown == c.bytes);
  }
  EXPECT_EQ(ShowBytes("K\xf6ln \x1b", Hidden::kKept), "K\\xF6ln \\x1B") << "the rest as ever";
  EXPECT_EQ(velko::service::ShowQuoted("a \"b\"\\\xe2\x80\xae"),
            "\"a \\x22b\\x22\\\\\\xE2\\x80\\xAE\"");
  EXPECT_EQ(ShowBytes("a \"b\""), "a \"b\"") << "outside quotes a quote is plain";
}

}  // namespace
