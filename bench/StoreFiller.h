// Registrations made up for the console's benchmark and its browser
// tests, stored through the store's own Add, as the service stores them:
// buyers from a few lists of names, companies and countries, by modem and
// by e-mail, spread over the days before a given one (ids in the order of
// time), with a copy now and then (linked to its first by the store) and a
// few refused mails kept aside.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "service/store/RegistrationStore.h"

namespace velko::bench {

struct FillPlan {
  int64_t count = 10000;
  int threads = 32;        // sessions adding at once, so commits take many
  std::string lastDay = "2026-12-31";
  int days = 365;          // spread over this many days up to lastDay
  int keptAside = 3;       // refused mails
  int copyEvery = 50;      // every n-th is a copy of the one before
};

// The i-th registration of the plan (0-based).
velko::service::Registration MadeUp(int64_t i, const FillPlan& plan);

// Stores the plan's registrations, the kept-aside mails and a count of
// calls for each day. False with the reason.
bool FillStore(velko::service::RegistrationStore* store, const FillPlan& plan,
               std::string* error, const std::function<void(int64_t)>& progress = nullptr);

}  // namespace velko::bench
