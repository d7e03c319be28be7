// The product tests' entry: one QApplication on the offscreen platform for the whole run, so the
// pages are real widgets and the main queue is the real event loop.
#include "Application/Qt/MainQueue.h"
#include "NetworkFilter/App/ExtensionFilter.h"
#include "ServerApi/ClientEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // The event loop is the main queue of every standard environment, as in the program.
    halvora::ClientEnvironment::setStandardMainQueue(halvora::app::mainQueue());
    halvora::ExtensionFilter::Environment::setStandardMainQueue(halvora::app::mainQueue());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
