#pragma once

namespace kalivor::ui {

class InputHeader;
class InputLine;

// Makes the input line known to assistive technology: the line beside the
// grid, with one editable cell per column, named by the column's caption and
// holding the criterion as its value and text. Installs on the first call
// for each application object; later calls do nothing.
void installInputAccessibility();

// Tells assistive technology that a cell of the input line has the focus.
void announceInputCellFocus(InputLine* line, int column);

// Tells assistive technology that a heading's description (its sort
// direction) has changed.
void announceHeadingDescription(InputHeader* header, int column);

} // namespace kalivor::ui
