#pragma once

#include "cloud/SecretStore.h"

namespace zephyrola {

// The Secret Service (gnome-keyring, KWallet's bridge and the like) through QtKeychain. Never falls
// back to a file in clear: without a Secret Service, loads find nothing and saves fail.
class Keychain final : public SecretStore
{
public:
    static inline const QString service = QStringLiteral("com.zephyrola.Zephyrola");

    void load(const QString &account, QObject *context,
              std::function<void(std::optional<QByteArray>)> done) override;
    void save(const QByteArray &data, const QString &account, QObject *context,
              std::function<void(bool)> done) override;
    void remove(const QString &account) override;
};

} // namespace zephyrola
