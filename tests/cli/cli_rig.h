#pragma once

// olvenor-cli as the tests run it: a child process with a chosen numeric locale, and its end.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct CliResult {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// The environment a test runs the program in: LC_ALL unset, so that numericLocale
// (LC_NUMERIC) alone decides the decimal separator.
QProcessEnvironment CliEnvironment(const QString& numericLocale = QStringLiteral("C.UTF-8"));

// Starts the program (QProcess::start) in that environment.
void StartCli(QProcess& process, const QStringList& arguments,
              const QString& numericLocale = QStringLiteral("C.UTF-8"));

// Runs the program to its end, at most timeoutMs.
CliResult RunCli(const QStringList& arguments,
                 const QString& numericLocale = QStringLiteral("C.UTF-8"), int timeoutMs = 20000);
CliResult RunCli(const QStringList& arguments, const QProcessEnvironment& environment,
                 int timeoutMs = 20000);

// What a finished (or killed) process printed and how it ended.
CliResult ResultOf(QProcess& process, bool finished);
