/*
 * Setting or removing a value first reads what is stored, then changes the store, and emits
 * changed only if something differed. Typed reads pass the raw QVariant to the converted overload
 * for the setting's type, where an invalid value means nothing is stored. The two stores, one over
 * an INI file and one in memory, hold their mutex only inside read, write and erase. It is free
 * again when changed is emitted, so a slot may call back into the store.
 */
#include "core/Settings.h"

#include <QSettings>

namespace core {

namespace {

// A file store gives back text ("true") for what was written as another type.
bool sameStoredValue(QVariant before, const QVariant& after) {
    // The first store of a key counts as a change even when the value equals the setting's
    // default.
    if (!before.isValid()) return false;
    // Stored text "true" converts to the bool true, so setting true again is no change; a value
    // that cannot convert counts as different.
    if (before.metaType() != after.metaType() && !before.convert(after.metaType())) return false;
    return before == after;
}

}  // namespace

void Settings::setValue(const QString& key, const QVariant& newValue) {
    // Has to come before the write, which replaces the old value.
    const bool same = sameStoredValue(read(key), newValue);
    write(key, newValue);
    if (!same) Q_EMIT changed(key);
}

void Settings::remove(const QString& key) {
    const bool stored = read(key).isValid();
    erase(key);
    if (stored) Q_EMIT changed(key);
}

bool Settings::converted(const QVariant& stored, bool fallback) {
    return stored.isValid() ? stored.toBool() : fallback;
}

int Settings::converted(const QVariant& stored, int fallback) {
    // Text that is no whole number (written by hand, or by another program) reads as the default.
    if (!stored.isValid()) return fallback;
    bool ok = false;
    const int value = stored.toInt(&ok);
    // For text such as "abc" toInt gives 0 and clears ok; without the check that 0 would pass for
    // a stored value.
    return ok ? value : fallback;
}

QString Settings::converted(const QVariant& stored, const QString& fallback) {
    return stored.isValid() ? stored.toString() : fallback;
}

QByteArray Settings::converted(const QVariant& stored, const QByteArray& fallback) {
    return stored.isValid() ? stored.toByteArray() : fallback;
}

QStringList Settings::converted(const QVariant& stored, const QStringList& fallback) {
    // QSettings gives a lone string for a one-element list; anything else is no list.
    switch (stored.typeId()) {
    case QMetaType::QStringList:
    case QMetaType::QString:
    case QMetaType::QVariantList: return stored.toStringList();
    default: return fallback;
    }
}

Settings& Settings::shared() {
    static QSettingsStore store;
    return store;
}

struct QSettingsStore::Impl {
    // A single QSettings object must not be used by two threads at once, so each access takes this
    // first.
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

QVariant QSettingsStore::read(const QString& key) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->settings->value(key);
}

void QSettingsStore::write(const QString& key, const QVariant& value) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings->setValue(key, value);
    impl_->settings->sync();
}

void QSettingsStore::erase(const QString& key) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings->remove(key);
    impl_->settings->sync();
}

QVariant InMemorySettings::read(const QString& key) const {
    std::lock_guard lock(mutex_);
    // A missing key gives an invalid QVariant, which the base class takes as not stored.
    return values_.value(key);
}

void InMemorySettings::write(const QString& key, const QVariant& value) {
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

void InMemorySettings::erase(const QString& key) {
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

}  // namespace core

#include "moc_Settings.cpp"  // meta-object code, compiled with this file
