// The paper intake on the wizard's own pages: registrations of the seeded
// generator (UTF-8 names, values as long as their fields allow, fields left
// empty), printed by the wizard's print path to PDF as the fax-back and the
// mail-back form, without and with the form code (PrintedFormCode=1);
// each fax-back page faxed at 204 x 196 and at 204 x 98 with the skew
// (within 1.5 degrees), speckle and streaks of its seed, each mail-back page
// scanned at 300 dpi grey; every page read by the reader of the paper
// intake and compared, row by row, with what was printed.
//
// For each kind of page: the share of tags read (the right tag, for
// certain, in its place), of values stored exact (certain and right), of
// values sent to review (doubtful), the count of values stored wrong
// without review (certain but not what was printed, or a row read where
// none was printed), the share of pages that need no review, and the
// reading time of a page. Goals beside them: at 204 x 196, 100 % of the
// tags, 99.5 % of the values exact or sent to review with none stored
// wrong, 98 % of the pages without review; with the code, 100 % of the
// pages without review at both resolutions.
//
// Usage: bench_paper [--pages N] [--threads N] [--keep DIR] [--quick]
// --pages: registrations (100 by default); --threads: readers at work at
// once (4); --keep: the pictures of pages with a value stored wrong, for a
// look; --quick: 2 registrations, to check that everything works (its exit
// status says whether every page was read as a form).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/FormFields.h"
#include "formats/FieldRecord.h"
#include "formats/FormLayout.h"
#include "platform/settings/Settings.h"
#include "service/paper/FormReader.h"
#include "service/paper/PageImage.h"
#include "tools/paper-sim/FaxLine.h"
#include "tools/paper-sim/PrintPage.h"
#include "tools/paper-sim/Registrations.h"

using namespace velko::channels;

using namespace velko::formats;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velko::paper::FormReader;
using velko::paper::PageImage;
using velko::paper::PageRead;
using velko::papersim::PrintedForm;

struct Kind {
  const char* name;
  PrintedForm form;
  bool code;
  int ydpi;  // 196, 98 for a fax; 0 for a scan
};

const Kind kKinds[] = {
    {"fax 204 x 196", PrintedForm::kFaxBack, false, 196},
    {"fax 204 x 98", PrintedForm::kFaxBack, false, 98},
    {"mail-back 300 grey", PrintedForm::kMailBack, false, 0},
    {"fax 204 x 196, code", PrintedForm::kFaxBack, true, 196},
    {"fax 204 x 98, code", PrintedForm::kFaxBack, true, 98},
    {"mail-back 300, code", PrintedForm::kMailBack, true, 0},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

struct Printed {
  std::string pdf;
  std::vector<std::pair<std::string, std::string>> rows;  // tag, value, in print order
};

struct Tally {
  long pages = 0, refused = 0, noReview = 0;
  long values = 0, tagsRead = 0, exact = 0, review = 0, wrong = 0;
  double seconds = 0;
  std::vector<std::string> wrongSamples;
  std::map<std::string, long> reasons;  // why values and pages went to review
};

double Share(long part, long whole) {
  return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// Compares what was read with what was printed, row by row in their places.
void Count(const Printed& printed, PrintedForm form, const PageRead& read, Tally* t,
           bool* wrongHere) {
  ++t->pages;
  if (!read.form) {
    ++t->refused;
    t->values += static_cast<long>(printed.rows.size());
    t->review += static_cast<long>(printed.rows.size());
    return;
  }
  if (!read.NeedsReview()) ++t->noReview;
  for (const std::string& d : read.doubts) ++t->reasons["page: " + d.substr(0, d.find(':'))];
  for (const auto& f : read.fields) {
    if (!f.certain) ++t->reasons[f.doubt.substr(0, f.doubt.find_first_of("(\"0123456789"))];
  }
  std::vector<size_t> lengths;
  for (const auto& row : printed.rows) lengths.push_back(row.second.size());
  const bool fax = form == PrintedForm::kFaxBack;
  const std::vector<FormSlot> placed = LayOutFormRows(
      lengths, fax ? kFaxBackFirstRowY : kMailBackFirstRowY, fax ? kFaxBackLastRow : kMailBackLastRow);
  std::map<std::pair<int, int>, const velko::paper::ReadField*> byPlace;
  for (const auto& f : read.fields) byPlace[{f.column, f.row}] = &f;
  for (size_t i = 0; i < printed.rows.size(); ++i) {
    ++t->values;
    const auto at = byPlace.find({placed[i].column, placed[i].row});
    if (at == byPlace.end()) {
      // Not read at all: the page's doubts send it to review.
      if (read.NeedsReview()) {
        ++t->review;
      } else {
        ++t->wrong;
        *wrongHere = true;
      }
      continue;
    }
    const velko::paper::ReadField& f = *at->second;
    byPlace.erase(at);
    const bool rightTag = f.tag == printed.rows[i].first;
    if (rightTag && f.tagCertain) ++t->tagsRead;
    if (!f.certain) {
      ++t->review;
    } else if (rightTag && f.value == printed.rows[i].second) {
      ++t->exact;
    } else {
      ++t->wrong;
      *wrongHere = true;
      if (t->wrongSamples.size() < 12) {
        t->wrongSamples.push_back("<" + printed.rows[i].first + "> \"" + printed.rows[i].second +
                                  "\" read <" + f.tag + "> \"" + f.value + "\"");
      }
    }
  }
  for (const auto& [place, f] : byPlace) {
    if (f->certain) {
      ++t->wrong;
      *wrongHere = true;
      if (t->wrongSamples.size() < 12) {
        t->wrongSamples.push_back("nothing printed at " + std::to_string(place.first) + "." +
                                  std::to_string(place.second + 1) + ", read <" + f->tag +
                                  "> \"" + f->value + "\"");
      }
    }
  }
}

struct Options {
  long pages = 100;
  int threads = 4;
  std::string keep;
};

// False on a word it does not know.
bool ReadOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pages" && i + 1 < argc) {
      o->pages = std::max(1L, std::atol(argv[++i]));
    } else if (a == "--threads" && i + 1 < argc) {
      o->threads = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep" && i + 1 < argc) {
      o->keep = argv[++i];
    } else if (a == "--quick") {
      o->pages = 2;
    } else {
      return false;
    }
  }
  return true;
}

// A home of its own: the sheet reads its data file there; Qt and CUPS are
// asked nothing of the machine's. Empty when it could not be made.
std::string MakeHome() {
  char folderTemplate[] = "/tmp/bench-paper-XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) {
    std::perror("bench_paper: mkdtemp");
    return {};
  }
  const std::string folder = folderTemplate;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const std::string path = folder + "/" + name;
    fs::create_directories(path);
    setenv(name, path.c_str(), 1);
  }
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("CUPS_SERVER", (folder + "/no-cups.sock").c_str(), 1);
  unsetenv("VELKO_SETTINGS");
  return folder;
}

// Prints every page, each kind's in seed order, on this thread alone (the
// print path's).
bool PrintAll(long pages, const std::string& folder, std::vector<std::vector<Printed>>* printed) {
  for (long seed = 1; seed <= pages; ++seed) {
    const FieldList fields = velko::papersim::MakeRegistration(static_cast<uint64_t>(seed));
    for (size_t k = 0; k < kKindCount; ++k) {
      velko::settings::SetCurrent(
          velko::settings::Settings::Parse(kKinds[k].code ? "PrintedFormCode=1\n" : ""));
      Printed p;
      p.pdf = folder + "/page-" + std::to_string(seed) + "-" + std::to_string(k) + ".pdf";
      FieldList list;
      std::string why;
      if (!velko::papersim::PrintRegistration(fields, kKinds[k].form, p.pdf, &why, &list)) {
        std::fprintf(stderr, "bench_paper: registration %ld: %s\n", seed, why.c_str());
        return false;
      }
      for (const FieldRecord* r : FormRows(list, kTextFormFilter)) {
        p.rows.emplace_back(r->TagText(), std::string(reinterpret_cast<const char*>(r->Bytes()),
                                                      static_cast<size_t>(r->Length())));
      }
      (*printed)[k].push_back(std::move(p));
    }
  }
  return true;
}

// The page as the intake gets it: faxed and through the fax server's file,
// or scanned; its file's bytes in `bytes`.
bool MakePage(const Kind& kind, const Printed& p, uint64_t seed, PageImage* page,
              std::string* bytes, std::string* why) {
  if (kind.ydpi != 0) {
    bool made = velko::papersim::FaxOfPdf(p.pdf, kind.ydpi, velko::papersim::DrawFaxDamage(seed),
                                          seed, page, why);
    if (made) {
      *bytes = velko::papersim::FaxTiffBytes(page->pix.get());
      made = velko::paper::ReadPage(*bytes, page, why);
    }
    return made;
  }
  return velko::papersim::ScanOfPdf(p.pdf, seed, page, bytes, why) &&
         velko::paper::ReadPage(*bytes, page, why);
}

// The picture of a page with a value stored wrong, for a look.
void KeepPicture(const std::string& keep, const Kind& kind, size_t i, size_t k,
                 const std::string& bytes) {
  fs::create_directories(keep);
  const std::string name = keep + "/" + std::to_string(i + 1) + "-" + std::to_string(k) +
                           (kind.ydpi != 0 ? ".tif" : ".png");
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Faxes, scans and reads every page, a reader per thread, into each kind's
// tally. False when a reader could not open or a page could not be made.
bool ReadAll(const Options& o, const std::vector<std::vector<Printed>>& printed,
             std::vector<Tally>* tallies) {
  std::mutex lock;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const size_t jobs = kKindCount * static_cast<size_t>(o.pages);
  const velko::paper::FormKnowledge knowledge = velko::paper::ThisWizardKnowledge();
  std::vector<std::thread> workers;
  for (int w = 0; w < o.threads; ++w) {
    workers.emplace_back([&] {
      FormReader reader;
      std::string why;
      if (!reader.Open(knowledge, &why)) {
        std::fprintf(stderr, "bench_paper: %s\n", why.c_str());
        failed = true;
        return;
      }
      for (size_t job = next++; job < jobs && !failed; job = next++) {
        const size_t k = job % kKindCount;
        const size_t i = job / kKindCount;
        const Kind& kind = kKinds[k];
        const Printed& p = printed[k][i];
        PageImage page;
        std::string bytes;
        if (!MakePage(kind, p, i + 1, &page, &bytes, &why)) {
          std::fprintf(stderr, "bench_paper: %s, registration %zu: %s\n", kind.name, i + 1,
                       why.c_str());
          failed = true;
          return;
        }
        const auto start = Clock::now();
        const PageRead read = reader.Read(page);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::lock_guard<std::mutex> hold(lock);
        Tally& t = (*tallies)[k];
        t.seconds += seconds;
        bool wrongHere = false;
        Count(p, kind.form, read, &t, &wrongHere);
        if (!read.form) {
          std::fprintf(stderr, "bench_paper: %s, registration %zu refused: %s\n", kind.name,
                       i + 1, read.refusal.c_str());
        }
        if (wrongHere && !o.keep.empty()) KeepPicture(o.keep, kind, i, k, bytes);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  return !failed;
}

// The table of each kind's figures; true when every page was read as a
// form.
bool PrintTable(const Options& o, double printSeconds, const std::vector<Tally>& tallies) {
  std::printf(
      "paper intake: %ld registrations (seeds 1 to %ld), each printed %zu ways in %.1f s; "
      "%d readers at once\n\n",
      o.pages, o.pages, kKindCount, printSeconds, o.threads);
  std::printf("%-21s %6s %7s %8s %8s %8s %7s %10s %7s\n", "page", "pages", "values", "tags %",
              "exact %", "review %", "wrong", "no review", "s/page");
  bool allForms = true;
  for (size_t k = 0; k < kKindCount; ++k) {
    const Tally& t = tallies[k];
    allForms = allForms && t.refused == 0;
    std::printf("%-21s %6ld %7ld %8.2f %8.2f %8.2f %7ld %9.1f%% %7.2f\n", kKinds[k].name, t.pages,
                t.values, Share(t.tagsRead, t.values), Share(t.exact, t.values),
                Share(t.review, t.values), t.wrong, Share(t.noReview, t.pages),
                t.pages ? t.seconds / static_cast<double>(t.pages) : 0);
  }
  return allForms;
}

// The goals beside the figures, then what was stored wrong and the most
// common reasons for review.
void PrintGoals(const std::vector<Tally>& tallies) {
  std::printf("\ngoals:\n");
  const Tally& fine = tallies[0];
  std::printf("  204 x 196: tags read 100 %%: %.2f %%\n", Share(fine.tagsRead, fine.values));
  std::printf("  204 x 196: values exact or sent to review >= 99.5 %%: %.2f %%, none stored wrong "
              "without review: %ld\n",
              Share(fine.exact + fine.review, fine.values), fine.wrong);
  std::printf("  204 x 196: pages needing no review >= 98 %%: %.1f %%\n",
              Share(fine.noReview, fine.pages));
  std::printf("  204 x 98: the figures above (no goal)\n");
  for (size_t k : {3u, 4u}) {
    std::printf("  %s: pages stored with no review 100 %%: %.1f %%\n", kKinds[k].name,
                Share(tallies[k].noReview, tallies[k].pages));
  }
  for (size_t k = 0; k < kKindCount; ++k) {
    for (const std::string& s : tallies[k].wrongSamples) {
      std::printf("  stored wrong (%s): %s\n", kKinds[k].name, s.c_str());
    }
  }
  for (size_t k = 0; k < kKindCount; ++k) {
    std::vector<std::pair<long, std::string>> top;
    for (const auto& [why, n] : tallies[k].reasons) top.emplace_back(n, why);
    std::sort(top.rbegin(), top.rend());
    if (top.size() > 5) top.resize(5);
    for (const auto& [n, why] : top) {
      std::printf("  review (%s): %ld x %s\n", kKinds[k].name, n, why.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  velko::paper::LimitTesseractThreads(std::vector<std::string>(argv, argv + argc));
  Options o;
  if (!ReadOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: bench_paper [--pages N] [--threads N] [--keep DIR] [--quick]\n");
    return 2;
  }
  const std::string folder = MakeHome();
  if (folder.empty()) return 1;

  // Print every page first, then fax, scan and read them.
  std::vector<std::vector<Printed>> printed(kKindCount);
  const auto startPrint = Clock::now();
  if (!PrintAll(o.pages, folder, &printed)) return 1;
  velko::settings::SetCurrent({});
  const double printSeconds = std::chrono::duration<double>(Clock::now() - startPrint).count();

  std::vector<Tally> tallies(kKindCount);
  const bool read = ReadAll(o, printed, &tallies);
  fs::remove_all(folder);
  if (!read) return 1;

  const bool allForms = PrintTable(o, printSeconds, tallies);
  PrintGoals(tallies);
  std::printf("%s\n", allForms ? "every page was read as a form" : "some pages were refused");
  return allForms ? 0 : 1;
}
