#include "service/paper/PaperIntake.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "service/pages/PageRegistration.h"

namespace velko::paper {
namespace {

using service::PageValue;

const char* ChannelOf(FormKind kind, int ydpi) {
  if (kind == FormKind::kMailBack) return service::kChannelMail;
  if (kind == FormKind::kFaxBack) return service::kChannelFax;
  // Not a form: by the picture, a fax's resolution or a scan's.
  return ydpi == 98 || ydpi == 196 || ydpi == 0 ? service::kChannelFax : service::kChannelMail;
}

std::vector<PageValue> ValuesOf(const PageRead& read) {
  std::vector<PageValue> values;
  for (const ReadField& f : read.fields) {
    PageValue v;
    v.tag = f.tag;
    v.value = f.value;
    v.confidence = f.confidence;
    v.certain = f.certain;
    v.doubt = f.doubt;
    v.column = f.column;
    v.row = f.row;
    values.push_back(std::move(v));
  }
  return values;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

}  // namespace

std::string PageFate::Text() const {
  switch (fate) {
    case Fate::kStored:
      return "stored as registration " + std::to_string(registrationId) + " (page " +
             std::to_string(pageId) + ")" +
             (duplicateOf ? ", a copy of registration " + std::to_string(duplicateOf) : "");
    case Fate::kForReview:
      return "page " + std::to_string(pageId) + " waits for review: " + why;
    case Fate::kKeptAside:
      return "kept aside as message " + std::to_string(keptAsideId) + ": " + why;
    case Fate::kNotKept:
      break;
  }
  return "not kept: " + why;
}

PageFate PaperIntake::KeepAside(std::string_view bytes, const std::string& source,
                                const std::string& channel, const std::string& reason) {
  PageFate fate;
  service::KeptAside aside;
  aside.receivedUtc = service::pages::UtcNow();
  aside.channel = channel;
  aside.source = source;
  aside.reason = reason;
  aside.raw = std::string(bytes);
  std::string error;
  fate.keptAsideId = store_->KeepAside(aside, &error);
  if (fate.keptAsideId == 0) {
    fate.why = "it could not be kept aside (" + error + "): " + reason;
    return fate;
  }
  fate.fate = PageFate::Fate::kKeptAside;
  fate.why = reason;
  return fate;
}

PageFate PaperIntake::Take(std::string_view bytes, const std::string& source) {
  if (bytes.size() > kLargestPageFile) {
    return KeepAside(bytes.substr(0, 65536), source, service::kChannelFax,
                     "it is larger than the intake takes (" +
                         std::to_string(kLargestPageFile / (1024 * 1024)) + " MiB)");
  }
  PageImage image;
  std::string why;
  if (!ReadPage(bytes, &image, &why)) {
    return KeepAside(bytes, source, service::kChannelFax, "no page could be read: " + why);
  }
  const PageRead read = reader_->Read(image);
  const std::string channel = ChannelOf(read.kind, image.ydpi);
  if (!read.form) return KeepAside(bytes, source, channel, "no form: " + read.refusal);

  service::StoredPage page;
  page.receivedUtc = service::pages::UtcNow();
  page.channel = channel;
  page.source = source;
  page.format = image.format;
  page.image = std::string(bytes);
  page.values = ValuesOf(read);
  std::vector<std::string> doubts = read.doubts;
  PageFate fate;
  for (const PageValue& v : page.values) fate.doubtful += v.certain ? 0 : 1;

  service::Registration registration;
  bool certain = !read.NeedsReview();
  if (certain) {
    std::string broken;
    if (!service::pages::PageRegistration(page.values, channel, source, page.receivedUtc,
                                          &registration, &broken)) {
      certain = false;
      doubts.push_back(broken);
    }
  }
  page.doubts = Joined(doubts);
  page.review = certain ? service::kPageCertain : service::kPageNeedsReview;
  registration.outcome = service::pages::kOutcomeReadForCertain;
  service::Added added;
  std::string error;
  fate.pageId = store_->AddPage(page, certain ? &registration : nullptr, &added,
                                &fate.registrationId, &error);
  if (fate.pageId == 0) {
    fate.why = "the page could not be stored (" + error + ")";
    return fate;
  }
  if (!certain) {
    fate.fate = PageFate::Fate::kForReview;
    fate.why = std::to_string(fate.doubtful) + " doubtful value" + (fate.doubtful == 1 ? "" : "s");
    if (!doubts.empty()) fate.why += "; " + doubts.front();
    return fate;
  }
  fate.fate = PageFate::Fate::kStored;
  fate.duplicateOf = added.duplicateOf;
  return fate;
}

PageFate PaperIntake::TakeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  PageFate fate;
  if (!in) {
    fate.why = "cannot open " + path + ": " + std::strerror(errno);
    return fate;
  }
  std::string bytes;
  bytes.resize(kLargestPageFile + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) {
    fate.why = "cannot read " + path;
    return fate;
  }
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return Take(bytes, path);
}

int TakeSpool(PaperIntake* intake, const std::string& folder,
              const std::function<void(const std::string&)>& log, std::string* why) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    *why = "cannot read the spool " + folder + ": " + std::strerror(errno);
    return -1;
  }
  std::vector<std::pair<long long, std::string>> files;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    if (::lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.emplace_back(static_cast<long long>(st.st_mtime), name);
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end());
  const std::string taken = folder + "/taken";
  int kept = 0;
  for (const auto& [time, name] : files) {
    const std::string path = folder + "/" + name;
    const PageFate fate = intake->TakeFile(path);
    log(path + ": " + fate.Text());
    if (fate.fate == PageFate::Fate::kNotKept) continue;
    ++kept;
    if (::mkdir(taken.c_str(), 0700) != 0 && errno != EEXIST) {
      log("cannot make " + taken + " (" + std::strerror(errno) + "): " + path + " stays");
      continue;
    }
    if (std::rename(path.c_str(), (taken + "/" + name).c_str()) != 0)
      log("cannot move " + path + " into " + taken + ": " + std::strerror(errno));
  }
  return kept;
}

}  // namespace velko::paper
