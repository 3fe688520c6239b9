#include "app/widgets/error_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace olvenor {

namespace {

QString WithFullStop(const QString& line)
{
    // Compare code points, not UTF-16 units: a character outside the BMP ends in a surrogate.
    const QList<uint> codes = line.right(2).toUcs4();
    if (!codes.isEmpty() && codes.back() > static_cast<uint>('.'))
        return line + QLatin1Char('.');
    return line;
}

} // namespace

// Line by line: a platform's message keeps its form as the first line of one that goes on to
// say what to do.
QString ErrorBoxText(const QString& message)
{
    QStringList lines = message.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = WithFullStop(line);
    return lines.join(QLatin1Char('\n'));
}

QString ApplicationTitle(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        name.truncate(stop);
    if (name.isEmpty())
        return name;
    // Every character after the first in lower case; the first stays as the file names it.
    return name.left(1) + name.mid(1).toLower();
}

ErrorBox::ErrorBox(QWidget* owner) : owner_(owner) {}

ErrorBox::~ErrorBox()
{
    delete box_.data();
}

QMessageBox* ErrorBox::CurrentBox() const
{
    return box_.data();
}

QString ErrorBox::BoxText(const Entry& entry)
{
    QString text = ErrorBoxText(entry.message);
    if (entry.count > 1)
        text += QStringLiteral("\n\nВсего таких ошибок: %1").arg(entry.count);
    return text;
}

QMessageBox* ErrorBox::MakeBox(const Entry& entry) const
{
    auto* box = new QMessageBox(QMessageBox::Critical,
                                ApplicationTitle(QCoreApplication::applicationFilePath()),
                                BoxText(entry), QMessageBox::Ok, owner_);
    // A device's bytes can end up in a message: never read it as markup.
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("ErrorBox"));
    return box;
}

void ErrorBox::Show(const QString& message)
{
    emit Reported(message);
    if (box_ && shown_.message == message) {
        ++shown_.count;
        box_->setText(BoxText(shown_));
        return;
    }
    for (Entry& waiting : queue_) {
        if (waiting.message == message) {
            ++waiting.count;
            return;
        }
    }
    queue_.push_back(Entry{message});
    if (!box_)
        ShowNext();
}

void ErrorBox::ShowNext()
{
    if (queue_.empty())
        return;
    shown_ = queue_.front();
    queue_.pop_front();
    box_ = MakeBox(shown_);
    box_->setAttribute(Qt::WA_DeleteOnClose);
    // Modal for the operator, but shown without a nested loop: ticks and received bytes go on.
    box_->setWindowModality(Qt::ApplicationModal);
    connect(box_, &QMessageBox::finished, this, [this] {
        box_ = nullptr;
        ShowNext();
    });
    box_->show();
    emit BoxShown(box_);
}

void ErrorBox::ShowAndWait(const QString& message)
{
    emit Reported(message);
    QMessageBox* box = MakeBox(Entry{message});
    box->exec();
    delete box;
}

} // namespace olvenor
