#include "core/TextArena.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zephyrola {

namespace {

// Widens ASCII bytes to UTF-16; false (with out partly written) at the first byte that is not
// ASCII.
bool widenAscii(const char *bytes, qsizetype size, char16_t *out)
{
    qsizetype at = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; at + 16 <= size; at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        if (_mm_movemask_epi8(chunk))
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), _mm_unpacklo_epi8(chunk, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at + 8), _mm_unpackhi_epi8(chunk, zero));
    }
#endif
    for (; at < size; ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= 0x80)
            return false;
        out[at] = char16_t(byte);
    }
    return true;
}

} // namespace

QString TextArena::fromUtf8(std::string_view utf8)
{
    const auto size = qsizetype(utf8.size());
    if (size == 0)
        return QString::fromUtf8(utf8.data(), size);
    // Needs room for the characters and a terminator; ASCII needs one unit a byte.
    if (!m_block.d_ptr() || m_block.constAllocatedCapacity() - m_used < size + 1) {
        const qsizetype capacity = std::max(kBlockChars, size + 1);
        m_block = QString::DataPointer(QTypedArrayData<char16_t>::allocate(capacity));
        Q_CHECK_PTR(m_block.data());
        m_used = 0;
    }
    char16_t *out = m_block.data() + m_used;
    if (!widenAscii(utf8.data(), size, out))
        return QString::fromUtf8(utf8.data(), size); // rare in lists: a string of its own
    out[size] = u'\0';
    m_used += size + 1;
    QString::DataPointer text(m_block); // a reference to the block
    text.setBegin(out);
    text.size = size;
    return QString(std::move(text));
}

} // namespace zephyrola
