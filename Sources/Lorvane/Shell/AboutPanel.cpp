/*
 * Builds the About dialog as one vertical column of centred, word-wrapped labels: the product name
 * in a larger semibold font, an optional version line, then three credit paragraphs in the smaller
 * font. Every text is passed to localizedText as a Russian and English pair together with the
 * language given to the constructor. The width is fixed and the minimum height is measured from
 * the finished layout, so every label must be added before that last step.
 */
#include "Lorvane/Shell/AboutPanel.h"

#include "Lorvane/UI/Widgets/LP.h"

#include <QLabel>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// The label is parented at once, so the dialog owns and deletes it. Centring and word wrap apply
// alike to every label the panel makes, which lets long credit texts break over several lines
// inside the fixed width.
QLabel* centredLabel(const std::string& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

AboutPanel::AboutPanel(InterfaceLanguage language, const std::optional<std::string>& version, QWidget* parent)
    : QDialog(parent) {
    // The same localized product name serves as the window title and as the first label.
    const std::string product = localizedText("Лорвейн", "Lorvane", language);
    setWindowTitle(QString::fromStdString(product));
    // Created with the dialog as parent, so it becomes the dialog's layout without a separate
    // setLayout call.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(8);

    QLabel* name = centredLabel(product, "name", this);
    name->setFont(LP::font(15, LP::Weight::semibold));
    layout->addWidget(name);
    // An empty optional leaves the line out entirely instead of showing the bare "Version "
    // prefix.
    if (version) {
        QLabel* versionLine = centredLabel(localizedText("Версия ", "Version ", language) + *version, "version", this);
        versionLine->setFont(LP::font(11));
        layout->addWidget(versionLine);
    }
    QLabel* credits =
        centredLabel(localizedText("Распознавание речи выполняется на этом компьютере и никуда не отправляется.",
                                   "Speech recognition runs on this computer and is never sent anywhere.", language),
                     "credits", this);
    credits->setFont(LP::font(11));
    layout->addWidget(credits);
    QLabel* modelCredits =
        centredLabel(localizedText("Модель распознавания Parakeet TDT 0.6B v3 — авторы NVIDIA, лицензия CC-BY-4.0; "
                                   "её ONNX-версию опубликовал istupakov.",
                                   "Speech recognition model Parakeet TDT 0.6B v3 by NVIDIA, licensed under CC-BY-4.0; "
                                   "ONNX export published by istupakov.",
                                   language),
                     "modelCredits", this);
    modelCredits->setFont(LP::font(11));
    layout->addWidget(modelCredits);
    QLabel* speakerModelCredits = centredLabel(
        localizedText("Модели разделения говорящих: сегментация pyannote segmentation 3.0 (лицензия MIT; её "
                      "ONNX-версию опубликовало onnx-community) и модель голосов WeSpeaker ResNet34, обученная на "
                      "VoxCeleb (лицензия CC-BY-4.0).",
                      "Speaker models: pyannote segmentation 3.0 (MIT licence; ONNX export published by "
                      "onnx-community) and WeSpeaker's ResNet34 speaker embedding trained on VoxCeleb (licensed under "
                      "CC-BY-4.0).",
                      language),
        "speakerModelCredits", this);
    speakerModelCredits->setFont(LP::font(11));
    layout->addWidget(speakerModelCredits);
    // The width is fixed first, and the height is then measured at the same 320 pixels.
    // totalHeightForWidth includes the 24-pixel top and bottom margins and the 8-pixel spacing
    // between labels.
    setFixedWidth(320);
    // Tall enough for every wrapped line at that width.
    setMinimumHeight(layout->totalHeightForWidth(320));
}

}  // namespace lorvane
