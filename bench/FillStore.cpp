// velko-fill-store --store ADDRESS [--count N] [--last-day YYYY-MM-DD]
// [--days N] [--page PICTURE --page-values JSON [--page-registration ID]]...:
// stores made-up registrations (bench/StoreFiller.h) for the console's
// tests and benchmark, and with --page a fax-back page waiting for review,
// its picture from the file (PNG, TIFF or JPEG by its name), its values
// read as given (RegistrationStore.h's PaperPage) and the registration
// stored from it.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/StoreFiller.h"

int main(int argc, char** argv) {
  velko::bench::FillPlan plan;
  std::string address;
  std::vector<velko::service::PaperPage> pages;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--store") {
      address = value;
    } else if (option == "--count") {
      plan.count = std::atoll(value.c_str());
    } else if (option == "--last-day") {
      plan.lastDay = value;
    } else if (option == "--days") {
      plan.days = std::atoi(value.c_str());
    } else if (option == "--page") {
      std::ifstream in(value, std::ios::binary);
      velko::service::PaperPage page;
      page.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        std::cerr << "velko-fill-store: cannot read " << value << "\n";
        return 1;
      }
      const std::string ext = value.substr(value.rfind('.') + 1);
      page.imageType = ext == "png"                    ? "image/png"
                       : ext == "jpg" || ext == "jpeg" ? "image/jpeg"
                                                       : "image/tiff";
      page.source = value.substr(value.rfind('/') + 1);
      pages.push_back(std::move(page));
    } else if (option == "--page-values" && !pages.empty()) {
      pages.back().values = value;
    } else if (option == "--page-registration" && !pages.empty()) {
      pages.back().registrationId = std::atoll(value.c_str());
    } else {
      std::cerr << "velko-fill-store: unknown option " << option << "\n";
      return 2;
    }
  }
  if (address.empty() || plan.count < 0 || plan.days < 1) {
    std::cerr << "usage: velko-fill-store --store ADDRESS [--count N] [--last-day YYYY-MM-DD] "
                 "[--days N] [--page PICTURE --page-values JSON [--page-registration ID]]...\n";
    return 2;
  }
  std::string error;
  auto store =
      velko::service::OpenStore(address, velko::service::StoreOpen::kCreate, &error);
  if (!store || !velko::bench::FillStore(store.get(), plan, &error)) {
    std::cerr << "velko-fill-store: " << error << "\n";
    return 1;
  }
  for (auto& page : pages) {
    page.receivedUtc = plan.lastDay + "T12:00:00Z";
    if (store->AddPaperPage(page, &error) == 0) {
      std::cerr << "velko-fill-store: " << error << "\n";
      return 1;
    }
  }
  return 0;
}
