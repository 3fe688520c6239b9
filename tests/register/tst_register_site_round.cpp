// A site's profile and its visits in the register: what is kept, what is refused, and what a
// detector's settings read against its profile deviate in.

#include "register/site_profile.h"
#include "register/site_visit.h"
#include "tests/register/register_rig.h"

#include <cmath>
#include <limits>

using namespace olvenor;
using olvenor::test::RegisterRig;

// The rows of the deviations test hold both types as whole values, and their columns need them
// known to the meta-type system.
Q_DECLARE_METATYPE(olvenor::SiteProfile)
Q_DECLARE_METATYPE(olvenor::DetectorSettingsRead)

namespace {

// The expected texts have a decimal comma, as in 6,5, so the locale is fixed and not taken from
// the machine.
const QLocale kRussian(QLocale::Russian, QLocale::Russia);

// The place names the site alone, since a profile is set for the site as a whole; a detector's own
// thresholds are inside the data. Each call takes a new time from the rig, so a later call gives
// the newer profile.
RegisterEvent ProfileEvent(RegisterRig& rig, const SiteProfile& profile)
{
    EventPlace place;
    place.site = rig.site;
    return MakeEvent(EventKind::SiteProfileSet, rig.author, rig.Tick(), place,
                     ProfileData(profile));
}

// Keeps the order of the deviations, so a comparison with the expected list checks the order as
// well as the wording.
QStringList Texts(const std::vector<Deviation>& deviations)
{
    QStringList texts;
    for (const Deviation& deviation : deviations)
        texts << DeviationText(deviation);
    return texts;
}

} // namespace

class RegisterSiteRoundTest : public QObject {
    Q_OBJECT

private slots:
    void newestProfileIsInForce();
    void refusedProfiles_data();
    void refusedProfiles();
    void checksumsAsTyped_data();
    void checksumsAsTyped();
    void deviations_data();
    void deviations();
    void visitIsKeptWithItsReport();
    void refusedVisits_data();
    void refusedVisits();
};

void RegisterSiteRoundTest::newestProfileIsInForce()
{
    RegisterRig rig;
    const QString t3 = rig.Add(3, QStringLiteral("Т-3"));
    // A site without a profile is no fault: the entry is there, with no event behind it.
    QVERIFY(ReadSiteProfile(*rig.reg, rig.site).eventId.isEmpty());

    SiteProfile first;
    first.thresholds = ThresholdPair{7, 11};
    first.checksum = QStringLiteral("1A2B3C4D");
    QVERIFY(!rig.Write(ProfileEvent(rig, first)).fault);
    // Starts as a copy of the first and adds a pair for one detector, so the two profiles differ
    // in that alone.
    SiteProfile second = first;
    second.detectorThresholds[t3] = ThresholdPair{5, 9.5};
    const DetectorRegister::Written written = rig.Write(ProfileEvent(rig, second));
    QVERIFY(!written.fault);

    SiteProfileEntry entry = ReadSiteProfile(*rig.reg, rig.site);
    QCOMPARE(entry.eventId, written.event.id);
    QCOMPARE(entry.profile, second);
    // The detector's own pair, 5 and 9.5, goes before the site's. The unknown id below has none
    // and falls back to the site's 7 and 11.
    QCOMPARE(*entry.profile.ThresholdsFor(t3), (ThresholdPair{5, 9.5}));
    QCOMPARE(*entry.profile.ThresholdsFor(QStringLiteral("другой")), (ThresholdPair{7, 11}));

    // Set right by a copy: the copy is in force, the wrong one is not.
    RegisterEvent corrected = Superseding(written.event, rig.author, rig.Tick());
    // The copy takes the place of the second profile but carries the first one's data. That the
    // entry then names the copy's id shows that the old values came back through a new event and
    // not by removing one.
    corrected.data = ProfileData(first);
    QVERIFY(!rig.Write(corrected).fault);
    entry = ReadSiteProfile(*rig.reg, rig.site);
    QCOMPARE(entry.eventId, corrected.id);
    QCOMPARE(entry.profile, first);

    // Another site's profile is its own.
    const QString other = rig.reg->NameSite(QStringLiteral("Склад"), rig.author, rig.now).id;
    QVERIFY(ReadSiteProfile(*rig.reg, other).profile.Empty());
}

// The rows give raw JSON and not a SiteProfile, so they can hold what the type cannot express,
// such as half a pair. The expected text is only a part of the message.
void RegisterSiteRoundTest::refusedProfiles_data()
{
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QString>("fault");
    const auto pair = [](double a, double b) {
        return QJsonObject{{QStringLiteral("threshold1"), a}, {QStringLiteral("threshold2"), b}};
    };
    // 12 against 11: each is within the range, so only their order is wrong.
    QTest::newRow("first above second") << QJsonObject{{QStringLiteral("thresholds"), pair(12, 11)}}
                                        << QStringLiteral("ПОРОГ1 не может быть выше ПОРОГ2");
    // The range leaves out 0 itself.
    QTest::newRow("zero") << QJsonObject{{QStringLiteral("thresholds"), pair(0, 11)}}
                          << QStringLiteral("ПОРОГ1 — число больше 0");
    QTest::newRow("above 100") << QJsonObject{{QStringLiteral("thresholds"), pair(7, 150)}}
                               << QStringLiteral("ПОРОГ2 — число больше 0");
    // 7.1234567 is in the range and below 11, so only its number of digits can be the reason. A
    // value the detector cannot hold exactly would not read back as it was set.
    QTest::newRow("more digits than the detector holds")
        << QJsonObject{{QStringLiteral("thresholds"), pair(7.1234567, 11)}}
        << QStringLiteral("не передаётся датчику точно");
    // The site's pair is absent and the detector's is 20 against 10. The rule for the order covers
    // both places, and the message says which one is meant.
    QTest::newRow("a detector's own pair")
        << QJsonObject{{QStringLiteral("detectors"),
                        QJsonObject{{QStringLiteral("d"), pair(20, 10)}}}}
        << QStringLiteral("Пороги датчика: ПОРОГ1 не может быть выше ПОРОГ2");
    // Half a pair makes the thresholds unreadable; the missing value is not filled in.
    QTest::newRow("pair missing a threshold")
        << QJsonObject{{QStringLiteral("thresholds"),
                        QJsonObject{{QStringLiteral("threshold1"), 7}}}}
        << QStringLiteral("пороги объекта не читаются");
    // Eight characters long, so the length is right and only the letters X, Y and Z are at fault.
    QTest::newRow("checksum not hex")
        << QJsonObject{{QStringLiteral("checksum"), QStringLiteral("12345XYZ")}}
        << QStringLiteral("восемь шестнадцатеричных цифр");
    // Stored data must already be in upper case. Lower case is accepted only as typed input, which
    // NormalizedChecksum turns into the stored form.
    QTest::newRow("checksum in lower case")
        << QJsonObject{{QStringLiteral("checksum"), QStringLiteral("1a2b3c4d")}}
        << QStringLiteral("восемь шестнадцатеричных цифр");
}

void RegisterSiteRoundTest::refusedProfiles()
{
    QFETCH(QJsonObject, data);
    QFETCH(QString, fault);
    RegisterRig rig;
    EventPlace place;
    place.site = rig.site;
    const qint64 before = rig.reg->EventCount();
    const DetectorRegister::Written written =
        rig.Write(MakeEvent(EventKind::SiteProfileSet, rig.author, rig.Tick(), place, data));
    // Checked before the fault is read below, since a write that passed would have none.
    QVERIFY(written.fault);
    QCOMPARE(written.fault->kind, RegisterFault::Kind::Refused);
    QVERIFY2(FaultText(*written.fault).contains(fault), qPrintable(FaultText(*written.fault)));
    QCOMPARE(rig.reg->EventCount(), before);
    // Reading is as strict as writing: data the register refuses yields no profile when it is
    // handed to ProfileOf directly.
    QVERIFY(!ProfileOf(data));
}

// The columns are QString, and Qt Test turns the plain literals of the rows into it.
void RegisterSiteRoundTest::checksumsAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("as the register writes it") << "1A2B3C4D"
                                               << "1A2B3C4D";
    // Spaces at the ends and between the pairs are dropped and the letters raised, which leaves
    // the eight digits.
    QTest::newRow("lower case, spaced") << " 1a 2b 3c 4d "
                                        << "1A2B3C4D";
    QTest::newRow("with a dash") << "1A2B-3C4D"
                                 << "1A2B3C4D";
    // Six digits are not padded to eight.
    QTest::newRow("short") << "1A2B3C"
                           << "";
    // Ten digits are not cut to eight.
    QTest::newRow("long") << "1A2B3C4D5E"
                          << "";
    // Eight characters, but the last is G, one past the hex digits.
    QTest::newRow("not hex") << "1A2B3C4G"
                             << "";
}

void RegisterSiteRoundTest::checksumsAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, normalized);
    QCOMPARE(NormalizedChecksum(typed), normalized);
}

void RegisterSiteRoundTest::deviations_data()
{
    QTest::addColumn<SiteProfile>("profile");
    QTest::addColumn<DetectorSettingsRead>("read");
    QTest::addColumn<QStringList>("expected");

    SiteProfile site;
    site.thresholds = ThresholdPair{7, 11};
    site.checksum = QStringLiteral("1A2B3C4D");
    // The same site profile with a pair of its own for detector "d", the id under which the test
    // asks for deviations.
    SiteProfile own = site;
    own.detectorThresholds[QStringLiteral("d")] = ThresholdPair{5, 9.5};

    QTest::newRow("as the profile")
        << site << DetectorSettingsRead{ThresholdPair{7, 11}, "1A2B3C4D"} << QStringList{};
    // 7.0000000001 and 7 differ as doubles but not as the detector holds them, so an exact
    // comparison would report a deviation that is none.
    QTest::newRow("alike as the detector holds them")
        << site << DetectorSettingsRead{ThresholdPair{7.0000000001, 11}, "1A2B3C4D"}
        << QStringList{};
    // Only the threshold that differs is named; the second one, 11 on both sides, is left out.
    QTest::newRow("first threshold")
        << site << DetectorSettingsRead{ThresholdPair{9, 11}, "1A2B3C4D"}
        << QStringList{"ПОРОГ1 9 вместо 7"};
    // All three differ, which fixes the order: first threshold, second threshold, checksum.
    QTest::newRow("both and the checksum")
        << site << DetectorSettingsRead{ThresholdPair{6.5, 12}, "0BAD0BAD"}
        << QStringList{"ПОРОГ1 6,5 вместо 7", "ПОРОГ2 12 вместо 11",
                       "контрольная сумма ПО 0BAD0BAD вместо 1A2B3C4D"};
    // The read 7 and 11 match the site's pair and still deviate, because the detector's own 5 and
    // 9.5 stand in its place.
    QTest::newRow("the detector's own pair")
        << own << DetectorSettingsRead{ThresholdPair{7, 11}, "1A2B3C4D"}
        << QStringList{"ПОРОГ1 7 вместо 5", "ПОРОГ2 11 вместо 9,5"};
    // A value that was not read is not compared, so a silent detector has no deviations here.
    QTest::newRow("nothing read") << site << DetectorSettingsRead{} << QStringList{};
    // With nothing set in the profile there is nothing to deviate from, whatever was read.
    QTest::newRow("nothing set") << SiteProfile{}
                                 << DetectorSettingsRead{ThresholdPair{1, 2}, "0BAD0BAD"}
                                 << QStringList{};
}

void RegisterSiteRoundTest::deviations()
{
    QFETCH(SiteProfile, profile);
    QFETCH(DetectorSettingsRead, read);
    QFETCH(QStringList, expected);
    // The id has to be the one given its own pair in the rows, or that row would be compared with
    // the site's pair.
    QCOMPARE(Texts(Deviations(profile, QStringLiteral("d"), read, kRussian)), expected);
}

// Follows a visit through three events, start, end and report, and reads it back after the
// register is reopened, so that what is compared comes from the file.
void RegisterSiteRoundTest::visitIsKeptWithItsReport()
{
    RegisterRig rig;
    const QString t3 = rig.Add(3, QStringLiteral("Т-3"));
    const VisitStart start{QStringLiteral("ООО «Тепло»"), QStringLiteral("Петров"),
                           QDate(2026, 3, 2)};
    const RegisterEvent started =
        VisitStartEvent(rig.site, rig.line, start, rig.author, rig.Tick());
    QVERIFY(!rig.Write(started).fault);

    std::vector<VisitEntry> visits = ReadVisits(*rig.reg, rig.site);
    QCOMPARE(visits.size(), 1u);
    // A visit is open until an end event is written for it.
    QVERIFY(visits.front().Open());
    QCOMPARE(visits.front().start.customer, start.customer);
    QCOMPARE(visits.front().start.date, start.date);

    VisitSighting seen;
    seen.address = 3;
    seen.detector = t3;
    seen.tag = QStringLiteral("Т-3");
    seen.concentration = 8.4;
    seen.status = QStringLiteral("НОРМА");
    seen.answering = true;
    seen.lastAnswer = rig.now;
    // Only the address and a failure are set. The other fields keep their defaults and have to
    // come back as such, not as readings.
    VisitSighting silent;
    silent.address = 5;
    silent.failures << QStringLiteral("проверка: нет ответа");
    // The end is made from the visit as read from the register, which ties it to the start event.
    QVERIFY(
        !rig.Write(VisitEndEvent(visits.front(), {seen, silent}, rig.author, rig.Tick())).fault);

    VisitReportFiles files;
    files.name = QStringLiteral("визит.pdf");
    // The tenth byte is zero, so a conversion that stopped there would keep only the nine bytes
    // before it. The space after \xff ends the hex escape.
    static constexpr char kBytes[] = "%PDF-1.4\n\x00\xff binary";
    // The length is given explicitly so that the zero byte stays inside; the 1 taken off is the
    // literal's closing zero.
    files.pdf = QByteArray(kBytes, sizeof kBytes - 1);
    files.csv = QStringLiteral("адрес;тег\n3;Т-3\n").toUtf8();
    // The entry was read before the end was written and still says open. The report is
    // nevertheless accepted for the visit.
    QVERIFY(!rig.Write(VisitReportEvent(visits.front(), files, rig.author, rig.Tick())).fault);

    // Reopened, as the next run would.
    QVERIFY(rig.Open());
    visits = ReadVisits(*rig.reg, rig.site);
    QCOMPARE(visits.size(), 1u);
    // A reference into visits, good only until the vector is assigned again.
    const VisitEntry& visit = visits.front();
    QVERIFY(!visit.Open());
    // Compares both sightings field by field and in the order they were given.
    QCOMPARE(visit.seen, (std::vector<VisitSighting>{seen, silent}));
    QCOMPARE(visit.reportName, files.name);
    const std::optional<VisitReportFiles> read = ReadVisitReport(*rig.reg, rig.site, visit.id);
    QVERIFY(read);
    QCOMPARE(read->pdf, files.pdf);
    QCOMPARE(read->csv, files.csv);
    // The id of a detector is not that of a visit, so no report is found.
    QVERIFY(!ReadVisitReport(*rig.reg, rig.site, t3));
}

// Each row spoils one value and leaves the others sound, so the expected word shows that this
// value was the reason.
void RegisterSiteRoundTest::refusedVisits_data()
{
    QTest::addColumn<QString>("customer");
    QTest::addColumn<QString>("technician");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("withSite");
    QTest::addColumn<QString>("fault");
    QTest::newRow("no customer") << ""
                                 << "Петров" << QDate(2026, 3, 2) << true << "заказчик";
    // A single space counts as no name.
    QTest::newRow("no technician") << "ООО"
                                   << " " << QDate(2026, 3, 2) << true << "техник";
    // The same field as in the first row, this time with text that contains a control character.
    QTest::newRow("a control character") << "ООО\x1b[2J"
                                         << "Петров" << QDate(2026, 3, 2) << true << "заказчик";
    QTest::newRow("no date") << "ООО"
                             << "Петров" << QDate() << true << "нет даты";
    QTest::newRow("no site") << "ООО"
                             << "Петров" << QDate(2026, 3, 2) << false << "выберите объект";
}

void RegisterSiteRoundTest::refusedVisits()
{
    QFETCH(QString, customer);
    QFETCH(QString, technician);
    QFETCH(QDate, date);
    QFETCH(bool, withSite);
    QFETCH(QString, fault);
    RegisterRig rig;
    // Building the event checks nothing here; the refusal has to come from Write, which is where
    // an event enters the register.
    const RegisterEvent start =
        VisitStartEvent(withSite ? rig.site : QString(), rig.line, {customer, technician, date},
                        rig.author, rig.Tick());
    const DetectorRegister::Written written = rig.Write(start);
    QVERIFY(written.fault);
    QVERIFY2(FaultText(*written.fault).contains(fault), qPrintable(FaultText(*written.fault)));
    // A refused start leaves no visit behind, not even an open one.
    QVERIFY(ReadVisits(*rig.reg, rig.site).empty());
}

QTEST_GUILESS_MAIN(RegisterSiteRoundTest)
#include "tst_register_site_round.moc"
