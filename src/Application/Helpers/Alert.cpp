#include "Application/Helpers/Alert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace halvora::app {

bool showAlert(const QString& title, const QString& message)
{
    QMessageBox alert(QApplication::activeWindow());
    alert.setObjectName(QStringLiteral("alert"));
    alert.setIcon(QMessageBox::Warning);
    alert.setWindowTitle(title);
    alert.setText(title);
    alert.setInformativeText(message);
    QPushButton* ok = alert.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    alert.setDefaultButton(ok);
    alert.exec();
    return alert.clickedButton() == ok;
}

} // namespace halvora::app
