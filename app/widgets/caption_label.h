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
    // Back to the window's colour, as before any was given.
    void ClearColour();

    // A caption that is no longer current (the detector stopped answering): drawn greyed on a
    // hatched, paled background, still readable, so that nobody takes it for a live reading from
    // across a room. The caption and its colour stay as they are.
    void SetStale(bool stale);
    bool Stale() const { return stale_; }

    // QLabel's sizes for a caption of one line, from one layout of it where QLabel makes three
    // (its size hint, and its minimum size hint's width and height): the new reading's caption is
    // sized on its way to the screen.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool OneLine() const;

    bool stale_ = false;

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
