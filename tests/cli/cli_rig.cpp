/*
 * Runs olvenor-cli as a child process and gathers its output and how it ended. The environment has
 * to be set before the start. RunCli then waits and collects, while StartCli returns at once and
 * leaves its caller to wait and call ResultOf. Runs that use CliEnvironment share one scratch data
 * folder.
 */
#include "cli_rig.h"

#include <QTemporaryDir>

namespace {

// What the program records in the register goes to a data folder of the test run's own, never
// to the home folder of whoever runs the tests.
QString ScratchDataHome()
{
    // Static, so one folder serves the whole test process and is removed at its exit.
    static const QTemporaryDir home;
    return home.path();
}

} // namespace

QProcessEnvironment CliEnvironment(const QString& numericLocale)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LC_ALL"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LC_NUMERIC"), numericLocale);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), ScratchDataHome());
    return environment;
}

void StartCli(QProcess& process, const QStringList& arguments, const QString& numericLocale)
{
    process.setProcessEnvironment(CliEnvironment(numericLocale));
    process.start(QStringLiteral(OLVENOR_CLI_PATH), arguments);
}

CliResult ResultOf(QProcess& process, bool finished)
{
    CliResult result;
    // A crash counts as not finished, as a time-out does.
    result.finished = finished && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

CliResult RunCli(const QStringList& arguments, const QString& numericLocale, int timeoutMs)
{
    return RunCli(arguments, CliEnvironment(numericLocale), timeoutMs);
}

CliResult RunCli(const QStringList& arguments, const QProcessEnvironment& environment,
                 int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(OLVENOR_CLI_PATH), arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        // The second wait lets the killed process end before its output is read; finished stays
        // false.
        process.kill();
        process.waitForFinished(5000);
    }
    return ResultOf(process, finished);
}
