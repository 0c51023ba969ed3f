#include <gtest/gtest.h>

#include "vark/api_error.hpp"

// The core links and its most basic contract holds.
TEST(Smoke, CoreLinksAndSpeaksDutch) {
  EXPECT_EQ(vark::api_error_message(vark::ApiError::invalid_token()), "ongeldig of verlopen token");
}
