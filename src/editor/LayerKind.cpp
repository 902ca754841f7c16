/*
 * Maps each layer kind to its display title, key, canonical file name and theme element key, and
 * parses a key back to a kind. Only artwork layers carry their number into title, key and file
 * name. baseName is derived from canonicalFileName, so the two agree for every kind.
 */
#include "editor/LayerKind.h"

namespace zephyrola {

QString LayerKind::title() const
{
    switch (kind) {
    case artwork:
        return QStringLiteral("Artwork ") + QString::number(n);
    case background:
        return QStringLiteral("Background");
    case video:
        return QStringLiteral("Video Window");
    case overlay:
        return QStringLiteral("Video Bezel (Video.png)");
    case particle:
        return QStringLiteral("Particle");
    }
    // Reached only for a Kind value outside the enum, giving an empty title.
    return {};
}

QString LayerKind::key() const
{
    switch (kind) {
    case artwork:
        return QStringLiteral("artwork") + QString::number(n);
    case background:
        return QStringLiteral("background");
    case video:
        return QStringLiteral("video");
    case overlay:
        return QStringLiteral("overlay");
    case particle:
        return QStringLiteral("particle");
    }
    return {};
}

std::optional<LayerKind> LayerKind::fromKey(const QString &key)
{
    if (key == u"background")
        return of(background);
    if (key == u"video")
        return of(video);
    if (key == u"overlay")
        return of(overlay);
    if (key == u"particle")
        return of(particle);
    if (!key.startsWith(u"artwork"))
        return std::nullopt;
    // 7 is the length of "artwork"; e.g. "artwork12" leaves "12".
    const QStringView rest = QStringView(key).mid(7);
    // Digits with an optional sign only: no blanks, no base prefix, within 64 bits.
    if (rest.isEmpty())
        return std::nullopt;
    // One leading sign is allowed; a lone sign, as in "artwork-", has no digits and is refused.
    const qsizetype digitsFrom = (rest.front() == u'+' || rest.front() == u'-') ? 1 : 0;
    if (digitsFrom == rest.size())
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < rest.size(); ++i) {
        if (rest.at(i) < u'0' || rest.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Digits alone can still exceed the qint64 range; toLongLong then fails and the key is
    // refused.
    const qint64 number = rest.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return artworkLayer(number);
}

QString LayerKind::canonicalFileName() const
{
    switch (kind) {
    case artwork:
        return QStringLiteral("Artwork") + QString::number(n) + QStringLiteral(".png");
    case background:
        return QStringLiteral("Background.png");
    case video:
        return {};
    case overlay:
        return QStringLiteral("Video.png");
    case particle:
        return QStringLiteral("Particle.png");
    }
    return {};
}

QString LayerKind::baseName() const
{
    QString name = canonicalFileName();
    // Drops the four characters of ".png"; for the video window the name is empty and stays empty.
    name.chop(4);
    return name.toLower();
}

QString LayerKind::elementKey() const
{
    switch (kind) {
    case artwork:
        return QStringLiteral("artwork") + QString::number(n);
    case video:
    case overlay:
        return QStringLiteral("video");
    case background:
    case particle:
        return {};
    }
    return {};
}

} // namespace zephyrola
