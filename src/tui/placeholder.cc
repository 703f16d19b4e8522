// Keeps the tui library non-empty until its sources land.
