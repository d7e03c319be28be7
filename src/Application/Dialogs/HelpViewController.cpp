/*
 * Builds the help dialog from its generated form, wires each button to a slot, and styles the
 * panel and the link buttons from the current palette, redoing both whenever the palette changes.
 * viewDidLoad fills the texts from localized keys, the bundle's name and version, and the stored
 * phone number. The three link slots each hand a fixed key to openAppLink. The language slot
 * closes the dialog through the presenting frame before navigating, and sign-out only posts a
 * notification for its observers to act on.
 */
#include "Application/Dialogs/HelpViewController.h"

#include "Application/Helpers/AppLinks.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Helpers/UserPreferences.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Views/BaseViewBackgroundColor.h"
#include "ServerApi/AppNotificationCenter.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include "ui_HelpViewController.h"

#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QPushButton>

namespace halvora::app {

HelpViewController::HelpViewController(QWidget* parent)
    : DialogOverViewController(parent)
    , m_ui(std::make_unique<Ui::HelpViewController>())
{
    // setupUi must run first, because every later line reads widgets it creates.
    m_ui->setupUi(this);
    setCloseButton(m_ui->closeButton);
    connect(m_ui->faqButton, &QPushButton::clicked, this, &HelpViewController::faqsClicked);
    connect(m_ui->supportButton, &QPushButton::clicked, this, &HelpViewController::supportChatClicked);
    connect(m_ui->changeLanguageButton, &QPushButton::clicked, this, &HelpViewController::onChangeLanguageClicked);
    connect(m_ui->termsButton, &QPushButton::clicked, this, &HelpViewController::termsConditionsClicked);
    connect(m_ui->signOutButton, &QPushButton::clicked, this, &HelpViewController::onSignOutClicked);
    // Styling runs here and again on each PaletteChange, because it copies concrete colours out of
    // the palette instead of referring to roles.
    applyPanelBackground();
    applyLinkStyle();
    setInitialFocusWidget(m_ui->faqButton);
}

HelpViewController::~HelpViewController() = default;

void HelpViewController::changeEvent(QEvent* event)
{
    DialogOverViewController::changeEvent(event);
    // The panel's colour has a light and a dark value: follow the desktop when it switches.
    if (event->type() == QEvent::PaletteChange) {
        applyPanelBackground();
        applyLinkStyle();
    }
}

void HelpViewController::applyPanelBackground()
{
    QPalette panel = m_ui->helpView->palette();
    // Only the Window role is replaced, on a copy of the view's palette, so its other roles keep
    // following the desktop; the colour is derived from the dialog's own palette.
    panel.setColor(QPalette::Window, baseViewBackgroundColor(palette()));
    m_ui->helpView->setPalette(panel);
    // Without auto-fill the widget does not paint its Window colour, and the new value would not
    // show.
    m_ui->helpView->setAutoFillBackground(true);
}

// The flat buttons that open a page read as links: the palette's link colour, underlined, with the
// pointing hand. They stay buttons, so Tab reaches them and Space presses them.
void HelpViewController::applyLinkStyle()
{
    // The sign-out button is not in this list, so it keeps the ordinary button look.
    for (QPushButton* link : { m_ui->faqButton, m_ui->supportButton, m_ui->changeLanguageButton, m_ui->termsButton }) {
        QPalette colours = link->palette();
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
            // Only Active and Inactive are set, so a disabled button keeps the style's disabled
            // text colour; the link colour comes from the dialog's palette, not the button's.
            colours.setColor(group, QPalette::ButtonText, palette().color(group, QPalette::Link));
        }
        link->setPalette(colours);
        QFont font = link->font();
        font.setUnderline(true);
        link->setFont(font);
        link->setCursor(Qt::PointingHandCursor);
        link->setFocusPolicy(Qt::StrongFocus);
    }
}

void HelpViewController::viewDidLoad()
{
    m_ui->titleLabel->setText(localizedText("help_and_support_label_title"));
    m_ui->faqButton->setText(localizedText("help_and_support_faq_button_label"));
    m_ui->changeLanguageButton->setText(localizedText("help_and_support_support_change_language_button_label"));
    m_ui->termsButton->setText(localizedText("help_and_support_terms_and_conditions_button_label"));
    m_ui->signOutButton->setText(localizedText("macos_help_and_support_sign_out_button_label"));
    m_ui->supportButton->setText(localizedText("macos_help_and_support_support_button_label"));
    // The name and the version are joined by one space; both calls stop the process if the bundle
    // lacks the entry.
    m_ui->appNameLabel->setText(
        QString::fromStdString(bundleDisplayName()) + QLatin1Char(' ') + QString::fromStdString(bundleShortVersion()));
    // Without a stored number the value is an empty string, so the label shows only its title
    // followed by a space.
    const auto phoneNumber = UserPreferences::defaults()->string(UserDefaultsServerApiKeys::userPhoneNumber);
    m_ui->registeredWithLabel->setText(localizedText("macos_help_and_support_support_registered_with_label")
        + QLatin1Char(' ') + QString::fromStdString(phoneNumber.value_or(std::string())));
}

void HelpViewController::faqsClicked()
{
    openAppLink("FAQ");
}

void HelpViewController::supportChatClicked()
{
    openAppLink("Support");
}

void HelpViewController::termsConditionsClicked()
{
    openAppLink("TermsAndConditions");
}

void HelpViewController::onChangeLanguageClicked()
{
    // A dialog with no presenting frame ignores the click.
    BaseNavigationViewController* frame = presentingController();
    if (frame == nullptr) {
        return;
    }
    // The dialog goes first; the language page is pushed over the page that was under it.
    frame->closeDialog();
    frame->navigate(QStringLiteral("RegistrationLanguageViewController"), StoryboardType::registration);
}

void HelpViewController::onSignOutClicked()
{
    // The dialog neither signs out nor closes itself; only observers of userSignOut act on it.
    AppNotificationCenter::defaultCenter()->post(AppNotificationCenter::userSignOut);
}

} // namespace halvora::app

HALVORA_STORYBOARD_CONTROLLER("Dialogs", "HelpViewController", halvora::app::HelpViewController)
