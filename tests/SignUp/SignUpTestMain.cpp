// The sign-up tests' entry: an offscreen QApplication whose event loop is the main queue, the
// process's preferences and Library folder in a temp dir, no session bus (so the sign-in is kept in
// a file there, never in the desktop's keyring), and one backend emulator for the whole run,
// installed as the default backend before anything asks for it.
#include "Application/Qt/MainQueue.h"
#include "NetworkFilter/App/ExtensionFilter.h"
#include "ServerApi/ClientEnvironment.h"
#include "SignUpBackend.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    QTemporaryDir home;
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
        const QString folder = home.path() + QLatin1Char('/') + QString::fromLatin1(name);
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv(name, folder.toLocal8Bit().constData(), 1);
    }
    QApplication application(argc, argv);
    halvora::ClientEnvironment::setStandardMainQueue(halvora::app::mainQueue());
    halvora::ExtensionFilter::Environment::setStandardMainQueue(halvora::app::mainQueue());
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new halvora::test::SignUpBackend(home.path().toStdString()));
    return RUN_ALL_TESTS();
}
