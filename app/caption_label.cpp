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
    setText(caption);
    adjustSize();
}

void CaptionLabel::SetColour(const QColor& colour)
{
    QPalette own = palette();
    own.setColor(QPalette::Window, colour);
    setPalette(own);
}

QColor CaptionLabel::Colour() const
{
    return palette().color(QPalette::Window);
}

} // namespace olvenor
