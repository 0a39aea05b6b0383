/*
 * Builds the first-run welcome page on the shared centred-step layout. The public constructor
 * makes the application mark and hands it to the private one. The private constructor passes the
 * mark to the base with its overhang, sizes and two-language texts, and names the model page as
 * the step that follows, together with the caller's advance callback.
 */
#include "Lorvane/UI/Onboarding/WelcomePage.h"

#include "Lorvane/UI/Onboarding/AppMark.h"

namespace lorvane {

namespace {

constexpr qreal markSize = 86;

}  // namespace

// The mark is made here so that one pointer reaches both the base class and mark_; the base is
// built before any member, so the mark has to arrive as a parameter.
WelcomePage::WelcomePage(Localizer& localizer, std::function<void(int64_t)> advance, QWidget* parent)
    : WelcomePage(localizer, new AppMark(markSize), std::move(advance), parent) {}

WelcomePage::WelcomePage(Localizer& localizer, AppMark* mark, std::function<void(int64_t)> advance, QWidget* parent)
    : CentredStepPage(localizer, mark, AppMark::bottomOverhang(),
                      {.titleSize = 30, .spacing = 22, .width = 540, .inset = 90},
                      {
                          .title = {"Лорвейн", "Lorvane"},
                          .description = {"Расшифровка аудио на вашем компьютере. Записи не загружаются в интернет "
                                          "и не остаются в приложении — только текст.",
                                          "Audio transcription on your own computer. Recordings are never uploaded "
                                          "and aren’t kept in the app — only the text is."},
                          .button = {"Начать", "Get started"},
                      },
                      OnboardingStep::model, std::move(advance), parent),
      mark_(mark) {
    setObjectName(QStringLiteral("WelcomePage"));
}

}  // namespace lorvane
