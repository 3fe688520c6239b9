#pragma once

// olvenor-sim as a child process: the pseudo-terminal it prints, and the frames its stderr log
// says it received.

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class SimulatorProcess {
public:
    ~SimulatorProcess() { Stop(); }

    // Starts the simulator and waits for the path of its port; empty on failure.
    QString Start(const QString& program, const QStringList& arguments)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.start();
        if (!process_.waitForStarted(5000))
            return QString();
        QElapsedTimer clock;
        clock.start();
        while (!process_.canReadLine() && clock.elapsed() < 10000) {
            if (!process_.waitForReadyRead(100) && process_.state() != QProcess::Running)
                return QString();
        }
        return QString::fromLocal8Bit(process_.readLine()).trimmed();
    }

    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Every frame received so far, as the log writes it ("01 03 00 00 00 02 C4 0B").
    QStringList Received()
    {
        log_ += QString::fromUtf8(process_.readAllStandardError());
        static const QRegularExpression line(QStringLiteral("^\\S+ <- ([0-9A-F ]+?)\\s*(\\(|$)"),
                                             QRegularExpression::MultilineOption);
        QStringList frames;
        for (const QRegularExpressionMatch& m : line.globalMatch(log_))
            frames << m.captured(1).trimmed();
        return frames;
    }

    bool ReceivedFrameStartingWith(const QString& prefix)
    {
        for (const QString& frame : Received()) {
            if (frame.startsWith(prefix))
                return true;
        }
        return false;
    }

    QString Log()
    {
        Received();
        return log_;
    }

private:
    QProcess process_;
    QString log_;
};
