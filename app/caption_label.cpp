#include "app/caption_label.h"

namespace olvenor {

CaptionLabel::CaptionLabel(const QString& caption, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setMargin(0);
    setIndent(0);
    SetCaption(caption);
}

void CaptionLabel::SetCaption(const QString& caption)
{
    // The same caption again, already sized to (a status that holds, reading after reading),
    // changes nothing.
    if (caption == text() && size() == sizeHint())
        return;
    setText(caption);
    adjustSize();
}

void CaptionLabel::SetColour(const QColor& colour)
{
    if (colour == Colour())
        return;
    QPalette own = palette();
    own.setColor(QPalette::Window, colour);
    setPalette(own);
}

QColor CaptionLabel::Colour() const
{
    return palette().color(QPalette::Window);
}

} // namespace olvenor
