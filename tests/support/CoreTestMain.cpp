// SPDX-License-Identifier: Apache-2.0
// Test entry for the layers below the window: the socket layer waits in the
// thread's event loop, so a core application must exist.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
