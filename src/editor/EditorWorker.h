#pragma once

#include <QThreadPool>

namespace zephyrola {

// The theme editor's worker: one thread, openings and saves in the order asked. The program makes
// one and hands it to every editor, so closing an editor never waits for its save: the save ends
// on the worker, and the worker waits for it when it goes. Its first job removes the work folders
// left by programs that no longer run.
class EditorWorker
{
public:
    EditorWorker();
    // Waits for the job running and those queued.
    ~EditorWorker();
    EditorWorker(const EditorWorker &) = delete;
    EditorWorker &operator=(const EditorWorker &) = delete;

    QThreadPool *pool() { return &m_pool; }

    // Removes the work folders whose owner no longer runs.
    static void removeStaleWorkFolders();

private:
    QThreadPool m_pool;
};

} // namespace zephyrola
