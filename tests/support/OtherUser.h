// A built program run as the user nobody (which needs root), for the
// suites that check what a user without a home, or without the right to
// read a file, is told.
//
// The build tree may lie in a folder nobody cannot enter (a checkout in
// root's home folder, mode 0700), so nobody runs a copy of the program in
// a fresh folder of /tmp that every user may enter, and works there; the
// copy goes with the object. The kit's programs link the kit's libraries
// statically and need no other file of the build tree. A sanitizer
// build's leak suppressions file goes along for the same reason. The
// identity changes with util-linux's setpriv: real, effective and saved
// ids, and no supplementary groups.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/RunTool.h"
#include "tests/support/WithoutHome.h"

namespace velko::test {

class NobodysCopy {
 public:
  explicit NobodysCopy(const std::string& program) {
    namespace fs = std::filesystem;
    char folder[] = "/tmp/velko-nobody-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chmod(folder, 0755) != 0) return;
    folder_ = folder;
    std::error_code failed;
    const std::string path = folder_ + "/" + fs::path(program).filename().string();
    if (!fs::copy_file(program, path, failed) || ::chmod(path.c_str(), 0755) != 0) return;
    path_ = path;
  }
  ~NobodysCopy() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  NobodysCopy(const NobodysCopy&) = delete;
  NobodysCopy& operator=(const NobodysCopy&) = delete;

  // The copy; empty when it could not be made.
  const std::string& Path() const { return path_; }

  // Runs the copy with `args` as nobody in the copy's folder; `options`
  // as for RunTool.
  ToolRun Run(const std::vector<std::string>& args, ToolOptions options = {}) const {
    if (path_.empty()) {
      ToolRun none;
      none.err = "no copy of the program for nobody";
      return none;
    }
    const std::string id = std::to_string(kNobody);
    std::vector<std::string> words = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                                      path_};
    words.insert(words.end(), args.begin(), args.end());
    options.folder = folder_;
    if (const std::string lsan = LeakOptions(); !lsan.empty()) options.setEnv.push_back(lsan);
    return RunTool("/usr/bin/setpriv", words, options);
  }

 private:
  // LSAN_OPTIONS with its suppressions file copied beside the program;
  // empty when it names none.
  std::string LeakOptions() const {
    const char* given = std::getenv("LSAN_OPTIONS");
    if (given == nullptr) return {};
    std::string options = given;
    const std::string key = "suppressions=";
    const std::size_t at = options.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    const std::size_t end = options.find(':', start);
    const std::string file = options.substr(start, end - start);
    const std::string copy = folder_ + "/lsan.supp";
    std::error_code failed;
    std::filesystem::copy_file(file, copy, failed);
    ::chmod(copy.c_str(), 0644);
    return "LSAN_OPTIONS=" + options.replace(start, file.size(), copy);
  }

  std::string folder_, path_;
};

}  // namespace velko::test
