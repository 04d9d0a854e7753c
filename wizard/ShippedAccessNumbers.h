// The access-number directory the wizard ships: the rows of its text
// resource "X25NUMS", read when the directory is made.
#pragma once

#include "formats/AccessNumberDirectory.h"

namespace velko::wizard {

class ShippedAccessNumberDirectory : public velko::formats::AccessNumberDirectory {
 public:
  // Loads the resource; a missing resource leaves the directory empty.
  ShippedAccessNumberDirectory();

  // Reads the "X25NUMS" resource and parses every line. A missing or empty
  // resource adds nothing.
  void Load() override;
};

}  // namespace velko::wizard
