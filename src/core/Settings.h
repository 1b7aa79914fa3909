#pragma once
// The per-user settings store ("user defaults"), injectable so tests use memory.
#include <QString>
#include <QVariant>

#include <QHash>
#include <memory>
#include <mutex>

namespace core {

class Settings {
public:
    virtual ~Settings() = default;
    virtual QVariant value(const QString& key) const = 0;  // invalid when missing
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    bool contains(const QString& key) const { return value(key).isValid(); }
    bool boolValue(const QString& key, bool fallback = false) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;

    // The process-wide store (QSettings in ~/.config/Quillmere/Quillmere.conf).
    static Settings& shared();
};

class QSettingsStore final : public Settings {
public:
    QSettingsStore();
    explicit QSettingsStore(const QString& filePath);
    ~QSettingsStore() override;
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class InMemorySettings final : public Settings {
public:
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    mutable std::mutex mutex_;
    QHash<QString, QVariant> values_;
};

}  // namespace core
