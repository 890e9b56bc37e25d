#include "ui/preferences/PreferencesWindow.h"

#include "core/settings/AccountSettings.h"
#include "core/store/FuelStore.h"
#include "ui/app/StartAtLogin.h"
#include "ui/gauge/FuelPalette.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace meterly {
namespace {

// A control with its label, named for a screen reader by the label's text.
template <typename Control> Control* named(Control* control, const QString& name)
{
    control->setAccessibleName(name);
    return control;
}

QString shown(const std::filesystem::path& folder, const HostPaths& paths)
{
    const std::filesystem::path relative = folder.lexically_relative(paths.home);
    if (!paths.home.empty() && !relative.empty() && *relative.begin() != "..")
        return QStringLiteral("~/") + QString::fromStdString(relative.string());
    return QString::fromStdString(folder.string());
}

} // namespace

PreferencesWindow::PreferencesWindow(FuelStore& store, StartAtLogin& startAtLogin, HostPaths paths, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
    , m_startAtLogin(startAtLogin)
    , m_paths(std::move(paths))
{
    setWindowTitle(QStringLiteral("Meterly Preferences"));
    setAccessibleName(QStringLiteral("Meterly Preferences"));
    setMinimumWidth(560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    // Each label and control are children of the window itself: a reader
    // finds a control's label among its siblings.
    auto row = [&](const QString& text, QWidget* control, const std::string& key) {
        auto* label = new QLabel(text, this);
        label->setBuddy(control);
        auto* line = new QHBoxLayout;
        line->addWidget(control, 1);
        if (!key.empty()) {
            auto* note = new QLabel(this);
            note->hide();
            line->addWidget(note);
            m_overrides.push_back({key, note, control});
        }
        form->addRow(label, line);
    };

    m_display = named(new QComboBox(this), QStringLiteral("Figures"));
    m_display->addItem(QStringLiteral("Fuel left"), QStringLiteral("left"));
    m_display->addItem(QStringLiteral("Share used"), QStringLiteral("used"));
    row(QStringLiteral("&Figures:"), m_display, "display");

    m_warnLevels = named(new QLineEdit(this), QStringLiteral("Warn at"));
    m_warnLevels->setPlaceholderText(QStringLiteral("percents left, such as 25,10, or off"));
    m_warnLevels->setAccessibleDescription(QStringLiteral("Percents left, comma-separated, or off"));
    row(QStringLiteral("&Warn at:"), m_warnLevels, "warn-levels");

    m_runsDry = named(new QCheckBox(QStringLiteral("Warn when the fuel runs dry before the reset"), this),
        QStringLiteral("Warn when the fuel runs dry before the reset"));
    row(QString(), m_runsDry, "runs-dry-warning");

    m_refresh = named(new QSpinBox(this), QStringLiteral("Refresh every, in seconds"));
    m_refresh->setRange(30, 3600);
    m_refresh->setSuffix(QStringLiteral(" s"));
    m_refresh->setKeyboardTracking(false);
    row(QStringLiteral("&Refresh every:"), m_refresh, "refresh");

    m_iconColour = named(new QComboBox(this), QStringLiteral("Icon colour"));
    m_iconColour->addItem(QStringLiteral("Automatic"), QStringLiteral("auto"));
    m_iconColour->addItem(QStringLiteral("Light rings"), QStringLiteral("light"));
    m_iconColour->addItem(QStringLiteral("Dark rings"), QStringLiteral("dark"));
    row(QStringLiteral("&Icon colour:"), m_iconColour, "icon-colour");

    m_hidden = named(new QLineEdit(this), QStringLiteral("Hidden"));
    m_hidden->setPlaceholderText(QStringLiteral("such as copilot or chatgpt:work"));
    m_hidden->setAccessibleDescription(QStringLiteral("Sources left out of what is shown, comma-separated"));
    row(QStringLiteral("&Hidden:"), m_hidden, "hidden");

    m_counts = named(new QCheckBox(QStringLiteral("Show the counts behind a percentage"), this),
        QStringLiteral("Show the counts behind a percentage"));
    row(QString(), m_counts, "counts");

    m_login = named(new QCheckBox(QStringLiteral("Start at Login"), this), QStringLiteral("Start at Login"));
    row(QString(), m_login, "");
    layout->addLayout(form);

    auto* accountsTitle = new QLabel(QStringLiteral("&Accounts:"), this);
    layout->addWidget(accountsTitle);
    m_accounts = named(new QListWidget(this), QStringLiteral("Accounts"));
    m_accounts->setMinimumHeight(90);
    accountsTitle->setBuddy(m_accounts);
    layout->addWidget(m_accounts);
    // Adding one: its provider and folder, then its label and the buttons.
    m_provider = named(new QComboBox(this), QStringLiteral("Provider of the account to add"));
    for (Provider provider : allProviders()) {
        if (readsLive(provider))
            m_provider->addItem(QString::fromStdString(std::string(displayName(provider))),
                QString::fromStdString(info(provider).option));
    }
    m_folder = named(new QLineEdit(this), QStringLiteral("Folder of the account to add"));
    m_folder->setPlaceholderText(QStringLiteral("such as ~/.codex-work"));
    m_label = named(new QLineEdit(this), QStringLiteral("Label of the account to add"));
    m_label->setPlaceholderText(QStringLiteral("such as work"));
    m_add = named(new QPushButton(QStringLiteral("A&dd"), this), QStringLiteral("Add the account"));
    m_remove = named(new QPushButton(QStringLiteral("R&emove"), this), QStringLiteral("Remove the chosen account"));
    auto* adding = new QFormLayout;
    adding->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    auto* providerLabel = new QLabel(QStringLiteral("&Provider:"), this);
    providerLabel->setBuddy(m_provider);
    auto* folderLine = new QHBoxLayout;
    folderLine->addWidget(m_provider);
    auto* folderLabel = new QLabel(QStringLiteral("F&older:"), this);
    folderLabel->setBuddy(m_folder);
    folderLine->addWidget(folderLabel);
    folderLine->addWidget(m_folder, 1);
    adding->addRow(providerLabel, folderLine);
    auto* labelLabel = new QLabel(QStringLiteral("&Label:"), this);
    labelLabel->setBuddy(m_label);
    auto* labelLine = new QHBoxLayout;
    labelLine->addWidget(m_label, 1);
    labelLine->addWidget(m_add);
    labelLine->addWidget(m_remove);
    adding->addRow(labelLabel, labelLine);
    layout->addLayout(adding);

    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setAccessibleName(QStringLiteral("Message"));
    layout->addWidget(m_message);

    // The order Tab follows: top to bottom, as the window reads.
    QWidget* order[] = {m_display, m_warnLevels, m_runsDry, m_refresh, m_iconColour, m_hidden, m_counts, m_login,
        m_accounts, m_provider, m_folder, m_label, m_add, m_remove};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(m_display, &QComboBox::currentIndexChanged, this,
        [this] { set("display", m_display->currentData().toString().toStdString()); });
    connect(m_warnLevels, &QLineEdit::editingFinished, this,
        [this] { set("warn-levels", m_warnLevels->text().trimmed().toStdString()); });
    connect(m_runsDry, &QCheckBox::toggled, this, [this](bool on) { set("runs-dry-warning", on ? "on" : "off"); });
    connect(m_refresh, &QSpinBox::valueChanged, this, [this](int seconds) { set("refresh", std::to_string(seconds)); });
    connect(m_iconColour, &QComboBox::currentIndexChanged, this,
        [this] { set("icon-colour", m_iconColour->currentData().toString().toStdString()); });
    connect(m_hidden, &QLineEdit::editingFinished, this,
        [this] { set("hidden", m_hidden->text().trimmed().toStdString()); });
    connect(m_counts, &QCheckBox::toggled, this, [this](bool on) { set("counts", on ? "on" : "off"); });
    connect(m_login, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_displaying)
            m_startAtLogin.set(on);
    });
    connect(&m_startAtLogin, &StartAtLogin::finished, this, &PreferencesWindow::display);
    connect(m_add, &QPushButton::clicked, this, &PreferencesWindow::addAccount);
    connect(m_folder, &QLineEdit::returnPressed, this, &PreferencesWindow::addAccount);
    connect(m_remove, &QPushButton::clicked, this, &PreferencesWindow::removeAccount);
    display();
}

void PreferencesWindow::display()
{
    m_displaying = true;
    const LoadedPreferences& loaded = m_store.loadedPreferences();
    for (const LoadedPreferences::Entry& entry : loaded.entries) {
        const QString value = QString::fromStdString(entry.value);
        if (entry.key == "display")
            m_display->setCurrentIndex(std::max(0, m_display->findData(value)));
        else if (entry.key == "warn-levels" && !m_warnLevels->hasFocus())
            m_warnLevels->setText(value);
        else if (entry.key == "runs-dry-warning")
            m_runsDry->setChecked(entry.value == "on");
        else if (entry.key == "refresh")
            m_refresh->setValue(value.toInt());
        else if (entry.key == "icon-colour")
            m_iconColour->setCurrentIndex(std::max(0, m_iconColour->findData(value)));
        else if (entry.key == "hidden" && !m_hidden->hasFocus())
            m_hidden->setText(value);
        else if (entry.key == "counts")
            m_counts->setChecked(entry.value == "on");
        // A variable that overrides the key: said beside it, which cannot be changed here.
        for (Override& each : m_overrides) {
            if (each.key != entry.key)
                continue;
            const bool overridden = entry.origin != "default" && entry.origin != "file";
            each.note->setVisible(overridden);
            each.note->setText(
                overridden ? QStringLiteral("set by ") + QString::fromStdString(entry.origin) : QString());
            each.control->setEnabled(!overridden);
        }
    }
    m_login->setChecked(m_startAtLogin.on());

    const int chosen = m_accounts->currentRow();
    m_accounts->clear();
    for (const Source& source : m_store.sources()) {
        if (!readsLive(source.provider) || (source.isDefault() && source.account.label.empty()))
            continue;
        const std::filesystem::path folder = AccountSettings::folderOf(m_paths, source);
        auto* item = new QListWidgetItem(
            QString::fromStdString(sourceName(source)) + QStringLiteral(" \u2014 ") + shown(folder, m_paths));
        item->setData(Qt::UserRole, QString::fromStdString(info(source.provider).option));
        item->setData(Qt::UserRole + 1, QString::fromStdString(folder.string()));
        m_accounts->addItem(item);
    }
    if (m_accounts->count() > 0)
        m_accounts->setCurrentRow(std::clamp(chosen, 0, m_accounts->count() - 1));
    m_remove->setEnabled(m_accounts->count() > 0);
    m_displaying = false;
}

void PreferencesWindow::set(const std::string& key, const std::string& value)
{
    if (m_displaying)
        return;
    auto written = PreferenceFile::set(m_paths, key, value);
    if (!written) {
        say(QString::fromStdString(written.error()), true);
        return;
    }
    say(QString::fromStdString(key + " is " + (written->empty() ? "empty" : *written)), false);
    emit settingsChanged();
}

void PreferencesWindow::addAccount()
{
    const std::optional<Provider> provider = providerFromOption(m_provider->currentData().toString().toStdString());
    if (!provider)
        return;
    auto added = AccountSettings::add(
        m_paths, *provider, m_folder->text().trimmed().toStdString(), m_label->text().trimmed().toStdString());
    if (!added) {
        say(QString::fromStdString(added.error()), true);
        return;
    }
    m_folder->clear();
    m_label->clear();
    say(QStringLiteral("Added ") + QString::fromStdString(sourceName(*added)), false);
    emit settingsChanged();
}

void PreferencesWindow::removeAccount()
{
    QListWidgetItem* item = m_accounts->currentItem();
    if (!item)
        return;
    const std::optional<Provider> provider = providerFromOption(item->data(Qt::UserRole).toString().toStdString());
    if (!provider)
        return;
    auto removed = AccountSettings::remove(m_paths, *provider, item->data(Qt::UserRole + 1).toString().toStdString());
    if (!removed) {
        say(QString::fromStdString(removed.error()), true);
        return;
    }
    say(QStringLiteral("Removed ") + QString::fromStdString(sourceName(*removed))
            + QStringLiteral("; its folder is left as it is"),
        false);
    emit settingsChanged();
}

void PreferencesWindow::say(const QString& text, bool fault)
{
    m_message->setText(text);
    m_message->setProperty("fault", fault);
    setDark(palette().color(QPalette::Window).lightness() < 128);
}

void PreferencesWindow::setDark(bool dark)
{
    const FuelPalette colours{dark};
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colours.background());
    palette.setColor(QPalette::WindowText, colours.primaryText());
    palette.setColor(QPalette::Text, colours.primaryText());
    palette.setColor(QPalette::ButtonText, colours.primaryText());
    palette.setColor(QPalette::PlaceholderText, colours.secondaryText());
    palette.setColor(QPalette::Base, dark ? QColor(40, 40, 44) : QColor(255, 255, 255));
    palette.setColor(QPalette::AlternateBase, dark ? QColor(48, 48, 52) : QColor(244, 244, 246));
    palette.setColor(QPalette::Button, dark ? QColor(52, 52, 57) : QColor(236, 236, 239));
    // White on it meets 4.5:1 in both appearances.
    palette.setColor(QPalette::Highlight, dark ? QColor(38, 92, 180) : colours.focusRing());
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    setPalette(palette);
    setAutoFillBackground(true);
    for (Override& each : m_overrides) {
        QPalette notePalette = each.note->palette();
        notePalette.setColor(QPalette::WindowText, colours.secondaryText());
        each.note->setPalette(notePalette);
    }
}

} // namespace meterly
