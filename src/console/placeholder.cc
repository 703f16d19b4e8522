// Keeps the console library non-empty until its sources land.
