#pragma once

#include <QByteArray>
#include <QString>

namespace olvenor {

// The service record's files are regular files. Anything else in the place of one (a FIFO, a
// device, a folder, a socket: left by mistake, or put there) is never opened in a way that waits
// (a FIFO's open would wait for its other end for ever, a device's for its carrier), and is
// refused with a reason that says what it is.

// Why the file system object of the given st_mode cannot be a file of the record, in the words
// the error box shows ("это не обычный файл, а именованный канал (FIFO)"); empty for a regular
// file.
QString NotRegularFileReason(unsigned mode);

struct FileContents {
    bool exists = false;
    QByteArray bytes;
    QString error; // why it could not be read; empty when it could, or does not exist
};

// The whole of the regular file at path, read without waiting for anything but the disk.
FileContents ReadRegularFile(const QString& path);

} // namespace olvenor
