#include <gtest/gtest.h>
#include "umockdev_printer.h"
int main(int argc, char** argv) {
    vftest::UmockdevRestartUnderPreload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
