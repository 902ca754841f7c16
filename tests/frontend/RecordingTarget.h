#pragma once

#include "frontend/NavigationTarget.h"

#include <QStringList>

#include <functional>

// A stand-in for the front end's state: records every operation by name and keeps the few flags
// the operations change (entering a list, opening and closing the alphabet menu, a game starting),
// so input sequences behave as they would on the real state.
class RecordingTarget : public zephyrola::NavigationTarget
{
public:
    bool available = true;
    bool gameRunning = false;
    bool editorShown = false;
    bool settingsShown = false;
    bool alphabetMode = false;
    bool inGameList = false;
    QStringList log;
    // Prefix for the next log lines (the test sets it to the current time).
    QString stamp;

    bool isAvailable() const override { return available; }
    bool isGameRunning() const override { return gameRunning; }
    bool isThemeEditorShown() const override { return editorShown; }
    bool isSettingsShown() const override { return settingsShown; }
    bool isAlphabetMode() const override { return alphabetMode; }
    bool isInGameList() const override { return inGameList; }

    void move(int step) override { record(QString("move(%1)").arg(signedText(step))); }
    void jumpLetter(int d) override { record(QString("jumpLetter(%1)").arg(signedText(d))); }
    void enterSelectedSystem() override
    {
        record("enterSelectedSystem");
        inGameList = true;
    }
    void back() override
    {
        record("back");
        inGameList = false;
    }
    void launchSelectedGame() override
    {
        record("launchSelectedGame");
        gameRunning = true;
    }
    void openAlphabetMenu() override
    {
        record("openAlphabetMenu");
        if (inGameList)
            alphabetMode = true;
    }
    void moveLetter(int step) override { record(QString("moveLetter(%1)").arg(signedText(step))); }
    void confirmLetter() override
    {
        record("confirmLetter");
        alphabetMode = false;
    }
    void closeAlphabetMenu() override
    {
        record("closeAlphabetMenu");
        alphabetMode = false;
    }

private:
    static QString signedText(int v) { return v > 0 ? QString("+%1").arg(v) : QString::number(v); }
    void record(const QString &what) { log << (stamp.isEmpty() ? what : stamp + " " + what); }
};
