#include "product/ProgramInfo.h"

#include <cstdio>
#include <cstring>

#include "product/Product.h"
#include "product/Version.h"

namespace velko::product {

std::string VersionLine(const char* program) {
  return std::string(program) + " " + kKitVersion;
}

int AnswerHelpOrVersion(int argc, char** argv, const char* program, const std::string& help) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(help.c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\nThe registration kit of %s, by %s.\n", VersionLine(program).c_str(),
                  kProductName, kMakerName);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return -1;
}

int AnswerVersion(int argc, char** argv, const char* program) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", VersionLine(program).c_str());
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return -1;
}

}  // namespace velko::product
