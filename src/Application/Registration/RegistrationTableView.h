#pragma once
// The list of the country and language pages. Choosing a row is selecting it: a click, Space or
// Enter selects the row, the list says rowChosen and drops the selection again, so that coming back
// shows it with nothing chosen; arrow keys only move the focus, so a keyboard user can walk the list
// without choosing; the row with the keyboard's focus shows a focus frame. The pages fill it with
// their cells through setRows. GUI thread.

#include <QListWidget>

#include <vector>

namespace halvora::app {

class RegistrationTableView final : public QListWidget {
    Q_OBJECT

public:
    struct Row {
        QWidget* cell = nullptr; // the list takes it
        QString accessibleText;
    };

    explicit RegistrationTableView(QWidget* parent = nullptr);

    // Replaces the rows, quietly: no row is chosen by it.
    void setRows(const std::vector<Row>& rows);
    // Makes the row current and scrolls to it, without choosing it.
    void showRow(int row);

signals:
    void rowChosen(int row);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex& index, const QEvent* event = nullptr) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onSelectionChanged();
};

} // namespace halvora::app
