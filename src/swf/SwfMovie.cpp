/*
 * Parses an SWF file into its stage rectangle, a main timeline of frames made of place and remove
 * commands, and per-id tables of shapes, sprite timelines and still-encoded bitmap tag bodies.
 * read() checks the header, inflates a CWS body and hands it to readTags(), which also reads each
 * sprite's tags. Bitmaps are decoded on demand by bitmap(), or ahead of time by decodeBitmaps().
 * Both share the mutable image and error caches and one decoded-pixel count held against
 * SwfLimits. The budget is polled while reading tags and between bitmap decodes.
 */
#include "swf/SwfMovie.h"

#include "swf/SwfBitmapDecoder.h"
#include "swf/SwfError.h"
#include "swf/SwfInflate.h"
#include "swf/SwfLimits.h"
#include "swf/SwfReader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace zephyrola {

namespace {

// Tag codes as they appear in the upper ten bits of each tag header.
enum Tag
{
    End = 0,
    ShowFrame = 1,
    DefineShape = 2,
    PlaceObject = 4,
    RemoveObject = 5,
    DefineBits = 6,
    JPEGTables = 8,
    DefineBitsLossless = 20,
    DefineBitsJPEG2 = 21,
    DefineShape2 = 22,
    PlaceObject2 = 26,
    RemoveObject2 = 28,
    DefineShape3 = 32,
    DefineBitsJPEG3 = 35,
    DefineBitsLossless2 = 36,
    DefineSprite = 39,
    PlaceObject3 = 70,
    DefineShape4 = 83,
    DefineBitsJPEG4 = 90,
};

// Skips a PlaceObject3 filter list; the filters themselves are not drawn.
void skipFilters(SwfReader &reader)
{
    // Each filter type has a fixed byte size after its type byte. Skipping exactly that keeps
    // later fields aligned.
    const int count = reader.u8();
    for (int i = 0; i < count; ++i) {
        switch (reader.u8()) {
        case 0: // drop shadow
            reader.skip(23);
            break;
        case 1: // blur
            reader.skip(9);
            break;
        case 2: // glow
            reader.skip(15);
            break;
        case 3: // bevel
            reader.skip(27);
            break;
        case 4: // gradient glow
        case 7: // gradient bevel
            // A count byte, then five bytes per entry and 19 more.
            reader.skip(qsizetype(reader.u8()) * 5 + 19);
            break;
        case 5: { // convolution
            const int x = reader.u8();
            const int y = reader.u8();
            // Two size bytes, eight bytes, four bytes per matrix cell, then five more.
            reader.skip(8 + qsizetype(x) * y * 4 + 5);
            break;
        }
        case 6: // colour matrix
            reader.skip(80);
            break;
        default:
            throw SwfError("unknown filter");
        }
    }
}

SwfPlaceCommand readPlace(SwfReader &reader, int code)
{
    SwfPlaceCommand command;
    // PlaceObject has no flags. It always names a character and a matrix, and its colour transform
    // is present only when bytes remain.
    if (code == PlaceObject) {
        command.characterId = reader.u16();
        command.depth = reader.u16();
        command.matrix = reader.matrix();
        if (!reader.atEnd())
            command.colorTransform = reader.colorTransform(false);
        return command;
    }
    // PlaceObject2 and 3 start with a flag byte. PlaceObject3 adds a second one, and each set bit
    // means one optional field follows, in order.
    const int flags = reader.u8();
    const int flags3 = code == PlaceObject3 ? reader.u8() : 0;
    command.depth = reader.u16();
    command.move = flags & 0x01;
    // The class name is skipped only to reach the fields after it.
    if (code == PlaceObject3 && ((flags3 & 0x08) || ((flags3 & 0x10) && (flags & 0x02))))
        reader.string(); // class name
    if (flags & 0x02)
        command.characterId = reader.u16();
    if (flags & 0x04)
        command.matrix = reader.matrix();
    if (flags & 0x08)
        command.colorTransform = reader.colorTransform(true);
    if (flags & 0x10)
        reader.u16(); // ratio: morph shapes are not drawn
    if (flags & 0x20)
        reader.string(); // instance name
    if (flags & 0x40)
        command.clipDepth = reader.u16();
    if (code == PlaceObject3 && (flags3 & 0x20)) {
        // Visibility comes after filters, blend mode and caching; when those cannot be read the
        // object stays visible rather than failing the movie.
        try {
            if (flags3 & 0x01)
                skipFilters(reader);
            if (flags3 & 0x02)
                reader.u8();
            if (flags3 & 0x04)
                reader.u8();
            command.visible = reader.u8() != 0;
        } catch (const SwfError &) {
        }
    }
    return command;
}

} // namespace

QSize SwfMovie::pixelSize() const
{
    // Twips to pixels at 20 per pixel. QRect's right and bottom are inclusive, hence the +1.
    // Example: left 0, right 15999 gives 16000/20 = 800 pixels.
    return QSize(int(std::lround((qint64(m_stage.right()) + 1 - m_stage.left()) / 20.0)),
                 int(std::lround((qint64(m_stage.bottom()) + 1 - m_stage.top()) / 20.0)));
}

SwfMovie SwfMovie::read(const QByteArray &file, const SwfBudget &budget)
{
    // The 8-byte header holds a 3-byte signature, a version byte and a 4-byte length.
    if (file.size() < 8)
        throw SwfError("not an SWF file (too short)");
    const QByteArray signature = file.left(3);
    if (signature == "ZWS")
        throw SwfError("LZMA-compressed (ZWS) movies are not supported");
    if (signature != "FWS" && signature != "CWS")
        throw SwfError("not an SWF file");
    SwfMovie movie;
    movie.m_version = quint8(file[3]);
    SwfReader header(QByteArrayView(file).sliced(4, 4));
    const qint64 declared = header.u32();
    // The declared length includes the 8-byte header and must leave at least five body bytes.
    if (declared < 8 + 5 || declared > SwfLimits::maxMovieBytes)
        throw SwfError("declared file length out of range");
    if (signature == "FWS") {
        if (file.size() < declared)
            throw SwfError("truncated file");
        movie.m_body = file.mid(8, declared - 8);
    } else {
        // The compressed body may not inflate beyond the declared length, otherwise inflate()
        // throws.
        movie.m_body = SwfInflate::inflate(QByteArrayView(file).sliced(8), declared - 8);
    }
    SwfReader reader(movie.m_body);
    movie.m_stage = reader.rect();
    const QSize size = movie.pixelSize();
    if (size.width() <= 0 || size.height() <= 0)
        throw SwfError("empty stage");
    if (size.width() > SwfLimits::maxStageSide || size.height() > SwfLimits::maxStageSide ||
        qint64(size.width()) * size.height() > SwfLimits::maxStagePixels)
        throw SwfError("stage larger than the limit");
    // The frame rate and the declared frame count: the timeline's own frames are what is drawn.
    reader.u16();
    reader.u16();
    // One edge allowance is handed to every shape read in the movie, sprites included.
    movie.m_edgeBudget = SwfLimits::maxEdges;
    movie.readTags(reader, movie.m_timeline, false, budget);
    // A movie with tags but no frame still gets one empty frame to draw.
    if (movie.m_timeline.frames.empty())
        movie.m_timeline.frames.emplace_back();
    return movie;
}

bool SwfMovie::isDefined(int id) const
{
    return m_shapes.count(id) || m_sprites.count(id) || m_bitmapTags.count(id);
}

void SwfMovie::readTags(SwfReader &reader, SwfTimeline &timeline, bool inSprite,
                        const SwfBudget &budget)
{
    std::vector<SwfPlaceCommand> frame;
    bool ended = false;
    while (!reader.atEnd()) {
        // m_tags is a member, so tags inside sprites count toward the same limit.
        if (++m_tags > SwfLimits::maxTags)
            throw SwfError("too many tags");
        // The clock is read only every 256 tags to keep the check cheap.
        if ((m_tags & 255) == 0 && budget.hasExpired())
            throw SwfError("processor time limit reached while reading");
        const int codeAndLength = reader.u16();
        const int code = codeAndLength >> 6;
        // The low six bits hold the length, and 0x3F means a 32-bit length follows. Example:
        // 0x0040 is code 1 with length 0.
        qsizetype length = codeAndLength & 0x3F;
        if (length == 0x3F)
            length = qsizetype(reader.u32());
        if (length > reader.remaining())
            throw SwfError("truncated tag");
        // The tag's bytes are taken whole before parsing, so fields a case leaves unread cannot
        // shift the next tag.
        SwfReader tag(reader.bytes(length));
        // End stops this timeline; any tags after it are not read.
        if (code == End) {
            ended = true;
            break;
        }
        switch (code) {
        case ShowFrame:
            // A frame holds the changes since the previous ShowFrame.
            timeline.frames.push_back(std::move(frame));
            frame.clear();
            break;
        case PlaceObject:
        case PlaceObject2:
        case PlaceObject3: {
            SwfPlaceCommand command = readPlace(tag, code);
            // A character not defined before its placement is never drawn; this also keeps
            // sprites from containing themselves.
            if (command.characterId >= 0 && !isDefined(command.characterId)) {
                // A new placement of an unknown character is dropped. A move keeps its matrix and
                // colour changes but with no character.
                if (!command.move)
                    break;
                command.characterId = -1;
            }
            frame.push_back(command);
            break;
        }
        case RemoveObject:
        case RemoveObject2: {
            SwfPlaceCommand command;
            command.remove = true;
            if (code == RemoveObject)
                tag.u16();
            command.depth = tag.u16();
            frame.push_back(command);
            break;
        }
        default:
            // Inside a sprite DefineSprite also lands here, so sprite reading recurses at most one
            // level.
            if (inSprite)
                break; // definitions belong to the main timeline
            switch (code) {
            case DefineShape:
            case DefineShape2:
            case DefineShape3:
            case DefineShape4: {
                const int id = tag.u16();
                const int version = code == DefineShape    ? 1
                                    : code == DefineShape2 ? 2
                                    : code == DefineShape3 ? 3
                                                           : 4;
                SwfShape shape = SwfShape::read(tag, version, m_edgeBudget);
                // The shape is read even when the id is taken, so its edges still count. The first
                // definition wins.
                if (!isDefined(id))
                    m_shapes.emplace(id, std::move(shape));
                break;
            }
            case JPEGTables:
                // Only the first JPEGTables tag is kept.
                if (m_jpegTables.isEmpty())
                    m_jpegTables = tag.rest().toByteArray();
                break;
            case DefineBits:
            case DefineBitsLossless:
            case DefineBitsJPEG2:
            case DefineBitsJPEG3:
            case DefineBitsLossless2:
            case DefineBitsJPEG4: {
                const int id = tag.u16();
                if (!isDefined(id))
                    m_bitmapTags.emplace(id, BitmapTag{code, tag.rest()});
                break;
            }
            case DefineSprite: {
                const int id = tag.u16();
                tag.u16(); // frame count: the frames are counted as they come
                SwfTimeline sprite;
                readTags(tag, sprite, true, budget);
                if (sprite.frames.empty())
                    sprite.frames.emplace_back();
                if (!isDefined(id))
                    m_sprites.emplace(id, std::move(sprite));
                break;
            }
            default:
                break;
            }
        }
    }
    // Changes after the last shown frame still count when a timeline ends without showing them.
    if (!frame.empty())
        timeline.frames.push_back(std::move(frame));
    // Only a main timeline with no End tag and no frame at all is refused.
    if (!ended && !inSprite && timeline.frames.empty())
        throw SwfError("no End tag and nothing to show");
}

const SwfShape *SwfMovie::shape(int id) const
{
    const auto found = m_shapes.find(id);
    return found == m_shapes.end() ? nullptr : &found->second;
}

const SwfTimeline *SwfMovie::sprite(int id) const
{
    const auto found = m_sprites.find(id);
    return found == m_sprites.end() ? nullptr : &found->second;
}

QImage SwfMovie::bitmap(int id) const
{
    // Cached images and recorded failures are served first, so each id is decoded at most once.
    if (const auto cached = m_bitmaps.find(id); cached != m_bitmaps.end())
        return cached->second;
    if (const auto failed = m_bitmapErrors.find(id); failed != m_bitmapErrors.end())
        throw SwfError(failed->second.toStdString());
    const auto tag = m_bitmapTags.find(id);
    // An id with no bitmap tag gives a null image.
    if (tag == m_bitmapTags.end())
        return QImage();
    QImage image = SwfBitmapDecoder::decode(tag->second.code, tag->second.body, m_jpegTables);
    m_decodedPixels += qint64(image.width()) * image.height();
    if (m_decodedPixels > SwfLimits::maxDecodedPixels)
        throw SwfError("decoded bitmaps exceed the limit");
    m_bitmaps.emplace(id, image);
    return image;
}

void SwfMovie::decodeBitmaps(const SwfBudget &budget, const std::set<int> &shapes) const
{
    std::set<int> used;
    // Notes bitmap fills that have a tag and are not yet decoded, including fills used by line
    // styles.
    const auto note = [&](const SwfFillStyle &fill) {
        if (fill.kind == SwfFillStyle::Kind::Bitmap && m_bitmapTags.count(fill.bitmapId) &&
            !m_bitmaps.count(fill.bitmapId))
            used.insert(fill.bitmapId);
    };
    for (const int id : shapes) {
        const auto found = m_shapes.find(id);
        if (found == m_shapes.end())
            continue;
        for (const SwfShape::Group &group : found->second.groups) {
            for (const SwfFillStyle &fill : group.fills)
                note(fill);
            for (const SwfLineStyle &line : group.lines) {
                if (line.fill)
                    note(*line.fill);
            }
        }
    }
    // What the headers claim counts before anything is decoded, so a small file cannot make the
    // decoders allocate pictures far beyond the limit.
    std::vector<int> ids;
    // The claimed sum starts from pixels already decoded, and the limit is checked after each
    // header.
    qint64 claimed = m_decodedPixels;
    for (const int id : used) {
        const BitmapTag &tag = m_bitmapTags.at(id);
        try {
            const QSize size = SwfBitmapDecoder::claimedSize(tag.code, tag.body, m_jpegTables);
            claimed += qint64(qMax(0, size.width())) * qMax(0, size.height());
            ids.push_back(id);
        } catch (const SwfError &e) {
            // A header that cannot be read marks only that bitmap as failed. bitmap() rethrows the
            // message later.
            m_bitmapErrors.emplace(id, QString::fromUtf8(e.what()));
        }
        if (claimed > SwfLimits::maxDecodedPixels)
            throw SwfError("bitmaps claim more pixels than the limit");
    }
    std::atomic<size_t> next{0};
    std::mutex mutex;
    const auto work = [&] {
        // The atomic counter hands each index to exactly one worker. Once the budget expires, the
        // remaining ids get neither image nor error, so bitmap() decodes them later on demand.
        for (size_t i = next++; i < ids.size() && !budget.hasExpired(); i = next++) {
            const BitmapTag &tag = m_bitmapTags.at(ids[i]);
            QImage image;
            QString error;
            try {
                image = SwfBitmapDecoder::decode(tag.code, tag.body, m_jpegTables);
            } catch (const SwfError &e) {
                error = QString::fromUtf8(e.what());
            } catch (...) {
                error = QStringLiteral("out of memory for a bitmap");
            }
            // The lock serialises the pixel count and both caches, which workers and the calling
            // thread all update.
            const std::lock_guard lock(mutex);
            if (error.isEmpty()) {
                m_decodedPixels += qint64(image.width()) * image.height();
                if (m_decodedPixels > SwfLimits::maxDecodedPixels)
                    error = QStringLiteral("decoded bitmaps exceed the limit");
            }
            if (error.isEmpty())
                m_bitmaps.emplace(ids[i], std::move(image));
            else
                m_bitmapErrors.emplace(ids[i], error);
        }
    };
    // At most one worker per bitmap, per hardware thread (at least one if the count is unknown),
    // and four in total.
    const size_t workers =
        std::min<size_t>({ids.size(), std::max(1u, std::thread::hardware_concurrency()), 4});
    if (workers == 0)
        return;
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) {
        // Near the address-space limit a thread may not start; the others share its work.
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    // The calling thread works too, so all bitmaps are decoded even when no extra thread could be
    // started.
    work();
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace zephyrola
