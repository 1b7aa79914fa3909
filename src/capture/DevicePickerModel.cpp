/*
 * Presents a copy of the manager's device list, shifted down one row to make room for the system
 * default. Selection is not stored here: it is read from the manager and written back to it, and
 * the manager's signals refresh the rows and the current row.
 */
#include "capture/DevicePickerModel.h"

namespace capture {

DevicePickerModel::DevicePickerModel(AudioDeviceManager& manager, QObject* parent)
    : QAbstractListModel(parent),
      manager_(&manager),
      devices_(manager.devices()) {
    // The copy is replaced only between begin and end of the reset, so views never see rows change
    // unannounced. The selected device may now sit at another row, hence the extra signal.
    connect(&manager, &AudioDeviceManager::devicesChanged, this, [this] {
        beginResetModel();
        devices_ = manager_->devices();
        endResetModel();
        Q_EMIT currentRowChanged();
    });
    connect(&manager, &AudioDeviceManager::selectedDeviceIDChanged, this, &DevicePickerModel::currentRowChanged);
}

int DevicePickerModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(devices_.size()) + 1;
}

QVariant DevicePickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const int row = index.row();
    if (role == Qt::DisplayRole)
        return row == 0 ? systemDefaultTitle() : devices_[static_cast<std::size_t>(row - 1)].name;
    if (role == DeviceIdRole) return row == 0 ? QVariant() : QVariant(devices_[static_cast<std::size_t>(row - 1)].id);
    return {};
}

QHash<int, QByteArray> DevicePickerModel::roleNames() const {
    return {{Qt::DisplayRole, "display"}, {DeviceIdRole, "deviceId"}};
}

int DevicePickerModel::currentRow() const {
    if (!manager_) return 0;
    const auto selected = manager_->selectedDeviceID();
    if (!selected) return 0;
    for (std::size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].id == *selected) return static_cast<int>(i) + 1;
    // A selected device that is not in the list shows as the system default; the selection itself
    // stays untouched.
    return 0;
}

void DevicePickerModel::selectRow(int row) {
    if (!manager_ || row < 0 || row >= rowCount()) return;
    manager_->setSelectedDeviceID(row == 0 ? std::nullopt
                                           : std::optional<quint32>(devices_[static_cast<std::size_t>(row - 1)].id));
}

}  // namespace capture

#include "moc_DevicePickerModel.cpp"  // meta-object code, compiled with this file
