// A caption label is sized as a QLabel with the same text, font and settings is, though it lays
// its caption out once where QLabel does three times: for the designed captions in the window's
// fonts, for captions that change (a new one, an old one again), and after what else changes a
// label's size (its font, margin, direction, the least size allowed).

#include "app/widgets/caption_label.h"
#include "app/widgets/window_fonts.h"

#include <QApplication>
#include <QTest>

using namespace olvenor;

namespace {

// A QLabel as the caption label sets itself up.
void LikeACaptionLabel(QLabel& label)
{
    label.setTextFormat(Qt::PlainText);
    label.setMargin(0);
    label.setIndent(0);
}

} // namespace

class CaptionLabelTest : public QObject {
    Q_OBJECT

private slots:
    void sizedAsQLabel_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QString>("caption");
        const QStringList captions{QStringLiteral("0"),
                                   QStringLiteral("C, % НКПР"),
                                   QStringLiteral("C   42,8  %НКПР"),
                                   QStringLiteral("C   -1234,56  %НКПР"),
                                   QStringLiteral("Статус "),
                                   QStringLiteral("Статус  - Превышен ПОРОГ 2"),
                                   QStringLiteral("Текущее значение "),
                                   QStringLiteral("Значение ГСО -ПГС"),
                                   QStringLiteral("5C81E037"),
                                   QStringLiteral("  leading and trailing  "),
                                   QStringLiteral("Amp & and tab\tinside")};
        const std::pair<const char*, QFont> fonts[]{
            {"11 px", WindowFont()}, {"16 px", LargeFont(false)}, {"16 px bold", LargeFont(true)}};
        for (const auto& [name, font] : fonts)
            for (const QString& caption : captions)
                QTest::addRow("%s, \"%s\"", name, qPrintable(caption)) << font << caption;
    }

    void sizedAsQLabel()
    {
        QFETCH(QFont, font);
        QFETCH(QString, caption);
        QWidget window;
        CaptionLabel label(QString(), &window);
        label.setFont(font);
        label.SetCaption(caption);
        QLabel reference(&window);
        LikeACaptionLabel(reference);
        reference.setFont(font);
        reference.setText(caption);
        QCOMPARE(label.sizeHint(), reference.sizeHint());
        QCOMPARE(label.minimumSizeHint(), reference.minimumSizeHint());
        reference.adjustSize();
        QCOMPARE(label.size(), reference.size());
    }

    void sizedAsQLabelAfterChanges()
    {
        QWidget window;
        CaptionLabel label(QStringLiteral("C   8,4  %НКПР"), &window);
        label.setFont(LargeFont(false));
        label.SetCaption(QStringLiteral("C   8,4  %НКПР"));
        QLabel reference(&window);
        LikeACaptionLabel(reference);
        reference.setFont(LargeFont(false));
        // QLabel keeps the hint it had before its least size changed; its size takes the change.
        const auto same = [&](const QString& step, bool hints = true) {
            reference.setText(label.text());
            reference.adjustSize();
            QVERIFY2((!hints || label.sizeHint() == reference.sizeHint()) &&
                         label.size() == reference.size(),
                     qPrintable(QStringLiteral("%1: %2x%3, QLabel %4x%5")
                                    .arg(step)
                                    .arg(label.width())
                                    .arg(label.height())
                                    .arg(reference.width())
                                    .arg(reference.height())));
        };
        same(QStringLiteral("first"));
        label.SetCaption(QStringLiteral("C   1234,5  %НКПР"));
        same(QStringLiteral("wider"));
        label.SetCaption(QStringLiteral("C   8,4  %НКПР"));
        same(QStringLiteral("the first again"));

        label.setFont(LargeFont(true));
        reference.setFont(LargeFont(true));
        label.adjustSize();
        same(QStringLiteral("bold"));

        label.setMargin(3);
        reference.setMargin(3);
        label.adjustSize();
        same(QStringLiteral("margin"));

        label.setContentsMargins(1, 2, 5, 7);
        reference.setContentsMargins(1, 2, 5, 7);
        label.adjustSize();
        same(QStringLiteral("contents margins"));

        label.setLayoutDirection(Qt::RightToLeft);
        reference.setLayoutDirection(Qt::RightToLeft);
        label.adjustSize();
        same(QStringLiteral("right to left"));
        label.SetCaption(QStringLiteral("שלום 42"));
        same(QStringLiteral("a caption written right to left"));

        label.setMinimumSize(400, 40);
        reference.setMinimumSize(400, 40);
        label.adjustSize();
        same(QStringLiteral("least size"), false);

        // What the label leaves to QLabel, it still measures as QLabel does.
        label.setMinimumSize(0, 0);
        reference.setMinimumSize(0, 0);
        label.setWordWrap(true);
        reference.setWordWrap(true);
        label.SetCaption(QStringLiteral("Статус  - Превышен ПОРОГ 2, и ещё строка"));
        same(QStringLiteral("word wrap"));
    }

    // A caption no longer current keeps its text, size and colour, but is drawn so that no
    // pixel of it shows the live colour, with the text still there to read; current again, it
    // is drawn as before.
    void staleCaptionIsDrawnApart()
    {
        QWidget window;
        window.resize(300, 60);
        CaptionLabel label(QString(), &window);
        label.setFont(LargeFont(false));
        label.SetCaption(QStringLiteral("Статус  - НОРМА"));
        const QColor green(0, 128, 0);
        label.SetColour(green);
        const QSize size = label.size();
        const auto pixels = [&label] { return label.grab().toImage(); };
        const auto count = [](const QImage& image, auto&& test) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    n += test(QColor(image.pixel(x, y))) ? 1 : 0;
            return n;
        };
        const QImage live = pixels();
        QVERIFY(count(live, [&](const QColor& c) { return c == green; }) > live.width());

        label.SetStale(true);
        const QImage stale = pixels();
        QCOMPARE(label.text(), QStringLiteral("Статус  - НОРМА"));
        QCOMPARE(label.Colour(), green);
        QCOMPARE(label.size(), size);
        QCOMPARE(count(stale, [&](const QColor& c) { return c == green; }), 0);
        // Dark text pixels remain where the caption is.
        QVERIFY(count(stale, [](const QColor& c) { return c.lightness() < 100; }) > 20);

        label.SetStale(false);
        QCOMPARE(pixels(), live);
    }
};

QTEST_MAIN(CaptionLabelTest)
#include "tst_caption_label.moc"
