#pragma once

#include "WheelItemModel.h"

#include <QAbstractListModel>
#include <QList>

namespace zephyrola {

// The wheel entries as a list model for QML (roles id, imageURL as a file URL string or "", title).
// AppState resets it on every wheel rebuild.
class WheelItemListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        ImageURLRole,
        TitleRole
    };

    explicit WheelItemListModel(QObject *parent = nullptr);

    void setItems(const QList<WheelItemModel> &items);
    const QList<WheelItemModel> &items() const { return m_items; }
    int count() const { return int(m_items.size()); }

    // The entry at index as {id, imageURL, title}; an empty map when index is out of range.
    Q_INVOKABLE QVariantMap get(int index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QVariantMap toMap(const WheelItemModel &item);

signals:
    void countChanged();

private:
    QList<WheelItemModel> m_items;
};

} // namespace zephyrola
