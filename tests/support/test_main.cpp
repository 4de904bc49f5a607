// Test main for the programs with windows: Qt offscreen, each test in its own temporary
// working directory.
#include "platform/application.h"
#include "support/temp_work_dir.h"

#include <gtest/gtest.h>

#include <QtGlobal>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    porvik::Application app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new porvik::test::TempWorkDir);
    return RUN_ALL_TESTS();
}
