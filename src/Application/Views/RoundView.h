#pragma once
// A plain view with a rounded, optionally bordered background. Its four properties are settable by
// name from Designer files (Q_PROPERTY): backgroundColor, cornerRadius, borderWidth, borderColor.
// An unset (invalid) background colour draws nothing and reads back as the palette's window
// colour; an unset border colour reads back as transparent. Main queue.

#include <QColor>
#include <QWidget>

#include <optional>

namespace halvora::app {

class RoundView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor DESIGNABLE true)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius DESIGNABLE true)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth DESIGNABLE true)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor DESIGNABLE true)

public:
    explicit RoundView(QWidget* parent = nullptr);

    QColor backgroundColor() const;
    // An invalid colour removes the background.
    void setBackgroundColor(const QColor& color);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    QColor borderColor() const;
    // An invalid colour removes the border colour.
    void setBorderColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_backgroundColor;
    double m_cornerRadius = 0;
    double m_borderWidth = 0;
    std::optional<QColor> m_borderColor;
};

} // namespace halvora::app
