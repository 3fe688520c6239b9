#pragma once

#include "core/session/line_listening.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QTableView;

namespace olvenor {

class HeardModel;
class LineSession;

// Сервис → "Прослушивание линии": the line another master drives (a plant's controller), heard
// through the window's own port opened for receiving alone, so that the tool writes nothing to
// it while listening. It says that it listens, on which port, for how long, and lists what it
// hears; whoever opens it takes what is heard on (the readings, the traffic, the journal, the
// overview) through Listening(). Closing it ends listening.
class ListenWindow : public QWidget {
    Q_OBJECT
public:
    // The numbers heard are written with the locale's decimal separator.
    explicit ListenWindow(LineSession& session, QWidget* parent = nullptr);
    ~ListenWindow() override; // ends listening

    void StartListening(); // "Начать прослушивание"
    void StopListening();  // "Остановить"

    LineListening& Listening() { return listening_; }
    HeardModel& Heard() { return *model_; }
    QTableView& View() { return *view_; }

    // "12 с", "5 мин 07 с", "1 ч 02 мин 07 с".
    static QString DurationText(qint64 seconds);

signals:
    // Listening began on the port (its name, device, speed and framing), or ended after the
    // seconds given, with the counts; for the journal and the operator log.
    void Began(const QString& line);
    void Ended(const QString& line);
    // The port could not be had for listening (a loss meanwhile the session reports itself):
    // for the error box.
    void Failed(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Started();
    void Stopped();
    void ShowElapsed();
    void SetButtons();
    QString PortText() const;

    LineSession& session_;
    LineListening listening_;
    HeardModel* model_ = nullptr;
    QElapsedTimer elapsed_;
    QTimer clock_;
    QLabel* state_ = nullptr;
    QLabel* elapsedLabel_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QTableView* view_ = nullptr;
    bool following_ = true;
};

} // namespace olvenor
