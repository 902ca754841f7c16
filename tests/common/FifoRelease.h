#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola::test {

// A FIFO at `path` for a reader that must refuse it. Should the reader block on it instead, a
// writer opens it after a minute, writes `content` (at most a pipe's buffer) and closes it, so the
// reader goes on with that content as if it were a file, and the test fails on what it checks
// rather than hanging.
class FifoRelease
{
public:
    explicit FifoRelease(const QString &path, const QByteArray &content = {})
        : m_made(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0),
          m_thread([this, encoded = QFile::encodeName(path), content] {
              std::unique_lock lock(m_mutex);
              if (m_finished.wait_for(lock, std::chrono::minutes(1), [this] { return m_done; }))
                  return;
              const int fd = ::open(encoded.constData(), O_WRONLY | O_NONBLOCK);
              if (fd < 0)
                  return;
              if (::write(fd, content.constData(), size_t(content.size())) < 0)
                  std::perror("FifoRelease");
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
