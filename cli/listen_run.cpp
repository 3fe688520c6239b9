/*
 * Runs the listen command on the event loop: it opens the line through the listening lease, writes
 * out each exchange heard and finishes with one exit status. Signals of listening_ drive it:
 * Started arms the duration timer, Heard leads to Tell, Refused and PortLost lead to End. The
 * timer, a stop signal and a lost output also come to End, which acts once. Records go to the
 * output and messages to stderr, so the two do not mix.
 */
#include "cli/listen_run.h"

#include "core/port/com_port.h"
#include "core/port/port_settings.h"
#include "core/session/line_session.h"

#include <QLocale>

#include <cstdio>
#include <utility>

namespace olvenor::cli {

namespace {

std::string TextSeparator(OutputFormat format)
{
    return format == OutputFormat::Text ? QLocale().decimalPoint().toStdString() : ".";
}

} // namespace

ListenRun::ListenRun(const CliOptions& options, LineSession& session, QString device,
                     RecordOutput& output, QObject* parent)
    : QObject(parent), options_(options), session_(session), device_(std::move(device)),
      output_(output), records_(options.format, TextSeparator(options.format)),
      listening_(session, TextSeparator(options.format), std::chrono::milliseconds(options.timeout))
{
    duration_.setSingleShot(true);
    connect(&duration_, &QTimer::timeout, this, [this] { End(0); });
    connect(&listening_, &LineListening::Heard, this, &ListenRun::Tell);
    connect(&listening_, &LineListening::Started, this, [this] {
        Complain(QStringLiteral("слушаю линию на %1, %2 бит/с: порт открыт только на приём")
                     .arg(device_)
                     .arg(BaudRateValue(options_.line.Baud)));
        // The duration counts from the moment listening begins, so the time taken to open the port
        // is not part of it.
        if (options_.listenFor)
            duration_.start(*options_.listenFor);
    });
    connect(&listening_, &LineListening::Refused, this, [this](const QString& why) {
        Complain(QStringLiteral("порт %1: %2").arg(device_, why));
        End(3);
    });
    connect(&listening_, &LineListening::PortLost, this, [this](const QString& lost) {
        // One line, as every failure is: what to do follows the port's message.
        Complain(QString(lost).replace(QLatin1Char('\n'), QStringLiteral(": ")));
        End(3);
    });
}

std::int64_t ListenRun::WritesRefused() const
{
    return session_.Port().WritesRefused();
}

void ListenRun::Start()
{
    // The port is closed: the settings are only kept, for the listening lease to open it with.
    if (!session_.ChangePortSettings([this](ComPort& port) { port.ApplyChoices(options_.line); })) {
        End(3);
        return;
    }
    listening_.Start();
}

void ListenRun::Stop(int signal)
{
    // What was heard is told at once: nothing waits on the line for a listener.
    End(listening_.Listening() ? 0 : 128 + signal);
}

void ListenRun::Tell(const std::vector<HeardRecord>& records)
{
    for (const HeardRecord& heard : records) {
        if (outputLost_)
            break;
        if (!output_.Write(records_.Of(heard, listening_.EpochMs(heard.time)))) {
            Complain(QStringLiteral("результат не записан: стандартный вывод закрыт"));
            outputLost_ = true;
        }
    }
    // Queued, because Tell runs inside a signal of listening_ and End stops that same object. Tell
    // can also be reached from End's own Stop; the End(1) queued then finds ended_ set and
    // returns.
    if (outputLost_ && !ended_)
        QMetaObject::invokeMethod(
            this, [this] { End(1); }, Qt::QueuedConnection);
}

void ListenRun::End(int exitStatus)
{
    if (ended_)
        return;
    // Asked before Stop, which ends the listening; the summary below depends on it.
    const bool listened = listening_.Listening();
    // What waits is told, and the lease's end closes the port.
    listening_.Stop();
    ended_ = true;
    duration_.stop();
    session_.ShutDown();
    // Checked after Stop, since telling the last records may be what finds the output closed.
    if (outputLost_)
        exitStatus = 1;
    if (exitStatus == 0 && listened)
        Complain(QStringLiteral("прослушано обменов: %1, без ответа: %2")
                     .arg(listening_.Exchanges())
                     .arg(listening_.Unanswered()));
    // Finished waits for a later turn of the loop, when the handler that called End has returned.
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
