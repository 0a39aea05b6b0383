/*
 * A scroll area that shows one record's summary and is rebuilt whole when the record, the
 * interface language or the set of summaries being built changes. rebuild asks
 * SummaryPresentation::make for a presentation. With one, it stacks the head (meta line, headline,
 * abstract, intro and tags), each block that has content, and the checklist in a centred column,
 * then connects every TimeLink inside to the model's reveal. Without one, it centres the not-built
 * panel. Link handlers reach the model through a QPointer, so clicks after the model is destroyed
 * do nothing.
 */
#include "Lorvane/UI/Transcript/SummaryPane.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/QtText.h"
#include "Lorvane/App/Model/SummaryPresentation.h"
#include "Lorvane/UI/Transcript/CentredColumn.h"
#include "Lorvane/UI/Transcript/NotBuiltPanel.h"
#include "Lorvane/UI/Transcript/PaneElements.h"
#include "Lorvane/UI/Transcript/SummaryBlockViews.h"
#include "Lorvane/UI/Transcript/TimeLink.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Shared/Timecode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// A tag on a capsule.
class TagChip : public QLabel {
public:
    explicit TagChip(const QString& text) {
        setTextFormat(Qt::PlainText);
        setText(text);
        setFont(LP::font(12));
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, LP::C::inkThird);
        setPalette(colours);
        setContentsMargins(9, 4, 9, 4);
        setObjectName(QStringLiteral("tag"));
    }

protected:
    // The capsule is painted in its own scope, so its QPainter ends before QLabel::paintEvent
    // opens another painter on the same widget.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(LP::C::field);
            // A radius of half the height gives fully round ends.
            const qreal radius = height() / 2.0;
            painter.drawRoundedRect(QRectF(rect()), radius, radius);
        }
        QLabel::paintEvent(event);
    }
};

// "2 участника" / "2 participants".
QString participants(int64_t count, const Localizer& localizer) {
    // The English form is always plural. head shows the count only from two upwards.
    const std::string number = std::to_string(count);
    return localizer.text(number + " " + pluralizeRU(count, "участник", "участника", "участников"),
                          number + " participants");
}

}  // namespace

SummaryPane::SummaryPane(AppModel& model, TranscriptRecord record, Localizer& localizer, Settings& settings,
                         QWidget* parent)
    : QScrollArea(parent), model_(model), record_(std::move(record)), localizer_(localizer), settings_(settings) {
    setUpReadingScrollArea(*this);
    // Unlike the row list's area, this area stretches its column to the viewport's width.
    setWidgetResizable(true);
    connect(&localizer_, &Localizer::languageChanged, this, &SummaryPane::rebuild);
    connect(&model_, &AppModel::buildingSummariesChanged, this, &SummaryPane::rebuild);
    // The pane is built once here, so it shows content before any signal arrives.
    rebuild();
}

void SummaryPane::setRecord(TranscriptRecord record) {
    record_ = std::move(record);
    rebuild();
}

CentredColumn* SummaryPane::column() const { return qobject_cast<CentredColumn*>(widget()); }

void SummaryPane::rebuild() {
    // The old column may hold the button whose click led here.
    if (QWidget* old = takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    const std::optional<SummaryPresentation> presentation = SummaryPresentation::make(record_, localizer_.language());
    CentredColumn* column = nullptr;
    if (presentation) {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(20);
        layout->addWidget(head(*presentation));
        for (const SummaryPresentation::Block& block : presentation->blocks)
            if (block.hasContent()) layout->addWidget(blockView(block));
        if (!presentation->checklist.empty()) layout->addWidget(checklistView(presentation->checklist, localizer_));
        column = new CentredColumn(content, 620, 30, 30);
        const QPointer<AppModel> model(&model_);
        // Links are connected only after the whole content is built, so findChildren sees every
        // TimeLink in headers, points and quotes. Each rebuild makes new links and connects them
        // anew.
        for (TimeLink* link : content->findChildren<TimeLink*>())
            connect(link, &TimeLink::revealed, this, [model](double seconds) {
                if (model) model->reveal(seconds);
            });
    } else {
        column = new CentredColumn(notBuiltPanel(model_, record_, localizer_, settings_), 620, 60, 60);
    }
    QPalette colours = column->palette();
    colours.setColor(QPalette::Window, LP::C::paper);
    column->setPalette(colours);
    setWidget(column);
}

QWidget* SummaryPane::head(const SummaryPresentation& presentation) {
    auto* head = new QWidget;
    auto* layout = new QVBoxLayout(head);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* meta = new QHBoxLayout;
    meta->setSpacing(10);
    const QFont metaFont = LP::font(12.5);
    const auto metaItem = [&](const QString& text, const char* name = nullptr) {
        QLabel* label = lineLabel(text, metaFont, LP::C::inkFourth);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (name) label->setObjectName(QLatin1String(name));
        meta->addWidget(label);
    };
    // Each meta item is a plain-text label that can be selected with the mouse.
    metaItem(qtText(model_.dateText(record_)), "date");
    metaItem(QStringLiteral("·"));
    metaItem(qtText(formatTimecode(record_.transcript.durationSeconds())), "duration");
    // The participant count is shown only when it is known and is at least two.
    if (presentation.speakerCount && *presentation.speakerCount >= 2) {
        metaItem(QStringLiteral("·"));
        metaItem(participants(*presentation.speakerCount, localizer_), "participants");
    }
    meta->addStretch();
    layout->addLayout(meta);

    auto* headline =
        wrappedText(qtText(presentation.headline), LP::serifFont(27, LP::Weight::medium), LP::C::ink, 6.75, true);
    headline->setObjectName(QStringLiteral("headline"));
    layout->addWidget(headline);
    auto* abstract = wrappedText(qtText(presentation.abstract), LP::serifFont(16.5), LP::C::inkBody, 10.725, true);
    abstract->setObjectName(QStringLiteral("abstract"));
    layout->addWidget(abstract);
    if (presentation.intro) {
        auto* intro = wrappedText(qtText(*presentation.intro), LP::serifFont(15.5), LP::C::inkSecond, 9.61, true);
        intro->setObjectName(QStringLiteral("intro"));
        intro->setContentsMargins(0, 2, 0, 0);
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 2, 0, 0);
        box->addWidget(intro);
        layout->addLayout(box);
    }
    if (!presentation.tags.empty()) {
        auto* tags = new QHBoxLayout;
        tags->setContentsMargins(0, 4, 0, 0);
        tags->setSpacing(7);
        // The tags sit in one row without wrapping. The stretch keeps them at the left.
        for (const std::string& tag : presentation.tags) tags->addWidget(new TagChip(qtText(tag)));
        tags->addStretch();
        layout->addLayout(tags);
    }
    return head;
}

}  // namespace lorvane
