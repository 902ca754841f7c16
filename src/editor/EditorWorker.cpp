/*
 * Sets up the one-thread pool, queues the stale work folder sweep as its first job, and blocks in
 * the destructor until every queued job has run.
 */
#include "editor/EditorWorker.h"

#include "editor/ThemeDocument.h"
#include "editor/WorkFolder.h"

#include <QtConcurrent/QtConcurrentRun>

namespace zephyrola {

EditorWorker::EditorWorker()
{
    m_pool.setObjectName(QStringLiteral("com.zephyrola.editor"));
    // A single thread makes queued jobs run strictly one after another, in the order they were
    // queued.
    m_pool.setMaxThreadCount(1);
    (void)QtConcurrent::run(&m_pool, &EditorWorker::removeStaleWorkFolders);
}

void EditorWorker::removeStaleWorkFolders()
{
    WorkFolder::removeAbandoned(ThemeDocument::workFoldersRoot());
}

EditorWorker::~EditorWorker()
{
    m_pool.waitForDone();
}

} // namespace zephyrola
