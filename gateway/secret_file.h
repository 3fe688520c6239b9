#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace olvenor::gateway {

// A file that holds a secret (the broker's password, a TLS key) is taken only when it is a
// regular file of this program's user that neither its group nor others may read or write:
// anything else could have been read, or put there, by someone else. Returns why not, naming the
// path, never the content; nothing when it is fit.
std::optional<QString> SecretFileProblem(const QString& path);

struct SecretReading {
    std::optional<QByteArray> secret;
    QString error; // when secret is empty
};

// The password in the file: its first line (a closing newline is not part of it), once the file
// is fit; at most 4 KiB, not empty.
SecretReading ReadPasswordFile(const QString& path);

} // namespace olvenor::gateway
