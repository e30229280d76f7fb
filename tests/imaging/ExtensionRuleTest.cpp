#include "imaging/ExtensionRule.h"

#include <gtest/gtest.h>

namespace tallyspot {
namespace {

TEST(ExtensionRule, Table) {
  struct Case {
    const char* name;
    const char* extension;
    bool bmp;
  };
  const Case cases[] = {
      {"/data/sample.bmp", ".BMP", true},
      {"/data/sample.Bmp", ".BMP", true},
      {"PHOTO.BMP", ".BMP", true},
      {"/data/sample.bmp.jpg", ".JPG", false},
      {"/data/sample.jpeg", ".JPEG", false},
      {"/data/photo.bmp.txt", ".TXT", false},
      {"/data/sample", "", false},
      {"/data/day.2/count", "", false},
      {"C:\\my.pictures\\sample", "", false},
      {"C:sample", "", false},
      {"a.b:c", "", false},
      {"/data/count.", ".", false},
      {"/data/.bmp", ".BMP", true},
      {"/data/straße.bmp", ".BMP", true},
      // Only a to z change case: a name like this stays as it is and is no BMP.
      {"/data/x.bmpé", ".BMPé", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionOf(c.name), c.extension) << c.name;
    EXPECT_EQ(IsBmpName(c.name), c.bmp) << c.name;
  }
}

}  // namespace
}  // namespace tallyspot
