#pragma once

#include "core/WheelItemModel.h"

#include <QAbstractListModel>
#include <QList>

namespace zephyrola {

// The wheel entries as a list model (roles id, imageURL, title) and, for views that draw only the
// entries near the selection, each entry by index as a WheelItemModel value. AppState resets it
// on every wheel rebuild.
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

    // The entry at index; an empty entry (empty id, title and imageURL) when index is out of range.
    Q_INVOKABLE zephyrola::WheelItemModel get(int index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<WheelItemModel> m_items;
};

} // namespace zephyrola
