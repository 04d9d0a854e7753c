// The paper tests' main: Tesseract's threads held to one (they would only
// contend with each other), then GoogleTest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/paper/FormReader.h"

int main(int argc, char** argv) {
  velko::paper::LimitTesseractThreads(std::vector<std::string>(argv, argv + argc));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
