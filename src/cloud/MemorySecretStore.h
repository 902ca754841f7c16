#pragma once

#include "cloud/SecretStore.h"

#include <QHash>

namespace zephyrola {

// Secrets kept in this process only, never written anywhere: for runs that must not touch the
// user's Secret Service (tests, benchmarks). Answers arrive on the next turn of the event loop,
// like the real store's.
class MemorySecretStore final : public SecretStore
{
public:
    void load(const QString &account, QObject *context,
              std::function<void(std::optional<QByteArray>)> done) override;
    void save(const QByteArray &data, const QString &account, QObject *context,
              std::function<void(bool)> done) override;
    void remove(const QString &account) override;

    // Makes every later save fail (the item is removed all the same, as with the real store).
    void setFailSaves(bool fail) { m_failSaves = fail; }
    std::optional<QByteArray> item(const QString &account) const;
    void setItem(const QString &account, const QByteArray &data) { m_items.insert(account, data); }

private:
    QHash<QString, QByteArray> m_items;
    bool m_failSaves = false;
};

} // namespace zephyrola
