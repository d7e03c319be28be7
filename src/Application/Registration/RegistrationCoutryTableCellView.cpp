#include "Application/Registration/RegistrationCoutryTableCellView.h"

#include "Application/Views/GlyphRoom.h"

#include "ui_RegistrationCoutryTableCellView.h"

namespace halvora::app {

RegistrationCoutryTableCellView::RegistrationCoutryTableCellView(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::RegistrationCoutryTableCellView>())
{
    m_ui->setupUi(this);
    setObjectName(QString::fromLatin1(kIdentifier));
    // The row, not the cell, takes clicks and keys.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The labels' margins hold the marks of the usual fonts; a font whose marks reach further
    // gets the rest.
    GlyphRoom::give(*this);
}

RegistrationCoutryTableCellView::~RegistrationCoutryTableCellView() = default;

QLabel* RegistrationCoutryTableCellView::coutryLabel() const
{
    return m_ui->coutryLabel;
}

QLabel* RegistrationCoutryTableCellView::prefixLabel() const
{
    return m_ui->prefixLabel;
}

} // namespace halvora::app
