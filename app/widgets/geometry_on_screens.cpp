#include "app/widgets/geometry_on_screens.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>

namespace olvenor {
namespace {

// A rectangle as QWidget::saveGeometry streams it (left, top, right, bottom), in numbers wide
// enough for any it may hold: QRect's own width of a right edge at INT_MAX overflows.
struct Edges {
    qint64 left = 0;
    qint64 top = 0;
    qint64 right = -1;
    qint64 bottom = -1;

    qint64 Width() const { return right - left + 1; }
    qint64 Height() const { return bottom - top + 1; }
};

QDataStream& operator>>(QDataStream& in, Edges& edges)
{
    qint32 left = 0, top = 0, right = 0, bottom = 0;
    in >> left >> top >> right >> bottom;
    edges = {left, top, right, bottom};
    return in;
}

QDataStream& operator<<(QDataStream& out, const Edges& edges)
{
    return out << qint32(edges.left) << qint32(edges.top) << qint32(edges.right)
               << qint32(edges.bottom);
}

qint64 Overlap(const Edges& edges, const QRect& area)
{
    const qint64 width =
        std::min<qint64>(edges.right, area.right()) - std::max<qint64>(edges.left, area.left()) + 1;
    const qint64 height =
        std::min<qint64>(edges.bottom, area.bottom()) - std::max<qint64>(edges.top, area.top()) + 1;
    return width > 0 && height > 0 ? width * height : 0;
}

// No larger than the area and inside it.
Edges Within(const Edges& edges, const QRect& area)
{
    const qint64 width = std::min<qint64>(edges.Width(), area.width());
    const qint64 height = std::min<qint64>(edges.Height(), area.height());
    const qint64 left = std::clamp<qint64>(edges.left, area.left(), area.right() + 1 - width);
    const qint64 top = std::clamp<qint64>(edges.top, area.top(), area.bottom() + 1 - height);
    return {left, top, left + width - 1, top + height - 1};
}

} // namespace

std::optional<QByteArray> FitKeptGeometry(const QByteArray& kept, const QList<ScreenRoom>& screens,
                                          qsizetype primary, int titleBar)
{
    constexpr quint32 kMagic = 0x1D9D0CB;
    QDataStream in(kept);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    Edges frame, normal, inner;
    qint32 screen = 0, width = 0;
    quint8 maximized = 0, fullScreen = 0;
    in >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> fullScreen;
    const bool hasWidth = major > 1 || minor >= 1;
    const bool hasInner = major >= 3;
    if (hasWidth)
        in >> width;
    if (hasInner)
        in >> inner;
    const auto sized = [](const Edges& edges) { return edges.Width() > 0 && edges.Height() > 0; };
    if (in.status() != QDataStream::Ok || magic != kMagic || major < 1 || major > 3 ||
        !sized(frame) || !sized(normal) || (hasInner && !sized(inner)))
        return std::nullopt;
    if (screens.isEmpty() || primary < 0 || primary >= screens.size())
        return std::nullopt;
    // Kept on a screen of much another width is kept at another scale: refused, as Qt would.
    const ScreenRoom& keptOn =
        screens.at(screen >= 0 && screen < screens.size() ? screen : primary);
    if (hasWidth && width != 0 &&
        (keptOn.width <= 0 || double(width) / keptOn.width < 0.8 ||
         double(width) / keptOn.width > 1.25))
        return std::nullopt;
    qint32 best = -1;
    qint64 most = 0;
    for (qint32 i = 0; i < qint32(screens.size()); ++i) {
        if (const qint64 overlap = Overlap(normal, screens.at(i).available); overlap > most) {
            most = overlap;
            best = i;
        }
    }
    if (best < 0)
        return std::nullopt;
    // Qt restores a window onto the screen said, and within that one.
    screen = best;
    width = screens.at(best).width;
    // Below a title bar, as Qt keeps a window it restores (it moves one whose title bar would be
    // off the screen down by as much).
    const QRect area = screens.at(best).available;
    const QRect inside = area.adjusted(0, std::min(titleBar, area.height() / 2), 0, 0);
    QByteArray fitted;
    QDataStream out(&fitted, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << magic << major << minor << Within(frame, area) << Within(normal, inside) << screen
        << maximized << fullScreen;
    if (hasWidth)
        out << width;
    if (hasInner)
        out << Within(inner, inside);
    return fitted;
}

} // namespace olvenor
