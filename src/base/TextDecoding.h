#pragma once

#include <QByteArray>
#include <QString>

namespace zephyrola {

// Game lists and theme XML come from downloaded media packs. A strict XML reader gives up on a
// whole document at the first invalid UTF-8 byte, so a list with one stray Latin-1 character would
// lose every game. These helpers read such files as Windows-1252 instead.

// True when the bytes are well-formed UTF-8 (a leading byte-order mark is allowed).
bool isValidUtf8(const QByteArray &bytes);

// The text of a file's bytes: UTF-16 when saved that way, UTF-8 when valid (without its byte-order
// mark), else Windows-1252.
QString decodeText(const QByteArray &bytes);

// The bytes as a UTF-8 document: converted from UTF-16 when saved that way (byte-order mark, or "<"
// beside a zero byte), unchanged when already valid UTF-8, else re-encoded from Windows-1252. A
// leading UTF-8 byte-order mark is kept; an XML declaration naming another encoding is rewritten to
// UTF-8 so that an XML reader does not decode the bytes a second time.
QByteArray toUtf8Document(const QByteArray &bytes);

} // namespace zephyrola
