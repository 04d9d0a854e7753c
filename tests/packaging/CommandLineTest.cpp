// The programs' command lines as a user and the platform's tools meet them:
// every program answers --help and --version before it opens a window (so
// with no display at all), velko-tool's commands each have their help, the
// manual pages hold the same text as the help, velko.conf(5) names every
// setting the code reads, and bash completion offers the commands and
// options the help names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using velko::test::RunTool;
using velko::test::ToolRun;

// Without any display: a program that opened a window would fail here.
const velko::test::ToolOptions kNoDisplay{.limitMs = 20000,
                                          .setEnv = {"QT_QPA_PLATFORM=xcb"},
                                          .unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"}};

std::string Bin(const std::string& program) {
  return std::string(VELKO_BIN_DIR) + "/" + program;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(ProgramCommandLines, EveryProgramAnswersHelpAndVersionWithoutADisplay) {
  for (const char* program :
       {"Velko", "VelkoScheduler", "Pricenote", "velko-tool", "velko-service", "velko-console",
        "velko-paper-intake"}) {
    SCOPED_TRACE(program);
    const ToolRun version = RunTool(Bin(program), {"--version"}, kNoDisplay);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(FirstLine(version.out), std::string(program) + " " + VELKO_VERSION);
    EXPECT_EQ(version.err, "");
    for (const char* help : {"--help", "-h"}) {
      if (std::string(program) == "velko-service" && std::string(help) == "-h") continue;
      const ToolRun run = RunTool(Bin(program), {help}, kNoDisplay);
      EXPECT_EQ(run.status, 0) << help << ": " << run.err;
      EXPECT_EQ(run.out.rfind("Usage: " + std::string(program), 0), 0u) << run.out;
      EXPECT_THAT(run.out, HasSubstr("--version"));
      EXPECT_EQ(run.err, "");
    }
  }
  // The maker's programs that run on: a word they do not take ends them at
  // once with 2, saying which.
  for (const char* program : {"velko-service", "velko-console", "velko-paper-intake"}) {
    const ToolRun wrong = RunTool(Bin(program), {"--frobnicate"}, kNoDisplay);
    EXPECT_EQ(wrong.status, 2) << program << ": " << wrong.err;
    EXPECT_THAT(wrong.err, HasSubstr("--frobnicate")) << program;
  }
  // The development tools, which have a --help of their own.
  for (const char* program :
       {"modem-emulator", "line-noise", "line-noise-campaign", "line-noise-caller", "velko-load",
        "velko-render", "velko-paper-sim"}) {
    SCOPED_TRACE(program);
    const ToolRun version = RunTool(Bin(program), {"--version"}, kNoDisplay);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(FirstLine(version.out), std::string(program) + " " + VELKO_VERSION);
    const ToolRun help = RunTool(Bin(program), {"--help"}, kNoDisplay);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: " + std::string(program), 0), 0u) << help.out;
  }
}

ToolRun Tool(const std::vector<std::string>& args) {
  return RunTool(Bin("velko-tool"), args);
}

TEST(ProgramCommandLines, VelkoToolHasHelpForItselfAndEachCommand) {
  const ToolRun overview = Tool({"--help"});
  ASSERT_EQ(overview.status, 0);
  EXPECT_EQ(Tool({"-h"}).out, overview.out);
  EXPECT_EQ(Tool({"help"}).out, overview.out);
  const ToolRun none = Tool({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, overview.out) << "without a command, the overview on standard error";

  const ToolRun all = Tool({"help", "--all"});
  ASSERT_EQ(all.status, 0);
  for (const char* command : {"console", "dat", "packet", "paper", "registrations", "reminders",
                              "render", "scramble", "script", "settings"}) {
    SCOPED_TRACE(command);
    EXPECT_THAT(overview.out, HasSubstr("\n  " + std::string(command)));
    const ToolRun own = Tool({command, "--help"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_THAT(own.out, HasSubstr("Usage: velko-tool " + std::string(command)));
    EXPECT_EQ(Tool({"help", command}).out, own.out);
    EXPECT_THAT(all.out, HasSubstr("\nvelko-tool " + std::string(command) + ":\n"));
  }
  // A command's own commands have theirs.
  const ToolRun exportHelp = Tool({"registrations", "export", "--help"});
  EXPECT_THAT(exportHelp.out, HasSubstr("Usage: velko-tool registrations export"));
  EXPECT_THAT(exportHelp.out, HasSubstr("--csv"));
  EXPECT_THAT(Tool({"script", "compile", "-h"}).out, HasSubstr("-o"));
  EXPECT_THAT(Tool({"console", "user", "add", "--help"}).out, HasSubstr("--role"));

  const ToolRun unknownTopic = Tool({"help", "frobnicate"});
  EXPECT_EQ(unknownTopic.status, 2);
  EXPECT_THAT(unknownTopic.err, HasSubstr("unknown command \"frobnicate\""));
  const ToolRun unknownOption = Tool({"--frobnicate"});
  EXPECT_EQ(unknownOption.status, 2);
  EXPECT_THAT(unknownOption.err, HasSubstr("Usage: velko-tool COMMAND"));
  // A word too many is not repeated back (it may be a secret typed there).
  const ToolRun extra = Tool({"reminders", "hunter2"});
  EXPECT_EQ(extra.status, 2);
  EXPECT_EQ(extra.err.find("hunter2"), std::string::npos) << extra.err;
  EXPECT_THAT(extra.err, HasSubstr("usage: velko-tool reminders\n"));
}

std::string Manual(const std::string& page) {
  const ToolRun text = RunTool("/bin/zcat", {std::string(VELKO_MAN_DIR) + "/" + page + ".gz"});
  EXPECT_EQ(text.status, 0) << page << ": " << text.err;
  return text.out;
}

// The long options a help text lists: "  --listen HOST:PORT ...",
// "  -h, --help ...", "  -h,--help ...".
std::set<std::string> LongOptions(const std::string& text) {
  std::set<std::string> options;
  static const std::regex option("(^|\n) +(?:-[a-z], ?)?(--[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[2]);
  }
  return options;
}

// roff writes a minus as \-.
std::string Plain(std::string roff) {
  for (std::size_t at = roff.find("\\-"); at != std::string::npos; at = roff.find("\\-", at))
    roff.erase(at, 1);
  return roff;
}

TEST(ProgramCommandLines, TheManualPagesHoldTheHelpText) {
  const std::string service = Plain(Manual("velko-service.8"));
  const ToolRun serviceHelp = RunTool(Bin("velko-service"), {"--help"});
  for (const std::string& option : LongOptions(serviceHelp.out))
    EXPECT_THAT(service, HasSubstr(option)) << "velko-service(8)";
  EXPECT_THAT(service, HasSubstr(".TH VELKO-SERVICE \"8\""));

  for (const char* program : {"velko-console", "velko-paper-intake"}) {
    std::string upper = program;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string page = Plain(Manual(std::string(program) + ".8"));
    for (const std::string& option : LongOptions(RunTool(Bin(program), {"--help"}).out))
      EXPECT_THAT(page, HasSubstr(option)) << program << "(8)";
    EXPECT_THAT(page, HasSubstr(".TH " + upper + " \"8\""));
  }

  const std::string tool = Plain(Manual("velko-tool.1"));
  const ToolRun all = Tool({"help", "--all"});
  for (const std::string& option : LongOptions(all.out))
    EXPECT_THAT(tool, HasSubstr(option)) << "velko-tool(1)";
  for (const char* heading : {"velko-tool registrations list:", "velko-tool script compile:",
                              "velko-tool console user add:"})
    EXPECT_THAT(tool, HasSubstr(heading));
  for (const char* page : {"Velko.1", "Pricenote.1"})
    EXPECT_THAT(Plain(Manual(page)), HasSubstr("--version"));
}

// Every setting name the code reads, from the sources: the first argument
// of a settings lookup, and the names of the settings headers.
std::set<std::string> SettingsInTheCode() {
  std::set<std::string> names;
  static const std::regex lookup(
      "(?:(?:settings|Current\\(\\)|\\bs)\\.(?:Get|GetInt|GetBool|Find|Gives)|SettingInt)"
      "\\((?:app, )?\"([A-Z][A-Za-z]+(?:\\.[A-Za-z]+)*\\.?)\"");
  static const std::regex constant(
      "inline constexpr std::string_view k[A-Za-z]+ = \"([A-Z][A-Za-z.]+)\"");
  const fs::path source = VELKO_SOURCE_TREE;
  for (const char* folder : {"platform", "modem", "channels", "wizard", "app", "scheduler",
                             "pricenote", "service", "store", "tools", "console"}) {
    for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      for (const std::regex* re : {&lookup, &constant}) {
        for (auto it = std::sregex_iterator(s.begin(), s.end(), *re); it != std::sregex_iterator();
             ++it) {
          const std::string name = (*it)[1];
          if (name.size() == 4 && name.find('.') == std::string::npos) continue;  // a field tag
          names.insert(name);
        }
      }
    }
  }
  return names;
}

// The defaults the code falls back on where it reads a setting:
// Get("Name", "value"), GetInt("Name", 60, ...), GetBool(kName, true), ...
// (a switch as 1 or 0), by setting name.
std::vector<std::pair<std::string, std::string>> FallbacksInTheCode() {
  std::map<std::string, std::string> constants;  // kMailProgram -> MailProgram
  static const std::regex constant(
      "inline constexpr std::string_view (k[A-Za-z]+) = \"([A-Za-z.]+)\"");
  static const std::regex fallback(
      "(?:\\.Get|\\.GetInt|\\.GetBool|SettingInt)\\((?:app, )?(\"[A-Z][A-Za-z.]+\"|k[A-Za-z]+), "
      "(\"[^\"]*\"|-?[0-9]+|true|false)[,)]");
  std::vector<std::string> texts;
  const fs::path source = VELKO_SOURCE_TREE;
  for (const char* folder : {"platform", "modem", "channels", "wizard", "app", "scheduler",
                             "pricenote", "service", "store", "tools", "console"}) {
    for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      texts.push_back(text.str());
      const std::string& s = texts.back();
      for (auto it = std::sregex_iterator(s.begin(), s.end(), constant);
           it != std::sregex_iterator(); ++it) {
        constants[(*it)[1]] = (*it)[2];
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string& s : texts) {
    for (auto it = std::sregex_iterator(s.begin(), s.end(), fallback); it != std::sregex_iterator();
         ++it) {
      std::string name = (*it)[1], value = (*it)[2];
      if (name[0] == '"') {
        name = name.substr(1, name.size() - 2);
      } else if (auto known = constants.find(name); known != constants.end()) {
        name = known->second;
      } else {
        continue;  // a variable of the code's own
      }
      if (value[0] == '"') value = value.substr(1, value.size() - 2);
      if (value == "true") value = "1";
      if (value == "false") value = "0";
      found.emplace_back(name, value);
    }
  }
  return found;
}

TEST(ProgramCommandLines, TheSettingsManualNamesEverySettingTheCodeReads) {
  const std::string page = Plain(Manual("velko.conf.5"));
  const std::set<std::string> names = SettingsInTheCode();
  EXPECT_GT(names.size(), 30u) << "the sources were not found";
  for (const std::string& name : names) {
    // "Telephony.Route." + number: a family, listed as Telephony.Route.NUMBER.
    EXPECT_THAT(page, HasSubstr(".B " + name))
        << name << " is read by the code but not in velko.conf(5)";
  }
  EXPECT_THAT(page, HasSubstr("Default: 1-800-555-0142")) << "the product's default";

  // Where the code names a default of its own, it is the one the manual
  // (the table) gives, which the programs also take.
  const auto fallbacks = FallbacksInTheCode();
  EXPECT_GT(fallbacks.size(), 10u) << "the code's defaults were not found";
  for (const auto& [name, value] : fallbacks) {
    const std::size_t entry = page.find(".B " + name + "=");
    ASSERT_NE(entry, std::string::npos) << name;
    const std::size_t next = page.find(".TP", entry);
    const std::string text = page.substr(entry, next == std::string::npos ? next : next - entry);
    EXPECT_THAT(text, HasSubstr("Default: " + value + "\n"))
        << name << " falls back on " << value << " in the code";
  }
}

// What bash completion offers for the words (the last one being completed).
std::set<std::string> Completions(const std::string& file, const std::string& function,
                                  const std::vector<std::string>& words) {
  std::string array;
  for (const std::string& w : words) array += " '" + w + "'";
  const std::string script =
      "source /usr/share/bash-completion/bash_completion\n"
      "source '" +
      file +
      "'\n"
      "COMP_WORDS=(" +
      array +
      ")\n"
      "COMP_CWORD=" +
      std::to_string(words.size() - 1) +
      "\n"
      "COMP_LINE=\"${COMP_WORDS[*]}\"\nCOMP_POINT=${#COMP_LINE}\n" +
      function + "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const ToolRun run = RunTool("/bin/bash", {"-c", script});
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<std::string> offered;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) offered.insert(line);
  return offered;
}

TEST(ProgramCommandLines, BashCompletionOffersWhatTheHelpNames) {
  ASSERT_TRUE(fs::exists("/usr/share/bash-completion/bash_completion"))
      << "bash-completion is missing (scripts/deps.sh test installs it)";
  const std::string tool = std::string(VELKO_SOURCE_TREE) + "/packaging/completion/velko-tool";
  std::set<std::string> commands = {"help", "--help", "--version"};
  const ToolRun overview = Tool({"--help"});
  static const std::regex commandLine("\n  ([a-z]+)[ \n]");
  for (auto it = std::sregex_iterator(overview.out.begin(), overview.out.end(), commandLine);
       it != std::sregex_iterator(); ++it) {
    commands.insert((*it)[1]);
  }
  EXPECT_EQ(Completions(tool, "_velko_tool", {"velko-tool", ""}), commands);
  for (const std::vector<std::string>& words : {std::vector<std::string>{"registrations", "--"},
                                                {"registrations", "list", "--"},
                                                {"registrations", "export", "--"},
                                                {"script", "compile", "-"},
                                                {"console", "--"},
                                                {"console", "user", "add", "--"},
                                                {"settings", "--"}}) {
    std::vector<std::string> line = {"velko-tool"};
    line.insert(line.end(), words.begin(), words.end());
    // The options of the command and of those it is one of (which take
    // theirs after it too).
    std::set<std::string> named;
    for (std::size_t n = 1; n < words.size(); ++n) {
      std::vector<std::string> helpWords(words.begin(), words.begin() + static_cast<long>(n));
      helpWords.push_back("--help");
      named.merge(LongOptions(Tool(helpWords).out));
    }
    if (words[1] == "compile") named.insert("-o");
    EXPECT_EQ(Completions(tool, "_velko_tool", line), named) << line[1] << " " << line[2];
  }
  const std::string service =
      std::string(VELKO_SOURCE_TREE) + "/packaging/completion/velko-service";
  EXPECT_EQ(Completions(service, "_velko_service", {"velko-service", "--"}),
            LongOptions(RunTool(Bin("velko-service"), {"--help"}).out));
  const std::string console =
      std::string(VELKO_SOURCE_TREE) + "/packaging/completion/velko-console";
  EXPECT_EQ(Completions(console, "_velko_console", {"velko-console", "--"}),
            LongOptions(RunTool(Bin("velko-console"), {"--help"}).out));
  const std::string intake =
      std::string(VELKO_SOURCE_TREE) + "/packaging/completion/velko-paper-intake";
  EXPECT_EQ(Completions(intake, "_velko_paper_intake", {"velko-paper-intake", "--"}),
            LongOptions(RunTool(Bin("velko-paper-intake"), {"--help"}).out));
  EXPECT_EQ(Completions(tool, "_velko_tool", {"velko-tool", "console", "user", ""}),
            (std::set<std::string>{"add", "remove", "password", "role", "list"}));
  EXPECT_EQ(Completions(service, "_velko_service", {"velko-service", "--copies", ""}),
            (std::set<std::string>{"1", "2", "auto", "confirm"}));
}

TEST(ProgramCommandLines, TheDesktopEntriesAreValid) {
  for (const char* entry : {"velko.desktop", "pricenote.desktop"}) {
    const ToolRun run =
        RunTool("/usr/bin/desktop-file-validate",
                {std::string(VELKO_SOURCE_TREE) + "/packaging/" + entry}, {.errToOut = true});
    EXPECT_TRUE(run.started) << "desktop-file-validate (desktop-file-utils) is missing";
    EXPECT_EQ(run.status, 0) << entry << ": " << run.out;
    EXPECT_EQ(run.out, "") << entry;
  }
}

}  // namespace
