#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>

class QMessageBox;
class QWidget;

namespace olvenor {

// The text the error box shows for a failure's message: a full stop is appended to each line
// that is not empty and whose last character's code is above that of ".".
QString ErrorBoxText(const QString& message);

// The application's title from the program file's path: the file name without its folder, cut
// at its first full stop, first character in upper case and every other in lower case.
QString ApplicationTitle(const QString& programPath);

// The one place where a failure that escaped a handler is shown: a stop icon, one OK button and
// the application's title as caption. One box at a time and never blocking the caller, so the
// engine keeps running; later failures wait their turn, and a failure repeated while it is
// already shown or waiting is counted on its box instead of stacking new ones.
class ErrorBox : public QObject {
    Q_OBJECT
public:
    explicit ErrorBox(QWidget* owner);
    ~ErrorBox() override;

    void Show(const QString& message);
    // For a failure when no event loop will run any more (the window being destroyed).
    void ShowAndWait(const QString& message);

    QMessageBox* CurrentBox() const;
    int Waiting() const { return static_cast<int>(queue_.size()); }

signals:
    // Every failure given to the box, as given, repeats included (the journal keeps each).
    void Reported(const QString& message);
    void BoxShown(QMessageBox* box);

private:
    struct Entry {
        QString message;
        int count = 1;
    };
    static QString BoxText(const Entry& entry);
    QMessageBox* MakeBox(const Entry& entry) const;
    void ShowNext();

    QWidget* owner_;
    QPointer<QMessageBox> box_;
    Entry shown_;
    std::deque<Entry> queue_;
};

} // namespace olvenor
