// --help and --version of the programs that otherwise take no arguments
// (Velko, VelkoScheduler, Pricenote): answered on standard output before
// any window opens, so they work without a display, as every program of
// the platform answers them. Any other argument is left to the program.
#pragma once

#include <string>

namespace velko::product {

// The first line of every program's --version: "NAME VERSION".
std::string VersionLine(const char* program);

// When an argument is --help or -h, prints `help` and returns 0; when one
// is --version, prints the version line (and the maker's line) and returns
// 0; otherwise returns -1 and prints nothing. The first of them counts.
int AnswerHelpOrVersion(int argc, char** argv, const char* program, const std::string& help);

// For a program with a --help of its own: when an argument is --version,
// prints the version line and returns 0; otherwise returns -1.
int AnswerVersion(int argc, char** argv, const char* program);

}  // namespace velko::product
