// The reference for the start-up figures, built by the same CMake with the same flags: the least
// Qt Widgets program that shows a window of the tool's size with a line of text in it. Text makes
// Qt load its font database, as any window with a caption does; with --blank the window is left
// empty and shows without it.

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool blank = argc > 1 && std::strcmp(argv[1], "--blank") == 0;
    QWidget window;
    window.resize(720, 537);
    QLabel caption(QStringLiteral("Olvenor"), &window);
    caption.move(56, 40);
    caption.setVisible(!blank);
    window.show();
    return app.exec();
}
