#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace zephyrola {

// What one HTTP exchange brought back. An answer with any status (429 and 503 included) is an
// answer; transportError is set only when none arrived whole (no connection, time-out, cut short).
struct HttpAnswer
{
    // The HTTP status of the final answer; 0 when there is none.
    int status = 0;
    QString transportError;
    // A 200 body kept in memory, or the first bytes (at most the error cap) of any other body.
    QByteArray body;
    // The raw "Retry-After" header of the final answer.
    QByteArray retryAfter;
    // Bytes of a 200 body written to the sink, when one was given.
    qint64 sinkBytes = 0;
    // The body ran past the sink's limit and the exchange was stopped there (transportError set).
    bool sinkOverLimit = false;
    // The address that gave the final answer, after any redirects followed.
    QUrl url;

    bool arrived() const { return transportError.isEmpty(); }
};

} // namespace zephyrola
