#include "Application/Registration/RegistrationTableView.h"

#include "Application/Views/FocusFrame.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>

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
    connect(this, &QListWidget::itemSelectionChanged, this, &RegistrationTableView::onSelectionChanged);
}

void RegistrationTableView::setRows(const std::vector<Row>& rows)
{
    const QSignalBlocker quiet(this);
    clear();
    for (const Row& row : rows) {
        auto* item = new QListWidgetItem(this);
        item->setSizeHint(row.cell->sizeHint());
        item->setData(Qt::AccessibleTextRole, row.accessibleText);
        setItemWidget(item, row.cell);
    }
}

void RegistrationTableView::showRow(int row)
{
    if (QListWidgetItem* found = item(row)) {
        setCurrentItem(found, QItemSelectionModel::NoUpdate);
        scrollToItem(found, QAbstractItemView::EnsureVisible);
    }
}

void RegistrationTableView::onSelectionChanged()
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        const QPointer<RegistrationTableView> alive(this);
        emit rowChosen(selected.first().row());
        if (!alive) {
            return;
        }
    }
    // The deselection's own selection change finds nothing selected and only deselects.
    clearSelection();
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
    // gets the same frame as the flat controls; a list without rows is framed whole.
    if (!hasFocus()) {
        return;
    }
    const QRect row = currentIndex().isValid() ? visualRect(currentIndex()) : QRect();
    FocusFrame::paint(*viewport(), row.isValid() ? row : viewport()->rect());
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
