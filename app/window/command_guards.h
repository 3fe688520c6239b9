#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace olvenor {

// The questions asked before a command whose effect the operator may not mean: the address
// assignment, which goes to address 0 and so to every detector on the line, when more than one
// has answered there; a correction on a reading that has not settled, which writes the reading's
// error into the detector.

// "На линии COM1 (/dev/ttyUSB0) ответили 3 датчика (адреса 3, 17, 64)…"
QString BroadcastQuestionText(const QString& line, const QList<int>& seen,
                              const QString& newAddress);

// correction: "Корректировка нуля" or "Корректировка чувствительности"; verdict as the status
// bar shows it ("Показание меняется: +0,35 за 20 с").
QString UnsettledCorrectionText(const QString& correction, const QString& verdict);

// Asks in a box over owner, modal for that window only and without a nested loop, so that the
// exchange goes on meanwhile; answered(true) when the operator chose go, answered(false) for
// wait, closing the box or Esc. The box's object name is name.
void AskBeforeCommand(QWidget* owner, const QString& name, const QString& text, const QString& go,
                      const QString& wait, std::function<void(bool go)> answered);

} // namespace olvenor
