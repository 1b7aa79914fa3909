#include "core/Settings.h"

#include <QSettings>

namespace core {

bool Settings::boolValue(const QString& key, bool fallback) const {
    QVariant v = value(key);
    return v.isValid() ? v.toBool() : fallback;
}

QString Settings::stringValue(const QString& key, const QString& fallback) const {
    QVariant v = value(key);
    return v.isValid() ? v.toString() : fallback;
}

Settings& Settings::shared() {
    static QSettingsStore store;
    return store;
}

struct QSettingsStore::Impl {
    mutable std::mutex mutex;
    std::unique_ptr<QSettings> settings;
};

QSettingsStore::QSettingsStore() : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                  QStringLiteral("Quillmere"), QStringLiteral("Quillmere"));
}

QSettingsStore::QSettingsStore(const QString& filePath) : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

QSettingsStore::~QSettingsStore() = default;

QVariant QSettingsStore::value(const QString& key) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->settings->value(key);
}

void QSettingsStore::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings->setValue(key, value);
    impl_->settings->sync();
}

void QSettingsStore::remove(const QString& key) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings->remove(key);
    impl_->settings->sync();
}

QVariant InMemorySettings::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    return values_.value(key);
}

void InMemorySettings::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

void InMemorySettings::remove(const QString& key) {
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

}  // namespace core
