// The style the program starts with reads the menu bar's overflow arrow without Qt's image format
// plugins (the real program's start is checked in tst_trend_module), and the arrow is still Qt's
// own, pixel for pixel, in either direction.

#include "app/widgets/menu_arrow_style.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>

#include <memory>

using namespace olvenor;

class MenuArrowStyleTest : public QObject {
    Q_OBJECT

private slots:
    void arrowIsQtsOwn_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        for (const char* style : {"fusion", "windows"}) {
            QTest::addRow("%s, left to right", style)
                << QString::fromLatin1(style) << Qt::LeftToRight;
            QTest::addRow("%s, right to left", style)
                << QString::fromLatin1(style) << Qt::RightToLeft;
        }
    }

    void arrowIsQtsOwn()
    {
        QFETCH(QString, style);
        QFETCH(Qt::LayoutDirection, direction);
        const std::unique_ptr<QStyle> qts(QStyleFactory::create(style));
        QVERIFY(qts);
        MenuArrowStyle ours(QStyleFactory::create(style));
        QStyleOption option;
        option.direction = direction;

        constexpr auto kArrow = QStyle::SP_ToolBarHorizontalExtensionButton;
        const QIcon expected = qts->standardIcon(kArrow, &option);
        const QIcon arrow = ours.standardIcon(kArrow, &option);
        QVERIFY(!expected.availableSizes().isEmpty());
        QCOMPARE(arrow.availableSizes(), expected.availableSizes());
        for (const QSize& size : expected.availableSizes())
            QCOMPARE(arrow.pixmap(size).toImage(), expected.pixmap(size).toImage());
    }

    void programStyleIsQtsOwnUnderneath()
    {
        QApplication::setStyle(QStringLiteral("fusion"));
        UseMenuArrowStyle();
        auto* style = qobject_cast<MenuArrowStyle*>(QApplication::style());
        QVERIFY(style);
        QCOMPARE(style->baseStyle()->name(), QStringLiteral("fusion"));
        // Made once: the program's style is not wrapped again.
        UseMenuArrowStyle();
        QCOMPARE(QApplication::style(), style);
    }
};

QTEST_MAIN(MenuArrowStyleTest)
#include "tst_menu_arrow_style.moc"
