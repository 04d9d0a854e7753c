// velko-tool paper read IMAGE...: reads fax-back and mail-back pages as the
// service's paper intake does and prints what each holds: the form, the
// undone skew, every row's tag and value with its confidence and verdict,
// and what needs a person's review.
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "service/paper/FormReader.h"
#include "service/paper/PageImage.h"
#include "tools/velko-tool/Command.h"

namespace {

// UTF-8 text for a terminal: its characters as they are, but controls, a
// backslash and bytes that are no UTF-8 as \xNN, so a page's text cannot
// drive the terminal.
std::string Shown(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3
                                                      : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    bool valid = n > 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    // C1 controls (U+0080 to U+009F) are no text either.
    if (valid && n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      valid = false;
    }
    if (!valid || (n == 1 && (c < 0x20 || c == 0x7F || c == '\\'))) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

int ReadPages(const std::vector<std::string>& images, std::ostream& out, std::ostream& err) {
  // The same words again, for a reader run on one thread; images after
  // "--" so that none is taken for an option.
  std::vector<std::string> words = {"velko-tool", "paper", "read", "--"};
  words.insert(words.end(), images.begin(), images.end());
  out.flush();
  velko::paper::LimitTesseractThreads(words);
  velko::paper::FormReader reader;
  std::string why;
  if (!reader.Open(velko::paper::ThisWizardKnowledge(), &why)) {
    err << "velko-tool paper: " << why << "\n";
    return velko::tool::kExitFailure;
  }
  int status = velko::tool::kExitOk;
  for (const std::string& path : images) {
    std::string bytes, error;
    velko::paper::PageImage image;
    if (!velko::tool::ReadInput(path, bytes, error)) {
      err << "velko-tool paper: " << error << "\n";
      status = velko::tool::kExitFailure;
      continue;
    }
    if (!velko::paper::ReadPage(bytes, &image, &error)) {
      out << "page " << path << ": refused: " << error << "\n";
      status = velko::tool::kExitFailure;
      continue;
    }
    const velko::paper::PageRead read = reader.Read(image);
    out << "page " << path << ": " << read.format << " " << read.xdpi << " x " << read.ydpi
        << " dpi";
    if (!read.form) {
      out << ": refused: " << read.refusal << "\n";
      status = velko::tool::kExitFailure;
      continue;
    }
    std::ostringstream skew;
    skew << std::fixed << std::setprecision(2) << read.skewDegrees;
    out << ", " << velko::paper::FormKindName(read.kind) << " form, turned " << skew.str()
        << " degrees, " << read.fields.size() << " rows, "
        << (read.NeedsReview() ? "needs review" : "certain") << "\n";
    if (!read.codeNote.empty()) out << "  code: " << read.codeNote << "\n";
    for (const std::string& doubt : read.doubts) out << "  doubt: " << doubt << "\n";
    for (const velko::paper::ReadField& f : read.fields) {
      out << "  " << f.column << "." << std::setw(2) << std::setfill('0') << f.row + 1
          << std::setfill(' ') << "  <" << Shown(f.tag) << ">  \"" << Shown(f.value) << "\"  "
          << static_cast<int>(f.confidence * 100 + 0.5) << " %  "
          << (f.certain ? "certain" : "doubtful: " + f.doubt) << "\n";
    }
  }
  return status;
}

class PaperCommand : public velko::tool::Command {
 public:
  void Define(CLI::App& app) override {
    app.require_subcommand(1, 1);
    read_ = app.add_subcommand("read", "read fax-back and mail-back pages (TIFF, PNG, PDF...)");
    read_->add_option("IMAGE", images_, "a page's picture")->required();
    read_->set_help_flag("-h,--help", "show this help");
  }
  int Run(std::ostream& out, std::ostream& err) override { return ReadPages(images_, out, err); }

 private:
  CLI::App* read_ = nullptr;
  std::vector<std::string> images_;
};

}  // namespace

VELKO_TOOL_COMMAND(PaperCommand, "paper", "read IMAGE...",
                   "read fax-back and mail-back pages as the paper intake does");
