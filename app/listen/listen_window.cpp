#include "app/listen/listen_window.h"

#include "app/listen/heard_model.h"
#include "app/traffic/banded_scroll_bar_style.h"
#include "app/traffic/look_tracking_scroll_bar.h"
#include "app/traffic/traffic_cell_delegate.h"
#include "app/traffic/traffic_view.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace olvenor {

namespace {

QString FramingText(const PortSettings& settings)
{
    const int data = 5 + int(settings.Data);
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    const QString stop = settings.Stop == StopBits::sbOneStopBit     ? QStringLiteral("1")
                         : settings.Stop == StopBits::sbOne5StopBits ? QStringLiteral("1,5")
                                                                     : QStringLiteral("2");
    return QString::number(data) + QLatin1Char(kParity[int(settings.Parity)]) + stop;
}

} // namespace

ListenWindow::ListenWindow(LineSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session),
      listening_(session, QLocale().decimalPoint().toStdString())
{
    setObjectName(QStringLiteral("listenWindow"));
    setWindowTitle(QStringLiteral("Прослушивание линии"));
    resize(860, 480);

    start_ = new QPushButton(QStringLiteral("Начать прослушивание"), this);
    start_->setObjectName(QStringLiteral("startButton"));
    stop_ = new QPushButton(QStringLiteral("Остановить"), this);
    stop_->setObjectName(QStringLiteral("stopButton"));
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("listenState"));
    state_->setTextFormat(Qt::PlainText);
    state_->setWordWrap(true);
    elapsedLabel_ = new QLabel(this);
    elapsedLabel_->setObjectName(QStringLiteral("listenElapsed"));
    elapsedLabel_->setTextFormat(Qt::PlainText);

    // Listed with the second's tick that moves the time shown, so that the window is laid out
    // and painted once a second however busy the line.
    model_ = new HeardModel(20000, 1500, this);
    // Drawn as the traffic window's table is: a busy line costs only the rows it adds.
    view_ = new TrafficView(this);
    view_->setObjectName(QStringLiteral("heardView"));
    view_->setModel(model_);
    view_->setItemDelegate(new TrafficCellDelegate(view_));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    // Fixed row heights and column widths: listing rows never measures their contents.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    view_->setColumnWidth(HeardModel::Time, 14 * digit);
    view_->setColumnWidth(HeardModel::Request, 52 * digit);
    view_->setColumnWidth(HeardModel::Reply, 34 * digit);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setVerticalScrollBar(new LookTrackingScrollBar(Qt::Vertical));
    auto* bandedStyle = new BandedScrollBarStyle;
    bandedStyle->setParent(view_);
    view_->verticalScrollBar()->setStyle(bandedStyle);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addWidget(elapsedLabel_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(state_);
    layout->addWidget(view_, 1);

    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, [this] {
        model_->Flush();
        ShowElapsed();
    });
    connect(start_, &QPushButton::clicked, this, &ListenWindow::StartListening);
    connect(stop_, &QPushButton::clicked, this, &ListenWindow::StopListening);
    connect(&listening_, &LineListening::Started, this, &ListenWindow::Started);
    connect(&listening_, &LineListening::Stopped, this, &ListenWindow::Stopped);
    connect(&listening_, &LineListening::Heard, this,
            [this](const std::vector<HeardRecord>& records) {
                model_->Add(records, [this](std::int64_t microseconds) {
                    return listening_.EpochMs(microseconds);
                });
            });
    connect(&listening_, &LineListening::Refused, this, [this](const QString& why) {
        state_->setText(QStringLiteral("Прослушивание не начато: ") + why);
        SetButtons();
        emit Failed(why);
    });
    connect(&listening_, &LineListening::PortLost, this, [this](const QString& message) {
        // The session reports the loss itself (the error box, the journal).
        Q_UNUSED(message);
        state_->setText(
            QStringLiteral("Порт потерян, прослушивание прервано. Остановите "
                           "прослушивание и начните снова, когда порт будет на месте."));
    });
    connect(model_, &HeardModel::RowsListed, this, [this] {
        if (following_ && isVisible())
            view_->scrollToBottom();
    });
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { following_ = value == view_->verticalScrollBar()->maximum(); });

    state_->setText(QStringLiteral("Прослушивание не идёт. Порт откроется только на приём: "
                                   "в линию не будет передано ни байта."));
    SetButtons();
}

ListenWindow::~ListenWindow()
{
    disconnect(&listening_, nullptr, this, nullptr);
    listening_.Stop();
}

QString ListenWindow::DurationText(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 rest = seconds % 60;
    const auto two = [](qint64 value) {
        return QStringLiteral("%1").arg(value, 2, 10, QChar('0'));
    };
    if (hours > 0)
        return QStringLiteral("%1 ч %2 мин %3 с").arg(hours).arg(two(minutes), two(rest));
    if (minutes > 0)
        return QStringLiteral("%1 мин %2 с").arg(minutes).arg(two(rest));
    return QStringLiteral("%1 с").arg(rest);
}

QString ListenWindow::PortText() const
{
    const ComPort& port = session_.Port();
    const PortSettings& settings = port.Settings();
    const QString device =
        port.PortOpen() ? port.Device() : port.Devices().DevicePath(settings.PortNum);
    return QStringLiteral("%1 (%2), %3 бит/с, %4")
        .arg(settings.PortNum, device)
        .arg(BaudRateValue(settings.Baud))
        .arg(FramingText(settings));
}

void ListenWindow::StartListening()
{
    if (listening_.Active())
        return;
    model_->Clear();
    state_->setText(QStringLiteral("Ожидание конца текущего обмена…"));
    listening_.Start();
    SetButtons();
}

void ListenWindow::StopListening()
{
    listening_.Stop();
}

void ListenWindow::Started()
{
    elapsed_.start();
    clock_.start();
    const QString port = PortText();
    state_->setText(QStringLiteral("Идёт прослушивание: %1. Порт открыт только на приём, в "
                                   "линию ничего не передаётся; команды главного окна и опрос "
                                   "ждут окончания прослушивания.")
                        .arg(port));
    ShowElapsed();
    SetButtons();
    emit Began(
        QStringLiteral("Прослушивание линии начато: %1, порт открыт только на приём").arg(port));
}

void ListenWindow::Stopped()
{
    model_->Flush();
    clock_.stop();
    const bool listened = elapsed_.isValid();
    const qint64 seconds = listened ? elapsed_.elapsed() / 1000 : 0;
    elapsed_.invalidate();
    SetButtons();
    if (!listened) {
        state_->setText(QStringLiteral("Прослушивание не идёт."));
        elapsedLabel_->clear();
        return;
    }
    const QString summary = QStringLiteral("%1, обменов: %2, без ответа: %3")
                                .arg(DurationText(seconds))
                                .arg(listening_.Exchanges())
                                .arg(listening_.Unanswered());
    state_->setText(QStringLiteral("Прослушивание окончено: ") + summary + QLatin1Char('.'));
    elapsedLabel_->setText(QStringLiteral("Слушали %1; обменов: %2, без ответа: %3")
                               .arg(DurationText(seconds))
                               .arg(listening_.Exchanges())
                               .arg(listening_.Unanswered()));
    emit Ended(QStringLiteral("Прослушивание линии окончено: ") + summary);
}

void ListenWindow::ShowElapsed()
{
    if (!elapsed_.isValid())
        return;
    elapsedLabel_->setText(QStringLiteral("Идёт прослушивание: %1; обменов: %2, без ответа: %3")
                               .arg(DurationText(elapsed_.elapsed() / 1000))
                               .arg(listening_.Exchanges())
                               .arg(listening_.Unanswered()));
}

void ListenWindow::SetButtons()
{
    start_->setEnabled(!listening_.Active());
    stop_->setEnabled(listening_.Active());
}

void ListenWindow::closeEvent(QCloseEvent* event)
{
    listening_.Stop();
    QWidget::closeEvent(event);
}

} // namespace olvenor
