#pragma once
// The model behind the microphone menu labelled "Input": "System Default"
// first, then every device in the manager's order. Choosing a row writes the
// manager's selection; the current row follows the selection.
#include "capture/AudioDeviceManager.h"

#include <QAbstractListModel>
#include <QPointer>

namespace capture {

class DevicePickerModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int currentRow READ currentRow WRITE selectRow NOTIFY currentRowChanged)

public:
    enum Role { DeviceIdRole = Qt::UserRole + 1 };  // the device id, or an invalid QVariant for the default

    explicit DevicePickerModel(AudioDeviceManager& manager, QObject* parent = nullptr);

    static QString label() { return QStringLiteral("Input"); }
    static QString systemDefaultTitle() { return QStringLiteral("System Default"); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int currentRow() const;
    void selectRow(int row);

Q_SIGNALS:
    void currentRowChanged();

private:
    QPointer<AudioDeviceManager> manager_;
    std::vector<AudioInputDevice> devices_;  // as shown
};

}  // namespace capture
