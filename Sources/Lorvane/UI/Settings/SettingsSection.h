#pragma once

class QVBoxLayout;
class QWidget;

namespace lorvane {

class LPCaption;
class LPText;

// The settings tabs' layout: a tab is a column of sections, each a caption
// followed by its parts.

// The tab's own column, flush with its edges, `spacing` between sections.
QVBoxLayout* settingsTabColumn(QWidget* tab, int spacing);

// Appends a section to `column`: its caption, then its parts `spacing` apart.
// Returns the section's layout for the parts.
QVBoxLayout* addSettingsSection(QVBoxLayout* column, LPCaption* caption, int spacing);

// A field's label: small secondary text, set by the owner.
LPText* fieldLabel();

// Appends `label` to `section` with a layout 6 below it for the labelled
// part, which the owner adds.
QVBoxLayout* addLabelled(QVBoxLayout* section, LPText* label);

}  // namespace lorvane
