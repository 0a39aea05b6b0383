/*
 * Builds a window that lays out the shared controls side by side in the current language, so one
 * grab shows them all. The constructor builds the content once and connects rebuild to the
 * localizer's languageChanged. Each rebuild discards the previous content widget and builds a
 * fresh one, looking every text up again. Buttons forced into hover or pressed come from inState.
 * rebuild records the resting and hovered primary buttons so the screenshot can read their fills.
 */
#include "Gallery.h"

#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPDivider.h"
#include "Lorvane/UI/Widgets/LPOriginBadge.h"
#include "Lorvane/UI/Widgets/LPProgressBar.h"
#include "Lorvane/UI/Widgets/LPSegmented.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// The three looks a button can be forced into. The "done" column is a separate button built in its
// done form, not a state here.
enum class State { rest, hovered, pressed };

// Shows a button as the pointer would leave it: hovered by an enter event,
// pressed by holding it down.
QAbstractButton* inState(QAbstractButton* button, State state) {
    // A synthetic enter event at (1, 1) makes the button behave as if the pointer were over it. It
    // is sent for both hovered and pressed, so a pressed button also shows hover.
    if (state != State::rest) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(button, &enter);
    }
    // setDown draws the button held down without emitting a click.
    if (state == State::pressed) button->setDown(true);
    return button;
}

// Makes a small caption in the third ink colour. Plain text keeps any markup-like characters
// literal, and the fixed vertical policy stops grid rows from stretching it.
QLabel* note(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label->setFont(LP::font(12));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, LP::C::inkThird);
    label->setPalette(colours);
    return label;
}

// Lays the widgets out left to right, centred vertically. The trailing stretch keeps them at their
// natural widths and packed to the left. The caller takes the returned holder.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 12) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) layout->addWidget(widget, 0, Qt::AlignVCenter);
    layout->addStretch();
    return holder;
}

// The symbols in rows of nine.
QWidget* symbols(qreal size, const QColor& colour) {
    auto* holder = new QWidget;
    auto* layout = new QGridLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // index / 9 gives the row and index % 9 the column: the tenth symbol (index 9) lands at row 1,
    // column 0. The stretch on column 9, just past the last used one, keeps the grid packed to the
    // left.
    int index = 0;
    for (LP::Symbol symbol : LP::allSymbols) {
        auto* label = new QLabel;
        // The pixmap is drawn at the label's device pixel ratio, so symbols stay sharp on
        // high-density screens.
        label->setPixmap(LP::symbol(symbol, size, colour, label->devicePixelRatioF()));
        label->setToolTip(LP::symbolName(symbol));
        layout->addWidget(label, index / 9, index % 9);
        ++index;
    }
    layout->setColumnStretch(9, 1);
    return holder;
}

}  // namespace

// The outer layout is created once, and each rebuild adds its new content widget to it. Auto-fill
// paints the window's background colour behind the content.
Gallery::Gallery(Localizer& localizer, QWidget* parent) : QWidget(parent), localizer_(localizer) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setAutoFillBackground(true);
    rebuild();
    connect(&localizer_, &Localizer::languageChanged, this, &Gallery::rebuild);
}

void Gallery::rebuild() {
    const auto text = [this](const char* russian, const char* english) { return localizer_.text(russian, english); };
    setWindowTitle(text("Галерея элементов", "Control gallery"));
    // Deleting the old content widget also deletes its children, including the buttons the stored
    // pointers held; both pointers are set anew below. On the first call content_ is null and
    // delete does nothing.
    delete content_;
    content_ = new QWidget;
    layout()->addWidget(content_);

    auto* columns = new QHBoxLayout(content_);
    columns->setContentsMargins(24, 20, 24, 20);
    columns->setSpacing(36);

    // Buttons: one row per style and size, one column per state.
    auto* buttons = new QGridLayout;
    buttons->setHorizontalSpacing(14);
    buttons->setVerticalSpacing(12);
    // The caption spans five columns: the row-title column plus the four state columns.
    buttons->addWidget(new LPCaption(text("Кнопки", "Buttons")), 0, 0, 1, 5);
    const QString stateTitles[] = {text("покой", "rest"), text("наведение", "hover"), text("нажатие", "pressed"),
                                   text("готово", "done")};
    // The state headers go in row 1, shifted one column right because column 0 holds the row
    // titles.
    for (int column = 0; column < 4; ++column) buttons->addWidget(note(stateTitles[column]), 1, column + 1);
    const QString save = text("Сохранить", "Save");
    const QString cancel = text("Отмена", "Cancel");
    const QString copy = text("Копировать", "Copy");
    const QString copied = text("Скопировано", "Copied");
    const QString reveal = text("Показать в папке", "Show in folder");
    int line = 2;
    // Adds one grid row: a title in column 0, then three buttons from make(false) forced to rest,
    // hovered and pressed in columns 1–3. When withDone is set, a fourth button from make(true)
    // goes in column 4. line is captured by reference and advances, so the button rows stack from
    // row 2 down.
    const auto addRow = [&](const QString& title, auto make, bool withDone = false) {
        buttons->addWidget(note(title), line, 0);
        const State states[] = {State::rest, State::hovered, State::pressed};
        for (int column = 0; column < 3; ++column)
            buttons->addWidget(inState(make(false), states[column]), line, column + 1, Qt::AlignLeft);
        if (withDone) buttons->addWidget(make(true), line, 4, Qt::AlignLeft);
        ++line;
    };
    addRow(text("основная, компактная", "primary, compact"),
           [&](bool) -> QAbstractButton* { return new LPPrimaryButton(save, true); });
    addRow(text("основная", "primary"), [&](bool) -> QAbstractButton* { return new LPPrimaryButton(save, false); });
    // line - 1 is the plain primary row just added. Columns 1 and 2 hold its resting and hovered
    // buttons, which the accessors hand out.
    restingPrimary_ = qobject_cast<QAbstractButton*>(buttons->itemAtPosition(line - 1, 1)->widget());
    hoveredPrimary_ = qobject_cast<QAbstractButton*>(buttons->itemAtPosition(line - 1, 2)->widget());
    addRow(text("вторая, компактная", "secondary, compact"),
           [&](bool) -> QAbstractButton* { return new LPSecondaryButton(cancel, true); });
    addRow(text("вторая", "secondary"), [&](bool) -> QAbstractButton* { return new LPSecondaryButton(cancel, false); });
    // Only the copy row has a done form. make(true) builds it with the "Copied" label and the done
    // flag set.
    addRow(
        text("копирование", "copy"),
        [&](bool done) -> QAbstractButton* { return new LPCopyButton(done ? copied : copy, done); }, true);
    addRow(text("тихая, подчёркнутая", "quiet, underlined"),
           [&](bool) -> QAbstractButton* { return new LPQuietButton(reveal, true, LP::C::inkThird); });
    addRow(text("тихая", "quiet"),
           [&](bool) -> QAbstractButton* { return new LPQuietButton(reveal, false, LP::C::inkThird); });
    // The stretch on column 5, past the last button column, keeps the buttons at their natural
    // width on the left.
    buttons->setColumnStretch(5, 1);

    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addLayout(buttons);

    // The demo mask: the names and ids of the first four peers, and the bot.
    left->addSpacing(28);
    left->addWidget(new LPCaption(text("Демо-маска", "Demo mask")));
    auto* peers = new QVBoxLayout;
    peers->setSpacing(6);
    // Four positions in the same chat id, each shown as the name and id text that DemoMask returns
    // for that position. A last line below shows the masked bot user name.
    for (int position = 0; position < 4; ++position) {
        const QString name = DemoMask::peer(std::string("Настоящее имя"), -100123, position);
        peers->addWidget(note(QStringLiteral("%1 · id %2").arg(name, DemoMask::chatIdText(-100123, position))));
    }
    peers->addWidget(note(QStringLiteral("@") + DemoMask::botUserName(QStringLiteral("real_bot"))));
    left->addSpacing(6);
    left->addLayout(peers);
    auto* leftColumn = new QWidget;
    leftColumn->setLayout(left);
    // The margins are cleared after the layout is attached, so the left column adds no inset of
    // its own.
    left->setContentsMargins(0, 0, 0, 0);
    columns->addWidget(leftColumn, 0, Qt::AlignTop);

    // The display controls.
    auto* controls = new QVBoxLayout;
    controls->setSpacing(12);
    controls->addWidget(new LPCaption(text("Элементы", "Controls")));
    const std::vector<LPSegmented::Option> modes = {
        {0, text("Итоги", "Summary")}, {1, text("Читаемый текст", "Readable")}, {2, text("Дословно", "Verbatim")}};
    // The first picker starts on option 1. The one below passes -1, which matches no option, and
    // its note says so.
    auto* picker = new LPSegmented(modes, 1, true);
    controls->addWidget(row({picker}));
    controls->addWidget(
        row({new LPSegmented(modes, -1, false), note(text("выбор вне вариантов", "selection matches none"))}));
    controls->addWidget(new LPSwitchRow(text("Открывать окно при запуске", "Open the window at launch"), true));
    controls->addWidget(
        new LPSwitchRow(text("Присылать расшифровки в Telegram", "Send transcripts to Telegram"), false,
                        text("Бот отвечает только тем, кого вы разрешили. Длинные расшифровки приходят файлом.",
                             "The bot answers only the people you allow. Long transcripts arrive as a file.")));
    controls->addWidget(new LPDivider);
    controls->addWidget(row({new LPOriginBadge(QStringLiteral("Telegram")), new LPOriginBadge(text("Файл", "File")),
                             new LPOriginBadge(QStringLiteral("YouTube"))},
                            8));
    // Three bars at empty, a third and full. Animation is off so each grab shows the final fill.
    for (const double value : {0.0, 0.35, 1.0}) {
        auto* bar = new LPProgressBar(value, 4);
        bar->setAnimated(false);
        controls->addWidget(bar);
    }
    controls->addWidget(row({new LPSpinner(LP::C::inkThird), new LPSpinner(LP::C::accent),
                             note(text("идёт расшифровка…", "transcribing…"))},
                            8));
    auto* prose = new LPText(text("Расшифровка готова: три говорящих, сорок минут записи. Итоги собраны в начале, "
                                  "полный текст разбит на абзацы по смене говорящего, а всё, что не поместилось, "
                                  "скрыто многоточием.",
                                  "The transcript is ready: three speakers, forty minutes of recording. The summary "
                                  "comes first, the full text is split into paragraphs at each change of speaker, "
                                  "and whatever does not fit ends in an ellipsis."),
                             LP::serifFont(15), LP::C::inkProse, 5);
    // Long serif prose capped at three lines, so the overflow handling shows in the shot.
    prose->setMaximumLines(3);
    controls->addWidget(prose);
    auto* fileName = new LPText(text("Совещание отдела продаж — третий квартал, запись экрана.mp4",
                                     "Sales team meeting — third quarter, screen recording.mp4"),
                                LP::font(13), LP::C::inkSecond);
    fileName->setWrapping(false);
    fileName->setMaximumLines(1);
    // The file name is kept on one line within 260 px and elided in the middle, so both the start
    // of the name and its extension stay visible.
    fileName->setElision(LPText::Elision::middle);
    fileName->setMaximumWidth(260);
    controls->addWidget(fileName);
    controls->addWidget(symbols(16, LP::C::glyph));
    controls->addWidget(symbols(28, LP::C::accent));
    controls->addStretch();
    columns->addLayout(controls, 1);
    // The new content joins a window that may already be visible, so it is shown explicitly.
    content_->show();
}

}  // namespace lorvane
