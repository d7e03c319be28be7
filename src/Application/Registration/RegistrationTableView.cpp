#include "Application/Registration/RegistrationTableView.h"

#include "Application/Views/FocusFrame.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPalette>

namespace halvora::app {

RegistrationTableView::RegistrationTableView(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // No background of its own: the page's shows through, light or dark.
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
}

QItemSelectionModel::SelectionFlags RegistrationTableView::selectionCommand(
    const QModelIndex& index, const QEvent* event) const
{
    if (event != nullptr && event->type() == QEvent::KeyPress) {
        const int key = static_cast<const QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select) {
            return QItemSelectionModel::NoUpdate;
        }
        return QItemSelectionModel::ClearAndSelect;
    }
    return QListWidget::selectionCommand(index, event);
}

void RegistrationTableView::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    // The rows are transparent cells without a selection: the row that has the keyboard's focus
    // gets the same frame as the flat controls.
    if (!hasFocus() || !currentIndex().isValid()) {
        return;
    }
    const QRect row = visualRect(currentIndex());
    if (row.isValid()) {
        FocusFrame::paint(*viewport(), row);
    }
}

void RegistrationTableView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem() != nullptr) {
        currentItem()->setSelected(true);
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

} // namespace halvora::app
