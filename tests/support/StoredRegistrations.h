// The registrations a store holds, for the suites that read back what the
// service stored. A store that does not open, or cannot be read to its
// end, fails the test with the reason.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/store/RegistrationStore.h"

namespace velko::test {

// Every registration of the store at `address`, with its records.
inline std::vector<velko::service::Registration> Stored(const std::string& address) {
  std::vector<velko::service::Registration> all;
  std::string error;
  auto store = velko::service::OpenStore(address, velko::service::StoreOpen::kExisting, &error);
  EXPECT_TRUE(store) << "the store does not open: " << error;
  if (!store) return all;
  const bool read = store->ForEach(
      true,
      [&](const velko::service::Registration& r) {
        all.push_back(r);
        return true;
      },
      &error);
  EXPECT_TRUE(read) << "the store cannot be read: " << error;
  return all;
}

}  // namespace velko::test
