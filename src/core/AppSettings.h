#pragma once

#include "core/ShaderOption.h"

#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

namespace zephyrola {

// The user's preferences. Read once from QSettings (organisation "zephyrola", application
// "Zephyrola") when made; every assignment writes its key back at once. Main thread only.
class AppSettings : public QObject
{
    Q_OBJECT
    // Catalogue keys of the systems switched off, sorted.
    Q_PROPERTY(QStringList disabledSystems READ disabledSystemList WRITE setDisabledSystemList
                   NOTIFY disabledSystemsChanged)
    Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY fullScreenChanged)
    // The shader's raw value: "off", "crtGeom" or "crtGeomDeluxe".
    Q_PROPERTY(QString shader READ shaderRawValue WRITE setShaderRawValue NOTIFY shaderChanged)
    Q_PROPERTY(bool hideGamesWithoutArt READ hideGamesWithoutArt WRITE setHideGamesWithoutArt NOTIFY
                   hideGamesWithoutArtChanged)
    Q_PROPERTY(QString driveFolderLink READ driveFolderLink WRITE setDriveFolderLink NOTIFY
                   driveFolderLinkChanged)

public:
    static inline const QString disabledKey = QStringLiteral("zephyrola.disabledSystems");
    static inline const QString fullScreenKey = QStringLiteral("zephyrola.fullScreen");
    static inline const QString shaderKey = QStringLiteral("zephyrola.shader");
    static inline const QString showArtlessKey = QStringLiteral("zephyrola.showArtlessGames");
    static inline const QString driveFolderKey = QStringLiteral("zephyrola.driveFolder");

    // Reads the preferences from QSettings("zephyrola", "Zephyrola").
    explicit AppSettings(QObject *parent = nullptr);
    // Reads from and writes to the given store (tests hand in their own).
    explicit AppSettings(std::unique_ptr<QSettings> store, QObject *parent = nullptr);
    ~AppSettings() override;

    QSet<QString> disabledSystems() const { return m_disabledSystems; }
    QStringList disabledSystemList() const;
    bool isSystemEnabled(const QString &key) const { return !m_disabledSystems.contains(key); }
    bool fullScreen() const { return m_fullScreen; }
    ShaderOption shader() const { return m_shader; }
    QString shaderRawValue() const { return rawValue(m_shader); }
    bool hideGamesWithoutArt() const { return m_hideGamesWithoutArt; }
    QString driveFolderLink() const { return m_driveFolderLink; }

    // The store the preferences live in.
    QSettings *store() const { return m_store.get(); }

public slots:
    void setDisabledSystems(const QSet<QString> &keys);
    void setDisabledSystemList(const QStringList &keys);
    void setFullScreen(bool value);
    void setShader(zephyrola::ShaderOption value);
    // An unknown raw value is ignored.
    void setShaderRawValue(const QString &raw);
    void setHideGamesWithoutArt(bool value);
    void setDriveFolderLink(const QString &value);
    // Enabled removes the key from disabledSystems, disabled inserts it; written once either way.
    void setSystem(const QString &key, bool enabled);

signals:
    void disabledSystemsChanged();
    void fullScreenChanged();
    void shaderChanged();
    void hideGamesWithoutArtChanged();
    void driveFolderLinkChanged();

private:
    void read();
    void writeDisabledSystems();

    std::unique_ptr<QSettings> m_store;
    QSet<QString> m_disabledSystems;
    bool m_fullScreen = false;
    ShaderOption m_shader = ShaderOption::crtGeom;
    bool m_hideGamesWithoutArt = true;
    QString m_driveFolderLink;
};

} // namespace zephyrola
