#include <gtest/gtest.h>
int main_placeholder;
TEST(Base, Builds) { EXPECT_EQ(main_placeholder, 0); }
