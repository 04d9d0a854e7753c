// velko-fill-store --store ADDRESS [--count N] [--last-day YYYY-MM-DD]
// [--days N]: stores made-up registrations (bench/StoreFiller.h) for the
// console's tests and benchmark. Pages come in as they do in service,
// through velko-paper-intake.
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/StoreFiller.h"

int main(int argc, char** argv) {
  velko::bench::FillPlan plan;
  std::string address;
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
    } else {
      std::cerr << "velko-fill-store: unknown option " << option << "\n";
      return 2;
    }
  }
  if (address.empty() || plan.count < 0 || plan.days < 1) {
    std::cerr << "usage: velko-fill-store --store ADDRESS [--count N] [--last-day YYYY-MM-DD] "
                 "[--days N]\n";
    return 2;
  }
  std::string error;
  auto store =
      velko::service::OpenStore(address, velko::service::StoreOpen::kCreate, &error);
  if (!store || !velko::bench::FillStore(store.get(), plan, &error)) {
    std::cerr << "velko-fill-store: " << error << "\n";
    return 1;
  }
  return 0;
}
