#pragma once
// One row of the country and language lists (cell prototype "CountryTableViewCell"): a name on the
// left and, for countries, the dialling prefix on the right. GUI thread.

#include <QWidget>

#include <memory>

class QLabel;

namespace Ui {
class RegistrationCoutryTableCellView;
}

namespace halvora::app {

class RegistrationCoutryTableCellView final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kIdentifier = "CountryTableViewCell";

    explicit RegistrationCoutryTableCellView(QWidget* parent = nullptr);
    ~RegistrationCoutryTableCellView() override;

    QLabel* coutryLabel() const;
    QLabel* prefixLabel() const;

private:
    std::unique_ptr<Ui::RegistrationCoutryTableCellView> m_ui;
};

} // namespace halvora::app
