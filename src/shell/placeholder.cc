// Keeps the shell library non-empty until its sources land.
