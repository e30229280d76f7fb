#include "model/MarkerModel.h"

#include <gtest/gtest.h>

namespace tallyspot {
namespace {

TEST(MarkerModel, Placeholder) { EXPECT_EQ(MarkerModel().Count(), 0); }

}  // namespace
}  // namespace tallyspot
