// The maker's guide to reply scripts (doc/reply-scripts.md) as a maker
// uses it: every example in it compiles with "velko-tool script check",
// together the examples use every command the scripts know, and each worked
// example's picture is in doc/ and shown by the guide. And velko-render
// --reply, which draws those pictures: the page the wizard stays open on,
// or the word that it closes, never the user's saved answers touched.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/CommandRecord.h"
#include "tests/support/HomeTest.h"
#include "tests/support/SourceDir.h"

using namespace velko::formats;

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int status = -1;
  std::string out, err;
};

Result RunProgram(const std::string& program, const std::vector<std::string>& args) {
  const fs::path dir = testing::TempDir();
  const fs::path out = dir / "run.out", err = dir / "run.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Result r;
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

std::string Render() {
  return fs::path(VELKO_TOOL_PATH).parent_path() / "velko-render";
}

// One fenced block of the guide: its info string ("reply picture=x.png")
// and its lines.
struct Fence {
  int line = 0;  // of the opening fence
  std::string info;
  std::string text;
};

std::vector<Fence> Fences(const std::string& markdown) {
  std::vector<Fence> fences;
  std::istringstream in(markdown);
  std::string line;
  bool inside = false;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.rfind("```", 0) == 0) {
      if (inside) {
        inside = false;
      } else {
        inside = true;
        fences.push_back({number, line.substr(3), {}});
      }
      continue;
    }
    if (inside) fences.back().text += line + "\n";
  }
  EXPECT_FALSE(inside) << "the guide ends inside a fenced block";
  return fences;
}

std::string FirstWord(const std::string& text) {
  std::istringstream words(text);
  std::string word;
  words >> word;
  return word;
}

TEST(ReplyGuide, EveryExampleCompilesAndTogetherTheyUseEveryCommand) {
  const fs::path doc = fs::path(velko::test::SourceDir()) / "doc";
  const std::string guide = Slurp(doc / "reply-scripts.md");
  ASSERT_FALSE(guide.empty()) << "no guide at " << doc / "reply-scripts.md";
  const std::vector<Fence> fences = Fences(guide);

  std::set<std::string> used;
  std::vector<std::string> pictures;
  int examples = 0;
  for (const Fence& fence : fences) {
    SCOPED_TRACE("the block at line " + std::to_string(fence.line));
    // An example must say what it is, so none slips past the check.
    ASSERT_FALSE(FirstWord(fence.info).empty()) << "a fenced block without a language";
    if (FirstWord(fence.info) != "reply") continue;
    ++examples;
    const fs::path script =
        fs::path(testing::TempDir()) / ("example-" + std::to_string(fence.line) + ".reply");
    std::ofstream(script, std::ios::binary) << fence.text;
    const Result check = RunProgram(VELKO_TOOL_PATH, {"script", "check", script.string()});
    EXPECT_EQ(check.status, 0) << fence.text << check.err;
    EXPECT_NE(check.out.find(": "), std::string::npos) << check.out;

    std::istringstream lines(fence.text);
    for (std::string line; std::getline(lines, line);) used.insert(FirstWord(line));
    const std::size_t at = fence.info.find("picture=");
    if (at != std::string::npos) pictures.push_back(FirstWord(fence.info.substr(at + 8)));
  }
  ASSERT_GT(examples, 0) << "no ```reply example found";

  for (int number = 0; number < kCommandCount; ++number) {
    const std::string name = CommandAt(number).name;
    EXPECT_TRUE(used.count(name)) << "no example of " << name;
    EXPECT_NE(guide.find("| `" + name + "` |"), std::string::npos) << name << " has no row";
  }
  // The worked examples' pages are there and shown.
  EXPECT_FALSE(pictures.empty()) << "no worked example with its picture";
  for (const std::string& picture : pictures) {
    EXPECT_TRUE(fs::is_regular_file(doc / picture)) << picture << ": tools/draw-reply-examples.sh";
    EXPECT_EQ(Slurp(doc / picture).substr(0, 8), "\x89PNG\r\n\x1a\n") << picture;
    EXPECT_NE(guide.find("](" + picture + ")"), std::string::npos) << picture << " is not shown";
  }
}

TEST(ReplyGuide, RenderShowsThePageTheWizardStaysOnOrSaysItCloses) {
  const fs::path dir = testing::TempDir();
  struct Row {
    const char* name;
    std::string script;
    int status;
    std::string said;  // in standard output
  } rows[] = {
      {"stays open on page 3", "PSCR\nTXTL ____ 200 16 175 220 0 \"Thanks, {FNAM} of {CITY}.\"\n",
       0, "stays open on page 3 of 4"},
      {"closes", "TXTL ____ 200 16 16 250 0 \"Thanks.\"\n", 1,
       "the wizard closes after this reply"},
      {"does not compile", "TXTL ____ 200 16\n", 1, ""},
  };
  const fs::path saved = fs::path(std::getenv("XDG_DATA_HOME")) / "Ravencroft" / "Wrenhollow.dat";
  fs::create_directories(saved.parent_path());
  std::ofstream(saved, std::ios::binary) << "the buyer's own";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path script = dir / "page.reply";
    const fs::path png = dir / (std::string(r.name) + ".png");
    std::ofstream(script, std::ios::binary) << r.script;
    const Result run = RunProgram(Render(), {"--reply", script.string(), png.string()});
    EXPECT_EQ(run.status, r.status) << run.out << run.err;
    EXPECT_NE(run.out.find(r.said), std::string::npos) << run.out;
    EXPECT_EQ(fs::exists(png), r.status == 0);
    if (r.status == 0) {
      EXPECT_NE(run.out.find(" pixels\n"), std::string::npos) << run.out;
      EXPECT_EQ(Slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
    if (r.said.empty()) {
      EXPECT_NE(run.err.find("page.reply:1:"), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(Slurp(saved), "the buyer's own") << "the sample buyer's answers were saved over";
}

}  // namespace
