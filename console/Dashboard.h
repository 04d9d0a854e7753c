// The dashboard's figures: registrations per day by channel, orders
// against registrations, the top countries and products, and the share of
// calls that failed from the service's own count of calls.
//
// The console tallies the store once when it starts and then only the
// registrations stored since (ids after the last one counted), so a
// dashboard costs the same at a million registrations as at ten. Copies
// of a registration are counted once, as their first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service/store/RegistrationStore.h"

namespace velko::console {

class Tally {
 public:
  void Take(const velko::service::TallyRow& row);
  int64_t LastId() const { return lastId_; }
  int64_t Registrations() const { return registrations_; }
  int64_t Copies() const { return copies_; }

  // The dashboard's HTML: the chart of the last `days` days that have
  // registrations (an SVG drawn here, with the same figures as a table),
  // the other figures, and the calls.
  std::string Html(const std::vector<velko::service::CallCount>& calls, std::size_t days) const;

 private:
  int64_t lastId_ = 0;
  int64_t registrations_ = 0;
  int64_t copies_ = 0;
  std::map<std::string, std::map<std::string, int64_t>> byDay_;  // day, channel
  std::map<std::string, int64_t> byType_, byCountry_, byProduct_, byChannel_;
};

// The channels the console knows, in the order shown; a registration of
// another channel is shown under its own name.
inline constexpr const char* kChannels[] = {"modem", "e-mail", "fax", "mail"};

}  // namespace velko::console
