#pragma once

#include <QObject>

namespace zephyrola {

// Carries "request done" from the theme workers to each waiting caller's thread through queued
// connections, which Qt drops safely when the caller's context object is gone.
class ThemeLoadRelay : public QObject
{
    Q_OBJECT
signals:
    void ready(quint64 request);
};

} // namespace zephyrola
