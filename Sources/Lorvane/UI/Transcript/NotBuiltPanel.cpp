/*
 * Builds the widget that stands in for a summary when a record has none. It chooses one of three
 * states in order: a build already running for this record, post-processing ready so a button can
 * start a build, or neither, so a button leads to settings. The panel is a plain vertical stack: a
 * serif heading, then a wrapped, non-selectable message, then the state's spinner or button. Its
 * buttons reach the model only through a guarded pointer, so a click after the model is destroyed
 * does nothing.
 */
#include "Lorvane/UI/Transcript/NotBuiltPanel.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Transcript/PaneElements.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Settings/Settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace lorvane {

QWidget* notBuiltPanel(AppModel& model, const TranscriptRecord& record, const Localizer& localizer,
                       Settings& settings) {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("notBuilt"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(lineLabel(localizer.text("Конспект не собран", "No summary yet"),
                                LP::serifFont(24, LP::Weight::medium), LP::C::ink));
    // The lambda captures the localizer by reference and is only called inside this function, so
    // the capture never outlives it. Each message gets the object name "notBuiltMessage", a line
    // spacing of 0 and no selection.
    const auto message = [&](std::string_view russian, std::string_view english) {
        auto* text = wrappedText(localizer.text(russian, english), LP::font(14), LP::C::inkSecond, 0, false);
        text->setObjectName(QStringLiteral("notBuiltMessage"));
        return text;
    };
    // A QPointer becomes null when the AppModel is destroyed. The click handlers copy it, so they
    // test it rather than using a reference that might be left dangling.
    const QPointer<AppModel> guarded(&model);
    // The running-build check comes first. A record being built shows the spinner even when
    // post-processing is ready, so no second build button appears for it.
    if (model.buildingSummaries().count(record.id)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        line->addWidget(new LPSpinner(LP::C::inkThird), 0, Qt::AlignVCenter);
        line->addWidget(
            message("Собираю. Это займёт минуту-другую — запись читает языковая модель.",
                    "Working on it. This takes a minute or two — a language model is reading the recording."),
            1);
        layout->addLayout(line);
    } else if (settings.isPostProcessingReady()) {
        layout->addWidget(
            message("Текст готов, разбор по нему ещё не делали. Конспект собирается языковой моделью и "
                    "занимает минуту-другую.",
                    "The text is ready; nothing has been made of it yet. The summary is written by a "
                    "language model and takes a minute or two."));
        auto* build = new LPPrimaryButton(localizer.text("Собрать конспект", "Build the summary"));
        // The record is captured by value, so the handler still holds it after the caller's record
        // is gone. Because the panel is the context object, the connection ends when the panel is
        // deleted.
        QObject::connect(build, &QAbstractButton::clicked, panel, [guarded, record] {
            if (guarded) guarded->buildSummary(record, std::nullopt);
        });
        layout->addWidget(build, 0, Qt::AlignLeft);
    } else {
        layout->addWidget(
            message("Разбор делает языковая модель, а она пока не подключена. Ключ вписывается в "
                    "настройках — там же выбирается, чем считать: облаком или моделью на этом компьютере.",
                    "The summary is written by a language model, and none is connected yet. Add a key "
                    "in settings — that is also where you choose between the cloud and a model on this "
                    "machine."));
        auto* open = new LPPrimaryButton(localizer.text("Открыть настройки", "Open settings"));
        QObject::connect(open, &QAbstractButton::clicked, panel, [guarded] {
            if (!guarded) return;
            // The guard is tested again after closeRecord. The switch to settings then runs only
            // while the model still exists, and only when settings is not already the selected
            // sidebar item.
            guarded->closeRecord();
            if (guarded && guarded->sidebarItem() != SidebarItem::settings)
                guarded->setSidebarItem(SidebarItem::settings);
        });
        layout->addWidget(open, 0, Qt::AlignLeft);
    }
    return panel;
}

}  // namespace lorvane
