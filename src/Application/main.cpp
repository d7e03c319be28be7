// The program `Halvora ID` (command halvora-id): one window per user. A second start hands over to
// the running instance and exits. The application takes no options of its own; Qt reads its usual
// ones from the arguments.
#include "Application/Helpers/BundleInfo.h"
#include "Application/Qt/MainQueue.h"
#include "Application/Startup/AppDelegate.h"
#include "Application/Startup/ApplicationLifecycle.h"
#include "Application/Startup/MainWindow.h"
#include "Application/Startup/SingleInstance.h"
#include "Application/Startup/TerminationSignal.h"
#include "NetworkFilter/App/ExtensionFilter.h"
#include "Platform/Bundle/Bundle.h"
#include "ServerApi/ClientEnvironment.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char** argv)
{
    using namespace halvora;
    using namespace halvora::app;

    QApplication application(argc, argv);
    const platform::Bundle bundle = platform::Bundle::main();
    const QString bundleIdentifier
        = QString::fromStdString(bundle.bundleIdentifier().value_or("com.corvane.halvora-id"));
    QApplication::setApplicationName(QStringLiteral("halvora-id"));
    QApplication::setApplicationDisplayName(QString::fromStdString(bundleDisplayName(bundle)));
    QApplication::setApplicationVersion(QString::fromStdString(bundleShortVersion(bundle)));
    QApplication::setDesktopFileName(bundleIdentifier);
    QApplication::setWindowIcon(QIcon::fromTheme(bundleIdentifier));
    // Closing the window leaves the process running; Ctrl+Q or SIGTERM ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::defaultSocketPath(bundleIdentifier));
    if (instance.handOverToRunningInstance()) {
        return 0;
    }
    instance.listen();

    // Every place that takes a main queue gets the event loop's.
    ClientEnvironment::setStandardMainQueue(mainQueue());
    ExtensionFilter::Environment::setStandardMainQueue(mainQueue());

    TerminationSignal termination;
    MainWindow window;
    AppDelegate::Environment environment = AppDelegate::Environment::standard();
    environment.mainWindow = [&window] { return &window; };
    AppDelegate delegate(std::move(environment));
    ApplicationLifecycle lifecycle(delegate, window);
    QObject::connect(&instance, &SingleInstance::reopenRequested, &lifecycle, &ApplicationLifecycle::reopen);
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return QApplication::exec();
}
