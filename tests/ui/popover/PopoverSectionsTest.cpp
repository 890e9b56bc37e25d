// Each section of the popover on its own: what it shows for what it is given,
// how it lays out, and what its controls ask for.
#include "PopoverFixture.h"
#include "ui/gauge/GaugeView.h"
#include "ui/popover/ClaudeCard.h"
#include "ui/popover/EmptySection.h"
#include "ui/popover/GaugeSection.h"
#include "ui/popover/PopoverFooter.h"
#include "ui/popover/Symbols.h"
#include "ui/popover/UpdateLine.h"

#include <QSignalSpy>

using namespace meterly;
using meterly::test::kNow;
using meterly::test::Popover;

// Builds the gauge, empty, card, update and footer parts without a PopoverView around them, gives
// each its data through display, and reads back geometry, visibility and signals. Tests that need
// store data arrange files and provider states first and then refresh, since display shows what
// the store last read. Layout is measured after show and a turn of the event loop, when Qt has
// placed the children. Buttons are judged by the signals a spy counts, so a click here changes
// nothing in a store.
TEST_F(Popover, GaugeSectionInOneOrTwoColumns)
{
    // ChatGPT is live through the fake read, Claude through the quota written to the temporary
    // home; Copilot keeps the fixture's unavailable state, which leaves two live sources.
    place("usr/local/bin/codex");
    chatGPT = liveChatGPT();
    settings("{}");
    claudeQuota(30);
    refresh();
    const std::vector<Source> live = store->store().liveSources(kNow);
    ASSERT_EQ(live.size(), 2u);

    GaugeSection section(*marks);
    section.display(store->store(), live, kNow, 2);
    section.show();
    QCoreApplication::processEvents();
    const auto sideBySide = section.gauges();
    ASSERT_EQ(sideBySide.size(), 2u);
    // Columns of 270 touch without a gap, so the second gauge starts at x = 270 and the section
    // asks for 2 x 270 = 540.
    EXPECT_EQ(sideBySide[1]->mapTo(&section, QPoint()) - sideBySide[0]->mapTo(&section, QPoint()), QPoint(270, 0));
    EXPECT_EQ(section.sizeHint().width(), 540);

    section.display(store->store(), live, kNow, 2);
    // The vectors hold pointers, so equality means the very same widgets were kept and not merely
    // equal ones built anew.
    EXPECT_EQ(section.gauges(), sideBySide) << "the same providers keep their gauges";

    section.display(store->store(), live, kNow, 1);
    QCoreApplication::processEvents();
    const auto stacked = section.gauges();
    ASSERT_EQ(stacked.size(), 2u);
    const QPoint step = stacked[1]->mapTo(&section, QPoint()) - stacked[0]->mapTo(&section, QPoint());
    EXPECT_EQ(step.x(), 0);
    // Anything from one gauge height upwards passes: a gap is allowed, an overlap is not.
    EXPECT_GE(step.y(), stacked[0]->height());
    EXPECT_EQ(section.sizeHint().width(), 270);

    section.display(store->store(), {}, kNow, 1);
    EXPECT_TRUE(section.gauges().empty());
}

// The stack is centred in its square with or without provider lines: no line
// box adds a gap of its own when there are none.
TEST_F(Popover, EmptySectionCentresItsStack)
{
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "a provider installed" : "none installed");
        if (installed) {
            place("usr/local/bin/codex");
            chatGPT = UsageState::freePlan();
        }
        // The second pass adds codex and the free plan to the same store; the section is new each
        // time, so no layout carries over.
        refresh();
        EmptySection section;
        section.display(store->store());
        section.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(section.providerLines().size(), installed ? 1u : 0u);
        // The top of the symbol and the bottom of the last text.
        int top = EmptySection::kSide, bottom = 0;
        for (QWidget* child : section.findChildren<QWidget*>()) {
            // Texts and the symbol, not the box holding the lines.
            if (!child->isVisibleTo(&section) || child->height() == 0 || !child->findChildren<QLabel*>().isEmpty())
                continue;
            const QRect at(child->mapTo(&section, QPoint()), child->size());
            top = std::min(top, at.top());
            // QRect::bottom() is the last row inside, top + height - 1; adding 1 gives the edge
            // below it.
            bottom = std::max(bottom, at.bottom() + 1);
        }
        // One pixel is allowed because an odd remainder cannot be halved: 169 free pixels split
        // into 84 and 85.
        EXPECT_NEAR(top, EmptySection::kSide - bottom, 1)
            << top << " above, " << EmptySection::kSide - bottom << " below";
    }
}

// The title wraps in the room the control leaves; the controls ask the
// store through the card's signals, and a busy store disables them.
TEST(ClaudeCardSection, TitleWrapsBesideTheControlAndTheButtonsAsk)
{
    using Status = ClaudeStatusLineSetup::Status;
    ClaudeCard card;
    card.setFixedWidth(270);
    card.display(Status::connected, std::string("Connected. Backup: ~/.claude/settings.json.meterly-backup-1"), false);
    card.show();
    QCoreApplication::processEvents();
    QLabel* title = card.title();
    // A wrapped label squeezed below its heightForWidth would lose its last line.
    EXPECT_GE(title->height(), title->heightForWidth(title->width()));
    EXPECT_GT(title->height(), QFontMetrics(title->font()).height()) << "two lines beside Disconnect";
    const QRect button(card.disconnectButton()->mapTo(&card, QPoint()), card.disconnectButton()->size());
    EXPECT_LE(button.right(), card.width() - 1);
    EXPECT_EQ(card.symbol()->symbol(), Symbol::checkmarkCircle);
    EXPECT_TRUE(card.message()->isVisibleTo(&card));
    EXPECT_TRUE(card.message()->text().contains(QChar(0x200B))) << "the path may break after its dots";

    QSignalSpy disconnects(&card, &ClaudeCard::disconnectRequested);
    card.disconnectButton()->click();
    EXPECT_EQ(disconnects.count(), 1);

    card.display(Status::notConnected, std::nullopt, true);
    EXPECT_FALSE(card.message()->isVisibleTo(&card));
    EXPECT_TRUE(card.connectButton()->isVisibleTo(&card));
    EXPECT_FALSE(card.connectButton()->isEnabled()) << "busy";
    // Enabled again before the click, as Qt ignores click() on a disabled button and the spy would
    // count nothing.
    card.display(Status::notConnected, std::nullopt, false);
    QSignalSpy connects(&card, &ClaudeCard::connectRequested);
    card.connectButton()->click();
    EXPECT_EQ(connects.count(), 1);
}

TEST_F(Popover, UpdateLineOnlyForAConfigurationThatIsSetButWrong)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"MeterlyUpdateFeedURL": ""})", nullptr},
        {R"({"MeterlyUpdateFeedURL": "http://example.com/feed.json"})",
            "Updates unavailable: The update feed must be a valid HTTPS URL."},
    };
    for (const auto& [dictionary, expected] : cases) {
        SCOPED_TRACE(dictionary);
        test::writeText(resources / "Info.json", dictionary);
        AppUpdater configured(QString::fromStdString((resources / "Info.json").string()));
        configured.start();
        UpdateLine line;
        line.display(configured);
        // A widget without a parent starts hidden, so this turns true only if display has shown
        // the line.
        EXPECT_EQ(!line.isHidden(), expected != nullptr);
        if (expected) {
            EXPECT_EQ(line.label()->text().remove(QChar(0x200B)), QString::fromUtf8(expected));
        }
    }
}

TEST_F(Popover, FooterButtonsAsk)
{
    test::writeText(resources / "Info.json",
        R"({"MeterlyUpdateFeedURL": "https://updates.example.com/feed.json",
            "MeterlyUpdatePublicKey": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})");
    AppUpdater configured(QString::fromStdString((resources / "Info.json").string()), QStringLiteral("1.0.0"));
    configured.start();
    PopoverFooter footer;
    footer.display(false, configured);
    QSignalSpy refreshes(&footer, &PopoverFooter::refreshRequested);
    QSignalSpy updates(&footer, &PopoverFooter::updateRequested);
    QSignalSpy quits(&footer, &PopoverFooter::quitRequested);
    footer.refreshButton()->click();
    footer.updateButton()->click();
    footer.quitButton()->click();
    EXPECT_EQ(refreshes.count(), 1);
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(quits.count(), 1);

    footer.display(true, *updater);
    EXPECT_TRUE(footer.refreshButton()->busy()) << "while refreshing";
    EXPECT_TRUE(footer.refreshButton()->isEnabled()) << "busy, not disabled: it keeps the focus";
    footer.refreshButton()->click();
    EXPECT_EQ(refreshes.count(), 1) << "a press while refreshing does nothing";
    EXPECT_TRUE(footer.updateButton()->isHidden()) << "no feed and no key: updates are managed elsewhere";
}
