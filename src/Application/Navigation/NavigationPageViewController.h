#pragma once
// The base of every page of the navigation frame. The frame sets the page's navigationController
// and data before it first shows the page. Subclasses are Foo.{h,cpp,ui}; their .ui connects the
// back and help controls to onBackClicked() and onShowHelp(). Main queue.

#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace halvora::app {

class BaseNavigationViewController;

class NavigationPageViewController : public QWidget {
    Q_OBJECT

public:
    explicit NavigationPageViewController(QWidget* parent = nullptr);
    ~NavigationPageViewController() override;

    BaseNavigationViewController* navigationController() const;
    void setNavigationController(BaseNavigationViewController* controller);
    const QVariant& data() const { return m_data; }
    void setData(QVariant data) { m_data = std::move(data); }

    // The storyboard identifier the page was made from (its object name).
    QString identifier() const { return objectName(); }

public slots:
    // The frame, if set, goes back one page.
    virtual void onBackClicked();
    // The frame, if set, shows the help dialog.
    virtual void onShowHelp();

private:
    QPointer<BaseNavigationViewController> m_navigationController;
    QVariant m_data;
};

} // namespace halvora::app
