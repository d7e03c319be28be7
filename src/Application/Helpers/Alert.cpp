#include "Application/Helpers/Alert.h"

#include "Application/Helpers/BundleInfo.h"
#include "Application/Views/GlyphRoom.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>

#include <algorithm>

namespace halvora::app {

namespace {

// A sentence up to this wide stays on one line; longer ones wrap at it.
constexpr int kWidestLine = 520;
constexpr int kNarrowest = 360;
// Room the window manager takes from the title bar for its buttons.
constexpr int kTitleBarButtons = 160;

} // namespace

void fitAlertToText(QMessageBox& alert)
{
    auto* layout = qobject_cast<QGridLayout*>(alert.layout());
    if (layout == nullptr) {
        return;
    }
    const QFontMetrics metrics(alert.font());
    int longestLine = 0;
    for (const QString& text : { alert.text(), alert.informativeText() }) {
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            longestLine = std::max(longestLine, metrics.horizontalAdvance(line));
        }
    }
    // The icon's column and the margins come on top of the text's width.
    const int iconAndMargins = alert.iconPixmap().width() + 4 * alert.style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    int width
        = std::clamp(std::min(longestLine, kWidestLine) + iconAndMargins, kNarrowest, kWidestLine + iconAndMargins);
    width = std::max(width, metrics.horizontalAdvance(alert.windowTitle()) + kTitleBarButtons);
    if (const QScreen* screen = alert.screen()) {
        width = std::min(width, screen->availableGeometry().width() - 32);
    }
    layout->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), layout->rowCount(), 0, 1,
        layout->columnCount());
}

std::unique_ptr<QMessageBox> makeAlert(const QString& title, const QString& message, QWidget* parent)
{
    auto alert = std::make_unique<QMessageBox>(parent);
    alert->setObjectName(QStringLiteral("alert"));
    alert->setIcon(QMessageBox::Warning);
    // The title bar names the application; the box says only the message.
    alert->setWindowTitle(title);
    alert->setText(message);
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* ok = alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    alert->setDefaultButton(ok);
    alert->setAccessibleName(title);
    GlyphRoom::give(*alert);
    fitAlertToText(*alert);
    return alert;
}

AlertAnswerer& answerer()
{
    // The tests' seam; read and set on the main queue only.
    static AlertAnswerer installed;
    return installed;
}

void setAlertAnswerer(AlertAnswerer replacement)
{
    answerer() = std::move(replacement);
}

int execAlert(std::unique_ptr<QMessageBox> alert)
{
    const QList<QAbstractButton*> buttons = alert->buttons();
    if (answerer()) {
        return answerer()(*alert);
    }
    const QPointer<QMessageBox> alive(alert.get());
    alert->exec();
    if (!alive) {
        // Its parent went during the alert's event loop, and took it along.
        static_cast<void>(alert.release()); // NOLINT(bugprone-unused-return-value)
        return -1;
    }
    return static_cast<int>(buttons.indexOf(alert->clickedButton()));
}

bool showAlert(const QString& title, const QString& message, QWidget* focusAfter)
{
    // The nested event loop of the alert may delete the field's page.
    const QPointer<QWidget> field(focusAfter);
    const bool result = execAlert(makeAlert(title, message, QApplication::activeWindow())) == 0;
    if (field && field->isVisible() && field->isEnabled()) {
        field->activateWindow();
        field->setFocus(Qt::OtherFocusReason);
    }
    return result;
}

bool showAppAlert(const QString& message, QWidget* focusAfter)
{
    return showAlert(QString::fromStdString(bundleDisplayName()), message, focusAfter);
}

void showFailureAlert(const std::optional<std::string>& message, QWidget* focusAfter)
{
    showAppAlert(message ? QString::fromStdString(*message) : QStringLiteral("Something went wrong"), focusAfter);
}

} // namespace halvora::app
