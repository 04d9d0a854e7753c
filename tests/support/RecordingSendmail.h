// A `sendmail` first on PATH that only leaves a mark that it was run, so a
// test that must send no mail can tell that none was sent.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace velko::test {

// Puts the recording sendmail in $TMPDIR/bin at the front of PATH, and the
// old PATH back when it goes.
class RecordingSendmail {
 public:
  RecordingSendmail() {
    const std::string bin = std::string(std::getenv("TMPDIR")) + "/bin";
    ran_ = bin + "/sendmail-ran";
    std::filesystem::create_directories(bin);
    {
      std::ofstream out(bin + "/sendmail");
      out << "#!/bin/sh\ntouch '" << ran_ << "'\ncat >/dev/null\n";
    }
    std::filesystem::permissions(bin + "/sendmail", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin + ":" + path_).c_str(), 1);
  }
  ~RecordingSendmail() { ::setenv("PATH", path_.c_str(), 1); }
  RecordingSendmail(const RecordingSendmail&) = delete;
  RecordingSendmail& operator=(const RecordingSendmail&) = delete;

  // True once a program ran it.
  bool Ran() const { return std::filesystem::exists(ran_); }

 private:
  std::string path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string ran_;
};

}  // namespace velko::test
