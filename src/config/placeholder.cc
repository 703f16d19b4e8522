// Keeps the config library non-empty until its sources land.
