#pragma once

#include <QString>

#include <memory>

namespace zephyrola {

// A private folder in the editor's work-folder root, marked with the process that owns it:
// beside "<root>/<UUID>" lies "<root>/<UUID>.owner", holding the owner's ProcessMark, written
// before the folder is made. Editors in other processes of the same user (a second front end, a
// test, a benchmark) remove only folders whose owner no longer runs. The folder and its mark go
// when the last holder lets go of the object (the document, or a save still packing from it).
// The root belongs to one user and only that user may enter it: another account has its own.
class WorkFolder
{
public:
    // A fresh, empty, marked folder in `root` (made when missing); nothing, with the reason in
    // `problem`, when it cannot be made or `root` is not private (makePrivateRoot()).
    static std::shared_ptr<WorkFolder> create(const QString &root, QString *problem = nullptr);
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    QString path() const { return m_path; }

    // Removes the folders of `root` whose owner no longer runs (unmarked ones too: they come from
    // before folders were marked) and marks left without a folder. A root open to others is
    // replaced whole (makePrivateRoot()); nothing in a root of another user is touched.
    static void removeAbandoned(const QString &root);

    // Makes `root` a folder that only this user may read, write or enter (0700, owned by the user),
    // when missing. One that exists is used only when it is already that: a folder of this user
    // that others may read or enter is replaced by a fresh one; a link, a file or a folder of
    // another user is refused (false, with the reason in `problem`).
    static bool makePrivateRoot(const QString &root, QString *problem = nullptr);

private:
    explicit WorkFolder(const QString &path) : m_path(path) {}
    static void remove(const QString &folder);
    QString m_path;
};

} // namespace zephyrola
