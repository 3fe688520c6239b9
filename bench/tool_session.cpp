#include "bench/tool_session.h"

#include "engine/exchange_engine.h"
#include "serial/port_map.h"
#include "testing/port_dialog_driver.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace bench {

const char* Name(TickSource source)
{
    return source == TickSource::Driver ? "tick driver" : "plain 1 ms QTimer";
}

ToolSession::ToolSession(const QString& device, TickSource source) : source_(source)
{
    olvenor::PortMap map;
    QString error;
    if (!map.SetDevice(QStringLiteral("COM1"), device, &error)) {
        failure_ = error;
        return;
    }
    form_ = std::make_unique<olvenor::TForm1>(map);
    form_->show();
    QElapsedTimer clock;
    clock.start();
    while (!(form_->windowHandle() && form_->windowHandle()->isExposed()) &&
           clock.elapsed() < 5000)
        RunEventLoopFor(5);
    olvenor::testing::ChooseCom(*form_);
    if (!form_->Port().PortOpen())
        failure_ = QStringLiteral("the port %1 did not open").arg(device);
    if (source_ == TickSource::PlainTimer) {
        plain_ = std::make_unique<olvenor::TimerTick>();
        QObject::connect(plain_.get(), &olvenor::EngineTick::Tick, form_.get(), [this] {
            ++plainTicks_;
            form_->Timer1Timer();
        });
    }
}

ToolSession::~ToolSession()
{
    plain_.reset();
    form_.reset();
}

void ToolSession::StartEngine(bool polling)
{
    form_->findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(polling);
    if (source_ == TickSource::Driver) {
        form_->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        return;
    }
    plain_->Start();
    form_->Engine().ConnectPressed();
}

std::int64_t ToolSession::Ticks()
{
    if (source_ == TickSource::PlainTimer)
        return plainTicks_;
    form_->Tick().OutsideEvent([] {});
    return form_->Tick().TicksAccounted();
}

std::int64_t ToolSession::WakeUps() const
{
    return source_ == TickSource::PlainTimer ? plainTicks_ : form_->Tick().WakeUps();
}

void RunEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace bench
