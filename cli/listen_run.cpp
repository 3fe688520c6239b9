#include "cli/listen_run.h"

#include "core/port/line_timing.h"
#include "core/port/port_failure.h"

#include <QLocale>

#include <array>
#include <csignal>
#include <cstdio>
#include <limits>
#include <utility>

namespace olvenor::cli {

namespace {

std::string TextSeparator(OutputFormat format)
{
    return format == OutputFormat::Text ? QLocale().decimalPoint().toStdString() : ".";
}

ListeningTiming TimingOf(const CliOptions& options)
{
    ListeningTiming timing;
    timing.silence =
        LineFramer::SilenceAt(BaudRateValue(options.line.Baud), BitsPerCharacter(options.line));
    timing.reply = std::chrono::microseconds(options.timeout).count();
    return timing;
}

} // namespace

ListenRun::ListenRun(const CliOptions& options, QString device, RecordOutput& output,
                     QObject* parent)
    : QObject(parent), options_(options), device_(std::move(device)), output_(output),
      records_(options.format, TextSeparator(options.format)),
      listener_(TimingOf(options), TextSeparator(options.format))
{
    clock_.start();
    startedMs_ = QDateTime::currentMSecsSinceEpoch();
    due_.setSingleShot(true);
    due_.setTimerType(Qt::PreciseTimer);
    connect(&due_, &QTimer::timeout, this, &ListenRun::Due);
    duration_.setSingleShot(true);
    connect(&duration_, &QTimer::timeout, this, [this] { End(0); });
    connect(&transport_, &LineTransport::BytesArrived, this, &ListenRun::Read);
    connect(&transport_, &LineTransport::Failed, this, [this](const QString& why) {
        Read(); // what came before the loss is still told
        Complain(QStringLiteral("Связь с портом %1 потеряна: %2").arg(device_, why));
        End(3);
    });
}

std::int64_t ListenRun::Now() const
{
    return clock_.nsecsElapsed() / 1000;
}

void ListenRun::Start()
{
    try {
        transport_.Open(device_, options_.line);
    } catch (const ComPortError& error) {
        Complain(QStringLiteral("порт %1: %2").arg(device_, QString::fromUtf8(error.what())));
        End(3);
        return;
    }
    listening_ = true;
    Complain(QStringLiteral("слушаю линию на %1, %2 бит/с: порт открыт только на приём")
                 .arg(device_)
                 .arg(BaudRateValue(options_.line.Baud)));
    if (options_.listenFor)
        duration_.start(*options_.listenFor);
    // Bytes that came before the port was opened for listening are the line's all the same.
    Read();
}

void ListenRun::Stop(int signal)
{
    // What was heard is told at once: nothing waits on the line for a listener.
    End(listening_ ? 0 : 128 + signal);
}

void ListenRun::Read()
{
    if (ended_ || !listening_)
        return;
    std::array<std::uint8_t, 4096> chunk{};
    std::vector<HeardRecord> records;
    for (;;) {
        const std::int64_t read = transport_.Read(chunk.data(), std::int64_t(chunk.size()));
        if (read <= 0)
            break;
        listener_.Heard(std::span(chunk).first(std::size_t(read)), Now(), records);
    }
    if (!Tell(records))
        End(1);
    ArmDue();
}

void ListenRun::Due()
{
    std::vector<HeardRecord> records;
    listener_.Idle(Now(), records);
    if (!Tell(records))
        End(1);
    ArmDue();
}

void ListenRun::ArmDue()
{
    if (ended_)
        return;
    const std::optional<std::int64_t> next = listener_.NextDue();
    if (!next) {
        due_.stop();
        return;
    }
    // Whole milliseconds, rounded up: nothing is cut before its silence is over.
    const std::int64_t wait = std::max<std::int64_t>(0, *next - Now());
    due_.start(int(std::min<std::int64_t>((wait + 999) / 1000, std::numeric_limits<int>::max())));
}

bool ListenRun::Tell(std::vector<HeardRecord>& records)
{
    for (const HeardRecord& heard : records) {
        if (outputLost_)
            return false;
        if (heard.kind == HeardRecord::Kind::Exchange) {
            ++exchanges_;
            unanswered_ += heard.outcome == HeardOutcome::NoReply;
        }
        if (!output_.Write(records_.Of(heard, startedMs_ + heard.time / 1000))) {
            Complain(QStringLiteral("результат не записан: стандартный вывод закрыт"));
            outputLost_ = true;
        }
    }
    return !outputLost_;
}

void ListenRun::End(int exitStatus)
{
    if (ended_)
        return;
    if (listening_) {
        listening_ = false;
        std::vector<HeardRecord> records;
        listener_.Finish(Now(), records);
        Tell(records);
    }
    if (outputLost_)
        exitStatus = 1;
    ended_ = true;
    due_.stop();
    duration_.stop();
    transport_.Close();
    if (exitStatus == 0)
        Complain(QStringLiteral("прослушано обменов: %1, без ответа: %2")
                     .arg(exchanges_)
                     .arg(unanswered_));
    QMetaObject::invokeMethod(
        this, [this, exitStatus] { emit Finished(exitStatus); }, Qt::QueuedConnection);
}

void ListenRun::Complain(const QString& message)
{
    const QByteArray line = "olvenor-cli: " + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace olvenor::cli
