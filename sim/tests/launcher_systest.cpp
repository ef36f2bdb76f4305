#include "simtest.h"
#include <gtest/gtest.h>
TEST(Launcher, Placeholder) { EXPECT_TRUE(true); }
