#pragma once

#include <QString>

namespace zephyrola {

// Names the process that owns something left in a shared place (a work folder, a half-written
// package): its id and its start time, so that what a running program still uses is told from
// what a program that ended left behind, also when the id has been reused since.
namespace ProcessMark {

// "<pid>.<start time in clock ticks since boot>" of this process.
QString current();

// True while the process `mark` names runs; false for a process that ended and for a text that is
// not a mark.
bool isRunning(const QString &mark);

} // namespace ProcessMark

} // namespace zephyrola
