#pragma once
// The per-user settings store ("user defaults"), injectable so tests use memory.
// Every key is declared once with its type and default (core/SettingKeys.h)
// and read and written through it; a change of a stored value is announced.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>

namespace core {

// One setting: its stored key, and what it reads as when nothing is stored.
template <typename T>
struct Setting {
    QString key;
    T fallback;
};

class Settings : public QObject {
    Q_OBJECT
public:
    ~Settings() override = default;

    template <typename T>
    T get(const Setting<T>& setting) const {
        return converted(value(setting.key), setting.fallback);
    }
    template <typename T>
    void set(const Setting<T>& setting, const T& newValue) {
        setValue(setting.key, QVariant::fromValue(newValue));
    }
    // Back to the default: nothing stored.
    template <typename T>
    void reset(const Setting<T>& setting) {
        remove(setting.key);
    }
    template <typename T>
    bool isStored(const Setting<T>& setting) const {
        return value(setting.key).isValid();
    }

    // The raw stored value; invalid when missing. Prefer the typed calls.
    QVariant value(const QString& key) const { return read(key); }
    bool contains(const QString& key) const { return read(key).isValid(); }
    void setValue(const QString& key, const QVariant& newValue);
    void remove(const QString& key);

    // The process-wide store (QSettings in ~/.config/Quillmere/Quillmere.ini).
    static Settings& shared();

Q_SIGNALS:
    // A stored value changed, was added or was removed; on the thread that changed it.
    void changed(const QString& key);

protected:
    virtual QVariant read(const QString& key) const = 0;
    virtual void write(const QString& key, const QVariant& value) = 0;
    virtual void erase(const QString& key) = 0;

private:
    static bool converted(const QVariant& stored, bool fallback);
    static int converted(const QVariant& stored, int fallback);
    static QString converted(const QVariant& stored, const QString& fallback);
    static QByteArray converted(const QVariant& stored, const QByteArray& fallback);
    static QStringList converted(const QVariant& stored, const QStringList& fallback);
};

class QSettingsStore final : public Settings {
    Q_OBJECT
public:
    QSettingsStore();
    explicit QSettingsStore(const QString& filePath);
    ~QSettingsStore() override;

protected:
    QVariant read(const QString& key) const override;
    void write(const QString& key, const QVariant& value) override;
    void erase(const QString& key) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class InMemorySettings final : public Settings {
    Q_OBJECT
protected:
    QVariant read(const QString& key) const override;
    void write(const QString& key, const QVariant& value) override;
    void erase(const QString& key) override;

private:
    mutable std::mutex mutex_;
    QHash<QString, QVariant> values_;
};

}  // namespace core
