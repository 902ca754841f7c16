/*
 * Keeps secrets in the system Secret Service through QtKeychain, one job per operation, keyed by
 * account under the fixed service name. Every job refuses the insecure fallback. Results are
 * reported through a connection to context, so they arrive on context's thread and are dropped if
 * context is gone.
 */
#include "cloud/Keychain.h"

#include <qt6keychain/keychain.h>

#include <QPointer>

namespace zephyrola {

void Keychain::load(const QString &account, QObject *context,
                    std::function<void(std::optional<QByteArray>)> done)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [done = std::move(done)](QKeychain::Job *finished) {
                         const auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
                         // A missing item and a keychain failure both give nullopt.
                         if (read->error() != QKeychain::NoError)
                             done(std::nullopt);
                         else
                             done(read->binaryData());
                     });
    job->start();
}

void Keychain::save(const QByteArray &data, const QString &account, QObject *context,
                    std::function<void(bool)> done)
{
    // Replace by delete-then-write: a failed write leaves no stale token of an earlier sign-in.
    remove(account);
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setInsecureFallback(false);
    job->setBinaryData(data);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [done = std::move(done)](QKeychain::Job *finished) {
                         // Only the write job's result counts toward true.
                         done(finished->error() == QKeychain::NoError);
                     });
    job->start();
}

void Keychain::remove(const QString &account)
{
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    job->setInsecureFallback(false);
    job->start();
}

} // namespace zephyrola
