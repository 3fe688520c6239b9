#pragma once

#include <QPlainTextEdit>

#include <functional>

namespace olvenor {

// The operator log: plain text that wraps at its width, with no scroll bars, editable by the
// operator. The program only ever adds lines at the end; it never clears or shortens it.
class OperatorLog : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit OperatorLog(QWidget* parent = nullptr);

    // Puts the line after the last one (on a new line when the last line holds text), moves the
    // caret behind it and scrolls it into view. Cost does not grow with the log's length.
    void AppendLog(const QString& line);

    // Called with each line before it is shown (the journal keeps it first).
    void SetBeforeShown(std::function<void(const QString& line)> call)
    {
        beforeShown_ = std::move(call);
    }

private:
    std::function<void(const QString& line)> beforeShown_;
};

} // namespace olvenor
