// The application tests' entry: one QApplication on the offscreen platform for the whole run, so
// tests drive real widgets and spin the real event loop that the main queue posts to. The process's
// preferences, Library folder and runtime folder are a temp dir of its own, and so are the daemon's
// runtime folder (where no daemon listens) and configuration folder; there is no session bus (the
// sign-in is kept in files, never in the desktop's keyring). All are set here, before any thread
// starts: threads read them. The event loop is the main queue of every standard environment, as in
// the program.
#include "Application/Qt/MainQueue.h"
#include "NetworkFilter/App/ExtensionFilter.h"
#include "ServerApi/ClientEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home;
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
             "RUNTIME_DIRECTORY", "CONFIGURATION_DIRECTORY" }) {
        const QString folder = home.path() + QLatin1Char('/') + QString::fromLatin1(name);
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv(name, folder.toLocal8Bit().constData(), 1);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-session-bus").toLocal8Bit().constData(), 1);
    QApplication application(argc, argv);
    halvora::ClientEnvironment::setStandardMainQueue(halvora::app::mainQueue());
    halvora::ExtensionFilter::Environment::setStandardMainQueue(halvora::app::mainQueue());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
