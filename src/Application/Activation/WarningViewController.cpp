/*
 * The warning page's controller. viewDidLoad reads the warning type from the page data, fills the
 * labels from that type's presentation, and removes the button when there is no action label. A
 * click derives the action from the same type again. The steps are created as on the sign-up page.
 */
#include "Application/Activation/WarningViewController.h"

#include "Application/Activation/ActiveService.h"
#include "Application/Activation/ServiceActivation.h"
#include "Application/Activation/WarningPresentation.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/PageData.h"
#include "Application/Navigation/Storyboard.h"

#include "ui_WarningViewController.h"

#include <iostream>

HALVORA_STORYBOARD_CONTROLLER("MainScreen", "WarningViewController", halvora::app::WarningViewController)

namespace halvora::app {
namespace {

// Keys go through the localization lookup; other texts are shown verbatim.
QString text(const WarningPresentation::Text& text)
{
    return text.isKey ? localizedText(text.value) : QString::fromStdString(text.value);
}

} // namespace

WarningViewController::WarningViewController(QWidget* parent)
    : WarningViewController(activationEnvironment(), parent)
{
}

WarningViewController::WarningViewController(ExtensionFilter::Environment environment, QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::WarningViewController>())
{
    m_ui->setupUi(this);
    connect(m_ui->activateButtonLabel, &QPushButton::clicked, this, &WarningViewController::onActionClicked);
    setDefaultButton(m_ui->activateButtonLabel);
    setInitialFocusWidget(m_ui->activateButtonLabel);
    m_steps = std::make_unique<ServiceActivation>(m_host, std::move(environment), nullptr);
}

WarningViewController::~WarningViewController() = default;

const std::shared_ptr<ExtensionFilter>& WarningViewController::extensionFilter() const
{
    return m_steps->extensionFilter();
}

void WarningViewController::viewDidLoad()
{
    // The page's light grey, where the desktop is light; a dark palette keeps its own background.
    if (palette().color(QPalette::Window).lightness() > 127) {
        QPalette light = palette();
        light.setColor(QPalette::Window, QColor(244, 245, 246));
        setPalette(light);
        setAutoFillBackground(true);
    }
    bool isNumber = false;
    // A value that does not convert to an integer leaves m_warningType unchanged.
    const auto raw = PageData::value(data(), PageData::kWarningType).toLongLong(&isNumber);
    if (isNumber) {
        m_warningType = warningViewControllerTypeFromRawValue(raw);
    }
    m_ui->appNameLabel->setText(localizedText("app_top_navigation_title"));
    const auto presentation = WarningPresentation::forType(m_warningType);
    m_ui->descriptionLabel->setText(text(presentation.description));
    if (presentation.actionLabel) {
        m_ui->activateButtonLabel->setText(text(*presentation.actionLabel));
    } else {
        // With no action label, the button is hidden and deleted later, and the pointer is cleared
        // so nothing later reaches a widget that is going away.
        m_ui->activateButtonLabel->hide();
        m_ui->activateButtonLabel->deleteLater();
        m_ui->activateButtonLabel = nullptr;
    }
}

void WarningViewController::onActionClicked()
{
    // Ensures viewDidLoad has run, so m_warningType has been read from the page data before the
    // action is chosen.
    loadViewIfNeeded();
    if (WarningPresentation::forType(m_warningType).action == WarningPresentation::Action::activateNetworkExtension) {
        activateNetworkExtension();
    } else {
        // The placeholder action only prints.
        std::cout << "set action type" << std::endl;
    }
}

void WarningViewController::activateNetworkExtension()
{
    m_steps->activateNetworkExtension();
}

} // namespace halvora::app
