// velko-paper-intake: fax-back and mail-back pages into the store of
// registrations, from the files named once and/or from spool folders
// watched as a fax server fills them (see PaperIntake.h and --help).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings/Settings.h"
#include "product/ProgramInfo.h"
#include "service/paper/FormReader.h"
#include "service/paper/PaperIntake.h"
#include "service/store/RegistrationStore.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

void Stop(int) {
  stopping = 1;
}

const char kHelp[] =
    "Usage: velko-paper-intake [--store ADDRESS] [--spool DIR]... [--interval SECONDS]\n"
    "                          [--duplicate-window-days N] [FILE]...\n"
    "  or:  velko-paper-intake --help | --version\n"
    "Reads fax-back and mail-back pages (TIFF G3/G4 at 204 x 98 or 204 x 196 dpi,\n"
    "PNG, PDF, 300 dpi scans) and keeps them in the store of registrations: a page\n"
    "read for certain as a registration (channel fax or mail), a page with doubtful\n"
    "values for a person's review, a file that is no page or no form kept aside\n"
    "with the reason.\n"
    "  --store ADDRESS          the store (default: the setting Service.Store, else\n"
    "                           the default store)\n"
    "  --spool DIR              watch DIR: each file there is taken and moved into\n"
    "                           DIR/taken (files whose name starts with '.' wait)\n"
    "  --interval SECONDS       how often the spools are looked at (default 2)\n"
    "  --duplicate-window-days N  copies within N days are linked to the first\n"
    "                           (default: the setting Service.DuplicateWindowDays, 30)\n"
    "  -h, --help               show this text and end\n"
    "      --version            show the version and end\n"
    "Each FILE is taken once. With no --spool the program ends when the files are\n"
    "taken (status 1 when one was not kept); with one it runs until stopped.\n";

int Usage(const std::string& why) {
  std::cerr << "velko-paper-intake: " << why << "\n" << kHelp;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered whatever the settings file holds.
  if (const int answered =
          velko::product::AnswerHelpOrVersion(argc, argv, "velko-paper-intake", kHelp);
      answered >= 0) {
    return answered;
  }
  const std::vector<std::string> words(argv, argv + argc);
  velko::paper::LimitTesseractThreads(words);
  velko::settings::Settings settings = velko::settings::Settings::Load();
  for (const std::string& problem : settings.Problems())
    std::cerr << "velko-paper-intake: " << problem << "\n";
  if (!settings.Problems().empty()) return 2;
  std::string store = settings.Get("Service.Store");
  long window = settings.GetInt("Service.DuplicateWindowDays",
                                velko::service::kDefaultDuplicateWindowDays, 0, 36500);
  long interval = 2;
  std::vector<std::string> spools, files;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= words.size()) return false;
      *out = words[++i];
      return true;
    };
    auto number = [&](long low, long high, long* out) {
      std::string text;
      if (!value(&text)) return false;
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end || n < low || n > high) return false;
      *out = n;
      return true;
    };
    std::string text;
    if (w == "--store") {
      if (!value(&store)) return Usage("--store needs an address");
      if (velko::service::StoreAddressHasPassword(store))
        return Usage(velko::service::kPasswordOnCommandLine);
    } else if (w == "--spool") {
      if (!value(&text)) return Usage("--spool needs a folder");
      spools.push_back(text);
    } else if (w == "--interval") {
      if (!number(1, 3600, &interval)) return Usage("--interval needs 1 to 3600 seconds");
    } else if (w == "--duplicate-window-days") {
      if (!number(0, 36500, &window)) return Usage("--duplicate-window-days needs 0 to 36500");
    } else if (!w.empty() && w[0] == '-') {
      return Usage("unknown option " + w);
    } else {
      files.push_back(w);
    }
  }
  if (files.empty() && spools.empty()) return Usage("no page to take: name a FILE or a --spool");
  if (store.empty()) store = velko::service::DefaultStoreAddress();
  if (store.empty()) return Usage(velko::service::kNoDefaultStore);

  velko::paper::QuietLeptonica();
  std::string why;
  auto opened = velko::service::OpenStore(store, velko::service::StoreOpen::kCreate, &why);
  if (!opened) {
    std::cerr << "velko-paper-intake: " << why << "\n";
    return 1;
  }
  opened->SetDuplicateWindowDays(static_cast<int>(window));
  velko::paper::FormReader reader;
  if (!reader.Open(velko::paper::ThisWizardKnowledge(), &why)) {
    std::cerr << "velko-paper-intake: cannot read pages: " << why << "\n";
    return 1;
  }
  velko::paper::PaperIntake intake(opened.get(), &reader);
  auto log = [](const std::string& line) { std::cout << line << std::endl; };
  int status = 0;
  for (const std::string& file : files) {
    const velko::paper::PageFate fate = intake.TakeFile(file);
    log(file + ": " + fate.Text());
    if (fate.fate == velko::paper::PageFate::Fate::kNotKept) status = 1;
  }
  if (spools.empty()) return status;
  std::signal(SIGINT, &Stop);
  std::signal(SIGTERM, &Stop);
  for (const std::string& spool : spools) log("pages from the spool " + spool);
  while (!stopping) {
    for (const std::string& spool : spools) {
      if (velko::paper::TakeSpool(&intake, spool, log, &why) < 0) log(why);
    }
    for (long t = 0; t < interval * 10 && !stopping; ++t)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status;
}
