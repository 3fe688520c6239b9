/*
 * Words the questions put to the operator before a risky command and shows them without blocking.
 * The two text functions only build strings; AskBeforeCommand puts such a text in a box and
 * returns, and the choice arrives later through the callback, which alone carries the command on.
 */
#include "app/window/command_guards.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace olvenor {
namespace {

// 1 датчик, 2 датчика, 5 датчиков.
QString Detectors(int count)
{
    const int tens = count % 100;
    const int last = count % 10;
    const char* word = "датчиков";
    // 11 to 14 keep the default form whatever their last digit: 12 gives "датчиков", while 22
    // gives "датчика" and 21 "датчик".
    if (tens < 11 || tens > 14) {
        if (last == 1)
            word = "датчик";
        else if (last >= 2 && last <= 4)
            word = "датчика";
    }
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(word));
}

} // namespace

QString BroadcastQuestionText(const QString& line, const QList<int>& seen,
                              const QString& newAddress)
{
    QStringList addresses;
    for (const int address : seen)
        addresses << QString::number(address);
    return QStringLiteral("На линии %1 за этот сеанс ответили %2 (адреса %3).\n"
                          "«Изменение сетевого адреса» передаётся по адресу 0, и его выполняют "
                          "все датчики линии: все %4 получат адрес %5 и станут неразличимы.\n"
                          "Чтобы сменить адрес одному датчику, оставьте на линии только его.")
        .arg(line, Detectors(int(seen.size())), addresses.join(QStringLiteral(", ")))
        .arg(int(seen.size()))
        .arg(newAddress);
}

QString UnsettledCorrectionText(const QString& correction, const QString& verdict)
{
    // The verdict opens the text as its own sentence; the correction's name falls mid-sentence,
    // hence the lower case.
    return QStringLiteral("%1.\n"
                          "Показание не установилось: %2 сейчас запишет в датчик и его ошибку. "
                          "Подождите, пока в строке состояния не появится «Показание "
                          "установилось», или выполните её сейчас.")
        .arg(verdict, correction.toLower());
}

void AskBeforeCommand(QWidget* owner, const QString& name, const QString& text, const QString& go,
                      const QString& wait, std::function<void(bool go)> answered)
{
    auto* box = new QMessageBox(QMessageBox::Question, owner->windowTitle(), text,
                                QMessageBox::NoButton, owner);
    box->setObjectName(name);
    // Names and readings put into the text are shown literally, never taken for markup.
    box->setTextFormat(Qt::PlainText);
    QPushButton* goButton = box->addButton(go, QMessageBox::AcceptRole);
    goButton->setObjectName(QStringLiteral("GoButton"));
    QPushButton* waitButton = box->addButton(wait, QMessageBox::RejectRole);
    waitButton->setObjectName(QStringLiteral("WaitButton"));
    // Waiting is what a stray Enter chooses.
    box->setDefaultButton(waitButton);
    box->setEscapeButton(waitButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The box is still alive when finished arrives, so its clicked button can be read; finished's
    // own code is not used, as it does not plainly name an added button.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, goButton, answered = std::move(answered)] {
                         answered(box->clickedButton() == goButton);
                     });
    // Returns before any answer, so whatever the callback captures must still be valid when the
    // box closes.
    box->open();
}

} // namespace olvenor
