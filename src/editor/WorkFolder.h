#pragma once

#include <QString>

#include <memory>

namespace zephyrola {

// A private folder in the editor's shared work-folder root, marked with the process that owns it:
// beside "<root>/<UUID>" lies "<root>/<UUID>.owner", holding the owner's ProcessMark, written
// before the folder is made. Editors in other processes (a second front end, a test, a benchmark)
// remove only folders whose owner no longer runs. The folder and its mark go when the last holder
// lets go of the object (the document, or a save still packing from it).
class WorkFolder
{
public:
    // A fresh, empty, marked folder in `root` (made when missing); nothing when it cannot be made.
    static std::shared_ptr<WorkFolder> create(const QString &root);
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    QString path() const { return m_path; }

    // Removes the folders of `root` whose owner no longer runs (unmarked ones too: they come from
    // before folders were marked) and marks left without a folder.
    static void removeAbandoned(const QString &root);

private:
    explicit WorkFolder(const QString &path) : m_path(path) {}
    static void remove(const QString &folder);
    QString m_path;
};

} // namespace zephyrola
