// Test main for the programs without Qt: each test in its own temporary working directory.
#include "support/temp_work_dir.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new porvik::test::TempWorkDir);
    return RUN_ALL_TESTS();
}
