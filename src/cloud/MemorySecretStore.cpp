/*
 * Keeps secrets in an in-process hash and reports them through zero-delay timers, so callers see
 * answers arrive later, as with the keychain. Failing saves can be forced through m_failSaves.
 */
#include "cloud/MemorySecretStore.h"

#include <QTimer>

namespace zephyrola {

void MemorySecretStore::load(const QString &account, QObject *context,
                             std::function<void(std::optional<QByteArray>)> done)
{
    const std::optional<QByteArray> found = item(account);
    // The value is read now, so a save made before the timer fires does not change what this load
    // reports.
    QTimer::singleShot(0, context, [done = std::move(done), found] { done(found); });
}

void MemorySecretStore::save(const QByteArray &data, const QString &account, QObject *context,
                             std::function<void(bool)> done)
{
    // The old item is removed first, so a forced failure leaves no item at all.
    m_items.remove(account);
    if (!m_failSaves)
        m_items.insert(account, data);
    const bool saved = !m_failSaves;
    QTimer::singleShot(0, context, [done = std::move(done), saved] { done(saved); });
}

void MemorySecretStore::remove(const QString &account)
{
    m_items.remove(account);
}

std::optional<QByteArray> MemorySecretStore::item(const QString &account) const
{
    const auto it = m_items.constFind(account);
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace zephyrola
