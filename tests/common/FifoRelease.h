#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola::test {

// A FIFO at `path` for a reader that must refuse it. Should the reader block on it instead, a
// writer opens and closes it after a minute, so the reader goes on, reading nothing, and the test
// fails on what it checks rather than hanging.
class FifoRelease
{
public:
    explicit FifoRelease(const QString &path)
        : m_made(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0),
          m_thread([this, encoded = QFile::encodeName(path)] {
              std::unique_lock lock(m_mutex);
              if (m_finished.wait_for(lock, std::chrono::minutes(1), [this] { return m_done; }))
                  return;
              const int fd = ::open(encoded.constData(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    ~FifoRelease()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_all();
        m_thread.join();
    }
    FifoRelease(const FifoRelease &) = delete;
    FifoRelease &operator=(const FifoRelease &) = delete;

    bool made() const { return m_made; }

private:
    bool m_made;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace zephyrola::test
