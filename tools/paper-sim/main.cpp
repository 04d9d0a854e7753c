// velko-paper-sim: printed registrations turned into what reaches the maker.
//
//   velko-paper-sim print SEED fax|mail OUT.pdf
//       registration SEED of the seeded generator, printed by the wizard's
//       print path as the fax-back or mail-back form
//   velko-paper-sim fax IN.pdf 196|98 SEED OUT.tif
//       the fax of the page at 204 x 196 or 204 x 98, with the line damage
//       of SEED, as a TIFF G4 file
//   velko-paper-sim scan IN.pdf SEED OUT.png
//       a 300-dpi grey scan of the page
//
// Runs the window layer on the offscreen platform; the sheet's data file
// is the user's (run it with a HOME of its own to keep yours untouched).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "product/ProgramInfo.h"
#include "tools/paper-sim/FaxLine.h"
#include "tools/paper-sim/PrintPage.h"
#include "tools/paper-sim/Registrations.h"

namespace {

const char kHelp[] =
    "Usage: velko-paper-sim print SEED fax|mail OUT.pdf\n"
    "       velko-paper-sim fax IN.pdf 196|98 SEED OUT.tif\n"
    "       velko-paper-sim scan IN.pdf SEED OUT.png\n"
    "Printed registrations turned into what reaches the maker: registration SEED\n"
    "printed as the fax-back or mail-back form, a page faxed at 204 x 196 or\n"
    "204 x 98 dpi with the line damage of SEED (TIFF G4), or scanned at 300 dpi.\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n";

int Usage() {
  std::cerr << kHelp;
  return 2;
}

bool Number(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *out = std::stoull(text);
  return true;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered =
          velko::product::AnswerHelpOrVersion(argc, argv, "velko-paper-sim", kHelp);
      answered >= 0) {
    return answered;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  std::string why;
  uint64_t seed = 0;
  if (args[0] == "print" && args.size() == 4 && Number(args[1], &seed) &&
      (args[2] == "fax" || args[2] == "mail")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto form =
        args[2] == "fax" ? velko::papersim::PrintedForm::kFaxBack : velko::papersim::PrintedForm::kMailBack;
    if (!velko::papersim::PrintRegistration(velko::papersim::MakeRegistration(seed), form, args[3],
                                            &why)) {
      std::cerr << "velko-paper-sim: " << why << "\n";
      return 1;
    }
    return 0;
  }
  if (args[0] == "fax" && args.size() == 5 && (args[2] == "196" || args[2] == "98") &&
      Number(args[3], &seed)) {
    velko::paper::PageImage fax;
    if (!velko::papersim::FaxOfPdf(args[1], std::stoi(args[2]),
                                   velko::papersim::DrawFaxDamage(seed), seed, &fax, &why)) {
      std::cerr << "velko-paper-sim: " << why << "\n";
      return 1;
    }
    const std::string tiff = velko::papersim::FaxTiffBytes(fax.pix.get());
    if (tiff.empty() || !Write(args[4], tiff)) {
      std::cerr << "velko-paper-sim: " << args[4] << " could not be written\n";
      return 1;
    }
    return 0;
  }
  if (args[0] == "scan" && args.size() == 4 && Number(args[2], &seed)) {
    velko::paper::PageImage scan;
    std::string png;
    if (!velko::papersim::ScanOfPdf(args[1], seed, &scan, &png, &why)) {
      std::cerr << "velko-paper-sim: " << why << "\n";
      return 1;
    }
    if (!Write(args[3], png)) {
      std::cerr << "velko-paper-sim: " << args[3] << " could not be written\n";
      return 1;
    }
    return 0;
  }
  return Usage();
}
