#pragma once
// The list of the country and language pages. Choosing a row is selecting it: a click, Space or
// Enter selects the row (and the page acts on the selection); arrow keys only move the focus, so a
// keyboard user can walk the list without choosing; the row with the keyboard's focus shows a focus
// frame. GUI thread.

#include <QListWidget>

namespace halvora::app {

class RegistrationTableView final : public QListWidget {
    Q_OBJECT

public:
    explicit RegistrationTableView(QWidget* parent = nullptr);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex& index, const QEvent* event = nullptr) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace halvora::app
