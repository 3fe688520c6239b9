// The control channel's text: commands read from a line, and lines cut from a stream.

#include "sim/command_lines.h"
#include "sim/control_command.h"

#include <QtTest>

using namespace olvenor::sim;

// Lets the enum be a column of the data table and be fetched from it.
Q_DECLARE_METATYPE(CommandKind)

class ControlCommandTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, and the other runs
    // once for each of its rows.
    void readsCommands_data();
    void readsCommands();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
    void cutsLines();
    void dropsALineTooLongAsItComes();
    void aLineLeftOpenComesBackAtTheEnd();
};

// Every row fills every column, and value and on are compared for each command. A command without
// a number must therefore leave value at 0, and one without a switch must leave on false.
void ControlCommandTest::readsCommands_data()
{
    QTest::addColumn<QByteArray>("line");
    // The 0 cannot be mixed up with a typed address, because "0 gas 5" is refused.
    QTest::addColumn<int>("address"); // 0: every detector
    QTest::addColumn<CommandKind>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("on");

    QTest::newRow("gas") << QByteArray("gas 42.8") << 0 << CommandKind::Gas << 42.8 << "" << false;
    QTest::newRow("gas with a comma")
        << QByteArray("gas 42,8") << 0 << CommandKind::Gas << 42.8 << "" << false;
    QTest::newRow("for detector 17")
        << QByteArray("17 gas 42.8") << 17 << CommandKind::Gas << 42.8 << "" << false;
    // A carriage return at the end is dropped, as left by a writer that ends lines with CR LF. One
    // inside the line is refused, as a row further down shows.
    QTest::newRow("spaces, tabs and a carriage return")
        << QByteArray("  17\tgas   8 \r") << 17 << CommandKind::Gas << 8.0 << "" << false;
    QTest::newRow("air") << QByteArray("air") << 0 << CommandKind::Air << 0.0 << "" << false;
    // Concentration and zero offset may be negative; t90 and noise may not.
    QTest::newRow("concentration") << QByteArray("concentration -3.25") << 0
                                   << CommandKind::Concentration << -3.25 << "" << false;
    QTest::newRow("t90") << QByteArray("t90 10") << 0 << CommandKind::T90 << 10.0 << "" << false;
    QTest::newRow("sensitivity") << QByteArray("sensitivity 0.9") << 0 << CommandKind::Sensitivity
                                 << 0.9 << "" << false;
    QTest::newRow("zero offset") << QByteArray("zero-offset -0.5") << 0 << CommandKind::ZeroOffset
                                 << -0.5 << "" << false;
    QTest::newRow("noise") << QByteArray("noise 0,2") << 0 << CommandKind::Noise << 0.2 << ""
                           << false;
    QTest::newRow("fault on") << QByteArray("fault stuck-alarm on") << 0 << CommandKind::Fault
                              << 0.0 << "stuck-alarm" << true;
    // 247 is the highest address taken; 248 is among the refusals.
    QTest::newRow("fault off for one") << QByteArray("247 fault silent off") << 247
                                       << CommandKind::Fault << 0.0 << "silent" << false;
    QTest::newRow("state") << QByteArray("state") << 0 << CommandKind::State << 0.0 << "" << false;
    QTest::newRow("help") << QByteArray("help") << 0 << CommandKind::Help << 0.0 << "" << false;
}

void ControlCommandTest::readsCommands()
{
    QFETCH(QByteArray, line);
    QFETCH(int, address);
    QFETCH(CommandKind, kind);
    QFETCH(double, value);
    QFETCH(QString, fault);
    QFETCH(bool, on);

    const ParsedCommand parsed = ParseControlCommand(line.toStdString());
    // The command is optional, so it is checked before it is dereferenced below. On failure the
    // parser's own words are the message.
    QVERIFY2(parsed.command, parsed.error.c_str());
    QCOMPARE(parsed.command->address.value_or(0), address);
    QCOMPARE(parsed.command->kind, kind);
    // QCOMPARE allows doubles a small relative difference, so 42.8 need not match to the last bit.
    QCOMPARE(parsed.command->value, value);
    // Only the fault rows name a fault; for the others the field is not looked at.
    if (!fault.isEmpty())
        QCOMPARE(QString::fromUtf8(FaultName(parsed.command->fault)), fault);
    QCOMPARE(parsed.command->on, on);
}

void ControlCommandTest::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("said"); // what the error must hold; empty: no command, no error

    // Blank lines and remarks give neither a command nor an error, so a caller can pass over them
    // in silence.
    QTest::newRow("blank") << QByteArray("   ") << QString();
    // What follows the # would be a good command by itself, so this shows that the whole line is
    // skipped.
    QTest::newRow("a remark") << QByteArray("# gas 42.8") << QString();
    QTest::newRow("unknown") << QByteArray("colour red") << QStringLiteral("«colour»");
    QTest::newRow("a number missing") << QByteArray("gas") << QStringLiteral("gas: нужно число");
    QTest::newRow("not a number") << QByteArray("gas lots") << QStringLiteral("«lots»");
    QTest::newRow("a number and more") << QByteArray("gas 4 2") << QStringLiteral("лишнее «2»");
    // Number readers such as strtod take "inf" for a number, so it has to be refused on purpose.
    QTest::newRow("infinity") << QByteArray("gas inf") << QStringLiteral("«inf»");
    // Well formed and finite, so it is refused for its size alone.
    QTest::newRow("a million") << QByteArray("gas 1000000") << QStringLiteral("«1000000»");
    QTest::newRow("t90 below 0") << QByteArray("t90 -1") << QStringLiteral("t90:");
    QTest::newRow("noise below 0") << QByteArray("noise -0.1") << QStringLiteral("noise:");
    QTest::newRow("air takes nothing") << QByteArray("air 5") << QStringLiteral("лишнее «5»");
    QTest::newRow("address 0") << QByteArray("0 gas 5") << QStringLiteral("«0»");
    QTest::newRow("address 248") << QByteArray("248 gas 5") << QStringLiteral("«248»");
    QTest::newRow("an address alone") << QByteArray("17") << QStringLiteral("нет команды");
    // Only the first word can be an address; the second number is read as the command and quoted
    // as such.
    QTest::newRow("two addresses") << QByteArray("17 18 gas 5") << QStringLiteral("«18»");
    QTest::newRow("unknown fault") << QByteArray("fault fire on") << QStringLiteral("«fire»");
    // With the word missing, the error names the command; with a wrong word, as in the next row,
    // it quotes that word.
    QTest::newRow("fault without on or off")
        << QByteArray("fault open") << QStringLiteral("fault:");
    QTest::newRow("fault neither on nor off")
        << QByteArray("fault open yes") << QStringLiteral("«yes»");
    // The bytes after the 4 are the sequence that clears a terminal's screen, so echoing them back
    // in the error would act on it.
    QTest::newRow("a control character")
        << QByteArray("gas 4\x1b[2J") << QStringLiteral("управляющий символ");
    // The length is given because the text would otherwise end at the NUL: "gas 4" is five bytes,
    // then the NUL, a space and the 2 make eight.
    QTest::newRow("a NUL") << QByteArray("gas 4\0 2", 8) << QStringLiteral("\\x00");
    QTest::newRow("a carriage return inside")
        << QByteArray("gas 4\r2") << QStringLiteral("управляющий символ");
    QTest::newRow("upper case is another word") << QByteArray("GAS 4") << QStringLiteral("«GAS»");
}

void ControlCommandTest::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, said);

    // Passed with its size, so that a NUL inside the line reaches the parser.
    const ParsedCommand parsed =
        ParseControlCommand(std::string_view(line.constData(), std::size_t(line.size())));
    QVERIFY(!parsed.command);
    const QString error = QString::fromStdString(parsed.error);
    if (said.isEmpty())
        QVERIFY2(error.isEmpty(), qPrintable(error));
    else
        QVERIFY2(error.contains(said), qPrintable(error));
    // The message itself carries no control character to the terminal.
    for (QChar c : error)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7F, qPrintable(error));
}

void ControlCommandTest::cutsLines()
{
    CommandLines lines;
    std::vector<CommandLines::Piece> pieces = lines.feed(std::string_view("gas 4"));
    QVERIFY(pieces.empty());
    // The first piece joins the "gas 4" held from the feed before. Three line feeds close three
    // lines, the empty one included, and "state" waits for its own.
    pieces = lines.feed(std::string_view("2.8\nair\n\nstate"));
    QCOMPARE(pieces.size(), std::size_t{3});
    QCOMPARE(pieces[0].text, std::string("gas 42.8"));
    QCOMPARE(pieces[1].text, std::string("air"));
    QCOMPARE(pieces[2].text, std::string());
    pieces = lines.feed(std::string_view("\n"));
    QCOMPARE(pieces.size(), std::size_t{1});
    QCOMPARE(pieces[0].text, std::string("state"));
    QCOMPARE(pieces[0].kind, CommandLines::Piece::Kind::Line);
    // The last line was closed by its line feed, so nothing is left over to hand back.
    QVERIFY(!lines.end());
}

void ControlCommandTest::dropsALineTooLongAsItComes()
{
    // A megabyte without a line feed, in the pieces a FIFO gives: one message, as the line
    // passes the bound; then the next line as ever.
    CommandLines lines(1024);
    // 256 chunks of 4096 bytes make 1,048,576. The first chunk already passes the bound of 1024
    // and gives the one message; the other 255 must give nothing.
    const std::string chunk(4096, 'g');
    int tooLong = 0;
    for (int i = 0; i < 256; ++i)
        for (const CommandLines::Piece& piece : lines.feed(chunk)) {
            QCOMPARE(piece.kind, CommandLines::Piece::Kind::TooLong);
            // The piece carries no more than the bound, however long the line was.
            QVERIFY(piece.text.size() <= 1024);
            ++tooLong;
        }
    QCOMPARE(tooLong, 1);
    // The "ggg" still belongs to the line being dropped. Its line feed ends the dropping, and
    // "air" is the first line to come through again.
    const std::vector<CommandLines::Piece> pieces = lines.feed(std::string_view("ggg\nair\n"));
    QCOMPARE(pieces.size(), std::size_t{1});
    QCOMPARE(pieces[0].text, std::string("air"));

    // At the bound exactly a line is still whole.
    const std::vector<CommandLines::Piece> full = lines.feed(std::string(1024, 'x') + "\n");
    // The bound counts the text without its line feed: 1024 characters and then the feed still
    // make a whole line.
    QCOMPARE(full.size(), std::size_t{1});
    QCOMPARE(full[0].kind, CommandLines::Piece::Kind::Line);
}

void ControlCommandTest::aLineLeftOpenComesBackAtTheEnd()
{
    CommandLines lines;
    QVERIFY(lines.feed(std::string_view("gas 4")).empty());
    const auto rest = lines.end();
    QVERIFY(rest);
    // The kind tells a line cut short by the end of input from a finished one, so a caller need
    // not run half a command.
    QCOMPARE(rest->kind, CommandLines::Piece::Kind::Unterminated);
    QCOMPARE(rest->text, std::string("gas 4"));
    // Nothing of it is left for the next writer.
    const std::vector<CommandLines::Piece> next = lines.feed(std::string_view("2.8\n"));
    // Had end kept the text, this would come out as "gas 42.8", as it does in cutsLines, where end
    // is not called between the two feeds.
    QCOMPARE(next.size(), std::size_t{1});
    QCOMPARE(next[0].text, std::string("2.8"));
}

// Nothing here needs a window system, so a core application is enough.
QTEST_GUILESS_MAIN(ControlCommandTest)
#include "tst_control_command.moc"
