#include "editor/ProcessMark.h"

#include <QFile>

#include <unistd.h>

namespace zephyrola {

namespace {

// The start time of a process (field 22 of /proc/<pid>/stat), or -1 when it does not run. A
// zombie has ended already.
qint64 startTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold blanks and parentheses: fields follow the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // fields[0] is the state (field 3), so field 22 is fields[19].
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return -1;
    bool ok = false;
    const qint64 start = fields[19].toLongLong(&ok);
    return ok ? start : -1;
}

} // namespace

QString ProcessMark::current()
{
    static const QString mark = [] {
        const qint64 pid = ::getpid();
        return QString::number(pid) + QLatin1Char('.') + QString::number(startTime(pid));
    }();
    return mark;
}

bool ProcessMark::isRunning(const QString &mark)
{
    const qsizetype dot = mark.indexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    bool pidOk = false, startOk = false;
    const qint64 pid = mark.left(dot).toLongLong(&pidOk);
    const qint64 start = mark.mid(dot + 1).toLongLong(&startOk);
    if (!pidOk || !startOk || pid <= 0 || start < 0)
        return false;
    return startTime(pid) == start;
}

} // namespace zephyrola
