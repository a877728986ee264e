#include <gtest/gtest.h>

// Every test executable starts here, so process-wide test settings have one home.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
