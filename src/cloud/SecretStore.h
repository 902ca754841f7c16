#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zephyrola {

// Secret items filed by account under one fixed service name. The answers arrive later on
// context's thread (the Secret Service is asked over D-Bus); operations run in the order asked.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // The item's bytes, or nothing: no item and every failure look the same.
    virtual void load(const QString &account, QObject *context,
                      std::function<void(std::optional<QByteArray>)> done) = 0;
    // Removes the item, then stores the bytes; true when the item now holds exactly them.
    virtual void save(const QByteArray &data, const QString &account, QObject *context,
                      std::function<void(bool)> done) = 0;
    // Removes the item; failures are ignored.
    virtual void remove(const QString &account) = 0;
};

} // namespace zephyrola
