/*
 * Exercises the kit's theme, symbol font, buttons, popover, fades and desktop services through
 * their public calls, then reads back pixels, geometry, clipboard content or callback results.
 * Requests to the desktop go through `DesktopServices::current()`, which is the real
 * implementation except while a `ScriptedDesktopServices` object is alive. A QApplication must
 * exist before the suite starts, because the theme is applied to it once for all the tests. The
 * duration scale and the secret's lifetime are process-wide, so the tests that change them set
 * them back for those that follow.
 */
#include "app/kit/DesktopServices.h"
#include "app/kit/Durations.h"
#include "app/kit/IconButton.h"
#include "app/kit/Popover.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/kit/UnrecordedFileDialog.h"
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <QMimeData>
#include <QFontInfo>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QRawFont>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace quorvel;

namespace {

class KitTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the style, palette and fonts checked below
    // are already those of the theme. It dereferences `qApp`, which must therefore be set by then.
    static void SetUpTestSuite() { Theme::apply(*qApp); }
};

TEST_F(KitTest, EveryNamedSymbolHasAGlyphInTheFont)
{
    // The font has to be registered before a raw font is made from it; otherwise the font lookup
    // could settle on another family.
    ASSERT_TRUE(Symbols::ensureFontLoaded());
    const QRawFont raw = QRawFont::fromFont(Symbols::font(24));
    ASSERT_TRUE(raw.isValid());
    // Font matching may substitute silently, so a valid raw font proves nothing by itself. The
    // family name shows that the glyph checks below look into the icon font.
    EXPECT_EQ(raw.familyName(), QStringLiteral("Material Icons"));
    const QStringList names = {
        "play.fill", "pause.fill", "backward.end.fill", "forward.end.fill", "gobackward.10", "goforward.60",
        "gobackward.7", "speaker.wave.2", "speaker.slash", "captions.bubble", "pip.fill", "pip.enter", "pip.exit",
        "music.note", "play.rectangle", "list.bullet", "square.grid.2x2", "rectangle.stack", "clock",
        "clock.arrow.circlepath", "chevron.left", "arrow.up", "arrow.down", "arrow.up.arrow.down", "magnifyingglass",
        "ellipsis", "ellipsis.circle", "plus", "plus.circle", "minus", "xmark", "xmark.circle.fill", "checkmark",
        "checkmark.circle.fill", "trash", "tray", "folder", "doc", "doc.on.doc", "arrow.down.doc",
        "square.and.arrow.down", "arrow.down.circle", "link", "network", "lock", "lock.fill", "lock.rectangle",
        "lock.rectangle.stack", "touchid", "exclamationmark.circle", "exclamationmark.circle.fill",
        "exclamationmark.triangle", "star", "heart", "film", "book", "graduationcap", "gamecontroller", "airplane",
        "camera", "tv", "arrow.counterclockwise", "dot.radiowaves.left.and.right", "repeat", "circle",
        "arrow.up.left.and.arrow.down.right", "pause.circle", "magnet"};
    // Both halves are needed: a name can be in the table while its character is absent from the
    // font, and would then be drawn as an empty box.
    for (const QString& name : names) {
        EXPECT_TRUE(Symbols::known(name)) << name.toStdString();
        EXPECT_TRUE(raw.supportsCharacter(Symbols::glyph(name).at(0))) << name.toStdString();
    }
    // The mapping is more than a change of spelling: `gobackward.10` keeps its number, while
    // `goforward.60` becomes the plain `forward`.
    EXPECT_EQ(Symbols::materialName("gobackward.10"), "replay_10");
    EXPECT_EQ(Symbols::materialName("goforward.60"), "forward");
    EXPECT_FALSE(Symbols::known("no.such.symbol"));
    // An unknown name still yields a drawable icon, so a caller that must tell the difference has
    // to ask `known()`.
    EXPECT_EQ(Symbols::materialName("no.such.symbol"), "help_outline");
}

TEST_F(KitTest, ThemeFollowsTheLook)
{
    // The application style is a proxy, so its own class says nothing about the look; the style it
    // draws with is found through `baseStyle()`.
    const auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toLower(), "fusion");
    EXPECT_EQ(qApp->palette().color(QPalette::Window), QColor("#1E1E1E"));
    EXPECT_EQ(qApp->palette().color(QPalette::Highlight), QColor("#0A84FF"));
    EXPECT_EQ(Theme::color(ThemeColor::Secondary), QColor::fromRgbF(1, 1, 1, 0.55f));
    const QFont headline = Theme::font(TextStyle::Headline);
    EXPECT_EQ(headline.pixelSize(), 13);
    EXPECT_EQ(headline.weight(), QFont::DemiBold);
    // QFontInfo reports the family that was really matched, where QFont would only repeat the
    // family asked for.
    EXPECT_EQ(QFontInfo(Theme::font(TextStyle::Body)).family(), "Inter");
    EXPECT_EQ(QApplication::font().pixelSize(), 13);

    // Digits that must not dance: every digit of the digit face has one advance.
    const QFontMetricsF fm(Theme::monospacedDigitFont(TextStyle::Body));
    // The width of 0 is the reference for the other nine digits, so a running time keeps its width
    // as its digits change.
    const qreal zero = fm.horizontalAdvance(QLatin1Char('0'));
    for (char d = '1'; d <= '9'; ++d)
        EXPECT_DOUBLE_EQ(fm.horizontalAdvance(QLatin1Char(d)), zero) << d;
}

TEST_F(KitTest, CheckMarksStandOutFromTheirBackground)
{
    // Each indicator as the application's style draws it: an unchecked one shows an outline a
    // person can see on the window, a checked one the accent colour and a white mark, and on a
    // selected row (the accent colour itself) a checked box keeps a light edge.
    struct Case {
        QStyle::PrimitiveElement element;
        QStyle::State state;
        QColor background;
    };
    const QColor window = Theme::color(ThemeColor::WindowBackground);
    const QColor accent = Theme::color(ThemeColor::Accent);
    const Case cases[] = {
        {QStyle::PE_IndicatorCheckBox, QStyle::State_Off, window},
        {QStyle::PE_IndicatorRadioButton, QStyle::State_Off, window},
        {QStyle::PE_IndicatorCheckBox, QStyle::State_On, window},
        {QStyle::PE_IndicatorCheckBox, QStyle::State_NoChange, window},
        {QStyle::PE_IndicatorRadioButton, QStyle::State_On, window},
        {QStyle::PE_IndicatorItemViewItemCheck, QStyle::State_Off, Theme::color(ThemeColor::ControlBackground)},
        {QStyle::PE_IndicatorItemViewItemCheck, QStyle::State_On | QStyle::State_Selected, accent},
    };
    // Lightness runs from 0 to 255, and all the thresholds below are on that scale.
    const auto lightness = [](QRgb c) { return QColor(c).lightness(); };
    for (const Case& c : cases) {
        // The 14 pixel indicator sits at 8, 8 in a 30 pixel square, which leaves a margin of 8
        // pixels of plain background on each side (8 + 14 + 8 = 30).
        QImage image(30, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(c.background);
        QStyleOptionButton option;
        option.rect = QRect(8, 8, 14, 14);
        option.palette = qApp->palette();
        option.state = QStyle::State_Enabled | c.state;
        {
            // The painter lives in a block of its own so that painting has ended before the pixels
            // are read.
            QPainter painter(&image);
            QApplication::style()->drawPrimitive(c.element, &option, &painter);
        }
        int contrast = 0;
        int accentPixels = 0;
        int whitePixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Keeps the largest difference from the background found anywhere in the image: on
                // a background of lightness 30, one pixel of lightness 90 is enough to reach 60.
                contrast = std::max(contrast, std::abs(lightness(pixel) - lightness(c.background.rgb())));
                // Counts exact matches only, so blended pixels along an antialiased edge do not
                // add to the accent area.
                accentPixels += QColor(pixel) == accent;
                whitePixels += lightness(pixel) > 200;
            }
        }
        // The cases share one loop, so the element and state are added to any failure message to
        // tell which one it was.
        SCOPED_TRACE(testing::Message() << "element " << c.element << ", state " << c.state);
        // This branch has to come first, because the selected case also carries `State_On`. Its
        // background is the accent colour itself, so counting accent pixels would say nothing
        // about the box.
        if (c.state & QStyle::State_Selected) {
            // The box's left edge, halfway down.
            EXPECT_GT(lightness(image.pixel(8, 15)), 150);
        } else if (c.state & (QStyle::State_On | QStyle::State_NoChange)) {
            // The indicator covers 14 x 14 = 196 pixels; more than 40 must be pure accent, and a
            // handful of light ones must form the mark.
            EXPECT_GT(accentPixels, 40);
            EXPECT_GT(whitePixels, 4);
        } else {
            EXPECT_GE(contrast, 60);
        }
    }
    // A widget that draws through a proxy of its own gets the same kind of style.
    std::unique_ptr<QStyle> copy(Theme::newStyle(QApplication::style()));
    QImage a(30, 30, QImage::Format_ARGB32_Premultiplied);
    // The copy shares its pixels with `a` until the first `fill` detaches it, so the two styles
    // still paint separate images of the same size and format.
    QImage b = a;
    for (auto [image, style] : {std::pair{&a, QApplication::style()}, std::pair{&b, copy.get()}}) {
        image->fill(window);
        QStyleOptionButton option;
        option.rect = QRect(8, 8, 14, 14);
        option.state = QStyle::State_Enabled | QStyle::State_On;
        QPainter painter(image);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
    }
    // Compares whole images, so a single pixel drawn differently by the new style fails the test.
    EXPECT_EQ(a, b);
}

TEST_F(KitTest, IconButtonKeepsItsSymbolName)
{
    IconButton button("play.fill");
    EXPECT_EQ(button.property("symbolName").toString(), "play.fill");
    int changes = 0;
    QObject::connect(&button, &IconButton::symbolNameChanged, [&] { ++changes; });
    button.setSymbolName("pause.fill");
    // The same name is set twice on purpose: the signal reports changes, not calls, so the count
    // must stay at one.
    button.setSymbolName("pause.fill");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(button.property("symbolName").toString(), "pause.fill");
    EXPECT_EQ(button.sizeHint(), QSize(28, 28));
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    button.resize(button.sizeHint());
    button.show();
    // Without a position the click lands in the middle of the widget, which is why the button is
    // first given its real size and shown.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(KitTest, PopoverSitsBelowItsAnchorAndFlipsAboveAtTheScreenEdge)
{
    QWidget window;
    window.resize(400, 300);
    auto* anchor = new IconButton("ellipsis", &window);
    anchor->setGeometry(100, 20, 28, 28);
    window.show();
    const QRect screen = window.screen()->availableGeometry();
    // Near the top left corner the anchor's centre is about 10 + 100 + 14 = 124 pixels from the
    // screen's edge. That is more than half of the 200 pixel panel, so a centred panel fits on the
    // screen.
    window.move(screen.topLeft() + QPoint(10, 10));
    // Lets the event loop deliver the move before global positions are read; the same wait follows
    // the later moves.
    QTest::qWait(20);

    Popover popover(anchor);
    auto* label = new QLabel("content");
    popover.setContentWidget(label);
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QRect below = popover.anchoredGeometry(QSize(200, 100));
    // `QRect::bottom()` is the last row inside the rectangle, so the 1 steps out of the anchor and
    // the 6 is the gap. An anchor with top 30 and height 28 has its bottom at 57, and the panel
    // starts at 64.
    EXPECT_EQ(below.top(), anchorRect.bottom() + 1 + 6);
    // Centres are whole pixels and may round differently for the two widths, hence the tolerance
    // of one.
    EXPECT_LE(std::abs(below.center().x() - anchorRect.center().x()), 1);

    // No room below: it opens above the anchor.
    window.move(window.x(), screen.bottom() - 80);
    QTest::qWait(20);
    const QRect low(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // Proves that the set-up really lacks room before the flip is checked. With the window 80
    // above the screen's bottom the anchor ends about 33 above it, and 7 + 100 more pixels run
    // past the edge.
    ASSERT_GT(low.bottom() + 7 + 100, screen.bottom());
    // The mirror image of the rule below the anchor: six free rows remain between the panel's last
    // row and the anchor's first.
    EXPECT_EQ(popover.anchoredGeometry(QSize(200, 100)).bottom(), low.top() - 6 - 1);
    window.move(screen.topLeft() + QPoint(10, 10));
    QTest::qWait(20);

    bool closed = false;
    QObject::connect(&popover, &Popover::closed, [&] { closed = true; });
    popover.showAnchored();
    EXPECT_TRUE(popover.isVisible());
    EXPECT_TRUE(popover.windowFlags() & Qt::Popup);
    // The key goes straight to the popover, so the test does not depend on which window has the
    // focus.
    QTest::keyClick(&popover, Qt::Key_Escape);
    EXPECT_FALSE(popover.isVisible());
    EXPECT_TRUE(closed);
}

TEST_F(KitTest, TestsAnswerTheDesktopSeams)
{
    // The address is kept to check at the end that the same object is current again.
    DesktopServices* real = &DesktopServices::current();
    {
        // Construction alone installs it, and the end of this block takes it out again.
        test::ScriptedDesktopServices services;
        EXPECT_EQ(&DesktopServices::current(), &services);
        services.openAnswers.push_back({"/tmp/a.mp4"});
        services.alertAnswers.push_back(1);
        services.clipboardAccepts = false;
        QStringList chosen;
        DesktopServices::current().openPanel(nullptr, {}, [&](QStringList paths) { chosen = paths; });
        // No button has the index -1, so a changed value also proves that the callback ran.
        int button = -1;
        DesktopServices::current().alert(nullptr, {AlertOptions::Style::Warning, "t", "m", {"A", "B"}},
                                         [&](int b) { button = b; });
        // The scripted services call back inside the request, so the answers can be checked with
        // no event loop running.
        EXPECT_EQ(chosen, QStringList{"/tmp/a.mp4"});
        EXPECT_EQ(button, 1);
        EXPECT_FALSE(DesktopServices::current().copyImage(QImage(2, 2, QImage::Format_RGBA8888)));
        DesktopServices::current().reveal({"/tmp/a.mp4"});
        EXPECT_EQ(services.revealed.size(), 1);
    }
    EXPECT_EQ(&DesktopServices::current(), real);
}

// Answers each alert from the event loop, after the call has returned.
class LateDesktopServices : public test::ScriptedDesktopServices {
public:
    // Overrides only the alert; the base class still installs the object and answers everything
    // else. The `alertAnswers` queue is not consulted here.
    void alert(QWidget*, const AlertOptions& options, std::function<void(int)> done) override
    {
        alerts << options;
        // `done` is moved into the timer's lambda because the parameter is gone by the time the
        // timer fires. The answer 1 differs from the base class's default of 0, so the test can
        // tell which override replied.
        QTimer::singleShot(0, [done = std::move(done)] { done(1); });
    }
};

TEST_F(KitTest, AWaitedAlertAnswersWhetherTheAnswerComesAtOnceOrLater)
{
    {
        // The block ends this object before the next one is made. Its destructor resets the
        // current services, and would otherwise take out the later object.
        test::ScriptedDesktopServices services;
        services.alertAnswers.push_back(2);
        // Here the answer arrives before `alert` has even returned, so the wait must notice that
        // it is already there and not wait for a second one.
        EXPECT_EQ(DesktopServices::current().alertAndWait(nullptr, {}), 2);
    }
    LateDesktopServices late;
    // This answer needs a turn of the event loop, so the call has to process events while it
    // waits; simply blocking would never end.
    EXPECT_EQ(DesktopServices::current().alertAndWait(nullptr, {}), 1);
    EXPECT_EQ(late.alerts.size(), 1);
}

TEST_F(KitTest, ASecretLeavesTheClipboardAtItsClearOrAfterItsTimeUnlessReplaced)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard);
    DesktopServices& real = DesktopServices::current();
    // Kept so that the normal lifetime can be put back after the short one used at the end.
    const int lifetime = DesktopServices::secretLifetimeMs();
    EXPECT_GE(lifetime, 10'000) << "time to paste it";
    EXPECT_LE(lifetime, 120'000);

    ASSERT_TRUE(real.copySecretText(QStringLiteral("CODE-1")));
    EXPECT_EQ(clipboard->text(), QStringLiteral("CODE-1"));
    // Marked for clipboard managers as one not to keep.
    ASSERT_TRUE(clipboard->mimeData());
    EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    real.clearSecretText();
    EXPECT_TRUE(clipboard->text().isEmpty());

    // Something copied after it stays.
    ASSERT_TRUE(real.copySecretText(QStringLiteral("CODE-2")));
    // Takes the place of the secret, so the clear that follows has nothing of its own left to
    // remove and must not touch the note.
    ASSERT_TRUE(real.copyText(QStringLiteral("a note")));
    real.clearSecretText();
    EXPECT_EQ(clipboard->text(), QStringLiteral("a note"));
    // The hint belongs to the secret's data and must not linger on ordinary text, or clipboard
    // managers would skip the note as well.
    EXPECT_FALSE(clipboard->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));

    // Left alone, it goes by itself.
    DesktopServices::setSecretLifetimeForTesting(50);
    ASSERT_TRUE(real.copySecretText(QStringLiteral("CODE-3")));
    EXPECT_TRUE(test::waitUntil([&] { return clipboard->text().isEmpty(); }));
    DesktopServices::setSecretLifetimeForTesting(lifetime);
}

TEST_F(KitTest, AnUnrecordedPanelLeavesTheSharedPanelStateAsItFoundIt)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The toolkit's settings file of this run, not the one the other test programs share.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temp.filePath("config"));
    // Qt keeps the state of its own file panels under the organisation name QtProject, so this is
    // the file where a visited folder would show up.
    const QString record = temp.filePath("config/QtProject.conf");
    QDir().mkpath(temp.filePath("public"));
    QDir().mkpath(temp.filePath("Hidden Place/inner"));
    // Reads the file afresh at each call; a file that does not exist yet counts as empty text.
    const auto recorded = [&] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // A panel made without a folder starts in the shared last folder, which makes that hidden
    // state readable. The panel is a temporary and is gone when the lambda returns.
    const auto nextPanelOpensIn = [] { return QFileDialog(nullptr).directory().absolutePath(); };

    // An ordinary panel records where it went.
    {
        // The block matters: the record is written when the panel is destroyed, not when it
        // changes folder.
        QFileDialog panel;
        panel.setOption(QFileDialog::DontUseNativeDialog);
        panel.setDirectory(temp.filePath("public"));
    }
    // Shows that recording works in this set-up. Without these two checks, finding no trace of the
    // hidden folder later could simply mean that nothing is ever recorded.
    ASSERT_EQ(nextPanelOpensIn(), temp.filePath("public"));
    ASSERT_TRUE(recorded().contains("public"));

    // One that must not: navigated twice and answered, then gone.
    {
        UnrecordedFileDialog panel;
        panel.setDirectory(temp.filePath("Hidden Place"));
        // The second move leaves an entry in the panel's history as well as a new current folder,
        // so both have to be undone.
        panel.setDirectory(temp.filePath("Hidden Place/inner"));
        panel.open();
        // `accept` is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(&panel, "accept");
    }
    EXPECT_EQ(nextPanelOpensIn(), temp.filePath("public"));
    EXPECT_FALSE(recorded().contains("Hidden")) << recorded().toStdString();

    // The same through the desktop seams.
    OpenPanelOptions options;
    options.directory = temp.filePath("Hidden Place/inner");
    options.recordsFolders = false;
    bool answered = false;
    DesktopServices::current().openPanel(nullptr, options, [&](const QStringList&) { answered = true; });
    // `openPanel` hands back no pointer, so the panel is found as the active modal widget.
    QDialog* open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(open);
    open->reject();
    EXPECT_TRUE(answered);
    // Deferred deletions normally wait for the event loop. They are forced here so that the
    // panel's destructor, which puts the shared state back, has run before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(nextPanelOpensIn(), temp.filePath("public"));
    EXPECT_FALSE(recorded().contains("Hidden")) << recorded().toStdString();
}

TEST_F(KitTest, DismissClosesThePanelsAndAlertsOverAWidgetAsCancelled)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int alertAnswer = -1;
    // The optional separates a panel that never answered from one that answered with an empty
    // list, which is what cancelling gives.
    std::optional<QStringList> panelAnswer;
    DesktopServices::current().alert(&window, {AlertOptions::Style::Warning, "t", "m", {"Delete", "Cancel"}},
                                     [&](int button) { alertAnswer = button; });
    DesktopServices::current().openPanel(&window, {}, [&](const QStringList& paths) { panelAnswer = paths; });
    // Not ours: stays.
    QDialog other(&window);
    other.show();

    DesktopServices::current().dismiss(&window);
    // Buttons are numbered from 0, so in the pair Delete, Cancel the answer 1 is Cancel and
    // nothing gets deleted.
    EXPECT_EQ(alertAnswer, 1) << "the last button, as Escape would";
    ASSERT_TRUE(panelAnswer);
    EXPECT_TRUE(panelAnswer->isEmpty());
    EXPECT_TRUE(other.isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Being answered is not enough: the panel must also have been destroyed and not left hidden
    // under the window.
    EXPECT_EQ(window.findChildren<QFileDialog*>().size(), 0);
}

TEST_F(KitTest, AnAlertSaysItsTitleWithItsMessageBelowAndTheApplicationInTheCaption)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The second round has an empty message, to show that the title keeps its place as the main
    // text when nothing stands below it.
    for (const QString& message : {QStringLiteral("What happens next."), QString()}) {
        DesktopServices::current().alert(&window, {AlertOptions::Style::Warning, "Delete this video?", message, {}},
                                         [](int) {});
        QMessageBox* box = window.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        // This is the object name Qt itself gives to the label with a message box's main text, so
        // the test sees what is really shown.
        const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isVisible());
        EXPECT_EQ(text->text(), QStringLiteral("Delete this video?"));
        EXPECT_EQ(box->informativeText(), message);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Quorvel"));
        DesktopServices::current().dismiss(&window);
        // The box must be gone before the next round, or `findChild` could return the old one with
        // the earlier message.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(KitTest, DurationsScaleAndZeroSetsTheEndAtOnce)
{
    EXPECT_EQ(Durations::ms(250), 250);
    Durations::setScaleForTesting(0);
    QWidget w;
    // At scale 0 there is nothing to animate: the end value is set within the call and null is
    // returned, so callers must be ready for a null animation.
    EXPECT_EQ(Motion::fade(&w, 0.0, 250), nullptr);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.0);
    // Set back before the second fade, which needs real time to run; later tests then find the
    // normal scale too.
    Durations::setScaleForTesting(1);
    auto* animation = Motion::fade(&w, 1.0, 40);
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::InOutQuad);
    // `effect` still comes from the first fade. Replacing a widget's effect deletes the old one,
    // so this also relies on the second fade reusing it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return effect->opacity() == 1.0; }));
}

} // namespace
