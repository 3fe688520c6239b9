#pragma once

#include <QLabel>

#include <optional>

namespace olvenor {

// A label that paints its own background (the window's colour until given another) under its
// text, and sizes itself to its caption whenever the caption changes.
class CaptionLabel : public QLabel {
    Q_OBJECT
public:
    explicit CaptionLabel(const QString& caption, QWidget* parent = nullptr);

    void SetCaption(const QString& caption);
    void SetColour(const QColor& colour);
    QColor Colour() const;

    // QLabel's sizes for a caption of one line, from one layout of it where QLabel makes three
    // (its size hint, and its minimum size hint's width and height): the new reading's caption is
    // sized on its way to the screen.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    bool OneLine() const;

    // What the size was worked out for.
    struct Hint {
        QString text;
        QFont font;
        int margin;
        Qt::Alignment alignment;
        Qt::LayoutDirection direction;
        QMargins contentsMargins;
        QSize minimum;
        QSize size;
    };
    mutable std::optional<Hint> hint_;
};

} // namespace olvenor
