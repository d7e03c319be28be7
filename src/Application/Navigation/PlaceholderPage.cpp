/*
 * Defines a generic page with a back button and a generic dialog with a close button, each showing
 * its identifier in a centred label. During static initialisation it registers, as placeholders,
 * one of them for each of nine named identifiers: those under "Dialogs" get the dialog, all others
 * the page.
 */
#include "Application/Navigation/PlaceholderPage.h"

#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/Storyboard.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace halvora::app {

PlaceholderPage::PlaceholderPage(QWidget* parent)
    : NavigationPageViewController(parent)
    , m_label(new QLabel(this))
{
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    auto* back = new QPushButton(localizedText("macos_back_button"), this);
    back->setObjectName(QStringLiteral("backButton"));
    // Connected directly rather than through setBackButton(), so the button keeps the text given
    // here and loadViewIfNeeded() does not relabel it.
    connect(back, &QPushButton::clicked, this, &PlaceholderPage::onBackClicked);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label, 1);
    layout->addWidget(back, 0, Qt::AlignLeft);
}

void PlaceholderPage::showEvent(QShowEvent* event)
{
    NavigationPageViewController::showEvent(event);
    // Read at show and not in the constructor, because Storyboard sets the object name only after
    // the maker returns.
    m_label->setText(identifier());
}

PlaceholderDialog::PlaceholderDialog(QWidget* parent)
    : DialogOverViewController(parent)
    , m_label(new QLabel(this))
{
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setAutoFillBackground(true);
    m_label->setMinimumSize(320, 160);
    auto* close = new QPushButton(localizedText("macos_close_button"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &PlaceholderDialog::onCloseClicked);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(m_label, 0, Qt::AlignCenter);
    layout->addWidget(close, 0, Qt::AlignCenter);
    layout->addStretch(1);
}

void PlaceholderDialog::showEvent(QShowEvent* event)
{
    DialogOverViewController::showEvent(event);
    // The same applies as for the page: the name arrives after construction.
    m_label->setText(identifier());
}

namespace {

// Every page and dialog identifier the application names, with its storyboard.
constexpr std::array<std::pair<std::string_view, const char*>, 9> kNamedControllers { {
    { "Registration", "RegistrationWelcomeViewController" },
    { "Registration", "RegistrationLanguageViewController" },
    { "Registration", "RegistrationCoutriesViewController" },
    { "Registration", "RegistrationPhoneNumberViewController" },
    { "Registration", "RegistrationPhoneVerifyViewController" },
    { "Registration", "RegistrationActivateServicesViewController" },
    { "MainScreen", "MainScreenViewController" },
    { "MainScreen", "WarningViewController" },
    { "Dialogs", "HelpViewController" },
} };

// Passing true lets any real controller registered under the same key, before or after this runs,
// take precedence; the flag itself is never read.
[[maybe_unused]] const bool kPlaceholdersRegistered = [] {
    for (const auto& [storyboard, identifier] : kNamedControllers) {
        Storyboard::Maker maker;
        if (storyboard == "Dialogs") {
            maker = [] { return std::make_unique<PlaceholderDialog>(); };
        } else {
            maker = [] { return std::make_unique<PlaceholderPage>(); };
        }
        Storyboard::registerController(storyboard, QString::fromLatin1(identifier), std::move(maker), true);
    }
    return true;
}();

} // namespace

} // namespace halvora::app
