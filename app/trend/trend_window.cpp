/*
 * Draws one detector's readings as a live curve and keeps the plot in step with the record behind
 * it. The record's signal leads to appending new readings to the plot's own copy; after that
 * either the view follows them or the readings' layer alone is repainted. The follow checkbox
 * decides which, and the fitted extremes tell whether the value axis has to move. The time axis
 * must be set before the values are fitted, because the fit starts at the view's left edge. Hiding
 * the window drops the copy, and showing it rebuilds the copy before the view is set.
 */
#include "app/trend/trend_window.h"

#include "app/trend/detector_readings.h"
#include "app/trend/plot_layer_redraw.h"
#include "app/trend/reading_csv.h"
#include "app/trend/reading_record.h"
#include "app/trend/settled_reading_label.h"
#include "app/trend/status_band.h"
#include "protocol/value_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace olvenor {

namespace {

// Minutes. It has to be one of kFollowSpans, because the span list selects its first entry by
// looking this value up.
constexpr int kDefaultSpan = 5;
// The value axis never spans less than this while following, so that noise far inside the
// settling band does not fill the plot.
constexpr double kLeastValueSpan = 1.0;
// While following, the view's right edge runs this share of the span ahead of the newest reading
// and jumps on when a reading reaches it: between jumps the axes, grid and labels stay as they
// are and a new reading redraws only the readings' own layer.
constexpr double kLeadShare = 0.1;
// Room the value axis takes on the side a reading left it by, as a share of the values' span.
constexpr double kRoomShare = 0.25;

// Milliseconds of the store to seconds of the time axis, keeping the fraction: 1500 becomes 1.5.
// Code going from the axis back to the store multiplies by 1000 and rounds.
double Seconds(std::int64_t ms)
{
    return double(ms) / 1000.0;
}

QString SpanName(int minutes)
{
    return minutes == 0 ? QStringLiteral("весь прогон") : QStringLiteral("%1 мин").arg(minutes);
}

// Uses the decimal separator of the given locale, so the cursor text and the threshold labels
// agree with the rest of the window.
QString ValueText(double value, const QLocale& locale)
{
    return QString::fromStdString(ValueToText(value, locale.decimalPoint().toStdString()));
}

// Hyphens stand between the time fields because a colon is not allowed in Windows file names.
QString FileStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

// The check ignores case, so "a.PNG" stays as it is, while "a.jpg" becomes "a.jpg.png".
QString WithSuffix(QString path, const QString& suffix)
{
    if (!path.endsWith(suffix, Qt::CaseInsensitive))
        path += suffix;
    return path;
}

} // namespace

// record_ is set before the body runs because the verdict label and the status band are built from
// it. BuildControls must come before BuildPlot: it creates the plot widget and the checkbox that
// the axis handlers consult.
TrendWindow::TrendWindow(DetectorReadings& readings, QWidget* parent)
    : TrendWindowInterface(parent, Qt::Window), readings_(readings), record_(&readings.Current())
{
    setObjectName(QStringLiteral("trendWindow"));
    BuildControls();
    BuildPlot();
    resize(900, 560);

    // Row i of the list stands for detector i of readings_, and ShowDetector relies on that when
    // it takes a row as an index.
    for (int i = 0; i < readings_.Count(); ++i)
        detector_->addItem(DetectorReadings::Name(readings_.KeyAt(i)));
    detector_->setCurrentIndex(readings_.IndexOf(readings_.CurrentKey()));
    // The new row goes to the end of the list, which matches readings_ as long as a new detector
    // gets the last index.
    connect(&readings_, &DetectorReadings::detectorAdded, this, [this](int index) {
        detector_->addItem(DetectorReadings::Name(readings_.KeyAt(index)));
    });
    // The detector requests go to now is drawn; the operator may look at another meanwhile.
    connect(&readings_, &DetectorReadings::currentChanged, this,
            [this] { detector_->setCurrentIndex(readings_.IndexOf(readings_.CurrentKey())); });
    // Connected after the list is filled, so filling it does not call ShowDetector; the first
    // record is therefore watched, titled and given its thresholds by hand below.
    connect(detector_, &QComboBox::currentIndexChanged, this, &TrendWindow::ShowDetector);
    WatchRecord();
    TitleDetector();
    ShowThresholds();
}

// Connects to the record drawn now. ShowDetector has to drop these connections before it changes
// record_, or the old detector's readings would go on triggering updates here.
void TrendWindow::WatchRecord()
{
    connect(record_, &ReadingRecord::pointAdded, this, &TrendWindow::TakeNewReadings);
    connect(record_, &ReadingRecord::thresholdsChanged, this, [this] {
        ShowThresholds();
        Redraw();
    });
}

void TrendWindow::TitleDetector()
{
    const int index = readings_.IndexOf(readings_.CurrentKey());
    for (int i = 0; i < readings_.Count(); ++i) {
        // The drawn record is found by its address, so records must stay where they are while
        // detectors are added.
        if (&readings_.At(i) != record_)
            continue;
        setWindowTitle(
            QStringLiteral("Тренд концентрации — ") + DetectorReadings::Name(readings_.KeyAt(i)) +
            (i == index ? QString() : QStringLiteral(" (запросы идут другому датчику)")));
    }
}

// Another detector's readings, thresholds and verdict, drawn from its own record.
void TrendWindow::ShowDetector(int index)
{
    // A combo box reports -1 when nothing is selected.
    if (index < 0 || index >= readings_.Count())
        return;
    ReadingRecord& record = readings_.At(index);
    if (&record != record_) {
        // Cuts the connections from the old record to this window, the lambda with this window as
        // its context included.
        disconnect(record_, nullptr, this, nullptr);
        // taken_ counts readings of the old record. Left as it was, it would make TakeNewReadings
        // skip that many readings of the new one.
        ReleaseReadings();
        record_ = &record;
        band_->SetStore(record_->Store());
        verdict_->SetRecord(*record_);
        WatchRecord();
        ShowThresholds();
        cursorMark_->setVisible(false);
        cursorText_->setText(QStringLiteral("Наведите указатель на график"));
        // A hidden window holds no copy; showEvent takes the new record's readings later.
        if (isVisible()) {
            TakeNewReadings();
            // Needed besides TakeNewReadings, which returns without drawing when the new record is
            // empty and would leave the previous detector's picture on screen.
            if (Following())
                ApplyFollow();
            else
                Redraw();
        }
    }
    TitleDetector();
}

TrendWindow::~TrendWindow() = default;

// ---- the window's parts ----

void TrendWindow::BuildControls()
{
    follow_ = new QCheckBox(QStringLiteral("Следить:"), this);
    follow_->setObjectName(QStringLiteral("follow"));
    follow_->setChecked(true);
    span_ = new QComboBox(this);
    span_->setObjectName(QStringLiteral("followSpan"));
    span_->setAccessibleName(QStringLiteral("Интервал слежения"));
    for (const int minutes : kFollowSpans)
        span_->addItem(SpanName(minutes), minutes);
    // Set before the signals are connected: the handler would start following and reach for plot_,
    // which does not exist yet.
    span_->setCurrentIndex(span_->findData(kDefaultSpan));

    savePng_ = new QPushButton(QStringLiteral("Сохранить PNG…"), this);
    savePng_->setObjectName(QStringLiteral("savePng"));
    saveCsv_ = new QPushButton(QStringLiteral("Экспорт CSV…"), this);
    saveCsv_->setObjectName(QStringLiteral("saveCsv"));
    exportState_ = new QLabel(this);
    exportState_->setObjectName(QStringLiteral("exportState"));

    detector_ = new QComboBox(this);
    detector_->setObjectName(QStringLiteral("detector"));
    detector_->setAccessibleName(QStringLiteral("Датчик"));
    detector_->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    verdict_ = new SettledReadingLabel(*record_, this);
    QFont bold = verdict_->font();
    bold.setBold(true);
    verdict_->setFont(bold);

    const SettlingRule& rule = readings_.Rule();
    ruleWindow_ = new QSpinBox(this);
    ruleWindow_->setObjectName(QStringLiteral("ruleWindow"));
    ruleWindow_->setAccessibleName(QStringLiteral("Окно установления, с"));
    // Range before value: a spin box clamps to the range it has, and the default maximum of 99
    // would cut a 300 s window short.
    ruleWindow_->setRange(2, 3600);
    ruleWindow_->setSuffix(QStringLiteral(" с"));
    ruleWindow_->setValue(int(std::lround(rule.windowSeconds)));
    ruleRelative_ = new QDoubleSpinBox(this);
    ruleRelative_->setObjectName(QStringLiteral("ruleRelative"));
    ruleRelative_->setAccessibleName(QStringLiteral("Допуск, % от среднего"));
    ruleRelative_->setRange(0.0, 50.0);
    ruleRelative_->setDecimals(2);
    ruleRelative_->setSingleStep(0.1);
    ruleRelative_->setSuffix(QStringLiteral(" %"));
    // The rule holds a fraction and the box shows percent: 0.025 appears as 2.50. ApplyRule
    // divides by 100 on the way back.
    ruleRelative_->setValue(rule.relativeTolerance * 100.0);
    ruleAbsolute_ = new QDoubleSpinBox(this);
    ruleAbsolute_->setObjectName(QStringLiteral("ruleAbsolute"));
    ruleAbsolute_->setAccessibleName(QStringLiteral("Допуск, %НКПР"));
    ruleAbsolute_->setRange(0.0, 100.0);
    // Decimals before value, because the box rounds what it is given: with the default two places
    // 0.005 could not be shown.
    ruleAbsolute_->setDecimals(3);
    ruleAbsolute_->setSingleStep(0.01);
    ruleAbsolute_->setSuffix(QStringLiteral(" %НКПР"));
    ruleAbsolute_->setValue(rule.absoluteTolerance);

    cursorText_ = new QLabel(this);
    cursorText_->setObjectName(QStringLiteral("cursorReading"));
    cursorText_->setText(QStringLiteral("Наведите указатель на график"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Датчик:"), this));
    top->addWidget(detector_);
    top->addSpacing(12);
    top->addWidget(follow_);
    top->addWidget(span_);
    top->addStretch(1);
    top->addWidget(exportState_);
    top->addWidget(savePng_);
    top->addWidget(saveCsv_);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(verdict_);
    bottom->addStretch(1);
    bottom->addWidget(new QLabel(QStringLiteral("Установление: за"), this));
    bottom->addWidget(ruleWindow_);
    bottom->addWidget(new QLabel(QStringLiteral("в пределах ±"), this));
    bottom->addWidget(ruleRelative_);
    bottom->addWidget(new QLabel(QStringLiteral("от среднего или ±"), this));
    bottom->addWidget(ruleAbsolute_);

    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("trendPlot"));
    plot_->setMinimumSize(320, 200);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(plot_, 1);
    layout->addWidget(cursorText_);
    layout->addLayout(bottom);

    // Texts, never markup.
    for (QLabel* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);

    // Switching following off leaves the view where it is; switching it on brings the view back to
    // the newest readings.
    connect(follow_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            ApplyFollow();
    });
    // Runs for a choice from the list and for SetFollowSpanMinutes alike, so a span set from code
    // is announced too if it differs from the current one.
    connect(span_, &QComboBox::currentIndexChanged, this, [this] {
        SetFollowing(true);
        emit followSpanChosen(FollowSpanMinutes());
    });
    connect(savePng_, &QPushButton::clicked, this, &TrendWindow::AskPng);
    connect(saveCsv_, &QPushButton::clicked, this, &TrendWindow::AskCsv);
    connect(ruleWindow_, &QSpinBox::valueChanged, this, &TrendWindow::ApplyRule);
    connect(ruleRelative_, &QDoubleSpinBox::valueChanged, this, &TrendWindow::ApplyRule);
    connect(ruleAbsolute_, &QDoubleSpinBox::valueChanged, this, &TrendWindow::ApplyRule);
}

void TrendWindow::BuildPlot()
{
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Nothing is drawn on the library's own "overlay" layer, which keeps a second full-size paint
    // buffer cleared and composed with every replot: drawn into the main buffer instead.
    if (QCPLayer* overlay = plot_->layer(QStringLiteral("overlay")))
        overlay->setMode(QCPLayer::lmLogical);
    plot_->setNoAntialiasingOnDrag(true);
    QCPAxisRect* area = plot_->axisRect();
    area->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    area->setRangeZoom(Qt::Horizontal | Qt::Vertical);

    // This ticker reads axis coordinates as seconds since the epoch, which is why reading times
    // pass through Seconds() before they reach the plot.
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeSpec(Qt::LocalTime);
    ticker->setTickCount(6);
    plot_->xAxis->setTicker(ticker);
    plot_->xAxis->setLabel(QStringLiteral("Время"));
    plot_->yAxis->setLabel(QStringLiteral("Концентрация, %НКПР"));
    plot_->yAxis->setRange(0, 10);

    graph_ = plot_->addGraph();
    graph_->setName(QStringLiteral("Концентрация"));
    // A one-pixel (cosmetic) pen: wider ones go through Qt's stroker, several times the cost
    // with a million readings in view.
    graph_->setPen(QPen(QColor(0, 70, 170), 1));
    graph_->setLineStyle(QCPGraph::lsLine);
    graph_->setAdaptiveSampling(true);

    const std::array<QColor, 2> colours{QColor(230, 120, 0), QColor(200, 0, 0)};
    for (std::size_t i = 0; i < 2; ++i) {
        auto* line = new QCPItemStraightLine(plot_);
        line->setObjectName(QStringLiteral("threshold%1Line").arg(i + 1));
        line->setPen(QPen(colours[i], 1.5, Qt::DashLine));
        // Two points with equal values make the line horizontal. The x values 0 and 1 only need to
        // differ, since a straight line item extends across the whole plot.
        line->point1->setCoords(0, 0);
        line->point2->setCoords(1, 0);
        line->setSelectable(false);
        line->setVisible(false);
        thresholdLines_[i] = line;

        auto* text = new QCPItemText(plot_);
        text->setObjectName(QStringLiteral("threshold%1Text").arg(i + 1));
        text->setText(QStringLiteral("ПОРОГ %1").arg(i + 1));
        text->setColor(colours[i]);
        text->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
        // Across, the label is placed by share of the axis rectangle, so it stays at the right
        // edge while time moves on; vertically it is tied to the threshold's value.
        text->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
        text->position->setTypeY(QCPItemPosition::ptPlotCoords);
        text->setSelectable(false);
        text->setVisible(false);
        thresholdTexts_[i] = text;
    }

    cursorMark_ = new QCPItemTracer(plot_);
    cursorMark_->setObjectName(QStringLiteral("cursorMark"));
    cursorMark_->setStyle(QCPItemTracer::tsCircle);
    cursorMark_->setSize(7);
    cursorMark_->setPen(QPen(Qt::black));
    cursorMark_->setSelectable(false);
    cursorMark_->setVisible(false);

    band_ = new StatusBand(plot_, area, record_->Store());

    // The readings (curve, status band, the mark on the reading under the pointer) on a layer
    // with a paint buffer of its own, so that a new reading redraws them alone; the thresholds
    // on a layer above them, drawn with the axes.
    plot_->addLayer(QStringLiteral("readings"), plot_->layer(QStringLiteral("main")),
                    QCustomPlot::limAbove);
    readingsLayer_ = plot_->layer(QStringLiteral("readings"));
    readingsLayer_->setMode(QCPLayer::lmBuffered);
    plot_->addLayer(QStringLiteral("thresholds"), readingsLayer_, QCustomPlot::limAbove);
    graph_->setLayer(readingsLayer_);
    band_->setLayer(readingsLayer_);
    cursorMark_->setLayer(readingsLayer_);
    for (std::size_t i = 0; i < 2; ++i) {
        thresholdLines_[i]->setLayer(QStringLiteral("thresholds"));
        thresholdTexts_[i]->setLayer(QStringLiteral("thresholds"));
    }

    // Set before the range handlers are connected, so this first range does not switch following
    // off; the time format is updated by hand for the same reason.
    const double now = Seconds(record_->Now());
    plot_->xAxis->setRange(now - kDefaultSpan * 60.0, now);
    UpdateTimeFormat();

    // rangeChanged comes for the operator's drag or zoom and for the window's own moves alike;
    // moving_ separates the two. Code that changes the axis without setting moving_ ends
    // following.
    connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] {
        UpdateTimeFormat();
        if (!moving_ && Following())
            follow_->setChecked(false);
    });
    connect(plot_->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] {
        if (!moving_ && Following())
            follow_->setChecked(false);
    });
    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { ShowReadingAt(event->position().x()); });
}

// ---- following ----

int TrendWindow::FollowSpanMinutes() const
{
    return span_->currentData().toInt();
}

// Choosing a different span goes through the list's signal, which starts following and emits
// followSpanChosen. When the span is already selected no signal comes, so following is started
// directly and nothing is announced.
void TrendWindow::SetFollowSpanMinutes(int minutes)
{
    const int index = span_->findData(minutes);
    if (index < 0)
        return;
    // As choosing it from the list: following starts, also when that span was chosen already.
    if (index == span_->currentIndex())
        SetFollowing(true);
    else
        span_->setCurrentIndex(index);
}

// The checkbox itself is the state; there is no second flag to keep in step with it.
bool TrendWindow::Following() const
{
    return follow_->isChecked();
}

void TrendWindow::SetFollowing(bool on)
{
    // setChecked emits nothing when the state does not change, so a request to follow while
    // already following, as after a new span, has to apply the view here.
    if (follow_->isChecked() == on) {
        if (on)
            ApplyFollow();
        return;
    }
    follow_->setChecked(on);
}

void TrendWindow::ApplyFollow()
{
    const ReadingStore& store = record_->Store();
    const int minutes = FollowSpanMinutes();
    // With no readings yet the view ends at the record's present time. A lost reading counts as
    // the newest too, since it has a time.
    const double newest = Seconds(store.Empty() ? record_->Now() : store.TimeAt(store.Size() - 1));
    double oldest = newest - minutes * 60.0;
    if (minutes == 0)
        oldest = store.Empty() ? newest - kDefaultSpan * 60.0 : Seconds(store.TimeAt(0));
    // A whole run of one reading would give a range of zero width, which the axis does not accept.
    if (newest - oldest < 1.0)
        oldest = newest - 1.0;

    moving_ = true;
    // With a 5 minute span and the newest reading at 1000 s, the axis runs from 700 to 1030 s. At
    // one reading a second, about 30 more fit before the view jumps. The fit below reads this new
    // left edge, so the order matters.
    plot_->xAxis->setRange(oldest, newest + (newest - oldest) * kLeadShare);
    FitValuesInView(false, false);
    moving_ = false;
    Redraw();
}

// While following, a new reading moves the axes only when it reaches the right edge or falls
// outside the values the value axis was fitted to; then the axis takes room to spare on that side,
// so that a reading that keeps rising or falling refits it now and then, not at every reading.
void TrendWindow::FollowNewReadings(std::size_t from)
{
    // The store must hold at least one reading here; TakeNewReadings calls this only after it has
    // appended some.
    const ReadingStore& store = record_->Store();
    if (Seconds(store.TimeAt(store.Size() - 1)) > plot_->xAxis->range().upper) {
        ApplyFollow();
        return;
    }
    bool below = false;
    bool above = false;
    store.ForEach(from, store.Size(), [&](const Reading& r) {
        if (r.IsGap())
            return;
        // Without an earlier fit a value counts as outside on both sides, so the first real value
        // after a run of gaps gets an axis with room below and above.
        below = below || !fitted_ || r.value < fittedLowest_;
        above = above || !fitted_ || r.value > fittedHighest_;
    });
    // Axes, grid and labels still hold, so repainting the readings' layer is enough.
    if (!below && !above) {
        RedrawReadings(from);
        return;
    }
    moving_ = true;
    FitValuesInView(below, above);
    moving_ = false;
    Redraw();
}

// The value axis fitted to the values from the left edge of the view on (the whole run: all),
// with room to spare below or above them as asked.
void TrendWindow::FitValuesInView(bool roomBelow, bool roomAbove)
{
    // For the whole run the extremes kept by TakeNewReadings serve, without another pass over the
    // readings. They describe the plot's copy, so readings must be taken before this is called.
    double lowest = lowest_;
    double highest = highest_;
    bool any = anyValue_;
    if (FollowSpanMinutes() != 0) {
        const ReadingStore& store = record_->Store();
        // Rounded down to a whole millisecond, so that a reading right at the edge is not left
        // out.
        const auto left = std::int64_t(std::floor(plot_->xAxis->range().lower * 1000.0));
        any = false;
        store.ForEach(store.FirstAtOrAfter(left), store.Size(), [&](const Reading& r) {
            if (r.IsGap())
                return;
            lowest = any ? std::min(lowest, r.value) : r.value;
            highest = any ? std::max(highest, r.value) : r.value;
            any = true;
        });
    }
    // With nothing but gaps in view the value axis stays as it is, and the next real value
    // triggers a fit.
    fitted_ = any;
    if (!any)
        return;
    // Values from 6 to 10.5 that left the axis at the top give a room of 4.5 * 0.25 = 1.125, so
    // the upper limit becomes 11.625. Readings up to that limit then leave the value axis alone.
    const double room = std::max(highest - lowest, kLeastValueSpan) * kRoomShare;
    fittedLowest_ = roomBelow ? lowest - room : lowest;
    fittedHighest_ = roomAbove ? highest + room : highest;
    FitValueAxis(fittedLowest_, fittedHighest_);
}

// Values fill the axis between a margin on top and the status band at the bottom.
void TrendWindow::FitValueAxis(double lower, double upper)
{
    // A flat stretch is widened about its middle: 2.0 to 2.4 becomes 1.7 to 2.7. The fitted
    // extremes keep the narrower limits they were given.
    if (upper - lower < kLeastValueSpan) {
        const double middle = (upper + lower) / 2;
        lower = middle - kLeastValueSpan / 2;
        upper = middle + kLeastValueSpan / 2;
    }
    // The floor of 40 pixels keeps the band's share below one and the division valid while the
    // plot has no proper height yet.
    const double height = std::max(40, plot_->axisRect()->height());
    const double bandShare = (StatusBand::kHeight + 6) / height;
    const double span = upper - lower;
    // The strip takes its share of the final axis height, not of the values' span, hence share /
    // (1 - share). At 294 pixels the share is 14 / 294, which gives 0.05 of the span; with the
    // 0.05 margin, values from 1.7 to 2.7 get an axis from 1.6 to 2.78.
    plot_->yAxis->setRange(lower - span * (bandShare / (1 - bandShare) + 0.05),
                           upper + span * 0.08);
}

// ---- the readings ----

void TrendWindow::TakeNewReadings()
{
    // A hidden window keeps no copy; showEvent catches up. A minimised window still counts as
    // visible and goes on collecting.
    if (!isVisible())
        return;
    const ReadingStore& store = record_->Store();
    const std::size_t count = store.Size();
    if (taken_ == count)
        return;
    QSharedPointer<QCPGraphDataContainer> data = graph_->data();
    // Gaps go into the plot's copy as well, but stay out of the extremes.
    const auto Take = [&](const Reading& r) {
        if (!r.IsGap()) {
            lowest_ = anyValue_ ? std::min(lowest_, r.value) : r.value;
            highest_ = anyValue_ ? std::max(highest_, r.value) : r.value;
            anyValue_ = true;
        }
    };
    if (taken_ == 0) {
        // All at once into one vector the container adopts without copying.
        QVector<QCPGraphData> all;
        all.reserve(qsizetype(count));
        store.ForEach(0, count, [&](const Reading& r) {
            all.append(QCPGraphData(Seconds(r.timeMs), r.value));
            Take(r);
        });
        // The second argument says the data is already sorted by time, so the store must deliver
        // its readings in time order.
        data->set(all, true);
    } else {
        store.ForEach(taken_, count, [&](const Reading& r) {
            data->add(QCPGraphData(Seconds(r.timeMs), r.value));
            Take(r);
        });
    }
    const std::size_t from = taken_;
    taken_ = count;
    // The first batch has no earlier view to extend, so it sets both axes. Later batches move them
    // only when they have to.
    if (from > 0 && Following())
        FollowNewReadings(from);
    else if (Following())
        ApplyFollow();
    else
        RedrawReadings(from);
}

// Drawn once the events of the moment are handled (a reading's status comes just after it); a
// minimised window is drawn when restored.
void TrendWindow::Redraw()
{
    // Queued replots requested within one pass of the event loop collapse into one, so callers may
    // ask repeatedly.
    if (!isMinimized())
        plot_->replot(QCustomPlot::rpQueuedReplot);
}

// Requests made before the event loop runs are merged into one repaint. The merged start is the
// earliest one asked for, and a request for everything wins: 20 s then 15 s gives 15 s, and adding
// a request without a start gives the whole layer.
void TrendWindow::RedrawReadings(std::optional<std::size_t> fromReading)
{
    if (isMinimized())
        return;
    const ReadingStore& store = record_->Store();
    std::optional<double> from;
    // Starts one reading early because the line to the first new reading begins there, and so does
    // the stretch of status strip that the new reading closes.
    if (fromReading && *fromReading > 0 && *fromReading <= store.Size())
        from = Seconds(store.TimeAt(*fromReading - 1));
    if (!readingsQueued_)
        readingsDirtyFrom_ = from;
    else if (!from || !readingsDirtyFrom_)
        readingsDirtyFrom_.reset();
    else
        readingsDirtyFrom_ = std::min(*readingsDirtyFrom_, *from);
    if (readingsQueued_)
        return;
    readingsQueued_ = true;
    // Pixels are worked out when the timer fires, so the axes and the record are those in force at
    // that moment, not at the time of the request.
    QTimer::singleShot(0, this, [this] {
        readingsQueued_ = false;
        if (isMinimized())
            return;
        QRect dirty = plot_->rect();
        const ReadingStore& readings = record_->Store();
        if (readingsDirtyFrom_ && !readings.Empty()) {
            // A pen's width and the status band's edge to spare at either side.
            const QRect area = plot_->axisRect()->rect();
            const double left = plot_->xAxis->coordToPixel(*readingsDirtyFrom_);
            const double right =
                plot_->xAxis->coordToPixel(Seconds(readings.TimeAt(readings.Size() - 1)));
            // Clipped to the plot area and widened by 3 pixels: readings from pixel 840.4 to 845.2
            // give a strip from 837 to 849. If nothing is left after clipping, the whole plot
            // rectangle stays marked.
            const int x0 = int(std::floor(std::max(left, double(area.left())))) - 3;
            const int x1 = int(std::ceil(std::min(right, double(area.right())))) + 3;
            if (x1 > x0)
                dirty = QRect(x0, area.top() - 3, x1 - x0, area.height() + 6) & plot_->rect();
        }
        RedrawLayer(*plot_, *readingsLayer_, dirty);
    });
}

void TrendWindow::ReleaseReadings()
{
    graph_->data()->clear();
    // clear() alone may keep the allocated memory; squeezing gives it back, which matters after a
    // long run.
    graph_->data()->squeeze(true, true);
    taken_ = 0;
    // lowest_ and highest_ need no reset, because the first value taken while this is false
    // overwrites them.
    anyValue_ = false;
}

// Updates the items without drawing them; a caller with the window on screen has to redraw.
// Without a value both the line and its label are hidden and keep their old position.
void TrendWindow::ShowThresholds()
{
    for (std::size_t i = 0; i < 2; ++i) {
        const std::optional<double> value = record_->Threshold(int(i) + 1);
        thresholdLines_[i]->setVisible(value.has_value());
        thresholdTexts_[i]->setVisible(value.has_value());
        if (!value)
            continue;
        thresholdLines_[i]->point1->setCoords(0, *value);
        thresholdLines_[i]->point2->setCoords(1, *value);
        thresholdTexts_[i]->position->setCoords(0.995, *value);
        thresholdTexts_[i]->setText(
            QStringLiteral("ПОРОГ %1: %2").arg(i + 1).arg(ValueText(*value, locale())));
    }
}

// The 5 minute view shows seconds, a 4 hour one hours and minutes, and one over two days adds the
// date. It runs at every change of the time axis, so the ticker is touched only when the format
// differs.
void TrendWindow::UpdateTimeFormat()
{
    auto ticker = plot_->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    const double span = plot_->xAxis->range().size();
    QString format = QStringLiteral("HH:mm:ss");
    if (span > 2 * 86400.0)
        format = QStringLiteral("dd.MM\nHH:mm");
    else if (span > 3 * 3600.0)
        format = QStringLiteral("HH:mm");
    if (ticker && ticker->dateTimeFormat() != format)
        ticker->setDateTimeFormat(format);
}

// The reading nearest to the pointer in time, with its local time and status.
void TrendWindow::ShowReadingAt(double x)
{
    const ReadingStore& store = record_->Store();
    if (store.Empty()) {
        cursorMark_->setVisible(false);
        return;
    }
    const auto ms = std::int64_t(std::llround(plot_->xAxis->pixelToCoord(x) * 1000.0));
    // Right of the last reading the search finds nothing, and the last reading is used.
    std::size_t index = std::min(store.FirstAtOrAfter(ms), store.Size() - 1);
    // Picks the nearer neighbour: with readings at 10000 and 11000 ms a pointer at 10400 takes the
    // first, as 400 < 600. At exactly 10500 the later one stays.
    if (index > 0 && ms - store.TimeAt(index - 1) < store.TimeAt(index) - ms)
        --index;
    const Reading reading = store.At(index);
    const QString time = QDateTime::fromMSecsSinceEpoch(reading.timeMs)
                             .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    if (reading.IsGap()) {
        cursorText_->setText(time + QStringLiteral(" — нет данных (ответ не получен)"));
        cursorMark_->setVisible(false);
    } else {
        QString text = time + QStringLiteral(" — ") + ValueText(reading.value, locale()) +
                       QStringLiteral(" %НКПР");
        const QString status = StatusName(reading.status);
        if (!status.isEmpty())
            text += QStringLiteral(", ") + status;
        cursorText_->setText(text);
        cursorMark_->position->setCoords(Seconds(reading.timeMs), reading.value);
        cursorMark_->setVisible(true);
    }
    // The whole layer, because the mark's previous place may be anywhere in view.
    RedrawReadings(std::nullopt);
}

void TrendWindow::ApplyRule()
{
    // Starts from the current rule, so fields without a box here keep their values.
    SettlingRule rule = readings_.Rule();
    rule.windowSeconds = ruleWindow_->value();
    rule.relativeTolerance = ruleRelative_->value() / 100.0;
    rule.absoluteTolerance = ruleAbsolute_->value();
    readings_.SetRule(rule);
}

// ---- showing and hiding ----

void TrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Before ApplyFollow, which fits the axis to what has been taken. The drawing below is still
    // needed when no reading is new, as after restoring a minimised window whose redraws were
    // skipped.
    TakeNewReadings();
    if (Following())
        ApplyFollow();
    else
        Redraw();
}

void TrendWindow::hideEvent(QHideEvent* event)
{
    // Minimised is still open; closed, the plot's copy goes until the window is shown again.
    if (!event->spontaneous())
        ReleaseReadings();
    QWidget::hideEvent(event);
}

// ---- export ----

bool TrendWindow::SavePng(const QString& path)
{
    return plot_->savePng(path);
}

// One export at a time: a call while one is running is ignored and emits nothing. The job gets the
// store of the record drawn now, and choosing another detector later does not redirect it.
void TrendWindow::ExportCsv(const QString& path)
{
    if (export_ && export_->Running())
        return;
    auto* job = new ReadingCsvExport(record_->Store(), path, CsvFormat::ForLocale(locale()), this);
    export_ = job;
    saveCsv_->setEnabled(false);
    exportState_->setText(QStringLiteral("Экспорт CSV…"));
    connect(job, &ReadingCsvExport::progress, this, [this](int percent) {
        exportState_->setText(QStringLiteral("Экспорт CSV: %1 %").arg(percent));
    });
    // Connected before Start(), so that an outcome reported at once is not lost.
    connect(job, &ReadingCsvExport::finished, this, &TrendWindow::CsvFinished);
    job->Start();
}

void TrendWindow::CsvFinished(const QString& error)
{
    saveCsv_->setEnabled(true);
    exportState_->setText(error.isEmpty() ? QStringLiteral("CSV записан") : QString());
    // Deleted later rather than here, because this slot runs from the job's own signal.
    if (export_)
        export_->deleteLater();
    emit csvExported(error);
    // With the window closed the error goes out through csvExported alone, and no box appears.
    if (!error.isEmpty() && isVisible())
        Warn(error);
}

// Window-modal but not blocking: the exchange goes on while the box is open.
void TrendWindow::Warn(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    // The box is a child of the window, so without this each warning would stay in memory until
    // the window itself is destroyed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TrendWindow::AskPng()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить график"), QStringLiteral("тренд_%1.png").arg(FileStamp()),
        QStringLiteral("Изображение PNG (*.png)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    const QString file = WithSuffix(path, QStringLiteral(".png"));
    if (!SavePng(file))
        Warn(QStringLiteral("Не удалось записать файл «%1».").arg(file));
}

void TrendWindow::AskCsv()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Экспорт показаний"),
        QStringLiteral("показания_%1.csv").arg(FileStamp()), QStringLiteral("Таблица CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // Returns as soon as the export has started; CsvFinished shows the outcome.
    ExportCsv(WithSuffix(path, QStringLiteral(".csv")));
}

} // namespace olvenor
