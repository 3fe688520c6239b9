// The gateway's configuration as the program takes it: a good file is checked and accepted, every
// bad one is one line naming the key or the path, and exit status 2, before anything is opened.

#include "register/detector_register.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kGood = QStringLiteral("port = /dev/ttyUSB0\n"
                                     "addresses = 1-3, 17\n"
                                     "broker_host = 127.0.0.1\n");

// What one run of the program left behind. The status stays -1 unless the process ended normally,
// so a crash, a timeout or a failed start can match neither 0 nor 2, the statuses the tests
// expect.
struct Run {
    int status = -1;
    QStringList errorLines;
    QString output;
};

// Runs the real program as a child process and waits up to ten seconds for it. Standard output and
// standard error are kept apart, because the tests require refusals on the one and the summary on
// the other.
Run Gateway(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(OLVENOR_GATEWAY_PATH), arguments);
    Run run;
    // This is also false when the program could not be started. A gateway that accepts a bad file
    // and keeps running ends up here too: it is killed, and the second wait collects it before the
    // QProcess is destroyed.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // A message ending in a newline splits into the text and an empty piece. Dropping empty pieces
    // lets a one-line message count as exactly one entry.
    for (const QString& line :
         QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n')))
        if (!line.isEmpty())
            run.errorLines << line;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}

// Creates or overwrites a file and then sets its permissions explicitly, so the result does not
// depend on the umask of whoever runs the tests. The return type has to be void because QVERIFY
// and QCOMPARE return without a value on failure.
void WriteFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

// Mode 0600. Files that are not themselves the subject of a permission test get at least this.
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

// Each test slot with a _data partner runs once per row of that table. The tests share nothing but
// dir_, which init() renews before every row, so no row sees files written by another.
class GatewayConfig : public QObject {
    Q_OBJECT

private slots:
    void init();
    void goodFileIsAccepted();
    void badFileIsOneLineAndStatus2_data();
    void badFileIsOneLineAndStatus2();
    void secretFileOthersCouldReadIsRefused_data();
    void secretFileOthersCouldReadIsRefused();
    void commandLine_data();
    void commandLine();
    void detectorsOfARegisterLine_data();
    void detectorsOfARegisterLine();

private:
    void FillRegister(const QString& folder);
    // Owns the folder of the current row. Replacing or destroying it removes the folder with
    // everything in it, including a register written there.
    std::unique_ptr<QTemporaryDir> dir_;
    // Only composes the path; nothing is created, so a row can also name a file that does not
    // exist.
    QString Path(const QString& name) const { return dir_->filePath(name); }
};

// Qt Test calls a slot of this name before each test function and again before each data row.
void GatewayConfig::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void GatewayConfig::goodFileIsAccepted()
{
    WriteFile(Path(QStringLiteral("password")), "secret\n", kOwnerOnly);
    // The content is no certificate and others may read the file, yet the configuration must pass:
    // the check neither parses the CA file nor holds it to the owner-only rule that applies to
    // passwords and keys.
    WriteFile(Path(QStringLiteral("ca.crt")), "not checked here\n", kOwnerOnly | QFile::ReadOther);
    // Gathers the lenient parts of the syntax in one file: a comment, an empty line, blanks around
    // a key and its value, non-ASCII text and a '#' inside a value. tag.17 and location.17 are
    // allowed because 17 is among the addresses of kGood.
    const QByteArray text =
        kGood.toUtf8() +
        "# a comment\n\n"
        "  name = boiler-1  \n"
        "tag.17 = Котельная, ввод 2 # not a comment\n"
        "location.17 = Котельная\n"
        "interval = 2.5\nbaud = 19200\nparity = even\nstop_bits = 2\n"
        "tls_ca_file = " +
        Path(QStringLiteral("ca.crt")).toUtf8() +
        "\nusername = gw\npassword_file = " + Path(QStringLiteral("password")).toUtf8() + "\n";
    WriteFile(Path(QStringLiteral("line.conf")), text, kOwnerOnly);
    const Run run = Gateway({"--config", Path(QStringLiteral("line.conf")), "--check"});
    QVERIFY2(run.errorLines.isEmpty(), qPrintable(run.errorLines.join('\n')));
    QCOMPARE(run.status, 0);
    // The name appears without the blanks typed around it, and 1-3 together with 17 counts as four
    // detectors.
    QVERIFY2(run.output.contains(QStringLiteral("шлюз boiler-1, датчиков: 4")),
             qPrintable(run.output));
    // The password never reaches the output.
    QVERIFY(!run.output.contains(QStringLiteral("secret")));
}

// Each row is a whole configuration and a fragment its error message must contain. @DIR@ stands
// for the temporary folder, whose path is not known until the test runs, and is replaced in both
// columns.
void GatewayConfig::badFileIsOneLineAndStatus2_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("named"); // what the message must name

    QTest::newRow("no port") << QByteArray("addresses = 1\nbroker_host = h\n")
                             << QStringLiteral("нет ключа port");
    QTest::newRow("no addresses") << QByteArray("port = /dev/ttyUSB0\nbroker_host = h\n")
                                  << QStringLiteral("нет ключа addresses");
    QTest::newRow("no broker") << QByteArray("port = /dev/ttyUSB0\naddresses = 1\n")
                               << QStringLiteral("нет ключа broker_host");
    // The first addresses line is the good file's: a key given twice is refused.
    QTest::newRow("key twice") << (kGood.toUtf8() + "broker_host = other\n")
                               << QStringLiteral("ключ broker_host задан второй раз");
    QTest::newRow("address 129") << QByteArray(
                                        "port = /dev/ttyUSB0\naddresses = 1,129\nbroker_host = h\n")
                                 << QStringLiteral("addresses: 129 вне 1..128");
    QTest::newRow("address 0 in a range")
        << QByteArray("port = /dev/ttyUSB0\naddresses = 0-5\nbroker_host = h\n")
        << QStringLiteral("addresses: 0 вне 1..128");
    // The duplicate is hidden in a range: 1-5 already covers 3, so ranges have to be expanded
    // before addresses are compared.
    QTest::newRow("address twice")
        << QByteArray("port = /dev/ttyUSB0\naddresses = 1-5,3\nbroker_host = h\n")
        << QStringLiteral("адрес 3 дважды");
    QTest::newRow("not a number") << QByteArray(
                                         "port = /dev/ttyUSB0\naddresses = один\nbroker_host = h\n")
                                  << QStringLiteral("addresses");
    // The temporary folder serves as a path that exists but cannot be a port.
    QTest::newRow("port a directory")
        << QByteArray("port = @DIR@\naddresses = 1\nbroker_host = h\n")
        << QStringLiteral("port: @DIR@ — каталог");
    // 99999 is above 65535, the highest TCP port number.
    QTest::newRow("malformed server")
        << QByteArray("port = tcp://host:99999\naddresses = 1\nbroker_host = h\n")
        << QStringLiteral("port");
    // A misspelt key must stop the program; if it were ignored, the setting would be lost without
    // notice.
    QTest::newRow("unknown key") << (kGood.toUtf8() + "pasword_file = /x\n")
                                 << QStringLiteral("неизвестный ключ pasword_file");
    QTest::newRow("password on the line")
        << (kGood.toUtf8() + "password = hunter2\n") << QStringLiteral("неизвестный ключ password");
    QTest::newRow("no equals sign")
        << (kGood.toUtf8() + "interval 5\n") << QStringLiteral(":4: ожидается «ключ = значение»");
    QTest::newRow("bad baud") << (kGood.toUtf8() + "baud = 9601\n") << QStringLiteral("baud");
    // kGood has addresses 1, 2, 3 and 17; a tag for 5 belongs to no detector.
    QTest::newRow("tag of no detector")
        << (kGood.toUtf8() + "tag.5 = x\n") << QStringLiteral("tag/location.5");
    // The letter after \x01 must not be a hexadecimal digit, or the compiler would read it as part
    // of the escape. With 'z' the value is three characters: a, the control character, z.
    QTest::newRow("tag with a control character")
        << (kGood.toUtf8() + "tag.1 = a\x01z\n") << QStringLiteral("tag.1");
    QTest::newRow("name unfit for a topic")
        << (kGood.toUtf8() + "name = a/b\n") << QStringLiteral("name");
    QTest::newRow("missing CA file")
        << (kGood.toUtf8() + "tls_ca_file = /nonexistent/ca.crt\n")
        << QStringLiteral("tls_ca_file: нет файла /nonexistent/ca.crt");
    // The configuration names itself as CA and certificate because it is a file sure to exist.
    // That leaves the absent tls_key_file as the thing to complain about.
    QTest::newRow("certificate without key")
        << (kGood.toUtf8() + "tls_ca_file = @DIR@/line.conf\ntls_cert_file = @DIR@/line.conf\n")
        << QStringLiteral("tls_key_file");
    // The file pw is never created, but the message still has to name the missing username.
    QTest::newRow("password without user")
        << (kGood.toUtf8() + "password_file = @DIR@/pw\n") << QStringLiteral("username");
    QTest::newRow("missing password file")
        << (kGood.toUtf8() + "username = u\npassword_file = @DIR@/none\n")
        << QStringLiteral("password_file: @DIR@/none: не открывается");
    QTest::newRow("relative path") << (kGood.toUtf8() + "tls_ca_file = ca.crt\n")
                                   << QStringLiteral("tls_ca_file: нужен полный путь");
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8.
    QTest::newRow("not UTF-8") << (kGood.toUtf8() + "tag.1 = \xff\xfe\n")
                               << QStringLiteral("не текст UTF-8");
    // 1 << 20 is 1048576 bytes, sixteen times the 64 KiB limit. The excess sits in a comment, so
    // size is the only thing wrong with the file.
    QTest::newRow("a 1 MB file") << (kGood.toUtf8() + "#" + QByteArray(1 << 20, 'x') + "\n")
                                 << QStringLiteral("больше 64 КиБ");
}

// Runs each bad file with and without --check and expects the same refusal, so a file that fails
// the check cannot start the gateway either.
void GatewayConfig::badFileIsOneLineAndStatus2()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, named);
    const QString path = Path(QStringLiteral("line.conf"));
    // QFETCH made local copies, so the placeholders can be replaced without touching the table.
    text.replace("@DIR@", dir_->path().toUtf8());
    named.replace(QStringLiteral("@DIR@"), dir_->path());
    WriteFile(path, text, kOwnerOnly);
    for (const QStringList& arguments :
         {QStringList{"--config", path}, QStringList{"--config", path, "--check"}}) {
        const Run run = Gateway(arguments);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.errorLines.size(), 1);
        QVERIFY2(run.errorLines.constFirst().startsWith(QStringLiteral("olvenor-gateway: ")),
                 qPrintable(run.errorLines.constFirst()));
        QVERIFY2(run.errorLines.constFirst().contains(named),
                 qPrintable(run.errorLines.constFirst()));
        // Keeps the message short whatever the input; the 1 MB row would break this if the
        // offending text were quoted whole.
        QVERIFY(run.errorLines.constFirst().size() < 400);
    }
}

// Modes are octal, and the expected message shows the same digits. In the rows with otherOwner the
// mode alone would be acceptable (0600 and 0400), so ownership must be what causes the refusal.
void GatewayConfig::secretFileOthersCouldReadIsRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("named");

    QTest::newRow("password world-readable") << "password_file" << 0644 << false << "права 644";
    QTest::newRow("password group-readable") << "password_file" << 0640 << false << "права 640";
    QTest::newRow("password group-writable") << "password_file" << 0620 << false << "права 620";
    QTest::newRow("password of another user")
        << "password_file" << 0600 << true << "другому пользователю";
    QTest::newRow("key world-readable") << "tls_key_file" << 0604 << false << "права 604";
    QTest::newRow("key of another user")
        << "tls_key_file" << 0400 << true << "другому пользователю";
}

// Makes a secret file with one thing wrong in its mode or owner, points the configuration at it
// and expects a refusal naming the key, the path and the reason.
void GatewayConfig::secretFileOthersCouldReadIsRefused()
{
    QFETCH(QString, key);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(QString, named);
    const QString secret = Path(QStringLiteral("secret"));
    WriteFile(secret, "hunter2\n", kOwnerOnly);
    // The mode is applied with chmod() so that the table can hold plain octal numbers rather than
    // QFile flags.
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), static_cast<mode_t>(mode)), 0);
    if (otherOwner) {
        // Only root may give a file away. Other users skip the two ownership rows and still run
        // the rest.
        if (::geteuid() != 0)
            QSKIP("giving a file to another user takes root");
        // Past the check above the test runs as root, so 65534 is certain to be a different user.
        // Root can read the file regardless, which means the refusal has to come from comparing
        // owners and not from a failed open.
        QCOMPARE(::chown(QFile::encodeName(secret).constData(), 65534, 65534), 0);
    }
    QByteArray text = kGood.toUtf8();
    // Either secret needs its companion keys, or the refusal would be about those instead: a
    // username for the password, a CA and a certificate for the key. line.conf stands in for both
    // certificate files, since it exists by the time the gateway runs.
    if (key == QLatin1String("password_file"))
        text += "username = gw\npassword_file = " + secret.toUtf8() + "\n";
    else
        text += "tls_ca_file = " + Path(QStringLiteral("line.conf")).toUtf8() +
                "\ntls_cert_file = " + Path(QStringLiteral("line.conf")).toUtf8() +
                "\ntls_key_file = " + secret.toUtf8() + "\n";
    WriteFile(Path(QStringLiteral("line.conf")), text, kOwnerOnly);
    const Run run = Gateway({"--config", Path(QStringLiteral("line.conf"))});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.errorLines.size(), 1);
    const QString& line = run.errorLines.constFirst();
    // The key and the path must stand together as "key: path", with the reason somewhere in the
    // same line.
    QVERIFY2(line.contains(key + QStringLiteral(": ") + secret) && line.contains(named),
             qPrintable(line));
    // The content of the secret file must not leak into the message. The path itself contains the
    // word "secret", so the test looks for the content.
    QVERIFY2(!line.contains(QStringLiteral("hunter2")), qPrintable(line));
}

// For status 2 the last column is a fragment of the first error line. For --help it is not used.
void GatewayConfig::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");

    QTest::newRow("no config") << QStringList{} << 2 << "нужен один параметр --config";
    QTest::newRow("config without file") << QStringList{"--config"} << 2 << "нет значения";
    QTest::newRow("unknown option")
        << QStringList{"--password", "x"} << 2 << "неизвестный параметр --password";
    QTest::newRow("stray argument")
        << QStringList{"--config", "/x", "extra"} << 2 << "лишний аргумент «extra»";
    QTest::newRow("missing file") << QStringList{"--config", "/nonexistent/gw.conf"} << 2
                                  << "/nonexistent/gw.conf: нет такого файла";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "";
}

void GatewayConfig::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, said);
    const Run run = Gateway(arguments);
    QCOMPARE(run.status, status);
    // Help is a success and goes to standard output, where the --config parameter must be
    // described.
    if (status == 0) {
        QVERIFY(run.output.contains(QStringLiteral("--config ФАЙЛ")));
        return;
    }
    // Unlike a bad file, a bad command line may produce more than one line; the first has to name
    // the problem.
    QVERIFY(!run.errorLines.isEmpty());
    QVERIFY2(run.errorLines.constFirst().contains(said), qPrintable(run.errorLines.join('\n')));
}

// A register as the window leaves it: a site with three lines, detectors with tags and
// locations, two of them recorded at one address of line 2, none on line 3.
void GatewayConfig::FillRegister(const QString& folder)
{
    using namespace olvenor;
    // The register object lives only in this function, so it is destroyed before the caller starts
    // the gateway on the same folder.
    std::unique_ptr<DetectorRegister> reg = DetectorRegister::Open(folder).reg;
    QVERIFY(reg);
    const EventAuthor author{QStringLiteral("Иванов"), QStringLiteral("ноутбук-1"),
                             QStringLiteral("olvenor 1.0")};
    // A fixed time at UTC+3 gives every run the same events.
    const QDateTime time(QDate(2025, 1, 2), QTime(9, 0), QTimeZone(3 * 3600));
    const QString site = reg->NameSite(QStringLiteral("Котельная №3"), author, time).id;
    QVERIFY(!site.isEmpty());
    // Maps each line's name to the id the register gave it, which is what an event's place has to
    // carry.
    std::map<QString, QString> lines;
    for (const char* name : {"Линия 1", "Линия 2", "Линия 3"})
        lines[QString::fromUtf8(name)] =
            reg->NameLine(site, QString::fromUtf8(name), author, time).id;
    struct Detector {
        const char* line;
        int address;
        const char* tag;
        const char* location;
    };
    for (const Detector& d :
         {Detector{"Линия 1", 17, "Котельная, ввод 2", "щит 2"},
          Detector{"Линия 1", 3, "Насосная", "отм. +3,0"}, Detector{"Линия 2", 5, "Склад А", ""},
          Detector{"Линия 2", 6, "Склад Б", ""}}) {
        EventPlace place;
        place.site = site;
        place.line = lines.at(QString::fromUtf8(d.line));
        place.address = d.address;
        // Each detector comes into being through an event. The returned copy of that event carries
        // the detector's id, needed below to move that same detector.
        const DetectorRegister::Written written = reg->Write(MakeEvent(
            EventKind::DetectorAdded, author, time, place,
            {{"tag", QString::fromUtf8(d.tag)}, {"location", QString::fromUtf8(d.location)}}));
        QVERIFY2(!written.fault, qPrintable(written.fault ? FaultText(*written.fault) : QString()));
        // Only the detector first put at address 6 gets a second event; the others are done.
        if (QString::fromUtf8(d.tag) != QStringLiteral("Склад Б"))
            continue;
        // Moved to 5 without the one recorded there being moved away: the register now holds
        // two detectors at one address of line 2.
        place.detector = written.event.detector;
        // Dated a minute after the addition so that it follows it. The detector added at 5 earlier
        // in the loop stays there, which produces the clash.
        QVERIFY(!reg->Write(MakeEvent(EventKind::AddressAssigned, author, time.addSecs(60), place,
                                      {{"from", 6}, {"to", 5}}))
                     .fault);
    }
}

// Here the detectors come from a register and not from an addresses key. @DATA@ is the folder
// filled by FillRegister, @DIR@ the temporary folder above it.
void GatewayConfig::detectorsOfARegisterLine_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("said"); // lines of the output, or the one error's parts

    // The site is written with a small first letter and two blanks, while the register has
    // "Котельная №3". The rows built on this text therefore also require names to match regardless
    // of case and repeated blanks.
    const QByteArray line1 = "register_folder = @DATA@\nsite = котельная  №3\nline = Линия 1\n";
    QTest::newRow("the line's detectors, in address order")
        << line1 << 0
        << QStringList{"датчиков: 2", "  датчик 3: Насосная (отм. +3,0)\n",
                       "  датчик 17: Котельная, ввод 2 (щит 2)\n"};
    // The file replaces the tag of detector 3, while its location still comes from the register.
    QTest::newRow("a tag of the file wins")
        << (line1 + "tag.3 = Насосная, вход\n") << 0
        << QStringList{"  датчик 3: Насосная, вход (отм. +3,0)\n"};
    // The message must also list the sites that do exist, so that the operator can correct the
    // name.
    QTest::newRow("unknown site") << QByteArray(
                                         "register_folder = @DATA@\nsite = Склад\nline = 1\n")
                                  << 2
                                  << QStringList{"site: объекта «Склад» нет в реестре; есть: "
                                                 "«Котельная №3»"};
    QTest::newRow("unknown line")
        << QByteArray("register_folder = @DATA@\nsite = Котельная №3\nline = Линия 9\n") << 2
        << QStringList{"line: у объекта «Котельная №3» нет линии «Линия 9»", "«Линия 2»"};
    // Relies on the move made at the end of FillRegister. Both tags must be named, since the
    // address alone does not tell the two detectors apart.
    QTest::newRow("two detectors at one address")
        << QByteArray("register_folder = @DATA@\nsite = Котельная №3\nline = Линия 2\n") << 2
        << QStringList{"по адресу 5", "«Склад А»", "«Склад Б»"};
    QTest::newRow("no detector on the line")
        << QByteArray("register_folder = @DATA@\nsite = Котельная №3\nline = Линия 3\n") << 2
        << QStringList{"line: на линии «Линия 3»", "нет датчиков"};
    QTest::newRow("a tag for an address not on the line")
        << (line1 + "tag.9 = x\n") << 2 << QStringList{"tag/location.9"};
    // The folder exists and even contains the data folder, but holds no register directly.
    QTest::newRow("no register in the folder")
        << QByteArray("register_folder = @DIR@\nsite = Котельная №3\nline = Линия 1\n") << 2
        << QStringList{"register_folder: в папке @DIR@ нет реестра"};
    // Detectors come either from a list of addresses or from a register line; giving both is
    // refused rather than one silently winning.
    QTest::newRow("addresses and a line")
        << (line1 + "addresses = 1\n") << 2 << QStringList{"addresses", "не тем и другим"};
    QTest::newRow("a site without its line")
        << QByteArray("register_folder = @DATA@\nsite = Котельная №3\n") << 2
        << QStringList{"нет ключа line"};
}

// Builds a fresh register for every row, then runs the check. On success every fragment must be in
// the output and standard error must be empty; on refusal every fragment must be in the single
// error line.
void GatewayConfig::detectorsOfARegisterLine()
{
    QFETCH(QByteArray, keys);
    QFETCH(int, status);
    QFETCH(QStringList, said);
    const QString data = Path(QStringLiteral("data"));
    FillRegister(data);
    keys.replace("@DATA@", data.toUtf8()).replace("@DIR@", dir_->path().toUtf8());
    const QString path = Path(QStringLiteral("line.conf"));
    // The port and the broker are supplied here, so the keys of a row need only say where the
    // detectors come from.
    WriteFile(path, "port = /dev/ttyUSB0\nbroker_host = 127.0.0.1\n" + keys, kOwnerOnly);
    const Run run = Gateway({"--config", path, "--check"});
    QCOMPARE(run.status, status);
    if (status == 0) {
        QVERIFY2(run.errorLines.isEmpty(), qPrintable(run.errorLines.join('\n')));
        for (const QString& text : said)
            QVERIFY2(run.output.contains(text), qPrintable(run.output));
        return;
    }
    QCOMPARE(run.errorLines.size(), 1);
    // Taken by value because the placeholder is replaced in the copy.
    for (QString text : said) {
        text.replace(QStringLiteral("@DIR@"), dir_->path());
        QVERIFY2(run.errorLines.constFirst().contains(text),
                 qPrintable(run.errorLines.constFirst()));
    }
}

// Runs the tests under QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(GatewayConfig)
#include "tst_gateway_config.moc"
