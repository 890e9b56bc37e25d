#pragma once

#include "core/settings/Preferences.h"
#include "platform/HostPaths.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace meterly {

class FuelStore;
class StartAtLogin;

// The preferences, the accounts beside each provider's default one, and Start
// at Login, in one window. Each change is written to the settings file at once
// (what cannot be written is said in the window's last line); a key a
// variable overrides is shown with the variable's name and cannot be changed.
class PreferencesWindow : public QDialog {
    Q_OBJECT
public:
    PreferencesWindow(FuelStore& store, StartAtLogin& startAtLogin, HostPaths paths, QWidget* parent = nullptr);

    // Shows what the store's settings say now.
    void display();
    void setDark(bool dark);

    QLabel* message() const { return m_message; }

signals:
    // Something was written: the store reads the settings again.
    void settingsChanged();

private:
    void set(const std::string& key, const std::string& value);
    void addAccount();
    void removeAccount();
    void say(const QString& text, bool fault);

    FuelStore& m_store;
    StartAtLogin& m_startAtLogin;
    HostPaths m_paths;
    bool m_displaying = false; // the controls are being set, not changed by the user

    QComboBox* m_display;
    QLineEdit* m_warnLevels;
    QCheckBox* m_runsDry;
    QSpinBox* m_refresh;
    QComboBox* m_iconColour;
    QLineEdit* m_hidden;
    QCheckBox* m_counts;
    QCheckBox* m_login;
    QListWidget* m_accounts;
    QComboBox* m_provider;
    QLineEdit* m_folder;
    QLineEdit* m_label;
    QPushButton* m_add;
    QPushButton* m_remove;
    QLabel* m_message;
    // A key's control and the "set by …" note beside it.
    struct Override {
        std::string key;
        QLabel* note;
        QWidget* control;
    };
    std::vector<Override> m_overrides;
};

} // namespace meterly
