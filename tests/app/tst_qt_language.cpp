// Qt's own controls in the real program speak the operator's language: the session's, as a
// desktop gives it, with the program's texts Russian whatever it is.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Starts the real program once for each row with a prepared environment, and compares what a probe
// plugin inside it prints with the texts expected for that language. The test looks at no widget
// itself: the row goes in through environment variables and the answer comes back on standard
// output.
class QtLanguageTest : public QObject {
    Q_OBJECT

private slots:
    void standardControls_data();
    void standardControls();
};

void QtLanguageTest::standardControls_data()
{
    QTest::addColumn<QString>("language"); // LANG
    QTest::addColumn<QString>("messages"); // LC_MESSAGES, when it is set
    QTest::addColumn<QString>("said");

    const QString russian = QStringLiteral("buttons: OK | Отмена | &Да | &Нет\n"
                                           "file dialog: Перейти к: | &Открыть | Отмена\n");
    QTest::newRow("Russian session") << "ru_RU.UTF-8"
                                     << "" << russian;
    // LC_MESSAGES outranks LANG for texts, so Russian wins although LANG names no language.
    QTest::newRow("Russian messages, other numbers") << "C.UTF-8"
                                                     << "ru_RU.UTF-8" << russian;
    QTest::newRow("German session") << "de_DE.UTF-8"
                                    << ""
                                    << "buttons: OK | Abbrechen | &Ja | &Nein\n"
                                       "file dialog: Suchen in: | &Öffnen | Abbrechen\n";
    // With no language to translate to, Qt shows the English texts written in its own source.
    QTest::newRow("no language: Qt's own") << "C.UTF-8"
                                           << ""
                                           << "buttons: OK | Cancel | &Yes | &No\n"
                                              "file dialog: Look in: | &Open | Cancel\n";
}

void QtLanguageTest::standardControls()
{
    QFETCH(QString, language);
    QFETCH(QString, messages);
    QFETCH(QString, said);
    QTemporaryDir home;
    QTemporaryDir runtime;
    QVERIFY(home.isValid() && runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These outrank LANG or add to it, so a value inherited from the machine running the test
    // would override the row's language.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LANG"), language);
    if (!messages.isEmpty())
        environment.insert(QStringLiteral("LC_MESSAGES"), messages);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(OLVENOR_PROBE_PLUGIN_ROOT));
    // Qt loads generic plugins named here at startup, which brings the probe into the program
    // without an option of its own; the path above tells Qt where to look for it.
    environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
                       QStringLiteral("olvenorlanguageprobe"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    // Standard error goes to the test's own log, so warnings stay visible without mixing into the
    // output that is compared.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(OLVENOR_TOOL_PATH),
                  {QStringLiteral("--no-settings"), QStringLiteral("--data-dir"), home.path()});
    // Nothing here closes the program: it has to end by itself, with code 0, within a minute.
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()), said);
}

// No GUI is needed in this process; the controls live in the program it starts.
QTEST_GUILESS_MAIN(QtLanguageTest)
#include "tst_qt_language.moc"
