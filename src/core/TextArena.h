#pragma once

#include <QString>

#include <string_view>

namespace zephyrola {

// Makes many short strings with few allocations: their characters are written one after another
// into large blocks, and each string shares its block (one reference each), as an implicitly shared
// QString shares its data. A string changed later is copied out of its block first, as any shared
// QString is; a block is freed with the last string that uses it. Every string is NUL-terminated
// in its block, as utf16() requires. Reading a game list makes its names and titles this way.
class TextArena
{
public:
    TextArena() = default;
    TextArena(const TextArena &) = delete;
    TextArena &operator=(const TextArena &) = delete;

    // The same as QString::fromUtf8(utf8).
    QString fromUtf8(std::string_view utf8);

private:
    // The characters of a block: enough for a few hundred names and titles, so that one string kept
    // from a read keeps little else alive.
    static constexpr qsizetype kBlockChars = 8192;

    QString::DataPointer m_block; // holds a reference of its own while strings are written to it
    qsizetype m_used = 0;         // characters written, terminators included
};

} // namespace zephyrola
