/*
 * Keeps the user's preferences in memory: they are loaded from a QSettings store once, in the
 * constructor, and written back key by key as each setter runs. Helpers turn the untyped INI
 * values into sets and booleans, and each preference falls back to a default when its value does
 * not read as expected. Every setter follows the same order: compare with the cached value, update
 * the cache, write and sync the store, then emit the change signal only if the value differed. A
 * repeated assignment therefore still rewrites its key but stays silent.
 */
#include "core/AppSettings.h"

#include "base/SettingsStore.h"

#include <QMetaType>
#include <QVariant>

#include <algorithm>

namespace zephyrola {

namespace {

// The INI store keeps no types: a one-element list reads back as a plain string and booleans as
// "true"/"false". A stored list counts only when every element is a text.
QSet<QString> readTextSet(const QVariant &value)
{
    // An absent key yields an empty set, so every system counts as enabled.
    if (!value.isValid())
        return {};
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        // An empty string gives an empty set rather than a set holding one empty key.
        return text.isEmpty() ? QSet<QString>() : QSet<QString>{text};
    }
    if (value.typeId() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        return QSet<QString>(list.begin(), list.end());
    }
    // A single non-text element discards the whole list: ["NES", 3] reads as no disabled systems
    // at all.
    if (value.typeId() == QMetaType::QVariantList) {
        QSet<QString> set;
        for (const QVariant &element : value.toList()) {
            if (element.typeId() != QMetaType::QString)
                return {};
            set.insert(element.toString());
        }
        return set;
    }
    return {};
}

// A stored boolean, or none when the value does not read as one.
std::optional<bool> readBool(const QVariant &value)
{
    // Only the exact lowercase words count, so "True" or "1" reads as none and the caller's
    // default applies.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == u"true")
            return true;
        if (text == u"false")
            return false;
    }
    return std::nullopt;
}

} // namespace

AppSettings::AppSettings(QObject *parent) : AppSettings(openSettingsStore(), parent) {}

AppSettings::AppSettings(std::unique_ptr<QSettings> store, QObject *parent)
    : QObject(parent), m_store(std::move(store))
{
    // The store is read only here; changes made to it later by other means are not seen until a
    // new instance is made.
    read();
}

AppSettings::~AppSettings() = default;

void AppSettings::read()
{
    m_disabledSystems = readTextSet(m_store->value(disabledKey));
    m_fullScreen = readBool(m_store->value(fullScreenKey)).value_or(false);
    const QString shader = m_store->value(shaderKey).toString();
    // Any value not matched here, including a missing key, selects crtGeom, the same as the
    // member's default.
    if (shader == u"off")
        m_shader = ShaderOption::off;
    else if (shader == u"crtGeomDeluxe")
        m_shader = ShaderOption::crtGeomDeluxe;
    else
        m_shader = ShaderOption::crtGeom;
    const std::optional<bool> showArtless = readBool(m_store->value(showArtlessKey));
    // The key stores the opposite flag, whether artless games are shown. A missing key means hide,
    // and a stored "false" also gives hide = true.
    m_hideGamesWithoutArt = showArtless ? !*showArtless : true;
    const QVariant drive = m_store->value(driveFolderKey);
    // A value of any other type, such as a list, leaves the link empty.
    m_driveFolderLink = drive.typeId() == QMetaType::QString ? drive.toString() : QString();
}

QStringList AppSettings::disabledSystemList() const
{
    // Sorted so that the stored list and the property value keep a fixed order whatever the set's
    // hash order.
    QStringList list(m_disabledSystems.begin(), m_disabledSystems.end());
    std::sort(list.begin(), list.end());
    return list;
}

void AppSettings::writeDisabledSystems()
{
    m_store->setValue(disabledKey, disabledSystemList());
    m_store->sync();
}

void AppSettings::setDisabledSystems(const QSet<QString> &keys)
{
    // Measured before the assignment; the store is written even when nothing changed.
    const bool changed = keys != m_disabledSystems;
    m_disabledSystems = keys;
    writeDisabledSystems();
    if (changed)
        emit disabledSystemsChanged();
}

void AppSettings::setDisabledSystemList(const QStringList &keys)
{
    setDisabledSystems(QSet<QString>(keys.begin(), keys.end()));
}

void AppSettings::setSystem(const QString &key, bool enabled)
{
    // Works on a copy so that setDisabledSystems can compare the old set with the new one and
    // signal only on a real change.
    QSet<QString> keys = m_disabledSystems;
    if (enabled)
        keys.remove(key);
    else
        keys.insert(key);
    setDisabledSystems(keys);
}

void AppSettings::setFullScreen(bool value)
{
    const bool changed = value != m_fullScreen;
    m_fullScreen = value;
    m_store->setValue(fullScreenKey, value);
    m_store->sync();
    if (changed)
        emit fullScreenChanged();
}

void AppSettings::setShader(ShaderOption value)
{
    const bool changed = value != m_shader;
    m_shader = value;
    m_store->setValue(shaderKey, rawValue(value));
    m_store->sync();
    if (changed)
        emit shaderChanged();
}

void AppSettings::setShaderRawValue(const QString &raw)
{
    // An unknown raw value writes nothing and emits no signal.
    if (const std::optional<ShaderOption> option = shaderOptionFromRawValue(raw))
        setShader(*option);
}

void AppSettings::setHideGamesWithoutArt(bool value)
{
    const bool changed = value != m_hideGamesWithoutArt;
    m_hideGamesWithoutArt = value;
    // Written inverted, to match the meaning read() expects from this key.
    m_store->setValue(showArtlessKey, !value);
    m_store->sync();
    if (changed)
        emit hideGamesWithoutArtChanged();
}

void AppSettings::setDriveFolderLink(const QString &value)
{
    const bool changed = value != m_driveFolderLink;
    m_driveFolderLink = value;
    m_store->setValue(driveFolderKey, value);
    m_store->sync();
    if (changed)
        emit driveFolderLinkChanged();
}

} // namespace zephyrola
