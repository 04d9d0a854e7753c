// The other process of ProfileRegistryTest.cpp: profile_child KEY lock
// (exit 0 when a transaction on the store below KEY of HKEY_CURRENT_USER
// gets the lock within 200 ms and commits, 1 when not) or profile_child
// KEY count ROUNDS (adds 1 to the text value Count\N, ROUNDS times, each a
// transaction; exit 1 when a commit fails).
#include <cstdlib>
#include <string>

#include "platform/profile/Profile.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const velko::profile::Profile p =
      velko::profile::Profile::AtPath(argv[1], "Ravencroft", "Tallyburn");
  const std::string action = argv[2];
  if (action == "lock") {
    velko::profile::Transaction t(p, 200);
    return t.Locked() && t.Commit() ? 0 : 1;
  }
  if (action == "count" && argc > 3) {
    for (int r = 0; r < std::atoi(argv[3]); ++r) {
      velko::profile::Transaction t(p);
      const long n = std::atol(t.contents().ReadText("Count", "N").value_or("0").c_str());
      t.contents().WriteText("Count", "N", std::to_string(n + 1));
      if (!t.Commit()) return 1;
    }
    return 0;
  }
  return 2;
}
