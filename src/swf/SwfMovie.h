#pragma once

#include "swf/SwfBudget.h"
#include "swf/SwfShape.h"
#include "swf/SwfTimeline.h"

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <set>
#include <unordered_map>

namespace zephyrola {

class SwfReader;

// An SWF file read into its character dictionary (shapes, bitmaps, sprites) and its main
// timeline. Text, sound, buttons, morph shapes and scripts are skipped.
class SwfMovie
{
public:
    // Reads an uncompressed (FWS) or zlib-compressed (CWS) file; throws SwfError on anything
    // malformed, truncated, over a limit, or when its processor time runs out.
    static SwfMovie read(const QByteArray &file, const SwfBudget &budget);

    int version() const { return m_version; }
    QRect stage() const { return m_stage; } // twips
    QSize pixelSize() const;
    const SwfTimeline &timeline() const { return m_timeline; }

    const SwfShape *shape(int id) const;
    const SwfTimeline *sprite(int id) const;
    // The bitmap decoded on first use (premultiplied ARGB); null when `id` is no bitmap. Throws
    // SwfError when its data is bad or the pictures decoded so far exceed the limit.
    QImage bitmap(int id) const;
    // Decodes every bitmap the shapes `shapes` fill with, several at a time, ahead of drawing;
    // failures are kept and reported by bitmap() when the picture is drawn. Throws SwfError,
    // before decoding any, when the sizes their headers claim add up to more pixels than the
    // limit.
    void decodeBitmaps(const SwfBudget &budget, const std::set<int> &shapes) const;

private:
    struct BitmapTag
    {
        int code = 0;
        QByteArrayView body; // inside m_body
    };

    void readTags(SwfReader &reader, SwfTimeline &timeline, bool inSprite, const SwfBudget &budget);
    bool isDefined(int id) const;

    QByteArray m_body; // the decompressed file after its header; never changed once read
    int m_version = 0;
    QRect m_stage;
    SwfTimeline m_timeline;
    std::unordered_map<int, SwfShape> m_shapes;
    std::unordered_map<int, SwfTimeline> m_sprites;
    std::unordered_map<int, BitmapTag> m_bitmapTags;
    QByteArray m_jpegTables;
    int m_tags = 0;
    qint64 m_edgeBudget = 0;
    mutable std::unordered_map<int, QImage> m_bitmaps;
    mutable std::unordered_map<int, QString> m_bitmapErrors;
    mutable qint64 m_decodedPixels = 0;
};

} // namespace zephyrola
