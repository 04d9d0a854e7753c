// The registration-method page on both templates, hosted by a small wizard
// sheet, with real widgets on the offscreen platform.
#include <gtest/gtest.h>

#include "wizard/RegPropPage.h"

namespace {

TEST(RegPropPage, PreselectAcceptsOnlyMethodCodes) {
  RegPropPage page;
  page.SetPreselect(4);
  EXPECT_EQ(page.m_preselect, 4);
  page.SetPreselect(5);
  page.SetPreselect(-1);
  EXPECT_EQ(page.m_preselect, 4);
}

}  // namespace
