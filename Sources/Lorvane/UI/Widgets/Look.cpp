/*
 * Sets the application's style, palette, font and font substitutions in one call, then installs
 * the page-wheel filter. The palette puts the same token colour in every colour group for each
 * role. Only the three text roles then get a separate disabled colour.
 */
#include "Lorvane/UI/Widgets/Look.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/PageWheel.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace lorvane::LP {

namespace {

QPalette lightPalette() {
    QPalette palette;
    // Writing to QPalette::All fills the active, inactive and disabled groups alike, so a window
    // keeps its colours when it loses focus.
    const auto setAll = [&palette](QPalette::ColorRole role, const QColor& colour) {
        palette.setColor(QPalette::All, role, colour);
    };
    setAll(QPalette::Window, C::paper);
    setAll(QPalette::WindowText, C::ink);
    setAll(QPalette::Base, C::paper);
    setAll(QPalette::AlternateBase, C::paperWarm);
    setAll(QPalette::Text, C::ink);
    setAll(QPalette::BrightText, C::paper);
    setAll(QPalette::Button, C::paper);
    setAll(QPalette::ButtonText, C::ink);
    setAll(QPalette::Highlight, C::accent);
    setAll(QPalette::HighlightedText, C::paper);
    setAll(QPalette::ToolTipBase, C::paper);
    setAll(QPalette::ToolTipText, C::ink);
    setAll(QPalette::PlaceholderText, C::inkFourth);
    setAll(QPalette::Link, C::accent);
    setAll(QPalette::LinkVisited, C::accentDeep);
    setAll(QPalette::Light, C::paper);
    setAll(QPalette::Midlight, C::edgeRow);
    setAll(QPalette::Mid, C::edgeControl);
    setAll(QPalette::Dark, C::edgeDashed);
    setAll(QPalette::Shadow, C::inkFourth);
    // This runs after setAll, so these roles differ only in the disabled group; run first, setAll
    // would overwrite inkGhost.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, C::inkGhost);
    return palette;
}

}  // namespace

void applyLook(QApplication& application) {
    // A substitution is used only when the requested family is not installed; then the listed open
    // family is drawn instead.
    QFont::insertSubstitution(QStringLiteral("Literata"), QStringLiteral("Noto Serif"));
    QFont::insertSubstitution(QStringLiteral("Georgia"), QStringLiteral("Noto Serif"));
    QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
    // create returns null when Fusion is unavailable, and the current style is then kept.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) application.setStyle(fusion);
    application.setPalette(lightPalette());
    application.setFont(font(13));
    scrollPagesOverUnfocusedControls(application);
}

}  // namespace lorvane::LP
