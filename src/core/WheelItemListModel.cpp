/*
 * Keeps the wheel entries in a list that setItems() replaces whole with a model reset. Views read
 * them as rows through rowCount() and data() by role name, or one at a time through get().
 * countChanged is emitted only when the size differs, so a rebuild of the same length resets the
 * rows without it.
 */
#include "core/WheelItemListModel.h"

namespace zephyrola {

WheelItemListModel::WheelItemListModel(QObject *parent) : QAbstractListModel(parent) {}

void WheelItemListModel::setItems(const QList<WheelItemModel> &items)
{
    // Compared before the assignment below overwrites m_items.
    const bool countChanges = items.size() != m_items.size();
    beginResetModel();
    m_items = items;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

WheelItemModel WheelItemListModel::get(int index) const
{
    if (index < 0 || index >= m_items.size())
        return {};
    return m_items.at(index);
}

int WheelItemListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant WheelItemListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const WheelItemModel &item = m_items.at(index.row());
    switch (role) {
    case IdRole:
        return item.id;
    case ImageURLRole:
        return item.imageURL;
    case TitleRole:
    // DisplayRole also yields the title, so a view that uses no role names still shows text.
    case Qt::DisplayRole:
        return item.title;
    default:
        return {};
    }
}

QHash<int, QByteArray> WheelItemListModel::roleNames() const
{
    return {{IdRole, "id"}, {ImageURLRole, "imageURL"}, {TitleRole, "title"}};
}

} // namespace zephyrola
