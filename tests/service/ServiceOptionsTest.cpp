// The service's options: the settings first, the command line over them,
// each option taking effect where it stands, so the first fault on the
// line is the one reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/settings/Settings.h"
#include "service/Service.h"

namespace {

using velko::service::ParseOptions;
using velko::service::ServiceOptions;

struct Row {
  const char* name;
  const char* settings;
  std::vector<std::string> args;
  std::string error;  // empty: the options are read
  bool help = false;
  std::vector<std::string> listen = {};
  std::vector<std::string> serial = {};
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class ServiceOptionsTest : public testing::TestWithParam<Row> {};

TEST_P(ServiceOptionsTest, ReadTheSettingsThenTheCommandLineInItsOrder) {
  const Row& row = GetParam();
  ServiceOptions options;
  bool help = false;
  std::string error;
  const bool read = ParseOptions(row.args, velko::settings::Settings::Parse(row.settings), &options,
                                 &help, &error);
  EXPECT_EQ(read, row.error.empty()) << error;
  EXPECT_EQ(error, row.error);
  EXPECT_EQ(help, row.help);
  if (!read || help) return;
  EXPECT_EQ(options.listen, row.listen);
  EXPECT_EQ(options.serial, row.serial);
}

const char kTwoListeners[] = "Service.Listen=10.0.0.1:1 10.0.0.2:2\nService.Serial=/dev/ttyS1\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, ServiceOptionsTest,
    testing::Values(
        Row{"NothingGivenListensOnTheDefault", "", {}, "", false, {"127.0.0.1:7301"}},
        Row{"TheFirstListenReplacesTheSettingsLaterOnesAdd",
            kTwoListeners,
            {"--listen", "a:1", "--listen", "b:2"},
            "",
            false,
            {"a:1", "b:2"},
            {"/dev/ttyS1"}},
        Row{"AValueAfterAnEqualsSign", "", {"--serial=/dev/ttyS0"}, "", false, {}, {"/dev/ttyS0"}},
        Row{"StdioFromTheSettingsDropsTheirListeners",
            "Service.Stdio=1\nService.Listen=a:1\n",
            {},
            ""},
        Row{"StdioWithAListenOnTheLine",
            "",
            {"--listen", "a:1", "--stdio"},
            "--stdio takes one call and no --listen or --serial"},
        Row{"MailAloneTakesNoCallsOnTheDefault", "", {"--lmtp", "/run/lmtp"}, "", false, {}},
        Row{"MailBesideCalls",
            "Service.Maildir=/srv/mail\n",
            {"--listen", "a:1"},
            "",
            false,
            {"a:1"}},
        Row{"AnMboxIsReadAloneWithoutCalls",
            "Service.Listen=a:1\nService.Lmtp=/run/lmtp\n",
            {"--mbox", "reg.mbox"},
            "",
            false,
            {}},
        Row{"AnMboxWithAListenOnTheLine",
            "",
            {"--mbox", "reg.mbox", "--listen", "a:1"},
            "--mbox reads its file and ends, with no --listen, --serial, --stdio, --lmtp or "
            "--maildir"},
        Row{"StdioWithMailOnTheLine",
            "",
            {"--stdio", "--maildir", "/srv/mail"},
            "--stdio takes one call and no mail (--lmtp, --maildir)"},
        Row{"ADuplicateWindowOfWholeDays",
            "",
            {"--duplicate-window-days", "-1"},
            "--duplicate-window-days needs a whole number from 0 to 36500"},
        Row{"AnOptionAsTheLastWordWantsItsValue",
            "",
            {"--listen", "a:1", "--store"},
            "--store needs a value"},
        Row{"AValueIsTheNextWordWhateverItIs", "", {"--listen", "--stdio"}, "", false, {"--stdio"}},
        Row{"AnUnknownWordBeforeABadValueIsTheFault",
            "",
            {"--bogus", "--copies", "3"},
            "unknown option --bogus (see --help)"},
        Row{"AnUnknownWordBeforeHelpIsTheFault",
            "",
            {"stray", "--help"},
            "unknown option stray (see --help)"},
        Row{"TheEndOfOptionsMarkIsNoOptionHere", "", {"--"}, "unknown option -- (see --help)"},
        Row{"HelpBeforeABadValue", "", {"--help", "--max-sessions", "0"}, "", true},
        Row{"ABadValueBeforeHelp",
            "",
            {"--drain-seconds", "soon", "--help"},
            "--drain-seconds needs a whole number from 0"},
        Row{"ABadSettingComesFirst",
            "Service.MaxSessions=0\n",
            {"--bogus"},
            "the setting Service.MaxSessions must be a whole number from 1"},
        Row{"NoCallsFromAnAddressIsNoLimit",
            "",
            {"--max-per-address", "0"},
            "--max-per-address needs a whole number from 1"},
        Row{"APerAddressSettingThatIsNoNumber",
            "Service.MaxPerAddress=many\n",
            {},
            "the setting Service.MaxPerAddress must be a whole number from 1"},
        Row{"MetricsOnAPortAloneOrAnAddress",
            "Service.Metrics=9301\n",
            {"--metrics", "[::1]:9301"},
            "",
            false,
            {"127.0.0.1:7301"}},
        Row{"MetricsOnNoPort", "", {"--metrics", "here"}, "--metrics needs PORT or HOST:PORT"},
        Row{"AMetricsSettingOnNoPort",
            "Service.Metrics=127.0.0.1:\n",
            {},
            "the setting Service.Metrics must be PORT or HOST:PORT"},
        Row{"ALogFormatOfItsThreeWords",
            "",
            {"--log-format", "syslog"},
            "--log-format needs auto, journal or time"},
        Row{"ALogFormatSettingOfItsThreeWords",
            "Service.LogFormat=json\n",
            {},
            "the setting Service.LogFormat must be auto, journal or time"},
        Row{"AWebhookSettingInTheClear",
            "Service.NotifyWebhook=http://maker.example/hook\n",
            {},
            "the setting Service.NotifyWebhook: the notification address "
            "http://maker.example/hook is http:// to another machine: a notification leaves this "
            "machine only over https://"},
        Row{"AWebhookFromTheSettingsWithoutItsSecret",
            "Service.NotifyWebhook=https://maker.example/hook\n",
            {},
            "the notifications (--notify-webhook, Service.NotifyWebhook) need the secret they are "
            "signed with (--notify-secret-file FILE, Service.NotifySecretFile)"}),
    [](const auto& row) { return std::string(row.param.name); });

// Calls from one address: 64 unless set, the setting, the option over it.
TEST(ServiceOptionsLimits, CallsFromOneAddress) {
  const struct {
    const char* settings;
    std::vector<std::string> args;
    int perAddress;
  } kRows[] = {{"", {}, 64},
               {"Service.MaxPerAddress=2000\n", {}, 2000},
               {"Service.MaxPerAddress=2000\n", {"--max-per-address", "5"}, 5},
               {"", {"--max-per-address=1"}, 1}};
  for (const auto& row : kRows) {
    ServiceOptions options;
    bool help = false;
    std::string error;
    ASSERT_TRUE(ParseOptions(row.args, velko::settings::Settings::Parse(row.settings), &options,
                             &help, &error))
        << error;
    EXPECT_EQ(options.maxPerAddress, row.perAddress) << row.settings;
  }
}

// One order for the scripts, the store and the listen addresses: the
// command line over the settings over the built-in default, and the log
// says which gave each.
struct OriginRow {
  const char* name;
  const char* settings;
  std::vector<std::string> args;
  std::vector<std::string> lines;
};

void PrintTo(const OriginRow& row, std::ostream* os) {
  *os << row.name;
}

class OptionOrigins : public testing::TestWithParam<OriginRow> {};

TEST_P(OptionOrigins, TheCommandLineOverTheSettingsOverTheDefault) {
  const OriginRow& row = GetParam();
  ServiceOptions options;
  bool help = false;
  std::string error;
  ASSERT_TRUE(ParseOptions(row.args, velko::settings::Settings::Parse(row.settings), &options,
                           &help, &error))
      << error;
  EXPECT_EQ(velko::service::OriginLines(options), row.lines);
}

const char kMakersSettings[] =
    "Service.Scripts=/srv/maker/replies\nService.Store=/srv/maker/r.sqlite\n"
    "Service.Listen=0.0.0.0:7301\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, OptionOrigins,
    testing::Values(
        OriginRow{"NothingGiven",
                  "",
                  {},
                  {"scripts from the built-in default", "store from the built-in default",
                   "listen from the built-in default (127.0.0.1:7301)"}},
        OriginRow{"TheSettingsOverTheDefault",
                  kMakersSettings,
                  {},
                  {"scripts from the settings (Service.Scripts)",
                   "store from the settings (Service.Store)",
                   "listen from the settings (Service.Listen)"}},
        OriginRow{
            "TheCommandLineOverTheSettings",
            kMakersSettings,
            {"--listen", "127.0.0.1:0", "--store", "/tmp/run.sqlite"},
            {"scripts from the settings (Service.Scripts)", "store from the command line (--store)",
             "listen from the command line (--listen)"}},
        OriginRow{"AnEmptyValueIsTheDefault",
                  "Service.Scripts=\n",
                  {"--scripts", "/x", "--scripts", ""},
                  {"scripts from the built-in default", "store from the built-in default",
                   "listen from the built-in default (127.0.0.1:7301)"}},
        OriginRow{"StdioListensOnNothing",
                  "Service.Listen=0.0.0.0:7301\n",
                  {"--stdio"},
                  {"scripts from the built-in default", "store from the built-in default",
                   "listen on nothing: calls come on the serial devices or standard input"}},
        OriginRow{
            "TheMailsWaysInSayWhoGaveThem",
            "Service.Maildir=/srv/maker/Maildir\n",
            {"--lmtp", "/run/velko/lmtp"},
            {"scripts from the built-in default", "store from the built-in default",
             "listen on nothing: registrations come by mail", "lmtp from the command line (--lmtp)",
             "maildir from the settings (Service.Maildir)"}},
        OriginRow{
            "MailBesideTheListenAddresses",
            "Service.Lmtp=127.0.0.1:2424\n",
            {"--listen", "127.0.0.1:0"},
            {"scripts from the built-in default", "store from the built-in default",
             "listen from the command line (--listen)", "lmtp from the settings (Service.Lmtp)"}},
        OriginRow{"AnMboxListensOnNothing",
                  "Service.Maildir=/srv/maker/Maildir\n",
                  {"--mbox", "/tmp/in.mbox"},
                  {"scripts from the built-in default", "store from the built-in default",
                   "listen on nothing: an mbox file is read once"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
