#pragma once

#include <QLabel>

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
};

} // namespace olvenor
