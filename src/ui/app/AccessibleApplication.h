#pragma once

namespace meterly {

// The application as assistive technologies walk it. Qt leaves pop-up
// windows out of the application's accessible children, so a reader that
// walks from the desktop finds the open popover and the tray icon's menu
// nowhere (only focus events lead to them); here each open pop-up is one more
// child of the application, the popover a dialog named "Meterly". The
// popover stays a pop-up: its placement, its grab and its closing on a click
// elsewhere are the window system's, as before.
namespace AccessibleApplication {

// Call once, right after the application object is made.
void install();

} // namespace AccessibleApplication
} // namespace meterly
