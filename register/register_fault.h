#pragma once

#include <QString>

namespace olvenor {

// Why the register did not do what was asked: the file's path and the reason, in Russian.
struct RegisterFault {
    enum class Kind {
        Busy,        // another program holds the register longer than the wait
        Full,        // the disk (or the file's limit) is full
        ReadOnly,    // the folder or the file cannot be written
        NotRegister, // the file is no database, or another program's
        Newer,       // written by a newer version that this one cannot read
        Damaged,     // a database whose pages do not check out
        Refused,     // what was asked is not taken (a field's text, a taken address)
        Failed,      // anything else the database says
    };
    Kind kind = Kind::Failed;
    QString path;
    QString reason;
};

// One line for the error box or stderr: "Реестр датчиков /…/register.sqlite: причина".
QString FaultText(const RegisterFault& fault);

} // namespace olvenor
