// What the register makes of its events: which detector an event is about, what a detector's
// state is after them, what it refuses, and how a wrong entry is set right.

#include "register/due_date.h"
#include "register/register_text.h"
#include "tests/register/register_rig.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace olvenor;
using olvenor::test::RegisterRig;
using Kind = olvenor::RegisterFault::Kind;

namespace {

// Event data holding a tag and nothing else, for adding or describing a detector. The tag goes in
// untouched, so a test can hand the register spaces, control characters or an overlong text.
QJsonObject Description(const QString& tag)
{
    return {{QStringLiteral("tag"), tag}};
}

} // namespace

// Qt Test finds the tests through the private slots. A slot whose name ends in _data fills a
// table, and the slot of the same name without that ending then runs once per row. A test that
// needs a register builds its own RegisterRig, so the event counts and addresses of one test never
// depend on another.
class RegisterEventsTest : public QObject {
    Q_OBJECT

private slots:
    void eventReadsBackAsWritten();
    void anIdTakenTwiceAddsNothing();
    void eventsFindTheirDetectorByAddress();
    void addressAssignmentMovesTheIdentity();
    void refusedTexts_data();
    void refusedTexts();
    void unprintableTextsOfOtherWritersAreShownEscaped();
    void twoDetectorsMayShareATag();
    void anOccupiedAddressTakesNoSecondDetector();
    void checksumChangeIsFlagged();
    void thresholdsWrittenAndRead();
    void lastCalibrationAndItsReading();
    void wrongEntryIsSupersededNotEdited();
    void eventsWithoutSiteAreAssignedLater();
    void dueDates_data();
    void dueDates();
    void siteIntervalAppliesUnlessTheDetectorHasItsOwn();
    void foldInAnyOrderEqualsRebuild();
    void cylinders();
};

void RegisterEventsTest::eventReadsBackAsWritten()
{
    // No detector is added at address 9, so this also shows that a note is taken for an address
    // the register knows nothing about.
    RegisterRig rig;
    RegisterEvent event =
        rig.Event(EventKind::Note, 9, {{QStringLiteral("text"), QStringLiteral("заменён сенсор")}});
    // Milliseconds and an offset of +05:00 are what a store could easily round off or turn into
    // UTC, so the time is set by hand to hold both.
    event.time = QDateTime(QDate(2026, 3, 2), QTime(10, 15, 30, 123), QTimeZone(5 * 3600));
    const DetectorRegister::Written written = rig.Write(event);
    QVERIFY(written.added);
    const std::optional<RegisterEvent> read = rig.reg->Event(event.id);
    QVERIFY(read);
    QCOMPARE(*read, event);
    // QDateTime compares instants: 10:15:30.123 at +05:00 equals 05:15:30.123 UTC. Equality alone
    // would miss a lost offset, hence this check of its own.
    QCOMPARE(read->time.offsetFromUtc(), 5 * 3600);
}

void RegisterEventsTest::anIdTakenTwiceAddsNothing()
{
    RegisterRig rig;
    rig.Add(3, QStringLiteral("Т-3"));
    const RegisterEvent span = rig.Event(EventKind::SpanCorrection, 3, {{"sent", 42.8}});
    QVERIFY(rig.Write(span).added);
    const qint64 events = rig.reg->EventCount();
    // The very same event goes in again, id included. That is no fault, only nothing added, so a
    // caller unsure whether a write got through can repeat it and read the outcome from `added`.
    const DetectorRegister::Written again = rig.Write(span);
    QVERIFY(!again.fault);
    QVERIFY(!again.added);
    QCOMPARE(rig.reg->EventCount(), events);
    // Two events, the detector's addition and one correction. The repeat must not raise the count
    // kept with the detector's state either, which is separate from the register's total checked
    // above.
    QCOMPARE(rig.reg->DetectorsAt(rig.line, 3).front().events, 2);
}

void RegisterEventsTest::eventsFindTheirDetectorByAddress()
{
    RegisterRig rig;
    const QString boiler = rig.Add(5, QStringLiteral("Котельная, ввод 2"));
    const QString other = rig.Add(6, QStringLiteral("Котельная, ввод 3"));
    // The event handed back by the write carries the detector the register found for it. The tests
    // read the match from there and not from the event they passed in.
    const DetectorRegister::Written zero = rig.Correct(EventKind::ZeroCorrection, 5, 0);
    QCOMPARE(zero.event.detector, boiler);
    QCOMPARE(rig.Correct(EventKind::ZeroCorrection, 6, 0).event.detector, other);
    // An address the line's register does not know, and another line's: no detector.
    QVERIFY(rig.Correct(EventKind::ZeroCorrection, 7, 0).event.detector.isEmpty());
    // Same site and same address 5, but a line id made from another name. A lookup by address
    // alone would wrongly give this correction to the detector on the rig's line.
    RegisterEvent elsewhere = rig.Event(EventKind::ZeroCorrection, 5, {{"sent", 0}});
    elsewhere.line = LineId(rig.site, QStringLiteral("Линия 2"));
    QVERIFY(rig.Write(elsewhere).event.detector.isEmpty());
    // The addition and the one zero correction at address 5. The corrections at 6, at 7 and on the
    // other line must not show up on this card.
    QCOMPARE(rig.reg->History(boiler).size(), 2u);
}

void RegisterEventsTest::addressAssignmentMovesTheIdentity()
{
    RegisterRig rig;
    const QString id = rig.Add(5, QStringLiteral("Котельная, ввод 2"));
    // The event is placed at the new address, 7, where no detector stands yet. The register has to
    // find the detector through `from`, 5, and then move it, so from here on a lookup at 5 gives
    // nothing and one at 7 gives the same id.
    const DetectorRegister::Written moved =
        rig.Write(rig.Event(EventKind::AddressAssigned, 7, {{"from", 5}, {"to", 7}}));
    QCOMPARE(moved.event.detector, id);
    QVERIFY(rig.reg->DetectorsAt(rig.line, 5).empty());
    QCOMPARE(rig.reg->DetectorsAt(rig.line, 7).front().id, id);
    // What is done at the new address now is the same detector's, and the card says how it
    // came there.
    QCOMPARE(rig.Correct(EventKind::SpanCorrection, 7, 42.8).event.detector, id);
    const std::vector<HistoryEntry> history = rig.reg->History(id);
    // The addition, the assignment and the span correction, in that order, which is why the
    // assignment is read at index 1 below. The event from before the move stays on the card with
    // those after it.
    QCOMPARE(history.size(), 3u);
    QCOMPARE(EventText(history.at(1).event, QLocale(QLocale::Russian)),
             QStringLiteral("Присвоен адрес: 5 → 7"));
    // A new detector may take the old address.
    QVERIFY(!rig.Add(5, QStringLiteral("Новый")).isEmpty());
}

void RegisterEventsTest::refusedTexts_data()
{
    // Each row pairs a tag that must be refused with a piece of the reason: the code point of the
    // offending character, or the limit together with the length found.
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("message");

    QTest::newRow("escape sequence") << QStringLiteral("ввод\x1b[2J") << QStringLiteral("U+001B");
    QTest::newRow("line break") << QStringLiteral("ввод\n2") << QStringLiteral("U+000A");
    QTest::newRow("tab") << QStringLiteral("ввод\t2") << QStringLiteral("U+0009");
    QTest::newRow("direction override")
        << QStringLiteral("ввод\u202E2") << QStringLiteral("U+202E");
    QTest::newRow("C1 control") << QStringLiteral("ввод\u00852") << QStringLiteral("U+0085");
    // The reason is expected to give the length, 10000, as a number. Each of these letters takes
    // two bytes in UTF-8, so a count made in bytes would say 20000 and fail the row.
    QTest::newRow("10 000 characters")
        << QString(10000, QChar(u'Ж')) << QStringLiteral("длиннее 64 знаков (10000)");
    // One character over the limit. Together with the tag of 64 accepted at the end of
    // refusedTexts() it fixes the boundary on both sides.
    QTest::newRow("65 characters")
        << QString(65, QLatin1Char('x')) << QStringLiteral("длиннее 64 знаков (65)");
}

void RegisterEventsTest::refusedTexts()
{
    QFETCH(QString, tag);
    QFETCH(QString, message);
    RegisterRig rig;
    const qint64 events = rig.reg->EventCount();
    // Address 5 is free in a fresh rig, so the tag is the only thing here to refuse. A refusal
    // must come back as a fault of kind Refused and leave the event count where it was.
    const DetectorRegister::Written written =
        rig.Write(rig.Event(EventKind::DetectorAdded, 5, Description(tag)));
    QVERIFY(!written.added);
    QVERIFY(written.fault);
    QCOMPARE(written.fault->kind, Kind::Refused);
    QVERIFY2(written.fault->reason.contains(message), qPrintable(written.fault->reason));
    // The reason also names the field, so that someone filling in several of them knows which one
    // to change.
    QVERIFY(written.fault->reason.contains(QStringLiteral("«тег»")));
    QCOMPARE(rig.reg->EventCount(), events);

    // What a tag may hold: 64 characters, one outside the basic plane counted once, spaces
    // around it dropped.
    QVERIFY(!TextFault(QString(64, QLatin1Char('x')), kTagField));
    // The emoji is a surrogate pair, so this QString has size 65 while it holds 64 characters. A
    // check on size() would refuse it.
    QVERIFY(!TextFault(QString(63, QLatin1Char('x')) + QStringLiteral("\U0001F525"), kTagField));
    QVERIFY(!TextFault(QStringLiteral("  Котельная, ввод 2  "), kTagField));
}

void RegisterEventsTest::unprintableTextsOfOtherWritersAreShownEscaped()
{
    QCOMPARE(Printable(QStringLiteral("ввод\x1b[2J\u202E\n")),
             QStringLiteral("ввод\\x1B[2J\\u202E\\x0A"));
    QCOMPARE(Printable(QStringLiteral("огонь \U0001F525")), QStringLiteral("огонь \U0001F525"));
    // An event with such a tag (imported as it was written) is told without it.
    RegisterEvent described =
        MakeEvent(EventKind::DetectorDescribed, {}, QDateTime::currentDateTime(), {},
                  Description(QStringLiteral("a\x1b[31mb")));
    QCOMPARE(EventText(described, QLocale(QLocale::Russian)),
             QStringLiteral("Описание датчика: тег a\\x1B[31mb"));
}

void RegisterEventsTest::twoDetectorsMayShareATag()
{
    // Tags come from drawings, and drawings repeat: both are kept, and found by the tag.
    RegisterRig rig;
    const QString first = rig.Add(5, QStringLiteral("Насосная"));
    // This tag differs from the first in case and by a space at its end, and the search below is
    // in capitals. Both detectors are found, so neither case nor outer spaces count in the
    // comparison.
    const QString second = rig.Add(6, QStringLiteral("насосная "));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    const std::vector<DetectorState> tagged = rig.reg->DetectorsTagged(QStringLiteral("НАСОСНАЯ"));
    QCOMPARE(tagged.size(), 2u);
}

void RegisterEventsTest::anOccupiedAddressTakesNoSecondDetector()
{
    RegisterRig rig;
    rig.Add(5, QStringLiteral("Котельная, ввод 2"));
    // Adding at a taken address is refused, and the reason quotes the tag of the detector already
    // there. Describing at that address is the way to change the tag: it acts on the detector
    // found there and makes no second one.
    const DetectorRegister::Written written =
        rig.Write(rig.Event(EventKind::DetectorAdded, 5, Description(QStringLiteral("Другой"))));
    QCOMPARE(written.fault->kind, Kind::Refused);
    QVERIFY(written.fault->reason.contains(QStringLiteral("«Котельная, ввод 2»")));
    // Described anew instead: the newer tag is in force.
    const DetectorRegister::Written described = rig.Write(
        rig.Event(EventKind::DetectorDescribed, 5, Description(QStringLiteral("Другой"))));
    QVERIFY(described.added);
    QCOMPARE(rig.reg->DetectorsAt(rig.line, 5).front().tag, QStringLiteral("Другой"));
}

void RegisterEventsTest::checksumChangeIsFlagged()
{
    RegisterRig rig;
    const QString id = rig.Add(5, QStringLiteral("Т-5"));
    // Writes one reading and returns the event as the register stored it. `changed` and `previous`
    // are not in the data passed in; the register adds them by comparing with the reading before.
    // The four readings below, 5C81E037 twice and then 12345678 twice, give false, false, true,
    // false.
    const auto read = [&](const QString& checksum) {
        return rig.Write(rig.Event(EventKind::ChecksumRead, 5, {{"checksum", checksum}})).event;
    };
    // A first reading has nothing to differ from, so it must not count as a change.
    QCOMPARE(read(QStringLiteral("5C81E037")).data.value("changed").toBool(), false);
    QVERIFY(!rig.reg->Detector(id)->checksumChanged);
    QCOMPARE(read(QStringLiteral("5C81E037")).data.value("changed").toBool(), false);
    const RegisterEvent changed = read(QStringLiteral("12345678"));
    QCOMPARE(changed.data.value("changed").toBool(), true);
    QCOMPARE(changed.data.value("previous").toString(), QStringLiteral("5C81E037"));
    // The flag is also kept in the detector's state, and it follows the latest reading: it is set
    // here and cleared by the next equal one.
    QVERIFY(rig.reg->Detector(id)->checksumChanged);
    QCOMPARE(rig.reg->Detector(id)->checksum, QStringLiteral("12345678"));
    QCOMPARE(EventText(changed, QLocale(QLocale::Russian)),
             QStringLiteral("Считана контрольная сумма ПО: 12345678 (ИЗМЕНИЛАСЬ, была 5C81E037)"));
    read(QStringLiteral("12345678"));
    QVERIFY(!rig.reg->Detector(id)->checksumChanged); // the same as the one before
}

void RegisterEventsTest::thresholdsWrittenAndRead()
{
    RegisterRig rig;
    const QString id = rig.Add(5, QStringLiteral("Т-5"));
    // A write names one threshold by its number and gives its value, so it may set only that one.
    // The second stays unset, which differs from being zero. A reading carries both, and its 11
    // replaces the 10.5 written earlier.
    rig.Write(rig.Event(EventKind::ThresholdWritten, 5, {{"threshold", 1}, {"value", 10.5}}));
    QCOMPARE(rig.reg->Detector(id)->threshold1, 10.5);
    QVERIFY(!rig.reg->Detector(id)->threshold2);
    rig.Write(rig.Event(EventKind::ThresholdsRead, 5, {{"threshold1", 11}, {"threshold2", 20}}));
    QCOMPARE(rig.reg->Detector(id)->threshold1, 11.0);
    QCOMPARE(rig.reg->Detector(id)->threshold2, 20.0);
}

void RegisterEventsTest::lastCalibrationAndItsReading()
{
    RegisterRig rig;
    const QString id = rig.Add(5, QStringLiteral("Т-5"));
    const RegisterEvent span = rig.Correct(EventKind::SpanCorrection, 5, 42.8).event;
    // The reading taken after a correction is an event of its own, tied to the correction by id.
    // The state joins the two: 42.8 was sent and 42.7 was read afterwards.
    rig.Write(
        rig.Event(EventKind::CorrectionReading, 5, {{"correction", span.id}, {"value", 42.7}}));
    DetectorState state = *rig.reg->Detector(id);
    QCOMPARE(state.lastCalibrationId, span.id);
    QCOMPARE(state.lastCalibrationSent, 42.8);
    QCOMPARE(state.lastCalibrationAfter, 42.7);
    // The calibration is dated by the correction and not by the reading that completes it.
    QCOMPARE(state.calibrated, span.time);
    // A zero correction is the last correction, but not a calibration the due date counts.
    const RegisterEvent zero = rig.Correct(EventKind::ZeroCorrection, 5, 0).event;
    state = *rig.reg->Detector(id);
    QCOMPARE(state.lastCalibrationId, zero.id);
    // The reading of 42.7 belonged to the span correction. Once another correction is the last one
    // it must go, or the card would show it as the result of the zero correction.
    QVERIFY(!state.lastCalibrationAfter);
    QCOMPARE(state.calibrated, span.time);
    // A guided procedure of a later version says so in its data.
    RegisterEvent procedure = rig.Event(
        EventKind::Other, 5, {{"calibration", true}, {"passed", false}, {"verdict", "не годен"}});
    // The kind is set as text after the event is made, giving a kind this program has no name for.
    // What the register can use is then only the data: `calibration` marks it as one, `passed` and
    // `verdict` give its result.
    procedure.kind = QStringLiteral("procedure");
    procedure.detector = id;
    std::vector<RegisterEvent> foreign{procedure};
    // The call is wrapped in a transaction begun and committed here, so foreign events are taken
    // over inside one that the caller holds.
    rig.reg->Database().Begin();
    rig.reg->TakeForeign(foreign, rig.author, rig.now);
    rig.reg->Database().Commit();
    state = *rig.reg->Detector(id);
    QCOMPARE(state.lastCalibrationVerdict, QStringLiteral("не годен"));
    // The procedure was not passed, so its verdict is shown as the latest while the date that the
    // due date is counted from stays at the span correction.
    QCOMPARE(state.calibrated, span.time);
}

void RegisterEventsTest::wrongEntryIsSupersededNotEdited()
{
    RegisterRig rig;
    const QString id = rig.Add(5, QStringLiteral("Т-5"));
    const RegisterEvent good = rig.Correct(EventKind::SpanCorrection, 5, 42.8).event;
    const RegisterEvent wrong = rig.Correct(EventKind::SpanCorrection, 5, 48.2).event;
    QCOMPARE(rig.reg->Detector(id)->lastCalibrationId, wrong.id);

    // A retraction carries a reason and the id it supersedes, but no value of its own. With 48.2
    // out of force, the state has to fall back to the earlier correction of 42.8, so it must be
    // worked out from the events that remain.
    RegisterEvent retraction =
        rig.Event(EventKind::Retraction, 5, {{"reason", "записано не для этого датчика"}});
    retraction.supersedes = wrong.id;
    QVERIFY(rig.Write(retraction).added);
    QCOMPARE(rig.reg->Detector(id)->lastCalibrationId, good.id);
    // Both stay on the card, the wrong one marked as replaced.
    const std::vector<HistoryEntry> history = rig.reg->History(id);
    // Looked up by id, so the check does not depend on where the card places a superseded entry.
    const auto entry = std::find_if(history.begin(), history.end(), [&](const HistoryEntry& one) {
        return one.event.id == wrong.id;
    });
    QVERIFY(entry != history.end());
    QCOMPARE(entry->supersededBy, retraction.id);
    // The mark is part of the history entry. The event itself must still equal the stored one,
    // since superseding adds an event and changes none.
    QCOMPARE(entry->event, *rig.reg->Event(wrong.id));

    // A corrected copy in its place: its value is in force, its time the original's.
    RegisterEvent corrected = Superseding(good, rig.author, rig.Tick());
    // Only the value differs from the original. This copy supersedes the correction that came back
    // into force after the retraction, so the value goes from 42.8 to 42.9.
    corrected.data.insert(QStringLiteral("sent"), 42.9);
    QVERIFY(rig.Write(corrected).added);
    QCOMPARE(rig.reg->Detector(id)->lastCalibrationSent, 42.9);
    QCOMPARE(rig.reg->Detector(id)->calibrated, good.time);
}

void RegisterEventsTest::eventsWithoutSiteAreAssignedLater()
{
    RegisterRig rig;
    const QString id = rig.Add(5, QStringLiteral("Т-5"));
    // An address means something only on a line of a site. This place keeps address 5 but names
    // neither, so the events must wait as unassigned even though the register has just one
    // detector at 5.
    EventPlace nowhere = rig.At(5);
    nowhere.site.clear();
    nowhere.line.clear();
    const RegisterEvent span =
        MakeEvent(EventKind::SpanCorrection, rig.author, rig.Tick(), nowhere, {{"sent", 42.8}});
    rig.Write(span);
    rig.Write(MakeEvent(EventKind::CorrectionReading, rig.author, rig.Tick(), nowhere,
                        {{"correction", span.id}, {"value", 42.6}}));
    QCOMPARE(rig.reg->Unassigned().size(), 2u);
    // Until they are assigned, the waiting events must not affect the detector that happens to
    // have the same address.
    QVERIFY(!rig.reg->Detector(id)->calibrated.isValid());

    // Receives how many events were given a place: the correction and its reading, 2.
    int assigned = 0;
    QVERIFY(
        !rig.reg->AssignUnassigned(rig.site, rig.line, rig.author, rig.Tick(), &assigned).fault);
    QCOMPARE(assigned, 2);
    QCOMPARE(rig.reg->Unassigned().size(), 0u);
    const DetectorState state = *rig.reg->Detector(id);
    QCOMPARE(state.calibrated, span.time);
    // The reading's data still names the id of the correction as first written. Finding 42.6 here
    // shows that the link between the two holds after the assignment.
    QCOMPARE(state.lastCalibrationAfter, 42.6);
    QVERIFY(rig.reg->Event(span.id)); // the original stays
}

void RegisterEventsTest::dueDates_data()
{
    QTest::addColumn<QDate>("calibrated");
    QTest::addColumn<QDate>("installed");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QDate>("due");
    QTest::addColumn<int>("status");

    // An invalid date stands for one that is not on record, both in the input columns and in the
    // expected due date.
    const QDate none;
    QTest::newRow("six months on") << QDate(2026, 1, 31) << none << QDate(2026, 3, 1)
                                   << QDate(2026, 7, 31) << int(DueStatus::Current);
    // 1 July is 30 days before the due date of 31 July, which already falls within the warning. 1
    // March in the row above does not.
    QTest::newRow("within the warning") << QDate(2026, 1, 31) << none << QDate(2026, 7, 1)
                                        << QDate(2026, 7, 31) << int(DueStatus::DueSoon);
    // The last day still counts as due soon; a detector is overdue from the day after, as the next
    // row shows.
    QTest::newRow("the due date itself") << QDate(2026, 1, 31) << none << QDate(2026, 7, 31)
                                         << QDate(2026, 7, 31) << int(DueStatus::DueSoon);
    QTest::newRow("the day after") << QDate(2026, 1, 31) << none << QDate(2026, 8, 1)
                                   << QDate(2026, 7, 31) << int(DueStatus::Overdue);
    // Six months after 31 August would be 31 February. The expected date is the last day that
    // month has, 28 February in 2026, and not a day in March.
    QTest::newRow("end of August to February") << QDate(2025, 8, 31) << none << QDate(2026, 1, 1)
                                               << QDate(2026, 2, 28) << int(DueStatus::Current);
    // Without a calibration the six months run from the installation: 10 January 2025 gives 10
    // July 2025, long past on 1 January 2026.
    QTest::newRow("installed, never calibrated") << none << QDate(2025, 1, 10) << QDate(2026, 1, 1)
                                                 << QDate(2025, 7, 10) << int(DueStatus::Overdue);
    // Counted from the installation in 2020 this detector would be overdue by years. The
    // calibration of 10 January 2026 gives 10 July 2026.
    QTest::newRow("calibration wins over installation")
        << QDate(2026, 1, 10) << QDate(2020, 1, 1) << QDate(2026, 2, 1) << QDate(2026, 7, 10)
        << int(DueStatus::Current);
    QTest::newRow("nothing on record")
        << none << none << QDate(2026, 1, 1) << none << int(DueStatus::Unknown);
}

void RegisterEventsTest::dueDates()
{
    QFETCH(QDate, calibrated);
    QFETCH(QDate, installed);
    QFETCH(QDate, today);
    QFETCH(QDate, due);
    QFETCH(int, status);
    DetectorState detector;
    // 23:30 at +03:00 is already the next day at +05:00. The due date therefore has to be counted
    // from the date in the calibration's own offset, or it would shift with the zone of the
    // machine. An invalid date leaves the field as it is by default, never calibrated.
    if (calibrated.isValid())
        detector.calibrated = QDateTime(calibrated, QTime(23, 30), QTimeZone(3 * 3600));
    detector.installed = installed;
    // No interval is passed for the site and the detector has none, so these rows test the
    // default, which they show to be six months.
    const Due found = DueOf(detector, std::nullopt, today);
    QCOMPARE(found.date.value_or(QDate()), due);
    QCOMPARE(int(found.status), status);
    // Overdue() is also true when nothing is on record, so a detector with no dates is not passed
    // over as being in order.
    QCOMPARE(found.Overdue(),
             status == int(DueStatus::Overdue) || status == int(DueStatus::Unknown));
}

void RegisterEventsTest::siteIntervalAppliesUnlessTheDetectorHasItsOwn()
{
    RegisterRig rig;
    const QString plain = rig.Add(5, QStringLiteral("Т-5"));
    const QString own = rig.Add(6, QStringLiteral("Т-6"), {{"months", 3}});
    // The interval belongs to the site and not to a detector, so the address that the rig's helper
    // asks for is taken out again before the write.
    RegisterEvent interval = rig.Event(EventKind::SiteIntervalSet, 0, {{"months", 12}});
    interval.address.reset();
    QVERIFY(rig.Write(interval).added);
    const std::optional<int> siteMonths = rig.reg->Site(rig.site)->intervalMonths;
    QCOMPARE(siteMonths, 12);
    // The detector without an interval takes the site's 12 months; the one added with 3 keeps
    // them, though the site's interval was set later.
    QCOMPARE(DueOf(*rig.reg->Detector(plain), siteMonths, rig.now.date()).months, 12);
    QCOMPARE(DueOf(*rig.reg->Detector(own), siteMonths, rig.now.date()).months, 3);
    RegisterEvent bad = rig.Event(EventKind::SiteIntervalSet, 0, {{"months", 0}});
    QCOMPARE(rig.Write(bad).fault->kind, Kind::Refused);
}

void RegisterEventsTest::foldInAnyOrderEqualsRebuild()
{
    // Events arrive out of order (an import, a clock set back) and supersede each other: what
    // each write made of the detectors equals what a fold of everything from the start makes.
    RegisterRig rig;
    // A fixed seed gives the same events on every run, so a failure can be repeated.
    QRandomGenerator random(20260302);
    const QDateTime start = rig.now;
    std::vector<RegisterEvent> written;
    for (int address = 1; address <= 4; ++address)
        rig.Add(address, QStringLiteral("Т-%1").arg(address));
    for (int i = 0; i < 300; ++i) {
        const int address = 1 + int(random.bounded(4));
        RegisterEvent event;
        // Cases 0 to 4 each have a kind of event, and 5 goes to the default. With four detectors
        // and 300 events, each detector gets a long mix of them.
        switch (random.bounded(6)) {
        case 0:
            event =
                rig.Event(EventKind::SpanCorrection, address, {{"sent", 40 + random.bounded(5)}});
            break;
        case 1:
            // Only three checksums are possible, so equal and differing neighbours both come up
            // often. Whether one counts as changed depends on the reading before it, which is what
            // late or superseded events disturb.
            event = rig.Event(EventKind::ChecksumRead, address,
                              {{"checksum", QString::number(random.bounded(3))}});
            break;
        case 2:
            event = rig.Event(EventKind::ThresholdWritten, address,
                              {{"threshold", 1 + int(random.bounded(2))}, {"value", i}});
            break;
        case 3:
            event = rig.Event(EventKind::DetectorDescribed, address,
                              Description(QStringLiteral("тег %1").arg(i)));
            break;
        case 4:
            if (!written.empty()) {
                event = rig.Event(EventKind::Retraction, address, {{"reason", "ошибка"}});
                // The target may be any event written in this loop: one at another address, one
                // already superseded, or itself a retraction. The additions of the four detectors
                // are not in `written`, so they are never retracted and four detectors remain at
                // the end.
                event.supersedes = written.at(random.bounded(int(written.size()))).id;
                break;
            }
            // With nothing written yet there is nothing to retract, which can happen on the first
            // pass only. That pass writes a zero correction instead.
            [[fallthrough]];
        default:
            event = rig.Event(EventKind::ZeroCorrection, address, {{"sent", 0}});
            break;
        }
        // Half of them dated somewhere in the past.
        if (random.bounded(2))
            event.time = start.addSecs(60 * random.bounded(400));
        const DetectorRegister::Written result = rig.Write(event);
        QVERIFY2(!result.fault, result.fault ? qPrintable(FaultText(*result.fault)) : "");
        written.push_back(result.event);
    }
    // This has to be read before RebuildDerived(), which makes the states anew from the events.
    // Afterwards the results of the single writes could no longer be compared.
    const std::vector<DetectorState> incremental = rig.reg->Detectors(rig.site);
    QVERIFY(!rig.reg->RebuildDerived());
    const std::vector<DetectorState> rebuilt = rig.reg->Detectors(rig.site);
    QCOMPARE(incremental.size(), 4u);
    QCOMPARE(incremental.size(), rebuilt.size());
    // Compared by position, so both lists must also come in the same order. The tag in the message
    // tells which detector differs.
    for (std::size_t i = 0; i < rebuilt.size(); ++i)
        QVERIFY2(incremental.at(i) == rebuilt.at(i), qPrintable(rebuilt.at(i).tag));
}

void RegisterEventsTest::cylinders()
{
    RegisterRig rig;
    Cylinder cylinder;
    cylinder.id = NewRegisterId();
    cylinder.gas = QStringLiteral("CH4");
    cylinder.concentration = 50;
    cylinder.balance = QStringLiteral("воздух");
    cylinder.number = QStringLiteral("1234");
    cylinder.lot = QStringLiteral("П-7");
    cylinder.certificate = QStringLiteral("56-78");
    cylinder.expiry = QDate(2026, 12, 31);
    // The place is empty because a cylinder belongs to no line or address. Its fields travel as
    // the event's data, and the comparison below shows that they all come back as they were.
    RegisterEvent added =
        MakeEvent(EventKind::CylinderAdded, rig.author, rig.Tick(), {}, CylinderFields(cylinder));
    QVERIFY(rig.Write(added).added);
    QCOMPARE(rig.reg->Cylinders(), std::vector<Cylinder>{cylinder});
    // The expiry date is the last good day: on 31 December 2026 the cylinder is not expired, on 1
    // January 2027 it is.
    QVERIFY(!cylinder.ExpiredOn(QDate(2026, 12, 31)));
    QVERIFY(cylinder.ExpiredOn(QDate(2027, 1, 1)));

    // Set right by a corrected copy, then retired.
    RegisterEvent corrected = Superseding(added, rig.author, rig.Tick());
    // The copy keeps the cylinder's own id in its data and changes one field, so it stands in for
    // the first entry and does not list a second cylinder.
    corrected.data.insert(QStringLiteral("concentration"), 49.5);
    QVERIFY(rig.Write(corrected).added);
    QCOMPARE(rig.reg->Cylinders().front().concentration, 49.5);
    QVERIFY(rig.Write(MakeEvent(EventKind::CylinderRetired, rig.author, rig.Tick(), {},
                                {{"cylinder", cylinder.id}}))
                .added);
    QVERIFY(rig.reg->Cylinders().empty());
    // With `true` the retired ones are listed too. The size of 1 also shows that the corrected
    // copy did not add another cylinder.
    QCOMPARE(rig.reg->Cylinders(true).size(), 1u);

    Cylinder expired = cylinder;
    // The new id keeps a clash with the first cylinder out of the test. What is left to refuse is
    // the concentration of 0; the expiry date is the same as before.
    expired.id = NewRegisterId();
    expired.concentration = 0;
    QCOMPARE(rig.Write(MakeEvent(EventKind::CylinderAdded, rig.author, rig.Tick(), {},
                                 CylinderFields(expired)))
                 .fault->kind,
             Kind::Refused);
}

// Runs the tests under a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code, which a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(RegisterEventsTest)
#include "tst_register_events.moc"
